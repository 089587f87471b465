#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "database/types.h"
#include "files/interactionstate.h"
#include "files/fileloadingthread.h"
#include "files/thumbnailcache.h"

class Database;
class File;
class FileAddWorker;

// The files of the current contents query, one row per file and one column per attribute.
// The model holds only the ids of its rows; the records live in FileCache and the
// thumbnails in the thumbnail cache. data() never runs a statement: what is not loaded yet
// is asked of the loading thread, and the rows are repainted when it arrives.
class ContentsModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The raw value of a cell (numbers, dates, texts), whatever the view mode; the sort
    // proxy compares by it.
    static constexpr int SortRole = Qt::UserRole + 1;
    // Records that a view asked for are announced within askedBatchMs; the records of the
    // load of all rows are announced together every bulkBatchMs, as one change of layout,
    // so that a sorted view re-sorts once per batch rather than row by row.
    static constexpr int askedBatchMs = 20;
    static constexpr int bulkBatchMs = 250;
    // Fewer rows than this are announced as changed rows, more as a change of layout.
    static constexpr int layoutChangeThreshold = 256;

    ContentsModel(QObject* parent, FileAddWorker* worker);
    ~ContentsModel() override;

    // The window's interaction state: names and descriptions are editable while its edit
    // mode is on (never when none is set).
    void setInteractionState(InteractionState* state) { interaction = state; }

    // Every live model, in order of creation.
    static QList<ContentsModel*> instances;

    // Set by the browsing tree: the query of the open browsing node, or a null text when no
    // node is open. reload() asks it for the query to run again.
    static std::function<QString()> openNodeQuery;
    // Set by the browsing side: the contents-query builder (requirements, tag
    // relationships, any-of tags).
    static std::function<QString(const listPair&, bool, const idList&)> contentsQueryBuilder;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    File* fileAt(int row) const;
    // The file id of a row (noId outside the rows); the row of a file id (-1 when not shown).
    id idAt(int row) const;
    int rowOf(id file) const;
    const idList& rowIds() const { return ids; }
    // The data kind shown in a column; the column of a data kind (-1 when none).
    int dataKindOf(int column) const;
    int columnOf(int dataKind) const;

    // Stops the loading thread and the thumbnail thread and waits for both.
    void stopThreads();
    FileLoadingThread* loadingThread() { return &loader; }
    ThumbnailCache* thumbnailThread() { return &thumbnails; }

    // Whether arrived records wait to be announced to the views.
    bool hasPendingAnnouncements() const { return askedTimer.isActive() || bulkTimer.isActive(); }

    // Forgets the shown tag names of every model (a tag was renamed or deleted).
    static void staticForgetTagNames();

    // True while the thumbnail view is shown (set by the main window).
    bool iconMode = false;

public slots:
    void query(const QString& query);
    // A query whose placeholders take the values (the search binds the user's text).
    void query(const QString& query, const QVariantList& values);
    void reload(bool differentDatabase);
    void reload();
    void clear();
    void newFileSelected(const QModelIndex& index);
    void resultsAre(const idList& ids);
    void updateFiles(const idList& ids);
    void updateFile(id file);
    void showTagContentsWithLogicalOperator(const idList& allOf, const idList& anyOf);
    void showTagContents(const listPair& requirements, const listPair& anyOf);

signals:
    void error(QString title, QString text);
    // The ids of a new non-empty result; the owner hands them to the modification checker.
    void resultsShown(const idList& ids);
    void addFilesUnderCurrent(QByteArray uriList);
    void reloadFileMetadata();
    void showDifferentMetadata(id file);
    void enableViews(bool enable);
    void statusUpdate(QString text);
    void threadStopped();
    void emptyResults();
    // The records of these rows arrived; sent just before a change of layout that announces
    // them, so that a sort proxy can refresh what it keeps of those rows.
    void rowsArrived(const QList<int>& rows);

private slots:
    void receiveResults(const idList& ids, int run);
    void filesArrived(const idList& ids, int run, bool asked);
    void allFilesArrived(int run);
    void thumbnailArrived(id file, int row);
    void flushAskedRows();
    void flushBulkRows();

private:
    void setRows(const idList& newIds);
    void removeAllRows();
    void resetToNoRows();
    void emitRowsChanged(QList<int> rows);
    void announceRows(const QList<int>& rows);

    FileAddWorker* worker;
    Database* database;
    QPointer<InteractionState> interaction;
    QList<int> columns;
    QStringList headers;
    idList ids;
    QHash<id, int> rowIndex; // built only when ids are not ascending
    bool idsAscending = true;
    // Rows whose records arrived and are not announced yet.
    QList<int> askedRows;
    QList<int> bulkRows;
    QTimer askedTimer;
    QTimer bulkTimer;
    // data() asks these for what is not loaded yet.
    mutable FileLoadingThread loader;
    mutable ThumbnailCache thumbnails;
};
