#pragma once

#include <QVariant>
#include <atomic>
#include <functional>

class Database;

// Lets a stop end a statement while it runs. While a StatementStop lives, every statement
// that the thread which made it runs on its connection to a local database asks
// stopRequested now and then (at most every pollIntervalMs) and ends, failed, as soon as it
// answers true. Work on outside data (the source of an import, the rows of an export) can
// so be stopped also inside one statement that would otherwise run on and on.
//
// Only reads are stopped, which leaves the transaction they run in as it was; a write runs to
// its end (stopped, it would undo the whole transaction), and the caller takes the stop after
// it.
//
// Make and destroy it on the thread whose statements it is to stop. Nothing happens on a
// server database or when the driver does not run on the SQLite library of this program.
class StatementStop
{
public:
    static constexpr int pollIntervalMs = 100;

    StatementStop(Database* database, std::function<bool()> stopRequested);
    ~StatementStop();
    StatementStop(const StatementStop&) = delete;
    StatementStop& operator=(const StatementStop&) = delete;

    // True when running statements can be stopped on this connection.
    bool active() const { return installed; }
    // True once stopRequested has answered true while a statement ran.
    bool interrupted() const { return stopSeen.load(); }

private:
    static int poll(void* self);

    Database* database;
    std::function<bool()> stopRequested;
    QVariant handle;
    bool installed = false;
    std::atomic_bool stopSeen{false};
    qint64 lastPoll = 0;
};
