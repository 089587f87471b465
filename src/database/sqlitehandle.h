#pragma once

class Database;
class QSqlDatabase;
class QString;
class QVariant;
struct sqlite3;

// What the program needs to call the SQLite library itself on a driver's connection: the
// connection behind a driver handle, and whether the driver runs on the library that this
// program's calls reach (else calling it on the driver's connection is not allowed).
class SqliteHandle
{
public:
    // The connection behind a driver handle; null when the handle is not an open SQLite one.
    static sqlite3* connectionOf(const QVariant& handle);
    // Whether the driver's connections run on the SQLite library that this program calls
    // (the version and source id its connection reports against the library's own); asked
    // once per process with a statement on the database, so never while its handle is held.
    static bool driverRunsOnOurLibrary(Database* database);
    // The same, asked on an open connection of the driver that the caller holds.
    static bool driverRunsOnOurLibrary(const QSqlDatabase& connection);

private:
    // Keeps the answer for the version and source id a driver's connection reported.
    static bool remember(const QString& version, const QString& sourceId);
};
