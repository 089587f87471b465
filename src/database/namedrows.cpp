/*
 * Builds the text of INSERT statements for rows of file_tag, tb_nodes and tag_relationships; the
 * only statements run here are the locking selections that precede a deletion of files. The
 * builders select from files and tags instead of listing plain values, so a missing file or tag
 * leads to no row rather than a dangling reference. They share keyShare() for the closing lock
 * clause, which lets one text serve both kinds of database.
 */
#include "database/namedrows.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

#include "database/database.h"

namespace {
constexpr int lockBatch = 1000;

// On a server OFFSET 0 keeps the look-up of an existing link a subquery run per file (an
// index probe of file_tag's key), never a join whose strategy rests on the table's statistics:
// those say file_tag is nearly empty while a transaction links thousands of files, and a join
// then reads every link of the tag made so far again for each batch. SQLite looks it up by
// the key.
QString perRowLookup(const Database* database)
{
    return database && database->isServer() ? QStringLiteral(" OFFSET 0") : QString();
}
}

QString NamedRows::keyShare(const Database* database, const QString& aliases, const QString& orderBy)
{
    if (!database || !database->isServer())
        return QString();
    const QString lock = QStringLiteral(" FOR KEY SHARE OF %1").arg(aliases);
    // With aliases "f, t" and orderBy "f.file_id" the result is " ORDER BY f.file_id FOR KEY SHARE
    // OF f, t"; the leading space lets callers append it directly to their WHERE clause.
    return orderBy.isEmpty() ? lock : QStringLiteral(" ORDER BY %1").arg(orderBy) + lock;
}

QString NamedRows::linkFilesToTag(const Database* database, const QString& fileList, id tag)
{
    return QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM files AS f, tags AS t "
                          "WHERE f.file_id IN %1 AND t.tag_id=%2 AND NOT EXISTS (SELECT 1 FROM file_tag AS x "
                          "WHERE x.file_id=f.file_id AND x.tag_id=t.tag_id%3)%4;")
        .arg(fileList)
        .arg(tag)
        .arg(perRowLookup(database))
        .arg(keyShare(database, QStringLiteral("f, t"), QStringLiteral("f.file_id")));
}

// fileCondition goes in first, and every later arg() replaces the lowest numbered marker left in
// the whole text, so the condition must not hold a percent sign followed by a digit.
QString NamedRows::linkSelectedFilesToTag(const Database* database, const QString& fileCondition, id tag)
{
    return QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM files AS f, tags AS t "
                          "WHERE %1 AND t.tag_id=%2 AND NOT EXISTS (SELECT 1 FROM file_tag AS x WHERE "
                          "x.file_id=f.file_id AND x.tag_id=t.tag_id%3)%4;")
        .arg(fileCondition)
        .arg(tag)
        .arg(perRowLookup(database))
        .arg(keyShare(database, QStringLiteral("f, t"), QStringLiteral("f.file_id")));
}

QString NamedRows::linkFileToTag(const Database* database, id file, id tag)
{
    return QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM files AS f, tags AS t "
                          "WHERE f.file_id=%1 AND t.tag_id=%2 AND NOT EXISTS (SELECT 1 FROM file_tag AS x "
                          "WHERE x.file_id=f.file_id AND x.tag_id=t.tag_id)%3;")
        .arg(file)
        .arg(tag)
        .arg(keyShare(database, QStringLiteral("f, t")));
}

QString NamedRows::linkBoundFileToTag(const Database* database)
{
    // Placeholders are positional, so each id is bound twice; the casts fix the type as BIGINT
    // whatever type the bound value arrives with.
    return QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM files AS f, tags AS t "
                          "WHERE f.file_id=CAST(? AS BIGINT) AND t.tag_id=CAST(? AS BIGINT) AND NOT EXISTS "
                          "(SELECT 1 FROM file_tag AS x WHERE x.file_id=CAST(? AS BIGINT) AND x.tag_id=CAST(? AS BIGINT))%1;")
        .arg(keyShare(database, QStringLiteral("f, t")));
}

QString NamedRows::linkPairsOf(const Database* database, const QString& pairTable)
{
    // Only f and t are locked, not the pair table. NOT EXISTS does not see rows that this same
    // statement adds, so the table should hold each pair once.
    return QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM %1 AS p, files AS f, "
                          "tags AS t WHERE f.file_id=p.file_id AND t.tag_id=p.tag_id AND NOT EXISTS (SELECT 1 FROM "
                          "file_tag AS x WHERE x.file_id=f.file_id AND x.tag_id=t.tag_id%2)%3;")
        .arg(pairTable)
        .arg(perRowLookup(database))
        .arg(keyShare(database, QStringLiteral("f, t"), QStringLiteral("f.file_id, t.tag_id")));
}

QString NamedRows::insertNode(const Database* database, id node, id tag, bool inverted)
{
    return QStringLiteral("INSERT INTO tb_nodes (node_id, tag_id, tr_options, inverted) SELECT %1, t.tag_id, 1, %3 "
                          "FROM tags AS t WHERE t.tag_id=%2%4;")
        .arg(node)
        .arg(tag)
        .arg(inverted ? 1 : 0)
        .arg(keyShare(database, QStringLiteral("t")));
}

QString NamedRows::insertRelationship(const Database* database, const idList& tags)
{
    // Repeats are dropped because the count sees each tag row once: for tags 4, 7, 4 the statement
    // expects 2, and if tag 7 is gone it counts 1 and inserts nothing.
    const QSet<id> distinct(tags.begin(), tags.end());
    // The locking clause goes on the inner selection: the count itself cannot lock.
    return QStringLiteral("INSERT INTO tag_relationships (relationship_path) SELECT CAST(? AS TEXT) WHERE (SELECT count(*) FROM "
                          "(SELECT t.tag_id FROM tags AS t WHERE t.tag_id IN %1%2) AS named) = %3;")
        .arg(Database::toSqlList(distinct.values()))
        .arg(keyShare(database, QStringLiteral("t"), QStringLiteral("t.tag_id")))
        .arg(distinct.size());
}

// Row locks last until the transaction ends, so this must run in the same transaction as the
// deletion. An empty list runs no statement and succeeds.
bool NamedRows::lockFilesForDeletion(Database* database, const idList& files)
{
    if (!database)
        return false;
    if (!database->isServer())
        return true;
    // Sorting the whole list before cutting it keeps the ids ascending from batch to batch too,
    // not just within one statement.
    idList sorted = files;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int i = 0; i < sorted.size(); i += lockBatch) {
        QSqlQuery q = database->query(QStringLiteral("SELECT file_id FROM files WHERE file_id IN %1 ORDER BY file_id "
                                                     "FOR UPDATE;")
                                          .arg(Database::toSqlList(sorted.mid(i, lockBatch))));
        // Read before finish(), which makes the query inactive and would make every batch look
        // failed.
        const bool failed = !q.isActive() || q.lastError().isValid();
        q.finish();
        if (failed)
            return false;
    }
    return true;
}
