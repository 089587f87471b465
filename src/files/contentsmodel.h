#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "database/types.h"
#include "files/interactionstate.h"
#include "files/fileloadingthread.h"
#include "files/thumbnailcache.h"

class ContentsQuerySource;
class Database;
class File;
class FileTagActions;
class QMimeData;

// The save dialog of the exports ("Export Target", asked through the prompter), starting in
// "MainWindow/lastDBdir"; the folder of a chosen path is stored there. Empty when cancelled.
QString getExportTarget(const QString& filter);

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
    // Changed rows are announced run by run of adjacent rows up to this many runs; rows
    // spread over more runs are announced as one range from the first to the last.
    static constexpr int changedRangesLimit = 16;

    // The worker is the file-adding worker, whose slots are invoked by name (it lives on a
    // thread of its own); it may be null where nothing is handed to it.
    ContentsModel(QObject* parent, QObject* worker);
    ~ContentsModel() override;

    // The window's interaction state: names and descriptions are editable while its edit
    // mode is on (never when none is set).
    void setInteractionState(InteractionState* state) { interaction = state; }

    // Every live model, in order of creation.
    static QList<ContentsModel*> instances;

    // What the model asks of the browsing tree (the open node's query, the builder of tag
    // queries) and of the tag side (what its file operations need), handed in by the layer
    // that assembles the program; not owned, they outlive the model. Without a source there
    // is no open node and opened tags show nothing; without tag actions the operations that
    // need them do nothing.
    void setQuerySource(ContentsQuerySource* source) { querySource = source; }
    void setTagActions(FileTagActions* actions) { tagActions = actions; }

    // The drag format of a set of files: 64-bit ids, big-endian, one after the other.
    static const QString fileIdsMimeType;
    static QByteArray encodeFileIds(const idList& files);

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

    // Rows whose files left the query are removed for up to this long in one event of the
    // window's thread (at least one run of adjacent rows), the rest in the events after it.
    static constexpr int defaultRemovalSliceMs = 20;
    void setRemovalSliceMs(int ms) { removalSliceMs = ms; }
    // Whether rows wait to be removed.
    bool removalPending() const { return !leaving.isEmpty(); }
    // Rows that leave spread over more runs of adjacent rows than this go in one step: the
    // model announces them (rowsLeaving) and then resets, so that a sort proxy removes them
    // in its own order and the views keep what they show of the rows that stay. Rows of
    // fewer runs are removed run by run, as above. All rows going is one reset.
    static constexpr int defaultBulkRemovalRuns = 256;
    void setBulkRemovalRuns(int runs) { bulkRemovalRuns = runs; }

    // Whether arrived records wait to be announced to the views.
    bool hasPendingAnnouncements() const { return askedTimer.isActive() || bulkTimer.isActive(); }

    // Forgets the shown tag names of every model (a tag was renamed or deleted).
    static void staticForgetTagNames();

    // ---- Questions about a selection (indexes of this model)
    // The ids of the distinct rows, in order of first appearance.
    idList fileIDsFromIndexes(const QModelIndexList& indexes) const;
    // The records of the distinct rows; null for a row whose record is not loaded.
    QList<File*> filesOfIndexes(const QModelIndexList& indexes) const;
    // The records of the distinct rows, held so that they stay valid across dialogs. A record
    // that the cache does not hold (not loaded yet, or dropped after a change of its file) is
    // read from the database; the rows whose record cannot be had (the file is no longer in
    // the database, or the read failed) are left out, and their ids go to unavailable.
    QList<QSharedPointer<File>> heldFilesOfIndexes(const QModelIndexList& indexes,
                                                   idList* unavailable = nullptr) const;
    // The same for files named by id.
    QList<QSharedPointer<File>> heldFiles(const idList& files, idList* unavailable = nullptr) const;
    // The text that names files left out of an operation because their records could not be
    // had: each by the name the views showed, where a record was shown.
    static QString leftOutText(const idList& files);
    idList tagIDsOfFiles(const QModelIndexList& indexes) const;
    // The distinct tags of the files (one statement, the ids bound as one value).
    idList tagIDsOfFileIds(const idList& files) const;
    // The number of internal files among the ids; -1 when the statement fails.
    int countInternal(const idList& files) const;
    // How many of the files are internal, as the records that the cache holds tell; the
    // files whose record is not held go to notHeld, in the order given. Runs no statement.
    int countHeldInternal(const idList& files, idList* notHeld) const;
    bool allExternal(const QModelIndexList& indexes) const;
    bool allInternal(const QModelIndexList& indexes) const;
    // The ids among candidates that the current query selects. The query runs as a
    // subquery, so compound queries stay valid; ok tells whether the statement ran.
    idList visibleAmong(const idList& candidates, bool* ok = nullptr) const;

    // Shows the given files exactly when the current query selects them; the rows that
    // stay are repainted with fresh tag names. A failed check changes no row.
    static void staticRefreshVisibility(const idList& files);
    static void filesManipulated(const QList<File*>& records);
    // Repaints the rows of the files in every model (from any thread).
    static void staticUpdateFiles(const idList& files);

    // ---- Editing
    // Stores a name (data kind 0) or a description (1) typed for the file, found by its id,
    // so that the text reaches the file also when the rows changed after the edit ended;
    // false when nothing was changed.
    bool storeEditedText(id file, int kind, const QString& text);
    // Renames the file in the database and, for an external file, on disk; false when
    // nothing was changed. The disk and the database agree afterwards either way.
    bool setFileName(File* file, const QString& name);
    // Whether a typed name is a plain file name (not empty, ".", "..", no folder parts).
    static bool isPlainFileName(const QString& name);

    // ---- Removal and deletion
    // mode 0: the files lose the tag of the open browsing node; mode 1: they are deleted
    // (by the background operation thread) after confirmation.
    void deleteFiles(const QModelIndexList& selection, int mode);
    // The same for files named by id (the file views' menu keeps the ids that were selected
    // when it opened); files that the database no longer holds are left out.
    void deleteFileIds(const idList& files, int mode);
    static bool untagFiles(const QList<File*>& files, id tag);
    // The same for ids: the links of the files to the tag go in one statement and the
    // views follow.
    static bool untagFileIds(const idList& files, id tag);
    // The records of the latest remove or delete request.
    const QList<QSharedPointer<File>>& operationRecords() const { return operationFiles; }

    // ---- Hand-overs
    void extractFiles(const QString& folder, const QModelIndexList& selection);
    // Hands the selected files and a target folder to the background operation thread, to
    // be moved out of the database into the folder; that operation does nothing yet and no
    // command offers it.
    void externaliseFiles(const QString& folder, const QModelIndexList& selection);
    // Hands the selected files to the adding worker, which copies the linked ones into the
    // database; false (with the error signal) when the worker did not take them, and false
    // when another user changed the database since it was read (the views are then reloaded).
    bool internaliseFiles(const QModelIndexList& selection);
    bool internaliseFileIds(const idList& files);
    void editFileTags(const QModelIndexList& selection, const idList& tags);
    void editTagsOfFileIds(const idList& files, const idList& tags);
    // The ids among the files that the database still holds, order kept (none when the
    // statement fails).
    idList existingFiles(const idList& files) const;
    void showRelatedFiles(const QModelIndex& index);

    // ---- Drops of system files or file ids on a view
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // True while the thumbnail view is shown (set by the main window).
    bool iconMode = false;

