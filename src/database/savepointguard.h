#pragma once

#include <QString>

class Database;

// A unit of work that takes effect whole or not at all, undone on every way out of the scope
// that is not a successful commit().
//
// With a name it nests: inside a transaction already open on the connection (the caller's)
// it opens a savepoint of that name, and never ends the caller's transaction; where none is
// open it begins a transaction of its own, which its commit() commits. With an empty name it
// governs the caller's transaction.
class SavepointGuard
{
public:
    SavepointGuard(Database* database, const QString& cleanupStatement, const QString& savepointName);
    ~SavepointGuard();
    SavepointGuard(const SavepointGuard&) = delete;
    SavepointGuard& operator=(const SavepointGuard&) = delete;

    // Releases the savepoint (or commits the transaction). False leaves the guard open,
    // so that its destruction still undoes the work.
    bool commit();
    bool isCommitted() const { return committed; }
    // False when neither the savepoint nor a transaction could be opened (the guard then
    // undoes nothing, and commit() fails).
    bool isValid() const { return valid; }
    // Whether the guard began the transaction that it governs (no transaction was open).
    bool ownsTransaction() const { return ownTransaction; }

private:
    Database* database;
    bool committed = false;
    bool valid = true;
    bool ownTransaction = false;
    bool rolledBack = false;
    QString cleanupStatement;
    QString savepointName;
};
