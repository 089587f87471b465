#include "database/indexbuilder.h"
#include "database/databaselog.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"

namespace {
// Statements of the virtual machine between two looks at a stop.
constexpr int instructionsPerPoll = 10000;
// How long a statement sleeps between two tries of a lock that another program holds.
constexpr int lockPollMs = 10;
// The builder, once made; asked by the program's connections without making it.
std::atomic<IndexBuilder*> liveBuilder{nullptr};
} // namespace

IndexBuilder* IndexBuilder::instance()
{
    static IndexBuilder* builder = new IndexBuilder();
    return builder;
}

IndexBuilder::IndexBuilder()
{
    liveBuilder = this;
}

IndexBuilder::~IndexBuilder()
{
    stop();
    liveBuilder = nullptr;
}

qint64 IndexBuilder::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IndexBuilder::isBuilding() const
{
    return thread && !thread->isFinished();
}

void IndexBuilder::setDelaysForTesting(int idle, int retry)
{
    QMutexLocker guard(&lock);
    idleMs = idle;
    firstRetryMs = retry;
    // A build that waits for the program to be idle waits by the new delay from now on.
    changed.wakeAll();
}

void IndexBuilder::holdStatementsForTesting(bool hold)
{
    holdForTesting = hold;
}

void IndexBuilder::build(const QString& path, const QStringList& statements)
{
    if (path.isEmpty() || statements.isEmpty())
        return;
    {
        QMutexLocker guard(&lock);
        if (running && buildPath == path) {
            pending << statements;
            return;
        }
    }
    stop();
    stopRequested = false;
    yieldRequested = false;
    {
        QMutexLocker guard(&lock);
        buildPath = path;
        pending = statements;
        running = true;
        retryAt = 0;
        // Writes before this build are no reason to wait: it starts at once.
        lastWriteMs = 0;
        workPending = true;
    }
    const int number = ++connectionCounter;
    thread = QThread::create([this, path, number] {
        const bool ok = run(QStringLiteral("indexBuilder%1").arg(number), path);
        emit finished(path, ok);
    });
    thread->setObjectName(QStringLiteral("indexBuilder"));
    thread->start(QThread::LowPriority);
}

void IndexBuilder::stop()
{
    if (!thread)
        return;
    stopRequested = true;
    {
        QMutexLocker guard(&lock);
        // Ends a running statement, or its wait for a lock (the busy handler looks at the
        // flag), or the wait for an idle program.
        if (handle)
            sqlite3_interrupt(handle);
        changed.wakeAll();
    }
    thread->wait();
    delete thread;
    thread = nullptr;
}

void IndexBuilder::waitForIdle()
{
    if (thread)
        thread->wait();
}

bool IndexBuilder::giveWay()
{
    IndexBuilder* builder = liveBuilder.load();
    if (!builder || !builder->workPending.load())
        return false;
    QMutexLocker guard(&builder->lock);
    builder->lastWriteMs = nowMs();
    if (!builder->statementRunning || !builder->handle)
        return false;
    // Only the statement running now is waited for. Once it has ended, the build may start
    // its next one before this thread is scheduled again (it waits for the program to be idle
    // only for the idle delay): that one is not waited for, a write goes on at once.
    const quint64 interrupted = builder->statementsStarted;
    builder->yieldRequested = true;
    sqlite3_interrupt(builder->handle);
    while (builder->statementsEnded < interrupted)
        builder->changed.wait(&builder->lock);
    qCDebug(lcDatabase) << "The index build gave way to a write of the program.";
    return true;
}

void IndexBuilder::noteWrite()
{
    IndexBuilder* builder = liveBuilder.load();
    if (builder && builder->workPending.load())
        builder->lastWriteMs = nowMs();
}

int IndexBuilder::poll(void* self)
{
    auto* builder = static_cast<IndexBuilder*>(self);
    if (builder->holdForTesting && !builder->stopRequested && !builder->yieldRequested)
        emit builder->statementHeld();
    while (builder->holdForTesting && !builder->stopRequested && !builder->yieldRequested)
        QThread::msleep(1);
    return builder->stopRequested.load() || builder->yieldRequested.load() ? 1 : 0;
}

