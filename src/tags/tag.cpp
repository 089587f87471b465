#include "tags/tag.h"
#include "tags/tagslog.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>

#include "database/database.h"
#include "database/foldednames.h"
#include "files/metadatabox.h"
#include "database/savepointguard.h"
#include "browsing/browsingtreeadministrator.h"
#include "files/contentsmodel.h"
#include "browsing/tbtreemodel.h"
#include "browsing/trmodel.h"

namespace {

// The first column of every row as ids; *ok false when the statement failed.
idList idsOf(Database* database, const QString& statement, bool* ok)
{
    idList ids;
    QSqlQuery q = database->query(statement, true);
    *ok = q.isActive() && !q.lastError().isValid();
    if (*ok && q.isValid()) {
        do {
            if (!q.value(0).isNull())
                ids << q.value(0).toULongLong();
        } while (q.next());
    }
    return ids;
}

// The relationship paths in which the id is a whole component.
QString relationshipPathCondition(quint64 tag)
{
    return QStringLiteral("relationship_path LIKE '%1' OR relationship_path LIKE '%.%1' OR "
                          "relationship_path LIKE '%.%1.%' OR relationship_path LIKE '%1.%'")
        .arg(tag);
}

bool statementOk(const QSqlQuery& q) { return q.isActive() && !q.lastError().isValid(); }

} // namespace

Tag::Tag(quint64 id, const QString& name, const QString& description, uint creationSeconds)
    : database(sharedDatabase), tagId(id), name(name), description(description),
      creationSeconds(creationSeconds), inDatabase(true)
{
}

Tag::Tag(Database* database, quint64 tagGroupId)
    : database(database), tagGroupId(tagGroupId), creationDate(QDateTime::currentDateTime())
{
    tagId = allocateId(database);
    qCDebug(lcTags) << "Tag(): Adding EMPTY tag to database with data:" << tagId << name << description;
}

Tag::Tag(const QString& name, Database* database, quint64 tagGroupId)
    : database(database), tagGroupId(tagGroupId), name(name),
      creationDate(QDateTime::currentDateTime())
{
    tagId = allocateId(database);
    if (!addToDatabase())
        throw ErrorCreatingTag();
}

quint64 Tag::allocateId(Database* database)
{
    if (!database)
        return 0;
    if (database->getDBSpecifier().type != DBSpecifier::LocalFile) {
        const idList next = database->listResults(QStringLiteral("SELECT nextval('tags_tag_id_seq');"));
        return next.isEmpty() ? 0 : next.first();
    }
    const idList max = database->listResults(QStringLiteral("SELECT max(tag_id) FROM tags;"));
    return max.isEmpty() ? 1 : max.first() + 1;
}

QVariant Tag::data(int type) const
{
    switch (type) {
    case Name:
        return name;
    case Description:
        return description;
    case Id:
        return QVariant(qulonglong(tagId));
    case CreationDate: {
        QMutexLocker lock(&mutex);
        if (!creationDate.isValid())
            creationDate = QDateTime::fromSecsSinceEpoch(creationSeconds, Qt::LocalTime);
        return creationDate;
    }
    case FileCount:
        return QVariant(qulonglong(fileCount()));
    default:
        qCDebug(lcTags) << "Tag::data(): unknown type of data given.";
        return QVariant();
    }
}

