#pragma once

#include <QString>

class Database;

// Opens a savepoint (or, with an empty name, governs the caller's transaction) and undoes
// the work on every way out of the scope that is not a successful commit().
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
    // False when the savepoint could not be opened (the guard then undoes nothing).
    bool isValid() const { return valid; }

private:
    Database* database;
    bool committed = false;
    bool valid = true;
    QString cleanupStatement;
    QString savepointName;
};
