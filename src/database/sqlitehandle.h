#pragma once

class Database;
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
};