quint64 Tag::fileCount() const
{
    QMutexLocker lock(&mutex);
    QSqlQuery q = database->query(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=%1;").arg(tagId), true);
    return q.isValid() ? q.value(0).toULongLong() : 0;
}

bool Tag::addToDatabase()
{
    if (inDatabase)
        return true;
    qCDebug(lcTags) << "Tag(): Adding tag to database with data:" << tagId << name << description;
    const uint seconds = uint(creationDate.toSecsSinceEpoch());
    const bool local = database->getDBSpecifier().type == DBSpecifier::LocalFile;
    // Texts are stored as texts, an empty one too (never NULL).
    const QString storedName = name.isNull() ? QString(QLatin1String("")) : name;
    QSqlQuery q;
    if (local) {
        // The id is taken when the row goes in, so that a tag stored by another connection
        // since this one was made keeps its id and rows.
        q = database->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, "
                                           "created_by) SELECT COALESCE(max(tag_id), 0) + 1, ?, ?, ?, NULL FROM tags;"),
                            true, {storedName, QString(QLatin1String("")), seconds});
        if (statementOk(q))
            tagId = q.lastInsertId().toULongLong();
    } else {
        if (tagId == 0)
            tagId = allocateId(database);
        if (tagId == 0)
            return false;
        q = database->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, "
                                           "created_by) VALUES (%1, ?, ?, ?, NULL);")
                                .arg(tagId),
                            true, {storedName, QString(QLatin1String("")), seconds});
    }
    if (!statementOk(q) || tagId == 0) {
        qCDebug(lcTags) << "Tag::addToDatabase(): the row could not be stored.";
        return false;
    }
    inDatabase = true;
    description = QString(QLatin1String(""));
    if (tagGroupId != 0) {
        database->query(QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) SELECT %1, %2 WHERE NOT "
                                       "EXISTS (SELECT 1 FROM tag_group_links WHERE tag_id=%1 AND tag_group_id=%2);")
                            .arg(tagId)
                            .arg(tagGroupId),
                        true);
    }
    return true;
}

bool Tag::updateInUse()
{
    const QStringList counts = {
        QStringLiteral("SELECT count(*) FROM file_tag WHERE tag_id=%1;").arg(tagId),
        QStringLiteral("SELECT count(*) FROM tb_nodes WHERE tag_id=%1;").arg(tagId),
        QStringLiteral("SELECT COUNT(*) FROM tag_relationships WHERE %1;").arg(relationshipPathCondition(tagId)),
    };
    inUse = false;
    for (const QString& statement : counts) {
        QSqlQuery q = database->query(statement, true);
        if (q.isValid() && q.value(0).toULongLong() > 0) {
            inUse = true;
            break;
        }
    }
    return inUse;
}

bool Tag::setAttribute(int type, const QString& value)
{
    if (!inDatabase && type == Name) {
        // A new tag goes in with its name in one statement, so that the database's rule of
        // one tag per name holds against a tag of that name that someone stores meanwhile.
        const QString unnamed = name;
        name = value;
        if (!addToDatabase()) {
            name = unnamed;
            return false;
        }
        return true;
    }
    // A tag whose row could not be stored changes nothing: its id may belong to another tag.
    if (!addToDatabase())
        return false;
    QString column;
    if (type == Name)
        column = QStringLiteral("tag_name");
    else if (type == Description)
        column = QStringLiteral("tag_description");
    else {
        qCDebug(lcTags) << "Tag::setAttribute(): unknown/unsettable attribute type.";
        return false;
    }
    QSqlQuery q = database->query(QStringLiteral("UPDATE tags SET %1=? WHERE tag_id=%2;").arg(column).arg(tagId),
                                  true, {value.isNull() ? QString(QLatin1String("")) : value});
    if (!statementOk(q) || q.numRowsAffected() < 1)
        return false;
    if (type == Name) {
        name = value;
        // Nodes named after the tag show the new name.
        TBtreeModel::updateNamesOfTag(tagId);
        TRmodel::updateNamesOfTag(tagId);
        MetaDataBox::staticUpdate();
    } else {
        description = value;
    }
    return true;
}

bool Tag::nameTakenByAnother(const QString& wanted) const
{
    // An unstored tag's id is only a guess: any stored tag of the name is another one.
    return nameStored(database, wanted, inDatabase ? tagId : 0);
}

