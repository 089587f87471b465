#pragma once

// Shared set-up of the tag tests: a fresh shared database (local or server), rows written
// straight into it, and the hooks of the tag side emptied after each test.

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "pgtestdatabase.h"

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

// A fresh local database made the shared one.
class LocalDatabase
{
public:
    LocalDatabase()
    {
        const QString path = dir.filePath(QStringLiteral("tags.tov"));
        if (Database::createNewSQLiteDB(path) == Database::OpenSuccess) {
            sharedDatabase = new Database(DBSpecifier(path));
            // As opening a database does: the browsing side's statements for it.
            BrowsingTreeAdministrator::instance()->updateQueriesManager();
        }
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
        if (server.ok()) {
            sharedDatabase = new Database(DBSpecifier(server.details()));
            BrowsingTreeAdministrator::instance()->updateQueriesManager();
        }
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
