#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

#include "database/opendatabasefiles.h"

class Database;
struct sqlite3;
struct sqlite3_stmt;

// A read-only connection of its own to a local database file, for the bulk reads of one
// thread; it never creates a file beside the database. It is opened without SQLite's
// per-call mutex, so only the thread that opened it may use it. In write-ahead-log mode it
// reads beside the program's writers; every statement that is stepped to its end or reset
// ends its read transaction, so the next one sees what was committed meanwhile.
class SqliteReadConnection
{
public:
    // A connection for the database's bulk reads, or null where none may be opened: not a
    // local database, or its driver runs on another SQLite library than this program's (two
    // libraries in one process must not hold the same file). Runs a statement on the
    // database the first time it is asked, so never while its handle is held.
    static std::unique_ptr<SqliteReadConnection> openFor(Database* database);

    explicit SqliteReadConnection(const QString& path);
    ~SqliteReadConnection();
    SqliteReadConnection(const SqliteReadConnection&) = delete;
    SqliteReadConnection& operator=(const SqliteReadConnection&) = delete;

    bool isOpen() const { return connection != nullptr; }
    sqlite3* handle() const { return connection; }
    QString path() const { return file; }
    // The statement of the text, prepared once and kept until the connection closes; null
    // when it does not prepare (the reason is logged unless quiet).
    sqlite3_stmt* statement(const QString& text, bool quiet = false);

private:
    // The URI by which the connection opens the database at path (read-only; immutable where
    // nothing may change it).
    static QByteArray uriOf(const QString& path);

    QString file;
    OpenDatabaseFiles::Holder held; // the file, while this connection has it open
    sqlite3* connection = nullptr;
    QHash<QString, sqlite3_stmt*> prepared;
};