QString Tag::nameCheckStatement(int spellings)
{
    QStringList marks;
    for (int i = 0; i < spellings; ++i)
        marks << QStringLiteral("lower(?)");
    return QStringLiteral("SELECT tag_name FROM tags WHERE tag_name <> '' AND lower(tag_name) IN (%1) AND tag_id <> ?;")
        .arg(marks.join(QLatin1Char(',')));
}

bool Tag::nameStored(Database* database, const QString& name, quint64 except)
{
    if (!database)
        return false;
    // No tag has the id 0: except 0 leaves out none. The candidates come through the
    // lower(tag_name) index: every spelling that may fold as name does, but for ASCII case;
    // their letters are compared here, folded. Where the spellings are too many (or a letter
    // folds to more than one), the names of as many characters are read instead.
    QStringList spellings;
    QSqlQuery q;
    if (FoldedNames::spellings(name, maxNameSpellings, &spellings)) {
        QVariantList values;
        for (const QString& spelling : qAsConst(spellings))
            values << spelling;
        values << qlonglong(except);
        q = database->query(nameCheckStatement(spellings.size()), true, values);
    } else {
        q = database->query(QStringLiteral("SELECT tag_name FROM tags WHERE length(tag_name) = ? AND tag_id <> ?;"),
                            true, {FoldedNames::lengthOf(name), qlonglong(except)});
    }
    if (!statementOk(q))
        return false;
    return FoldedNames::among(q, name);
}

bool Tag::deleteFromDB(idList* unlinkedFiles)
{
    // An unstored tag has no rows; its id may be another tag's, so nothing is touched.
    if (!inDatabase)
        return true;

    // A savepoint joins the caller's transaction; without one (PostgreSQL refuses a
    // savepoint outside a transaction) the deletion runs in a transaction of its own.
    std::optional<SavepointGuard> guard;
    guard.emplace(database, QString(), QStringLiteral("deleteFromDBSavepoint"));
    if (!guard->isValid()) {
        guard.reset();
        if (!database->beginTransaction())
            return false;
        guard.emplace(database, QString(), QString());
    }

    // The tag's row goes first, then the rows that name it. On a server another user's
    // statement that makes such a row locks the tag's row: one that comes later waits for
    // this deletion and then finds no tag; one that came first is waited for here, and its
    // row is seen by the statements below.
    QSqlQuery q = database->query(QStringLiteral("DELETE FROM tags WHERE tag_id=%1;").arg(tagId), true);
    if (!statementOk(q) || q.numRowsAffected() < 1)
        return false;
    q.finish();

    idList files;
    if (updateInUse()) {
        bool ok = false;
        const idList nodes = idsOf(database, QStringLiteral("SELECT node_id FROM tb_nodes WHERE tag_id=%1;").arg(tagId), &ok);
        if (!ok)
            return false;
        for (quint64 node : nodes) {
            // The node goes from every browsing tree, joining this deletion's savepoint.
            if (!BrowsingTreeAdministrator::instance()->removeNodeKeepChildren(node, database, true, false)) {
                qCDebug(lcTags) << "Tag::deleteFromDB(): could not remove node" << node;
                return false;
            }
        }
        files = idsOf(database, QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id=%1;").arg(tagId), &ok);
        if (!ok)
            return false;
        if (!statementOk(database->query(QStringLiteral("DELETE FROM file_tag WHERE tag_id=%1;").arg(tagId), true)))
            return false;
        if (!statementOk(database->query(
                QStringLiteral("DELETE FROM tag_relationships WHERE %1;").arg(relationshipPathCondition(tagId)), true)))
            return false;
    }
    if (!statementOk(database->query(QStringLiteral("DELETE FROM tag_group_links WHERE tag_id=%1;").arg(tagId), true)))
        return false;
    if (!guard->commit())
        return false;
    inUse = false;
    // The views show what is stored: a caller with a transaction of its own refreshes them
    // after its commit.
    if (unlinkedFiles)
        *unlinkedFiles += files;
    else
        ContentsModel::staticRefreshVisibility(files);
    return true;
}
