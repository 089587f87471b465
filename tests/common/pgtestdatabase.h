#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QtTest>

#include "database/dbdetails.h"

// A fresh PostgreSQL database for one test, made from the template database that
// scripts/with-postgres.sh prepares with the server schema, and dropped again by the
// destructor. The server is named by the environment variables TOVIK_PG_HOST,
// TOVIK_PG_PORT, TOVIK_PG_USER, TOVIK_PG_PASSWORD, TOVIK_PG_TEMPLATE and
// TOVIK_PG_ADMIN_DB.
class PgTestDatabase
{
public:
    PgTestDatabase();
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    // True when the database was created and can be used.
    bool ok() const { return created; }
    // Why there is no database (empty when ok()).
    QString whyNot() const { return reason; }
    // Connection details of the database, password included.
    DBDetails details() const;
    // The same database for the role that may only read (TOVIK_PG_READER_USER and
    // TOVIK_PG_READER_PASSWORD); null details when the server has no such role.
    DBDetails readerDetails() const;
    QString name() const { return databaseName; }

    // Connection details of any database of the test server.
    static DBDetails serverDetails(const QString& database);
    // Registers a "QPSQL" connection under the name with the details and opens it; the
    // caller closes it and removes the name (QSqlDatabase::removeDatabase).
    static QSqlDatabase addConnection(const DBDetails& details, const QString& connectionName);

private:
    bool runAdminStatement(const QString& statement, QString* error) const;

    QString databaseName;
    QString reason;
    bool created = false;
};

// Skips the running test function when there is no server database, or fails it when the
// environment variable CI is set (there a server must be present).
#define TOVIK_REQUIRE_PG(db)                                                   \
    do {                                                                       \
        if (!(db).ok()) {                                                      \
            if (!qEnvironmentVariable("CI").isEmpty())                         \
                QFAIL(qPrintable((db).whyNot()));                              \
            QSKIP(qPrintable((db).whyNot()));                                  \
        }                                                                      \
    } while (false)
