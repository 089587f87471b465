#include "tags/tagmodel.h"
#include "tags/tagslog.h"

#include <algorithm>

#include <QDebug>
#include <QSqlQuery>
#include <QTimer>

#include "platform/prompter.h"
#include "browsing/contentsquery.h"
#include "browsing/tbtreemodel.h"
#include "browsing/trmodel.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "files/contentsmodel.h"
#include "files/metadatabox.h"
#include "tags/tag.h"

TagModel* TagModel::instance = nullptr;

TagModel::TagModel(QObject* parent, Database* database) : QAbstractTableModel(parent), database(database)
{
    if (instance)
        throw multipleInstances();
    instance = this;
    if (database && database->isOpen())
        populateTags();
    columnTypes = {Tag::Name, Tag::Description, Tag::CreationDate, Tag::FileCount};
    headerTexts = QStringList{tr("Name"), tr("Description"), tr("Creation Date"), tr("Files")};
    tagMark = QPixmap(QStringLiteral(":/icons/tagMark.png"));
}

TagModel::~TagModel()
{
    qDeleteAll(tags);
    // A model that is gone is no longer the one instance; a later one may take its place.
    if (instance == this)
        instance = nullptr;
}

QModelIndex TagModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || parent.isValid() || row >= tags.size() || column >= columnTypes.size())
        return QModelIndex();
    return createIndex(row, column, tags.at(row));
}

QModelIndex TagModel::parent(const QModelIndex&) const { return QModelIndex(); }

int TagModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : tags.size(); }

int TagModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnTypes.size(); }

QVariant TagModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= tags.size() || index.column() >= columnTypes.size())
        return QVariant();
    Tag* tag = tags.at(index.row());
    if (!tag) {
        qCDebug(lcTags) << "*** data(): index does not have valid internal pointer." << index;
        return QVariant();
    }
    if (role == Qt::DecorationRole) {
        if (index.column() == 0 && openedTagIds.contains(tag->id()))
            return tagMark;
        return QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const int type = columnTypes.at(index.column());
    if (type == Tag::FileCount)
        return QVariant(qulonglong(cachedFileCount(tag)));
    return tag->data(type);
}

bool TagModel::setData(const QModelIndex& index, const QVariant& value, int)
{
    Tag* tag = tagAt(index);
    if (!tag || index.column() >= columnTypes.size())
        return false;
    if (!database || database->readOnly) {
        Database::showReadOnlyWarning();
        return false;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        emit editRefused();
        return false;
    }
    const bool naming = columnTypes.at(index.column()) == Tag::Name;
    // A name that another tag has (in any letter case) is refused before anything is sent.
    if (naming && tag->nameTakenByAnother(value.toString())) {
        emit nameTaken(value.toString());
        return false;
    }
    const bool ok = tag->setAttribute(columnTypes.at(index.column()), value.toString());
    DatabaseModificationManager::instance()->updateModificationData();
    // Stored by another program between the check and the update.
    if (!ok && naming && tag->nameTakenByAnother(value.toString()))
        emit nameTaken(value.toString());
    if (ok) {
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnTypes.size() - 1));
        // The file views show tag names of their files.
        if (columnTypes.at(index.column()) == Tag::Name)
            ContentsModel::staticForgetTagNames();
    }
    return ok;
}

QVariant TagModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headerTexts.size())
        return headerTexts.at(section);
    return QVariant();
}

Qt::ItemFlags TagModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Names and descriptions are not edited where they cannot be stored.
    if (index.column() == 2 || !database || database->readOnly)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

Tag* TagModel::tagAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= tags.size())
        return nullptr;
    return tags.at(index.row());
}

quint64 TagModel::cachedFileCount(Tag* tag) const
{
    if (!tag->isInDatabase())
        return 0;
    if (!fileCountsValid) {
        fileCounts.clear();
        QSqlQuery q = database->query(QStringLiteral("SELECT tag_id, COUNT(*) FROM file_tag GROUP BY tag_id;"), true);
        if (q.isValid()) {
            do {
                fileCounts.insert(q.value(0).toULongLong(), q.value(1).toULongLong());
            } while (q.next());
        }
        // Kept for the rest of this pass of the event loop only, so that one paint or one
        // sort by the column runs one statement, while a change of links made by any path at
        // all (drops on nodes, "Remove from node", imports, the modification checker, another
        // connection or user) shows at the next read. Paths that are known to change links
        // also call invalidateFileCounts, which repaints the column at once.
        fileCountsValid = true;
        if (!fileCountsExpiryPosted) {
            fileCountsExpiryPosted = true;
            QTimer::singleShot(0, const_cast<TagModel*>(this), [this] {
                fileCountsExpiryPosted = false;
                fileCountsValid = false;
                fileCounts.clear();
            });
        }
    }
    return fileCounts.value(tag->id(), 0);
}

