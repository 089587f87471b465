#pragma once

#include <QString>

class Database;

// A group of statements that takes effect whole or not at all: in a transaction of its own,
// or, when the connection is inside a transaction of the caller's already, under a
// savepoint of it. Undone on every way out but a successful commit().
class AtomicWork
{
public:
    AtomicWork(Database* database, bool ownTransaction, const QString& savepointName);
    ~AtomicWork();
    AtomicWork(const AtomicWork&) = delete;
    AtomicWork& operator=(const AtomicWork&) = delete;

    bool isOpen() const { return open; }
    // False when the work could not be stored; it is then undone.
    bool commit();

private:
    Database* db;
    bool own;
    QString name;
    bool open = false;
    bool done = false;
};
