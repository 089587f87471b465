#include "database/statementstop.h"
#include "database/databaselog.h"

#include <QSqlQuery>
#include <chrono>
#include <cstring>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"

namespace {

// Statements of the virtual machine between two calls of the poll.
constexpr int instructionsPerPoll = 1000;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StatementStop::StatementStop(Database* database, std::function<bool()> stopRequested)
    : database(database), stopRequested(std::move(stopRequested))
{
    if (!database || !this->stopRequested || !database->isOpen() || !database->isLocal())
        return;
    // The handle is only handed to the library that the driver runs on.
    if (!SqliteHandle::driverRunsOnOurLibrary(database)) {
        qCWarning(lcDatabase) << "The SQLite driver does not run on this program's SQLite library: a running statement "
                                 "cannot be stopped.";
        return;
    }
    database->useNativeHandle([this](const QVariant& h) {
        sqlite3* connection = SqliteHandle::connectionOf(h);
        if (!connection)
            return;
        handle = h;
        sqlite3_progress_handler(connection, instructionsPerPoll, &StatementStop::poll, this);
        installed = true;
    });
}

StatementStop::~StatementStop()
{
    if (!installed)
        return;
    // Removed from the same connection only: a connection that was closed meanwhile took
    // its handler with it.
    database->useNativeHandle([this](const QVariant& h) {
        sqlite3* connection = SqliteHandle::connectionOf(h);
        if (connection && connection == SqliteHandle::connectionOf(handle))
            sqlite3_progress_handler(connection, 0, nullptr, nullptr);
    });
}

int StatementStop::poll(void* self)
{
    auto* stop = static_cast<StatementStop*>(self);
    const qint64 now = nowMs();
    if (stop->lastPoll != 0 && now - stop->lastPoll < pollIntervalMs)
        return 0;
    stop->lastPoll = now;
    // A write is let finish: stopped, it would undo the whole transaction it runs in, of which
    // the caller decides. Its stop is taken at the next read or by the caller after it.
    sqlite3* connection = SqliteHandle::connectionOf(stop->handle);
    for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s; s = sqlite3_next_stmt(connection, s))
        if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s))
            return 0;
    if (!stop->stopRequested())
        return 0;
    stop->stopSeen = true;
    qCDebug(lcDatabase) << "A running statement was stopped.";
    return 1;
}
