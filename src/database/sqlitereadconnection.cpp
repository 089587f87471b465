#include "database/sqlitereadconnection.h"
#include "database/databaselog.h"

#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"

std::unique_ptr<SqliteReadConnection> SqliteReadConnection::openFor(Database* database)
{
    if (!database || !database->isOpen() || !database->isLocal() || !SqliteHandle::driverRunsOnOurLibrary(database))
        return nullptr;
    std::unique_ptr<SqliteReadConnection> reader(new SqliteReadConnection(database->getDBSpecifier().path()));
    if (!reader->isOpen())
        return nullptr;
    return reader;
}

QByteArray SqliteReadConnection::uriOf(const QString& path)
{
    // Reading never creates a file beside the database, and so never leaves one that would
    // keep the database read-only for a user who may write it: the file is opened read-only
    // (mode=ro) as the window's connection opens it. Where this user may not write the
    // database (the file or its folder), no connection of the program writes it either: then,
    // unless another program has it open (its -wal or -shm is there), it is read as
    // immutable, which needs no -shm; otherwise through that program's write-ahead log.
    // Asked of the file system only: no descriptor of ours on the database's files.
    const QFileInfo info(path);
    const bool mayWrite = info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
    const bool inUse = QFileInfo::exists(path + QStringLiteral("-wal")) || QFileInfo::exists(path + QStringLiteral("-shm"));
    return QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded()
           + (mayWrite || inUse ? QByteArrayLiteral("?mode=ro") : QByteArrayLiteral("?mode=ro&immutable=1"));
}

SqliteReadConnection::SqliteReadConnection(const QString& path) : file(path)
{
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    // In the list of open files before SQLite opens it, until SQLite has closed it.
    held.set(QFileInfo(path).absoluteFilePath());
    if (sqlite3_open_v2(uriOf(path).constData(), &connection, flags, nullptr) != SQLITE_OK) {
        qCWarning(lcDatabase) << "A read-only connection to" << path
                              << "could not be opened:" << (connection ? sqlite3_errmsg(connection) : "no memory");
        sqlite3_close(connection);
        connection = nullptr;
        held.reset();
        return;
    }
    // Another connection may hold the database for a moment as a read begins (a database
    // whose folder cannot be written keeps its rollback journal): wait as long as the
    // program's other statements do.
    sqlite3_busy_timeout(connection, Database::busyTimeoutMs);
    sqlite3_exec(connection, "PRAGMA cache_size=-65536;", nullptr, nullptr, nullptr);
}

SqliteReadConnection::~SqliteReadConnection()
{
    for (sqlite3_stmt* s : qAsConst(prepared))
        sqlite3_finalize(s);
    if (connection)
        sqlite3_close(connection);
    held.reset();
}

sqlite3_stmt* SqliteReadConnection::statement(const QString& text, bool quiet)
{
    if (!connection)
        return nullptr;
    auto found = prepared.constFind(text);
    if (found != prepared.constEnd())
        return found.value();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare16_v3(connection, text.utf16(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        if (!quiet)
            qCWarning(lcDatabase) << "*** a read statement could not be prepared:" << sqlite3_errmsg(connection);
        sqlite3_finalize(s);
        return nullptr;
    }
    prepared.insert(text, s);
    return s;
}