void TagModel::invalidateFileCounts()
{
    fileCountsValid = false;
    fileCounts.clear();
    // The Files column shows the new counts at once.
    const int column = columnTypes.indexOf(Tag::FileCount);
    if (column >= 0 && !tags.isEmpty())
        emit dataChanged(index(0, column), index(tags.size() - 1, column));
}

void TagModel::replaceTags(const QList<Tag*>& newTags)
{
    qDeleteAll(tags);
    tags = newTags;
}

QString TagModel::dTagsStatement() const
{
    if (requirements.first.isEmpty() && anyOfRequirements.first.isEmpty())
        return QString();
    QString shown = buildContentsQuery(requirements, true, anyOfRequirements.first);
    shown.replace(QStringLiteral("DISTINCT *"), QStringLiteral("DISTINCT t0.file_id"));
    shown.remove(QLatin1Char(';'));
    // The shown files are listed once and used twice: for the links of each tag and for
    // their number. A tag qualifies when some but not all of them carry it.
    return QStringLiteral("WITH shown AS (%1) SELECT DISTINCT tag_id AS resultTag, tag_name, tag_description, "
                          "creation_date FROM tags WHERE tag_id IN (SELECT t.tag_id FROM file_tag AS t WHERE "
                          "t.file_id IN (SELECT file_id FROM shown) GROUP BY t.tag_id HAVING COUNT(t.tag_id) < "
                          "(SELECT COUNT(file_id) FROM shown));")
        .arg(shown);
}

void TagModel::populateTags()
{
    // A reload from outside: links may have changed too.
    invalidateFileCounts();
    reload();
}

void TagModel::reload()
{
    if (!database || !database->isOpen())
        return;
    beginResetModel();
    QSqlQuery q;
    bool ran = false;
    if (!dTagsMode) {
        QString where;
        if (currentGroupId != 0)
            where = QStringLiteral("WHERE tag_id IN (SELECT tag_id FROM tag_group_links WHERE tag_group_id=%1)")
                        .arg(currentGroupId);
        q = database->query(
            QStringLiteral("SELECT tag_id, tag_name, tag_description, creation_date FROM tags %1;").arg(where), true);
        ran = true;
    } else if (dTagsStale) {
        const QString statement = dTagsStatement();
        dTagsCache.clear();
        if (!statement.isEmpty()) {
            q = database->query(statement, true);
            ran = true;
        }
        qCDebug(lcTags) << "\nQUERY\n" << statement << q.isValid();
        dTagsStale = false;
    }

    QList<Tag*> newTags;
    if (ran && q.isValid()) {
        do {
            bool ok = false;
            const quint64 tagId = q.value(0).toULongLong(&ok);
            if (!ok) {
                qCDebug(lcTags) << "TagModel::populateTagMap: Error: tag id from query is not a unsigned long long integer!";
                continue;
            }
            newTags << new Tag(tagId, q.value(1).toString(), q.value(2).toString(), q.value(3).toUInt());
            if (dTagsMode)
                dTagsCache << QVariantList{q.value(0), q.value(1), q.value(2), q.value(3)};
        } while (q.next());
    } else {
        qCDebug(lcTags) << "There are not any tags in the database." << q.isValid() << ran;
        if (dTagsMode && !ran) {
            qCDebug(lcTags) << "SET TEMP";
            for (const QVariantList& row : qAsConst(dTagsCache)) {
                bool ok = false;
                const quint64 tagId = row.at(0).toULongLong(&ok);
                if (ok)
                    newTags << new Tag(tagId, row.at(1).toString(), row.at(2).toString(), row.at(3).toUInt());
            }
        }
    }
    replaceTags(newTags);
    endResetModel();
}

void TagModel::clear()
{
    beginResetModel();
    replaceTags({});
    requirements = listPair();
    anyOfRequirements = listPair();
    invalidateFileCounts();
    endResetModel();
}

void TagModel::showGroup(id group)
{
    dTagsMode = false;
    currentGroupId = group;
    reload();
}

void TagModel::showDTags()
{
    dTagsMode = true;
    currentGroupId = 0;
    reload();
}

void TagModel::updateDTags(listPair newRequirements, listPair anyOf)
{
    requirements = newRequirements;
    anyOfRequirements = anyOf;
    dTagsStale = true;
    if (dTagsMode)
        reload();
}

void TagModel::repaintTags(const idList& ids)
{
    for (const QModelIndex& i : indexesOfTags(ids))
        emit dataChanged(i, i);
}

void TagModel::setOpenedTags(const idList& ids)
{
    repaintTags(openedTagIds);
    openedTagIds = ids;
    repaintTags(openedTagIds);
}

void TagModel::clearOpenedTags()
{
    repaintTags(openedTagIds);
    openedTagIds.clear();
}

