/*
 * Swaps a fresh SQLite file in as sharedDatabase for the lifetime of one object and puts the
 * former pointer back afterwards. Setup failures do not stop construction, so a test checks
 * isReady() first. The row helpers go through one lazily built DatabaseFixture, while exec() and
 * count() query the same Database directly.
 */
#pragma once

// A local database for browsing tests: a new file made with the program's own schema,
// opened as the shared database, filled through the shared database fixture.

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "browsing/browsingmetatypes.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "databasefixture.h"

class LocalBrowsingDatabase
{
public:
    LocalBrowsingDatabase()
    {
        registerBrowsingMetaTypes();
        path = dir.filePath(QStringLiteral("browsing.tov"));
        created = Database::createNewSQLiteDB(path) == Database::OpenSuccess;
        db = new Database();
        // The open is skipped when creation failed, so opened alone tells whether both steps
        // worked.
        opened = created && db->open(path) == Database::OpenSuccess;
        previous = sharedDatabase;
        sharedDatabase = db;
        // Called after the swap, so sharedDatabase is already this database when the queries
        // manager is created.
        BrowsingTreeAdministrator::instance()->createQueriesManager();
    }
    ~LocalBrowsingDatabase()
    {
        // Restores only while this database is still the shared one, so a later replacement by the
        // test is kept.
        if (sharedDatabase == db)
            sharedDatabase = previous;
        db->close();
        delete db;
    }
    bool isReady() const { return opened; }

    bool exec(const QString& statement)
    {
        const QSqlQuery q = db->query(statement, false);
        if (q.lastError().isValid())
            qWarning().noquote() << statement << q.lastError().text();
        return !q.lastError().isValid();
    }
    bool addTag(id tag, const QString& name) { return rows().addTag(name, tag) == tag; }
    bool addFile(id file)
    {
        // Linked, without a path row.
        return rows().addFile(DatabaseFixture::File(QStringLiteral("f%1").arg(file), DatabaseFixture::Linked)
                                  .withId(file)
                                  .withStorage(file)
                                  .withSize(1)
                                  .withCode(QStringLiteral("c%1").arg(file))
                                  .withDescription(QString()))
            == file;
    }
    // The last two arguments change places in the call below; bool and int convert silently, so a
    // mix-up would compile.
    bool addNodeRow(id node, id tag, bool inverted = false, int trOptions = 1)
    {
        return rows().addNodeRow(node, tag, trOptions, inverted) == node;
    }
    bool addLink(id parent, id child) { return rows().linkNode(parent, child); }
    // The shared builders, writing into this database.
    DatabaseFixture& rows()
    {
        if (!builder)
            builder.reset(new DatabaseFixture(db));
        return *builder;
    }
    int count(const QString& statement)
    {
        const QSqlQuery q = db->query(statement, false);
        // -1 means the query stands on no row, which keeps a failure distinct from a count of 0.
        return q.isValid() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir dir;
    QString path;
    Database* db = nullptr;
    Database* previous = nullptr;
    bool created = false;
    bool opened = false;

private:
    std::unique_ptr<DatabaseFixture> builder;
};
