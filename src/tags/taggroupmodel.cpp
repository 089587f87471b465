/*
 * Presents tag groups as a two-column table, name and tab check box, and holds the statements that
 * create, rename, delete and link groups. The model itself keeps just the list of group ids: names
 * are read from the database and tab states from the settings whenever a view asks. A new group
 * starts as an id in that list and gets its database row when setData stores its name. Edits that
 * touch several rows run inside a savepoint, and the id list follows only after the database has
 * accepted a deletion. The static functions work without a model and report failure through their
 * result.
 */
#include "tags/taggroupmodel.h"
#include "tags/tagslog.h"

#include <QSqlError>
#include <QSqlQuery>

#include "platform/prompter.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "database/foldednames.h"
#include "database/databasemodificationmanager.h"
#include "database/savepointguard.h"
#include "tags/taggroupbar.h"

namespace {

// Tells whether a statement was executed without an error, not whether it found anything; callers
// test isValid() on the query for a row.
bool ran(const QSqlQuery& q) { return q.isActive() && !q.lastError().isValid(); }

} // namespace

TagGroupModel::TagGroupModel(QObject* parent, Database* database) : QAbstractTableModel(parent), db(database)
{
    ids = loadIds();
}

// The statement has no ORDER BY, so the row order is whatever the database returns and may differ
// between two loads.
idList TagGroupModel::loadIds() const
{
    if (!db || !db->isOpen())
        return idList();
    return db->listResults(QStringLiteral("SELECT tag_group_id FROM tag_groups;"));
}

// A reset makes existing indexes invalid and clears the selection in attached views, so row
// numbers taken before this call must not be used after it.
void TagGroupModel::updateModel()
{
    beginResetModel();
    ids = loadIds();
    endResetModel();
}

int TagGroupModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ids.size(); }

int TagGroupModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TagGroupModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= ids.size())
        return QVariant();
    const id group = ids.at(index.row());
    if (index.column() == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        // A group added by insertRow has no database row until it is named, so groupName finds
        // nothing and the cell stays empty.
        const QVariant name = groupName(db, group);
        return name.isValid() ? QVariant(name.toString()) : QVariant();
    }
    if (index.column() == 1 && role == Qt::CheckStateRole)
        return TagGroupBar::storedOrder(db).contains(qint64(group)) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

// Column 1 changes just the tab list in the settings, while column 0 writes to the database and
// therefore first needs up-to-date local data. The result is false whenever nothing was stored.
bool TagGroupModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    qCDebug(lcTags) << "TagGroupModel::setData()";
    if (!index.isValid() || index.row() >= ids.size())
        return false;
    const id group = ids.at(index.row());

    if (index.column() == 1 && role == Qt::CheckStateRole) {
        // A newly checked group goes to the end and the others keep their places: from 4, 9,
        // checking 7 gives 4, 9, 7, and unchecking 4 then gives 9, 7. The contains test keeps a
        // group from being listed twice.
        QList<qint64> order = TagGroupBar::storedOrder(db);
        if (value.toInt() == Qt::Checked) {
            qCDebug(lcTags) << "Setting CHECKED.";
            if (!order.contains(qint64(group)))
                order << qint64(group);
        } else {
            qCDebug(lcTags) << "Setting UNCHECKED.";
            order.removeAll(qint64(group));
        }
        qCDebug(lcTags) << "tagGroupBarItems " << order;
        TagGroupBar::storeOrder(db, order);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    if (index.column() != 0 || role != Qt::EditRole)
        return false;

    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        // The edit is given up, and this call reloads the id list, so the view no longer shows
        // rows from before the other change.
        removeBlankGroups();
        return false;
    }
    const QString name = cleanName(value.toString());
    qCDebug(lcTags) << "TagGroupModel::setData(): Setting name to" << name << "Item row" << index.row() << "Group id"
                    << group;
    // A blank name would make the group a blank one, which is deleted with its links; a name
    // of another group would make two groups of one name.
    if (name.trimmed().isEmpty() || nameTaken(db, name, group)) {
        qCDebug(lcTags) << "TagGroupModel::setData(): name refused.";
        return false;
    }
    bool ok = false;
    {
        // Joins a transaction of the caller's, else runs in one of its own.
        SavepointGuard scope(db, QString(), QStringLiteral("renameTagGroup"));
        if (scope.isValid()) {
            // A group named for the first time has no row yet, so an empty one is inserted and the
            // update below fills it. A rename finds its row and needs just the update. Each step
            // runs only if the one before it succeeded, and the commit comes last.
            QSqlQuery exists = db->query(QStringLiteral("SELECT 1 FROM tag_groups WHERE tag_group_id=%1;").arg(group), true);
            ok = ran(exists);
            if (ok && !exists.isValid())
                ok = ran(db->query(QStringLiteral("INSERT INTO tag_groups (tag_group_id, name) VALUES (%1, '');").arg(group),
                                   true));
            if (ok)
                ok = ran(db->query(QStringLiteral("UPDATE tag_groups SET name=? WHERE tag_group_id=%1;").arg(group), true,
                                   {name}));
            ok = ok && scope.commit();
        }
    }
    qCDebug(lcTags) << "Success:" << (ok ? "true" : "false");
    DatabaseModificationManager::instance()->updateModificationData();
    // Views are told only of a stored name; after a failure data() still reads the old one.
    if (ok)
        emit dataChanged(index, index);
    return ok;
}

