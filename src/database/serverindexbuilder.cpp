#include "database/serverindexbuilder.h"
#include "database/databaselog.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <libpq-fe.h>
#include <thread>

#include "database/database.h"

namespace {
// The server's code for a statement that the user's rights do not allow.
const QString insufficientPrivilege = QStringLiteral("42501");

QSqlDatabase serverConnection(const DBSpecifier& specifier, const QString& name)
{
    return Database::addServerConnection(specifier.details(), name);
}

// -1 when the index is missing, 0 when the server holds it invalid, 1 when it is valid.
int stateOf(QSqlDatabase& db, const QString& index, bool* ok)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT i.indisvalid AND i.indisready FROM pg_index AS i JOIN pg_class AS c ON "
                             "c.oid=i.indexrelid WHERE c.relname=? AND pg_table_is_visible(c.oid);"));
    q.addBindValue(index);
    *ok = q.exec();
    if (!*ok || !q.next())
        return -1;
    return q.value(0).toBool() ? 1 : 0;
}

// What cancels a statement of the driver's open connection db, from any thread; null when the
// driver gives no connection of the client library.
std::shared_ptr<PGcancel> cancelOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return nullptr;
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    PGcancel* cancel = connection ? PQgetCancel(connection) : nullptr;
    if (!cancel)
        return nullptr;
    return std::shared_ptr<PGcancel>(cancel, &PQfreeCancel);
}
} // namespace

// One build: its thread and what a stop needs to reach it.
struct ServerIndexBuilder::Build {
    DBSpecifier specifier;
    QList<QPair<QString, QString>> indexes;
    // The build before this one: waited for and let go of on this build's thread, before it
    // starts.
    std::shared_ptr<Build> previous;
    QThread* thread = nullptr;
    std::atomic_bool stopRequested{false};

    QMutex lock; // guards the members below
    QWaitCondition changed;
    std::shared_ptr<PGcancel> cancel; // of the build's connection while it is open
    bool cancelling = false;          // a thread of a stop sends the cancel requests
    bool ended = false;

    ~Build()
    {
        // Reached on a thread of the builder's only (the next build's, or a stop's), once
        // this build has ended or is about to.
        if (thread) {
            thread->wait();
            delete thread;
        }
    }
};

ServerIndexBuilder* ServerIndexBuilder::instance()
{
    // Never destroyed: a build still running at the end of the program ends with it.
    static ServerIndexBuilder* builder = new ServerIndexBuilder();
    return builder;
}

bool ServerIndexBuilder::isBuilding() const
{
    QMutexLocker serial(&buildLock);
    return latest && !latest->thread->isFinished();
}

void ServerIndexBuilder::build(const DBSpecifier& spec, const QList<QPair<QString, QString>>& indexes)
{
    if (indexes.isEmpty() || spec.type != DBSpecifier::RemoteServer)
        return;
    // Every connection of the program that opens the database asks (the window's, an add's,
    // an export's), each on its own thread.
    QMutexLocker serial(&buildLock);
    // The same database opened again goes on with the build that runs.
    if (latest && !latest->thread->isFinished() && !latest->stopRequested
        && latest->specifier.details() == spec.details())
        return;
    if (latest)
        stopBuild(latest);
    auto next = std::make_shared<Build>();
    next->specifier = spec;
    next->indexes = indexes;
    next->previous = std::move(latest);
    const QString name = QStringLiteral("serverIndexBuilder%1").arg(++counter);
    Build* build = next.get();
    next->thread = QThread::create([this, build, name] {
        if (build->previous) {
            // One build at a time: the one before has been asked to stop and ends soon.
            build->previous->thread->wait();
            build->previous.reset();
        }
        QString problem;
        const bool ok = run(build, name, &problem);
        emit finished(ok, problem);
        QMutexLocker guard(&build->lock);
        build->ended = true;
        build->changed.wakeAll();
    });
    next->thread->setObjectName(QStringLiteral("serverIndexBuilder"));
    latest = std::move(next);
    latest->thread->start(QThread::LowPriority);
}