idList TagModel::openTagsAt(const QModelIndexList& indexes)
{
    idList ids;
    for (const QModelIndex& i : indexes) {
        if (Tag* tag = tagAt(i))
            ids << tag->id();
    }
    setOpenedTags(ids);
    return ids;
}

idList TagModel::tagIdsOf(const QModelIndexList& indexes) const
{
    idList ids;
    for (const QModelIndex& i : indexes) {
        Tag* tag = tagAt(i);
        if (tag && !ids.contains(tag->id()))
            ids << tag->id();
    }
    return ids;
}

QModelIndexList TagModel::indexesOfTags(const idList& ids) const
{
    QModelIndexList result;
    if (ids.isEmpty())
        return result;
    for (int row = 0; row < tags.size(); ++row) {
        if (ids.contains(tags.at(row)->id()))
            result << index(row, 0);
    }
    return result;
}

Tag* TagModel::newTag(const QString& name) { return new Tag(name, database, currentGroupId); }

QModelIndex TagModel::newEmptyTag()
{
    qCDebug(lcTags) << "TagModel::newEmptyTag()";
    beginInsertRows(QModelIndex(), 0, 0);
    tags.prepend(new Tag(database, currentGroupId));
    endInsertRows();
    emit createdEmptyTag();
    return index(0, 0);
}

void TagModel::removeBlankTags()
{
    QModelIndexList blanks;
    for (int row = 0; row < tags.size(); ++row) {
        if (tags.at(row)->data(Tag::Name).toString().isEmpty())
            blanks << index(row, 0);
    }
    deleteTags(blanks);
}

void TagModel::deleteTags(const QModelIndexList& indexes)
{
    if (indexes.isEmpty())
        return;

    QList<Tag*> chosen;
    QList<Tag*> inUse;
    QSet<int> rows;
    for (const QModelIndex& i : indexes) {
        if (rows.contains(i.row()))
            continue;
        rows.insert(i.row());
        Tag* tag = tagAt(index(i.row(), 0));
        if (!tag) {
            qCDebug(lcTags) << "Serious error: there is not a corresponding tag pointer for index" << i;
            DatabaseModificationManager::instance()->updateModificationData();
            return;
        }
        chosen << tag;
        if (tag->isInDatabase() && tag->updateInUse())
            inUse << tag;
    }

    // The question comes before the transaction: no read of the database is held open while
    // the user thinks, so the deletion works on the data as it is when the answer comes.
    bool deleteInUse = false;
    if (!inUse.isEmpty()) {
        deleteInUse = Prompter::instance()->message(
                          QMessageBox::Question, tr("Tags In Use"),
                          tr("Some of the tags chosen for deletion are in use by being linked to files, "
                                         "nodes or tag relationships. Deletion of these tags will result in the "
                                         "deletion of all of these links and all relevant nodes and tag "
                                         "relationships.\nWould you like to delete the tags that are in use?"),
                          QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
        // The answer may come long after the check made before the question: another user's
        // change meanwhile reloads the views (told as every edit tells it), and nothing is
        // deleted on what the user saw before it. The reload comes from the event loop, so
        // the tags chosen stay valid until this returns.
        if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
            return;
    }

    if (!database->beginTransaction()) {
        Prompter::instance()->warning(tr("Error deleting tags"),
                                      tr("The tags could not be deleted: the database did not start the change "
                                         "(it may be busy). Nothing was deleted."));
        return;
    }

    // Tags are deleted in the order of their ids, the order in which every statement that
    // links several tags locks them: a deletion and another user's drop of the same tags then
    // wait for each other instead of deadlocking.
    std::sort(chosen.begin(), chosen.end(), [](const Tag* a, const Tag* b) { return a->id() < b->id(); });

    // Each tag's nodes leave their folder links inside that tag's deletion, so that a failed
    // deletion keeps them; the views learn of it all only after the commit.
    idList unlinkedFiles;
    for (Tag* tag : qAsConst(chosen)) {
        if (inUse.contains(tag) && !deleteInUse)
            continue;
        if (!tag->deleteFromDB(&unlinkedFiles))
            qCDebug(lcTags) << "TagModel::deleteTags(): tag" << tag->id() << "kept: its deletion failed.";
    }

    dTagsStale = true;
    if (!database->commit()) {
        Prompter::instance()->warning(tr("Error deleting tags"),
                                      tr("The tags could not be deleted: the change was not stored."));
    } else {
        ContentsModel::staticRefreshVisibility(unlinkedFiles);
        ContentsModel::staticForgetTagNames();
        if (deleteInUse) {
            if (TBtreeModel::instance) {
                TBtreeModel::instance->forgetDeletedLinkedNodes();
                TBtreeModel::instance->rePopulate(QModelIndex());
            }
            if (TRmodel::instance)
                TRmodel::instance->reload();
            MetaDataBox::staticUpdate();
        }
    }
    populateTags();
}