public slots:
    void query(const QString& query);
    // A query whose placeholders take the values (the search binds the user's text).
    void query(const QString& query, const QVariantList& values);
    // Shows the files whose name, ID code or description contains the text.
    void searchFiles(const QString& text);
    void reload(bool differentDatabase);
    void reload();
    void clear();
    void newFileSelected(const QModelIndex& index);
    void resultsAre(const idList& ids);
    void updateFiles(const idList& ids);
    void updateFile(id file);
    void refreshVisibility(const idList& files);
    void updateThumbnail(id file);
    void removeDeletedFiles(const idList& files);
    void updateDescription(id file, const QString& text);
    // After an adding or import operation: the new records enter the cache and the
    // changed and new files are shown where the current query selects them.
    void showManipulatedFiles(const idList& manipulated, const QList<File*>& added);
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
    // These rows (ascending, distinct) leave; sent just before the reset that removes them
    // together, so that a sort proxy can remove them from what it shows without a reset of
    // its own.
    void rowsLeaving(const QVector<int>& rows);
    // This model stored a change of the tags of files (files taken out of the open node):
    // the tags' file counts changed.
    void fileTagsChanged();
    // Requests for the background operation thread: delete the files (what names them in
    // the progress text), extract them into a folder, move them out of the database into a
    // folder.
    void deleteFilesRequested(const idList& files, const QString& what);
    // (Extraction: with the names under which the files were shown, one per id.)
    void extractFilesRequested(const idList& files, const QStringList& shownNames, const QString& folder);
    void externaliseFilesRequested(const idList& files, const QString& folder);

private slots:
    void receiveResults(const idList& ids, int run);
    void filesArrived(const idList& ids, int run, bool asked);
    void allFilesArrived(int run);
    void thumbnailArrived(id file, int row);
    // The views repaint the rows first..last (whose thumbnails or records arrived).
    void updateRange(indexRange range);
    void flushAskedRows();
    void flushBulkRows();

private:
    // Removes the rows of the files, each run of adjacent rows in one removal. Runs are
    // removed for up to removalSliceMs in one event of the window's thread; the rows left
    // are removed in the next events (removalPending() until then).
    void removeRowsOf(const idList& files);
    void removeLeavingRows();
    // Removes the rows (in any order, repeated or not) as removeRowsOf says.
    void removeRows(QVector<int> rows);
    void removeRowsTogether(const QVector<int>& rows);
    // The rows still to be announced keep their files: they move up past the removed rows.
    void shiftPendingRows(const QVector<int>& removed);
    void appendRows(const idList& files);
    void rebuildRowIndex();
    void setRows(const idList& newIds);
    void removeAllRows();
    void resetToNoRows();
    void emitRowsChanged(QList<int> rows);
    // The rows of those of the files that are shown, announced as emitRowsChanged does.
    void emitFilesChanged(const idList& files);
    void announceRows(const QList<int>& rows);

    QPointer<QObject> worker;
    Database* database;
    QPointer<InteractionState> interaction;
    ContentsQuerySource* querySource = nullptr;
    FileTagActions* tagActions = nullptr;
    QList<int> columns;
    QStringList headers;
    idList ids;
    QHash<id, int> rowIndex; // built only when ids are not ascending
    bool idsAscending = true;
    // While rows are removed the index is not kept up to date; a row is looked for in ids.
    bool rowIndexStale = false;
    // The files whose rows are still to be removed.
    QSet<id> leaving;
    QTimer removalTimer;
    int removalSliceMs = defaultRemovalSliceMs;
    int bulkRemovalRuns = defaultBulkRemovalRuns;
    // Rows whose records arrived and are not announced yet.
    QList<int> askedRows;
    QList<int> bulkRows;
    QTimer askedTimer;
    QTimer bulkTimer;
    QList<QSharedPointer<File>> operationFiles;
    // data() asks these for what is not loaded yet.
    mutable FileLoadingThread loader;
    mutable ThumbnailCache thumbnails;
};
