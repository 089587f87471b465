#pragma once

// Shared set-up of the tag tests: a fresh shared database (local or server), rows written
// straight into it, and stand-ins for the browsing-tree side that the tag side calls.

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "database/database.h"
#include "pgtestdatabase.h"
#include "tags/tagseams.h"

namespace tagtest {

inline bool run(const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q = sharedDatabase->query(statement, true, values);
    if (q.lastError().isValid())
        qWarning() << "statement failed:" << statement << q.lastError().text();
    return !q.lastError().isValid();
}

inline qlonglong number(const QString& statement)
{
    QSqlQuery q = sharedDatabase->query(statement, true);
    return q.isValid() ? q.value(0).toLongLong() : -1;
}

inline QStringList texts(const QString& statement)
{
    QStringList result;
    QSqlQuery q = sharedDatabase->query(statement, true);
    if (q.isValid()) {
        do {
            result << q.value(0).toString();
        } while (q.next());
    }
    result.sort();
    return result;
}

inline bool addTag(id tag, const QString& name)
{
    return run(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (%1, ?, '', 0);")
                   .arg(tag),
               {name});
}

inline bool addFile(id file)
{
    return run(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                              "modification_date, id_code, load_id, storage_id, data_checksum, internal) VALUES "
                              "(%1, ?, '', 1, 0, 0, ?, 0, %1, 0, 0);")
                   .arg(file),
               {QStringLiteral("f%1").arg(file), QStringLiteral("C%1").arg(file, 6, 10, QLatin1Char('0'))});
}

inline bool link(id file, id tag)
{
    return run(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, %2);").arg(file).arg(tag));
}

inline QString linksOf(id tag)
{
    return texts(QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id=%1;").arg(tag)).join(QLatin1Char(','));
}

// Required tags joined, any-of tags unioned, excluded tags subtracted; relationships are
// not followed. Enough for the tag side's own statements.
inline QString simpleContentsQuery(const listPair& requirements, bool, const idList& anyOf)
{
    QStringList parts;
    QString text;
    const idList& required = requirements.first;
    if (!required.isEmpty()) {
        text = QStringLiteral("SELECT DISTINCT * FROM files AS t0");
        QStringList where;
        for (int k = 0; k < required.size(); ++k) {
            text += QStringLiteral(", file_tag AS t%1").arg(k + 1);
            where << QStringLiteral("t0.file_id=t%1.file_id AND t%1.tag_id = %2").arg(k + 1).arg(required.at(k));
        }
        text += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    }
    if (!anyOf.isEmpty()) {
        QStringList unioned;
        for (int k = 0; k < anyOf.size(); ++k)
            unioned << QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t%1 WHERE t%1.tag_id = %2 AND "
                                      "t0.file_id=t%1.file_id")
                           .arg(k + 1)
                           .arg(anyOf.at(k));
        text = text.isEmpty() ? unioned.join(QStringLiteral(" UNION "))
                              : text + QStringLiteral(" INTERSECT SELECT DISTINCT file_id FROM (")
                                    + unioned.join(QStringLiteral(" UNION ")) + QStringLiteral(" ) AS anyof");
    }
    if (text.isEmpty())
        text = QStringLiteral("SELECT DISTINCT * FROM files AS t0");
    for (id tag : requirements.second)
        text += QStringLiteral(" EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
                               "t1.file_id=t0.file_id AND t1.tag_id = %1")
                    .arg(tag);
    return text + QLatin1Char(';');
}

// Removes a node and moves its children up, as the browsing-tree side does.
inline bool removeNodeKeepChildren(id node, Database* database)
{
    QSqlQuery parent = database->query(QStringLiteral("SELECT parent_id FROM tb_node_links WHERE child_id=%1;").arg(node));
    const id parentId = parent.isValid() ? parent.value(0).toULongLong() : 0;
    return !database->query(QStringLiteral("UPDATE tb_node_links SET parent_id=%1 WHERE parent_id=%2;").arg(parentId).arg(node))
                .lastError()
                .isValid()
           && !database->query(QStringLiteral("DELETE FROM tb_node_links WHERE child_id=%1;").arg(node)).lastError().isValid()
           && !database->query(QStringLiteral("DELETE FROM tb_nodes WHERE node_id=%1;").arg(node)).lastError().isValid();
}

// Installs the stand-ins; empties the hooks again when it goes.
struct HooksInstalled {
    HooksInstalled()
    {
        TagHooks& h = tagHooks();
        h.buildContentsQuery = simpleContentsQuery;
        h.removeNodeKeepChildren = removeNodeKeepChildren;
        h.tagNames = [](const idList& tags, QHash<id, QString>* names) {
            for (id tag : tags) {
                QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag));
                if (q.isValid())
                    names->insert(tag, q.value(0).toString());
            }
            return true;
        };
        h.countTaggedFiles = [](id tag, const QString& files, int* count) {
            *count = int(number(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=%1 AND file_id IN %2;").arg(tag).arg(files)));
            return true;
        };
        h.tagFiles = [](id file, id tag) {
            sharedDatabase->linkFileToTag(file, {tag});
            return true;
        };
        h.untagFiles = [](id tag, const QString& files) {
            return run(QStringLiteral("DELETE FROM file_tag WHERE tag_id=%1 AND file_id IN %2;").arg(tag).arg(files));
        };
    }
    ~HooksInstalled() { tagHooks() = TagHooks(); }
};

// A fresh local database made the shared one.
class LocalDatabase
{
public:
    LocalDatabase()
    {
        const QString path = dir.filePath(QStringLiteral("tags.tov"));
        if (Database::createNewSQLiteDB(path) == Database::OpenSuccess)
            sharedDatabase = new Database(DBSpecifier(path));
    }
    ~LocalDatabase()
    {
        delete sharedDatabase;
        sharedDatabase = nullptr;
    }
    bool ok() const { return sharedDatabase && sharedDatabase->isOpen(); }

private:
    QTemporaryDir dir;
};

// A fresh server database made the shared one (when a server is there).
class ServerDatabase
{
public:
    ServerDatabase()
    {
        if (server.ok())
            sharedDatabase = new Database(DBSpecifier(server.details()));
    }
    ~ServerDatabase()
    {
        delete sharedDatabase;
        sharedDatabase = nullptr;
    }
    PgTestDatabase server;
    bool ok() const { return sharedDatabase && sharedDatabase->isOpen(); }
};

} // namespace tagtest