int IndexBuilder::busy(void* self, int)
{
    auto* builder = static_cast<IndexBuilder*>(self);
    if (builder->stopRequested || builder->yieldRequested)
        return 0;
    // Another program writes: waited for as long as it does, a look at a stop every few
    // milliseconds. The build has no lock meanwhile.
    builder->waitingForLock = true;
    QThread::msleep(lockPollMs);
    return 1;
}

bool IndexBuilder::waitForTurn()
{
    for (;;) {
        if (stopRequested)
            return false;
        const qint64 written = lastWriteMs.load();
        const qint64 due = std::max(written == 0 ? 0 : written + idleMs.load(), retryAt);
        const qint64 now = nowMs();
        if (now >= due)
            return true;
        changed.wait(&lock, static_cast<unsigned long>(due - now));
    }
}

QString IndexBuilder::nextStatement()
{
    if (pending.isEmpty() || stopRequested) {
        running = false;
        workPending = false;
        pending.clear();
        return QString();
    }
    return pending.first();
}

bool IndexBuilder::run(const QString& name, const QString& path)
{
    bool ok = true;
    {
        // Opened as every connection of the program to a local file is; a database that
        // this user may not write is left alone (no read-write connection, no file beside it).
        bool writable = false;
        QSqlDatabase db = Database::addLocalConnection(name, path, &writable);
        bool opened = false;
        sqlite3* installed = nullptr;
        int failures = 0;
        // The lock is held from the end of one statement to the start of the next unless a
        // wait is due between them (a write that gave way may then see the next statement
        // running: it waits for the one it interrupted alone), and given up while a statement
        // runs, the connection opens or a failure is reported.
        QMutexLocker guard(&lock);
        for (;;) {
            if (!waitForTurn())
                break;
            const QString statement = nextStatement();
            if (statement.isEmpty())
                break;
            if (!writable) {
                qCWarning(lcDatabase) << "Indexes of" << path << "not built: the database cannot be written.";
                ok = false;
                pending.clear();
                nextStatement();
                break;
            }
            QString error;
            bool done = false;
            if (!opened) {
                guard.unlock();
                opened = db.open();
                sqlite3* connection = nullptr;
                if (opened) {
                    // A stop or a write of the program interrupts a running statement only
                    // through the library the driver runs on.
                    connection = SqliteHandle::driverRunsOnOurLibrary(db)
                                     ? SqliteHandle::connectionOf(db.driver()->handle())
                                     : nullptr;
                    if (connection) {
                        sqlite3_progress_handler(connection, instructionsPerPoll, &IndexBuilder::poll, this);
                        sqlite3_busy_handler(connection, &IndexBuilder::busy, this);
                        installed = connection;
                    }
                } else {
                    error = db.lastError().text();
                }
                guard.relock();
                handle = connection;
            }
            if (opened) {
                if (stopRequested)
                    break;
                yieldRequested = false;
                statementRunning = true;
                ++statementsStarted;
                guard.unlock();
                QSqlQuery q(db);
                done = q.exec(statement);
                if (!done)
                    error = q.lastError().text();
                q = QSqlQuery();
                guard.relock();
                statementRunning = false;
                ++statementsEnded;
            }
            waitingForLock = false;
            changed.wakeAll();
            if (done) {
                pending.removeFirst();
                failures = 0;
                retryAt = 0;
            } else if (stopRequested) {
                break;
            } else if (!yieldRequested) {
                // Tried again later, each time after a longer wait.
                const qint64 delay =
                    std::min<qint64>(qint64(firstRetryMs.load()) << std::min(failures, 20), maxRetryDelayMs);
                ++failures;
                retryAt = nowMs() + delay;
                guard.unlock();
                qCWarning(lcDatabase).noquote() << "Index not built yet:" << statement << error << "- tried again later.";
                emit attemptFailed(path, error);
                guard.relock();
            }
            // A build that gave way goes on once the program is idle (giveWay noted the write).
        }
        handle = nullptr;
        statementRunning = false;
        changed.wakeAll();
        guard.unlock();
        if (installed) {
            sqlite3_progress_handler(installed, 0, nullptr, nullptr);
            sqlite3_busy_handler(installed, nullptr, nullptr);
        }
        if (opened)
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (stopRequested) {
        // Left by a stop: what was not built is built at the database's next opening.
        QMutexLocker guard(&lock);
        nextStatement();
        return false;
    }
    return ok;
}
