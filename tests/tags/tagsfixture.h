#pragma once

// Shared set-up of the tag tests: a fresh shared database (local or server), rows written
// into it through the shared database fixture, and the hooks of the tag side emptied
// after each test.

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "pgtestdatabase.h"
#include "databasefixture.h"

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
    return DatabaseFixture(sharedDatabase).addTag(name, tag) == tag;
}

// A linked file without a path row.
inline bool addFile(id file)
{
    return DatabaseFixture(sharedDatabase)
               .addFile(DatabaseFixture::File(QStringLiteral("f%1").arg(file), DatabaseFixture::Linked)
                            .withId(file)
                            .withSize(1)
                            .withStorage(file))
        == file;
}

inline bool link(id file, id tag)
{
    return DatabaseFixture(sharedDatabase).link(file, tag);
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
