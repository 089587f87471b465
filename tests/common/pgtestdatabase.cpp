/*
 * Creates a uniquely named database as a copy of the template and drops it again on destruction.
 * Both statements go through runAdminStatement(), which opens a short-lived connection to the
 * admin database, because PostgreSQL cannot drop the database a session is connected to. The
 * constructor does not throw when something is missing: it leaves a reason and created stays
 * false, which callers check before they use the details.
 */
#include "pgtestdatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QAtomicInt databaseCounter;

// Identifiers cannot be bound as query values, so names are quoted into the statement text; a"b
// becomes "a""b".
QString quotedIdentifier(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\""))
           + QLatin1Char('"');
}

} // namespace

DBDetails PgTestDatabase::serverDetails(const QString& database)
{
    return DBDetails(qEnvironmentVariable("TOVIK_PG_HOST"),
                     qEnvironmentVariableIntValue("TOVIK_PG_PORT"), database,
                     qEnvironmentVariable("TOVIK_PG_USER"),
                     qEnvironmentVariable("TOVIK_PG_PASSWORD"));
}

PgTestDatabase::PgTestDatabase()
{
    // A variable that is set but empty counts as missing. The password is not in the list, so a
    // server that asks for none works too.
    for (const char* variable : {"TOVIK_PG_HOST", "TOVIK_PG_PORT", "TOVIK_PG_USER",
                                 "TOVIK_PG_TEMPLATE", "TOVIK_PG_ADMIN_DB"}) {
        if (qEnvironmentVariable(variable).isEmpty()) {
            reason = QStringLiteral("no PostgreSQL server: %1 is not set (run the test under "
                                    "scripts/with-postgres.sh)")
                         .arg(QLatin1String(variable));
            return;
        }
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        reason = QStringLiteral("the Qt PostgreSQL driver QPSQL is not available");
        return;
    }
    // The process id separates test programs running at the same time, the counter separates
    // objects within one, and the random part guards against leftovers of an earlier process with
    // the same id. Process 4711 with the first object and the random value 48879 gives
    // tovik_t_4711_0_0000beef.
    const QString candidate = QStringLiteral("tovik_t_%1_%2_%3")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(databaseCounter.fetchAndAddOrdered(1))
                                  .arg(QRandomGenerator::global()->generate(), 8, 16,
                                       QLatin1Char('0'));
    QString error;
    if (!runAdminStatement(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                               .arg(quotedIdentifier(candidate),
                                    quotedIdentifier(qEnvironmentVariable("TOVIK_PG_TEMPLATE"))),
                           &error)) {
        reason = QStringLiteral("could not create the test database %1: %2").arg(candidate, error);
        return;
    }
    // Set after the copy succeeded, so that the destructor drops nothing this object did not
    // create.
    databaseName = candidate;
    created = true;
}

PgTestDatabase::~PgTestDatabase()
{
    if (!created)
        return;
    // A failed drop is reported as a warning and does not fail the test.
    QString error;
    // FORCE ends connections that a test left open, which would block the drop.
    if (!runAdminStatement(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                               .arg(quotedIdentifier(databaseName)),
                           &error))
        qWarning("PgTestDatabase: could not drop %s: %s", qPrintable(databaseName),
                 qPrintable(error));
}

DBDetails PgTestDatabase::details() const
{
    return serverDetails(databaseName);
}

DBDetails PgTestDatabase::readerDetails() const
{
    if (qEnvironmentVariable("TOVIK_PG_READER_USER").isEmpty())
        return DBDetails();
    return DBDetails(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"),
                     databaseName, qEnvironmentVariable("TOVIK_PG_READER_USER"),
                     qEnvironmentVariable("TOVIK_PG_READER_PASSWORD"));
}

QSqlDatabase PgTestDatabase::addConnection(const DBDetails& details, const QString& connectionName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(details.host);
    db.setPort(details.port);
    db.setDatabaseName(details.databaseName);
    db.setUserName(details.userName);
    db.setPassword(details.password);
    // The result of opening is not returned: callers ask isOpen() or lastError() on the handle.
    db.open();
    return db;
}

bool PgTestDatabase::runAdminStatement(const QString& statement, QString* error) const
{
    // Shared by all objects, so each call gets a connection name of its own and cannot replace a
    // connection still in use.
    static QAtomicInt connectionCounter;
    const QString connectionName = QStringLiteral("pgtestdatabase_admin_%1")
                                       .arg(connectionCounter.fetchAndAddOrdered(1));
    bool success = false;
    {
        // The block ends the lives of the query and the handle before removeDatabase(), which
        // warns when a connection is still in use. The error text is therefore copied out inside
        // it.
        const DBDetails admin = serverDetails(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
        QSqlDatabase db = addConnection(admin, connectionName);
        if (!db.isOpen()) {
            *error = QStringLiteral("cannot connect to %1: %2")
                         .arg(admin.toString(), db.lastError().text());
        } else {
            QSqlQuery query(db);
            success = query.exec(statement);
            if (!success)
                *error = query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return success;
}