void ServerIndexBuilder::stop()
{
    QMutexLocker serial(&buildLock);
    if (latest)
        stopBuild(latest);
}

void ServerIndexBuilder::stopBuild(const std::shared_ptr<Build>& build)
{
    build->stopRequested = true;
    {
        QMutexLocker guard(&build->lock);
        if (build->ended || build->cancelling)
            return;
        build->cancelling = true;
    }
    // Sending a cancel request opens a socket to the server and waits for it to take the
    // request, as long as an unreachable server keeps it waiting: never on the caller's
    // thread. Repeated until the build has ended, so that a request that came between two
    // statements or before the connection was open does not leave the next one running.
    std::thread([build] {
        QMutexLocker guard(&build->lock);
        while (!build->ended) {
            const std::shared_ptr<PGcancel> cancel = build->cancel;
            if (cancel) {
                guard.unlock();
                char error[256] = {};
                if (!PQcancel(cancel.get(), error, sizeof error))
                    qCDebug(lcDatabase) << "The index build could not be cancelled yet:" << error;
                guard.relock();
            }
            if (!build->ended)
                build->changed.wait(&build->lock, cancelRepeatMs);
        }
    }).detach();
}

void ServerIndexBuilder::waitForIdle()
{
    std::shared_ptr<Build> build;
    {
        QMutexLocker serial(&buildLock);
        build = latest;
    }
    // A build's thread ends after the one before it.
    if (build)
        build->thread->wait();
}

bool ServerIndexBuilder::run(Build* build, const QString& name, QString* problem)
{
    bool ok = true;
    if (build->stopRequested) {
        *problem = QStringLiteral("stopped");
        return false;
    }
    {
        QSqlDatabase db = serverConnection(build->specifier, name);
        if (!db.open()) {
            *problem = db.lastError().text();
            ok = false;
        } else {
            const std::shared_ptr<PGcancel> cancel = cancelOf(db);
            QMutexLocker guard(&build->lock);
            build->cancel = cancel;
            // A stop that came meanwhile cancels now.
            build->changed.wakeAll();
        }
        for (const auto& index : qAsConst(build->indexes)) {
            if (!ok || build->stopRequested)
                break;
            bool done = false;
            for (int attempt = 0; attempt < maxAttempts && !done && !build->stopRequested; ++attempt) {
                bool asked = false;
                const int state = stateOf(db, index.first, &asked);
                if (!asked) {
                    *problem = db.lastError().text();
                    break;
                }
                if (state == 1) {
                    done = true;
                    break;
                }
                QSqlQuery q(db);
                if (state == 0) {
                    // Left invalid by a build that failed (here or elsewhere): it serves no
                    // look-up and is kept up to date on every write; made again.
                    qCDebug(lcDatabase) << "Dropping the invalid index" << index.first;
                    if (!q.exec(QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS %1;").arg(index.first))) {
                        *problem = q.lastError().text();
                        if (q.lastError().nativeErrorCode() == insufficientPrivilege)
                            break;
                        continue;
                    }
                }
                // Outside any transaction (the connection commits each statement by itself).
                if (!q.exec(QStringLiteral("CREATE INDEX CONCURRENTLY IF NOT EXISTS %1 ON %2;")
                                .arg(index.first, index.second))) {
                    *problem = q.lastError().text();
                    qCWarning(lcDatabase) << "Index" << index.first << "not made:" << *problem;
                    // Not the owner of the table: no try will do better.
                    if (q.lastError().nativeErrorCode() == insufficientPrivilege)
                        break;
                    continue;
                }
                done = stateOf(db, index.first, &asked) == 1;
            }
            if (!done)
                ok = false;
        }
        {
            QMutexLocker guard(&build->lock);
            build->cancel.reset();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (build->stopRequested) {
        *problem = QStringLiteral("stopped");
        return false;
    }
    if (ok)
        problem->clear();
    return ok;
}