QVariant TagGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Group");
    if (section == 1)
        return tr("Tab");
    return QVariant();
}

Qt::ItemFlags TagGroupModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

// The requested position is ignored and the new row goes to the top. No group row is written here:
// the id lives in the list alone until setData stores a name, and a reload before that makes the
// row disappear.
bool TagGroupModel::insertRow(int, const QModelIndex& parent)
{
    if (parent.isValid() || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    const id group = newGroupId(db);
    // Zero is newGroupId's sign of failure and is not used as a group id.
    if (group == 0)
        return false;
    beginInsertRows(QModelIndex(), 0, 0);
    ids.prepend(group);
    endInsertRows();
    qCDebug(lcTags) << "Tag group" << group << "created.";
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

bool TagGroupModel::removeRow(int row, const QModelIndex&) { return removeRows(row, 1, QModelIndex()); }

// Deletes a run of adjacent rows without asking the user; removeGroups is the variant that asks
// and reports.
bool TagGroupModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The count is cut at the end of the list: with 5 rows, row 3 and count 4 become count 2. A
    // start behind the end, such as row 7, gives -2 and is refused by the next test.
    if (row + count >= ids.size())
        count = ids.size() - row;
    if (parent.isValid() || row < 0 || row >= ids.size() || count < 0)
        return false;
    if (count == 0)
        return true;
    const idList groups = ids.mid(row, count);
    // The database goes first, so a failed deletion leaves the list and the view as they were.
    if (!deleteGroups(db, groups))
        return false;
    forgetGroups(groups);
    return true;
}

// Takes row numbers in any order, with gaps or repeats, and turns them into ids at once, because
// row numbers may change while the question is open. Returns true only when the groups were
// deleted.
bool TagGroupModel::removeGroups(const QList<int>& rows)
{
    idList groups;
    for (int row : rows) {
        const id group = groupAt(row);
        if (group != 0 && !groups.contains(group))
            groups << group;
    }
    if (groups.isEmpty())
        return false;
    const QString words = groups.size() == 1
                              ? QStringLiteral("tag group '") + groupName(db, groups.first()).toString() + QLatin1Char('\'')
                              : QStringLiteral("one or more of these tag groups");
    QSqlQuery count = db->query(
        QStringLiteral("SELECT COUNT(*) FROM tag_group_links WHERE tag_group_id IN %1;").arg(Database::toSqlList(groups)),
        true);
    // If the links cannot be counted, it is unknown whether a question is needed, so nothing is
    // deleted.
    if (!ran(count))
        return false;
    if (count.isValid() && count.value(0).toLongLong() != 0) {
        const auto answer = Prompter::instance()->message(
            QMessageBox::Question, tr("Tags Assigned"),
            tr("Tags are assigned to %1. Are you sure you want to delete?").arg(words),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (answer != QMessageBox::Ok)
            return false;
        // The answer may come long after the check made before the question: another user's
        // change meanwhile reloads the views (told as every edit tells it), and nothing is
        // deleted.
        if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
            return false;
    }
    if (!deleteGroups(db, groups)) {
        reportUnstored(tr("The tag groups could not be deleted"));
        return false;
    }
    forgetGroups(groups);
    return true;
}

// Brings the id list, the stored tab order and the modification data into line after the groups
// have gone from the database; it deletes nothing there itself.
void TagGroupModel::forgetGroups(const idList& groups)
{
    for (id group : groups) {
        // The row is looked up anew for each group because every removal moves the later ones up:
        // with ids 4, 7, 9, removing 4 puts 9 at row 1. Removing rows one by one also allows for
        // groups that are not adjacent.
        const int row = ids.indexOf(group);
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        ids.removeAt(row);
        endRemoveRows();
    }
    QList<qint64> order = TagGroupBar::storedOrder(db);
    for (id group : groups)
        order.removeAll(qint64(group));
    TagGroupBar::storeOrder(db, order);
    DatabaseModificationManager::instance()->updateModificationData();
}

// Clears groups without a name and links whose group no longer exists, then reloads the list. The
// reload happens even if nothing was deleted, which also drops rows from insertRow that never got
// a name.
void TagGroupModel::removeBlankGroups()
{
    qCDebug(lcTags) << "removing blank groups.";
    if (db && db->isOpen()) {
        // Only when there is something to remove: on a server whose schema notes every
        // statement on shared tables as a change, a delete that finds nothing would still
        // make the other users' next edit fail as if the data had changed.
        QSqlQuery blanks = db->query(
            QStringLiteral("SELECT 1 WHERE EXISTS (SELECT 1 FROM tag_groups WHERE name='' OR name IS NULL) OR EXISTS "
                           "(SELECT 1 FROM tag_group_links WHERE tag_group_id NOT IN (SELECT tag_group_id FROM "
                           "tag_groups));"),
            true);
        // A failed test counts as a find, so the deletion is still tried and its outcome is
        // logged.
        const bool found = !ran(blanks) || blanks.isValid();
        // Ends the read before the deletions start on the same tables.
        blanks.finish();
        if (found) {
            SavepointGuard scope(db, QString(), QStringLiteral("removeBlankTagGroups"));
            // The groups go first, so that the second statement also catches the links of the
            // blank groups just deleted. In the reverse order those links would stay behind.
            const bool ok = scope.isValid()
                            && ran(db->query(QStringLiteral("DELETE FROM tag_groups WHERE name='' OR name IS NULL;"), true))
                            && ran(db->query(QStringLiteral("DELETE FROM tag_group_links WHERE tag_group_id NOT IN "
                                                            "(SELECT tag_group_id FROM tag_groups);"),
                                             true))
                            && scope.commit();
            if (!ok)
                qCWarning(lcTags) << "TagGroupModel::removeBlankGroups(): the blank groups stay.";
            // This program's own change must not be taken for another user's at the next edit.
            if (ok)
                DatabaseModificationManager::instance()->updateModificationData();
        }
    }
    updateModel();
}

// ---------------------------------------------------------------- shared statements

void TagGroupModel::reportUnstored(const QString& what, QWidget* parent)
{
    Prompter::instance()->warning(tr("Error changing tag groups"), tr("%1: the change was not stored.").arg(what), parent);
}

// Works on a copy. A name made up of double quotes alone becomes empty, which setData then
// refuses.
QString TagGroupModel::cleanName(const QString& name) { return QString(name).remove(QLatin1Char('"')); }

// The group in except is left out of the comparison, so a group may change the case of its own
// name, from "music" to "Music" for example.
bool TagGroupModel::nameTaken(Database* database, const QString& name, id except)
{
    // Only names of as many characters can be equal; the letters are compared here, folded,
    // for every letter (the databases' lower() folds ASCII letters only).
    QSqlQuery q = database->query(
        QStringLiteral("SELECT name FROM tag_groups WHERE length(name) = ? AND tag_group_id <> %1;").arg(except), true,
        {FoldedNames::lengthOf(name)});
    // When the names cannot be read, the name counts as taken, so a failed check refuses the name
    // and does not risk a duplicate.
    if (!ran(q))
        return true;
    return FoldedNames::among(q, name);
}

// An invalid result means that there is no such group or that it could not be read; a group stored
// with a blank or NULL name gives a valid, empty string.
QVariant TagGroupModel::groupName(Database* database, id group)
{
    if (!database)
        return QVariant();
    QSqlQuery q = database->query(QStringLiteral("SELECT name FROM tag_groups WHERE tag_group_id=%1;").arg(group), true);
    if (!ran(q) || !q.isValid())
        return QVariant();
    return QVariant(q.value(0).toString());
}

// Returns the id for a new group, or 0 on failure. The database must not be null. Nothing is
// inserted here: a server hands out the number from its sequence, elsewhere it is one above the
// highest stored id, so 12 leads to 13.
id TagGroupModel::newGroupId(Database* database)
{
    if (database->isServer()) {
        QSqlQuery q = database->query(QStringLiteral("SELECT nextval('tag_groups_tag_group_id_seq');"), true);
        return ran(q) && q.isValid() ? q.value(0).toULongLong() : 0;
    }
    QSqlQuery q = database->query(QStringLiteral("SELECT max(tag_group_id) FROM tag_groups;"), true);
    if (!ran(q))
        return 0;
    // An empty table gives NULL: the first group gets 1.
    return (q.isValid() && !q.value(0).isNull() ? q.value(0).toULongLong() : 0) + 1;
}

// Deletes links before groups, so that no link names a missing group in between. The chain stops
// at the first failure and then never reaches the commit. An empty list succeeds without a
// statement.
bool TagGroupModel::deleteGroups(Database* database, const idList& groups)
{
    if (groups.isEmpty())
        return true;
    const QString list = Database::toSqlList(groups);
    SavepointGuard scope(database, QString(), QStringLiteral("deleteTagGroups"));
    return scope.isValid()
           && ran(database->query(QStringLiteral("DELETE FROM tag_group_links WHERE tag_group_id IN %1;").arg(list), true))
           && ran(database->query(QStringLiteral("DELETE FROM tag_groups WHERE tag_group_id IN %1;").arg(list), true))
           && scope.commit();
}

bool TagGroupModel::linkTags(Database* database, const idList& tags, id group)
{
    return changeLinks(database, tags, {group}, {});
}

bool TagGroupModel::unlinkTags(Database* database, const idList& tags, id group)
{
    return changeLinks(database, tags, {}, {group});
}

// Applies all additions and removals in one savepoint, so that a caller gets either the whole
// change or a false result. With no tags or no groups there is nothing to do, and that counts as
// success.
bool TagGroupModel::changeLinks(Database* database, const idList& tags, const idList& link, const idList& unlink)
{
    if (tags.isEmpty() || (link.isEmpty() && unlink.isEmpty()))
        return true;
    const QString list = Database::toSqlList(tags);
    SavepointGuard scope(database, QString(), QStringLiteral("changeTagGroupLinks"));
    if (!scope.isValid())
        return false;
    // One statement per group covers all tags: for tags 3, 5 and 8, where 5 is already linked and
    // 8 no longer exists, it inserts just the link for 3. Inserting no row at all is not an error.
    for (id group : link) {
        // Only tags and groups that exist are linked, and a link that is there stays.
        if (!ran(database->query(
                QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) SELECT t.tag_id, g.tag_group_id "
                               "FROM tags AS t, tag_groups AS g WHERE t.tag_id IN %1 AND g.tag_group_id=%2 AND NOT EXISTS "
                               "(SELECT 1 FROM tag_group_links AS l WHERE l.tag_id=t.tag_id AND "
                               "l.tag_group_id=g.tag_group_id)%3;")
                    .arg(list)
                    .arg(group)
                    .arg(NamedRows::keyShare(database, QStringLiteral("t"))),
                true)))
            return false;
    }
    // Removing a link that is not there deletes no row and still succeeds, so callers need not
    // check first which tags are in the group.
    for (id group : unlink) {
        if (!ran(database->query(
                QStringLiteral("DELETE FROM tag_group_links WHERE tag_group_id=%1 AND tag_id IN %2;").arg(group).arg(list),
                true)))
            return false;
    }
    // The commit's own result is returned, since the change counts as stored only once this
    // succeeds.
    return scope.commit();
}
