#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

#include "database/types.h"

class Database;
class Tag;
class QWidget;

// The one table model of the tag list: all tags, the tags of one tag group, or the
// "D - Tags" (the tags that some but not all of the shown files carry). Owns a Tag per row.
class TagModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Thrown when a second model is made while the first one lives.
    class multipleInstances
    {
    };

    TagModel(QObject* parent, Database* database);
    ~TagModel() override;
    static TagModel* instance;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Tag* tagAt(const QModelIndex& index) const;
    QModelIndex newEmptyTag();
    void deleteTags(const QModelIndexList& indexes);
    void removeBlankTags();
    idList openedTags() const { return openedTagIds; }
    void setOpenedTags(const idList& ids);
    idList openTagsAt(const QModelIndexList& indexes);
    idList tagIdsOf(const QModelIndexList& indexes) const;
    QModelIndexList indexesOfTags(const idList& ids) const;
    Tag* newTag(const QString& name);

    bool isDTagsMode() const { return dTagsMode; }
    quint64 currentGroup() const { return currentGroupId; }
    // The statement that lists the D - Tags of the current requirements (empty when there is
    // none to run).
    QString dTagsStatement() const;

signals:
    void createdEmptyTag();
    // A name was refused because another tag has it (found before the update, or stored by
    // someone else meanwhile); nothing was changed.
    void nameTaken(const QString& name);
    // An edit was refused before anything was sent, because another user changed the
    // database since it was last read (the views are being reloaded).
    void editRefused();
    void clearFilter();

public slots:
    void populateTags();
    void clear();
    void showGroup(id group);
    void showDTags();
    void updateDTags(listPair requirements, listPair anyOf = listPair());
    // File links changed: the Files column is counted again when next shown. Connected to
    // every change of file links made outside the tag side (adding, deleting files).
    void invalidateFileCounts();
    // Forgets the opened tags, as when a browsing node is opened instead.
    void clearOpenedTags();

private:
    // Reads the rows of the current mode again (the file counts stay).
    void reload();
    void repaintTags(const idList& ids);
    void replaceTags(const QList<Tag*>& newTags);
    // The file count of a tag, from the counts of all tags taken together in one statement;
    // those are kept until the event loop next runs, or until invalidateFileCounts.
    quint64 cachedFileCount(Tag* tag) const;

    QPixmap tagMark;
    idList openedTagIds;
    quint64 currentGroupId = 0;
    bool dTagsMode = false;
    QList<int> columnTypes;
    QStringList headerTexts;
    QList<Tag*> tags;
    Database* database;
    listPair requirements;
    listPair anyOfRequirements;
    bool dTagsStale = true;
    QList<QVariantList> dTagsCache;

    mutable QHash<id, quint64> fileCounts;
    mutable bool fileCountsValid = false;
    mutable bool fileCountsExpiryPosted = false;
};
