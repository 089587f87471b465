#include "database/walcheckpointer.h"
#include "database/databaselog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

namespace {

void shutDownCheckpointer()
{
    WalCheckpointer::instance()->shutDown();
}

} // namespace

WalCheckpointer* WalCheckpointer::instance()
{
    // Made on first use, stopped when the application object goes; never deleted, so that
    // an instance closed during static destruction still finds it.
    static WalCheckpointer* checkpointer = [] {
        auto* c = new WalCheckpointer();
        qAddPostRoutine(shutDownCheckpointer);
        return c;
    }();
    return checkpointer;
}

qint64 WalCheckpointer::logSizeLimit() const
{
    return sizeLimit;
}

void WalCheckpointer::setLogSizeLimit(qint64 bytes)
{
    sizeLimit = bytes;
}

WalCheckpointer::WalCheckpointer()
{
    thread = new QThread();
    thread->setObjectName(QStringLiteral("WalCheckpointer"));
    context = new QObject();
    context->moveToThread(thread);
    timer = new QTimer();
    timer->setInterval(idleIntervalMs);
    timer->moveToThread(thread);
    connect(timer, &QTimer::timeout, context, [this] { checkIdle(); });
    connect(thread, &QThread::finished, timer, &QTimer::stop, Qt::DirectConnection);
    thread->start(QThread::LowPriority);
    QMetaObject::invokeMethod(timer, static_cast<void (QTimer::*)()>(&QTimer::start), Qt::QueuedConnection);
}

WalCheckpointer::~WalCheckpointer() = default;

void WalCheckpointer::attach(const QString& path)
{
    QMutexLocker guard(&lock);
    if (stopped)
        return;
    Log& log = logs[path];
    ++log.users;
}

void WalCheckpointer::detach(const QString& path)
{
    {
        QMutexLocker guard(&lock);
        auto it = logs.find(path);
        if (stopped || it == logs.end() || --it->users > 0)
            return;
    }
    // The last user waits for the final checkpoint, which never waits itself: once the
    // database is closed, its log is folded in and only the closing connections hold it, so
    // that the file can be copied or moved alone.
    const bool wait = QThread::currentThread() != thread && thread->isRunning();
    QMetaObject::invokeMethod(
        context, [this, path] { checkpoint(path, true); }, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void WalCheckpointer::written(const QString& path)
{
    {
        QMutexLocker guard(&lock);
        if (stopped || !logs.contains(path))
            return;
    }
    QMetaObject::invokeMethod(context, [this, path] { checkpoint(path, false); }, Qt::QueuedConnection);
}

void WalCheckpointer::waitForIdle()
{
    if (QThread::currentThread() == thread || !thread->isRunning())
        return;
    QMetaObject::invokeMethod(context, [] {}, Qt::BlockingQueuedConnection);
}

void WalCheckpointer::shutDown()
{
    {
        QMutexLocker guard(&lock);
        if (stopped)
            return;
        stopped = true;
    }
    if (thread->isRunning()) {
        // The last checkpoints, then the connections go with the thread that made them.
        QMetaObject::invokeMethod(context, [this] {
            QStringList paths;
            {
                QMutexLocker guard(&lock);
                paths = logs.keys();
            }
            for (const QString& path : paths)
                checkpoint(path, true);
            timer->stop();
        }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
    }
}

// Runs on the checkpointer's thread.
void WalCheckpointer::checkpoint(const QString& path, bool final)
{
    QString name;
    {
        QMutexLocker guard(&lock);
        auto it = logs.find(path);
        if (it == logs.end())
            return;
        if (it->connectionName.isEmpty())
            it->connectionName = QStringLiteral("walCheckpoint%1").arg(++connectionCounter);
        name = it->connectionName;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isValid()) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            // A checkpoint never waits for another connection: it does what it can now.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        }
        if (!db.isOpen() && QFileInfo::exists(path) && db.open()) {
            QSqlQuery setup(db);
            setup.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
            setup.exec(QStringLiteral("PRAGMA journal_size_limit=%1;").arg(logSizeLimit()));
            // A first read opens the log; before it, a checkpoint would find none.
            setup.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master;"));
            setup.finish();
        }
        if (db.isOpen()) {
            QSqlQuery q(db);
            const auto dataVersion = [&q] {
                const qint64 version = q.exec(QStringLiteral("PRAGMA data_version;")) && q.next() ? q.value(0).toLongLong() : -1;
                q.finish();
                return version;
            };
            // Cutting the log back takes the write lock and first folds in every frame that
            // was committed since the pass before it, holding the lock while it copies and
            // syncs them. So the log is cut only when no commit landed since a pass that found
            // it wholly in the database file: the cut then holds the lock for the truncation
            // alone. A commit in between gets a pass of its own first; while commits keep
            // landing during the passes, the writers are held back briefly at a moment between
            // two of their commits (cutBetweenCommits).
            for (int pass = 0; pass < maxPasses; ++pass) {
                const qint64 before = dataVersion();
                int logFrames = -1, done = -1;
                if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);")) && q.next()) {
                    logFrames = q.value(1).toInt();
                    done = q.value(2).toInt();
                }
                q.finish();
                const qint64 passLogBytes = logSize(path);
                const bool complete = logFrames >= 0 && logFrames == done;
                qCDebug(lcDatabase) << "Checkpoint of" << path << logFrames << "frames," << done << "in the database file";
                noteLog(path, complete);
                emit checkpointed(path, logFrames, done);
                // A log wholly in the database file is cut back when it is long, and at the end.
                if (!complete || !(final || passLogBytes > logSizeLimit()))
                    break;
                if (beforeCut)
                    beforeCut(path);
                if (before >= 0 && dataVersion() == before) {
                    cut(q, path);
                    break;
                }
                // Outdated: what was committed during the pass waits in the log. Once passes
                // keep being outdated, the writers are held back for the cut.
                if (pass > 0 && cutBetweenCommits(name, q, path, logFrames, passLogBytes))
                    break;
            }
        }
    }
    if (final) {
        bool unused = false;
        {
            QMutexLocker guard(&lock);
            auto it = logs.find(path);
            unused = stopped || (it != logs.end() && it->users <= 0);
            if (unused)
                logs.remove(path);
        }
        if (unused) {
            for (const QString& connection : {name, holderName(name)}) {
                {
                    QSqlDatabase db = QSqlDatabase::database(connection, false);
                    if (db.isOpen())
                        db.close();
                }
                QSqlDatabase::removeDatabase(connection);
            }
        }
    }
}

// Runs on the checkpointer's thread: cuts a log that a pass found wholly in the database file
// back to nothing. Fails at once (and is tried again later) while another connection reads or
// writes.
void WalCheckpointer::cut(QSqlQuery& q, const QString& path)
{
    if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")) && q.next() && q.value(0).toInt() == 0) {
        const int cutFrames = q.value(1).toInt(), cutDone = q.value(2).toInt();
        q.finish();
        noteLog(path, cutFrames == cutDone);
        emit checkpointed(path, cutFrames, cutDone);
    }
    q.finish();
}

QString WalCheckpointer::holderName(const QString& connectionName)
{
    return connectionName + QStringLiteral("Holder");
}

// Runs on the checkpointer's thread, after passes that commits kept outdating: the log of
// `path` is longer than its limit, and each pass ended with more committed. The writers are
// held back with the write lock, taken on a second connection at a moment between two
// commits (waited for up to holdWaitMs); with it held, a pass folds in what was committed
// since the last one, then the lock is given back and the log cut at once, which then has
// nothing to fold in. The lock is held only when what the pass would fold in is short:
// neither the frames that were in the log but not yet committed as the last pass looked (an
// open transaction's, committed since) nor those written since then may exceed
// foldUnderLockBytes.
bool WalCheckpointer::cutBetweenCommits(const QString& name, QSqlQuery& q, const QString& path, int passFrames,
                                        qint64 passLogBytes)
{
    const qint64 pageSize = q.exec(QStringLiteral("PRAGMA page_size;")) && q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    // A log file: a header of 32 bytes, then frames of a page each behind a header of 24.
    const qint64 committedBytes = 32 + qint64(passFrames) * (pageSize + 24);
    if (pageSize <= 0 || passLogBytes - committedBytes > foldUnderLockBytes)
        return false;
    QSqlDatabase holder = QSqlDatabase::database(holderName(name), false);
    if (!holder.isValid()) {
        holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName(name));
        holder.setDatabaseName(path);
        holder.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(holdWaitMs));
    }
    if (!holder.isOpen() && (!QFileInfo::exists(path) || !holder.open()))
        return false;
    QSqlQuery hold(holder);
    // Waits for a moment without a writer, holding nothing meanwhile; none within the wait, and
    // the log is left to a later checkpoint.
    if (!hold.exec(QStringLiteral("BEGIN IMMEDIATE;")))
        return false;
    bool complete = false;
    if (logSize(path) - passLogBytes <= foldUnderLockBytes) {
        int logFrames = -1, done = -1;
        if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);")) && q.next()) {
            logFrames = q.value(1).toInt();
            done = q.value(2).toInt();
        }
        q.finish();
        complete = logFrames >= 0 && logFrames == done;
        qCDebug(lcDatabase) << "Checkpoint of" << path << "between commits:" << logFrames << "frames," << done
                            << "in the database file";
        noteLog(path, complete);
        emit checkpointed(path, logFrames, done);
    }
    hold.exec(QStringLiteral("ROLLBACK;"));
    hold.finish();
    if (complete)
        cut(q, path);
    return true;
}

void WalCheckpointer::setBeforeCutForTesting(std::function<void(const QString&)> hook)
{
    if (QThread::currentThread() == thread || !thread->isRunning())
        beforeCut = hook;
    else
        QMetaObject::invokeMethod(context, [this, hook] { beforeCut = hook; }, Qt::BlockingQueuedConnection);
}

qint64 WalCheckpointer::logSize(const QString& path)
{
    const QFileInfo wal(path + QStringLiteral("-wal"));
    return wal.exists() ? wal.size() : 0;
}

// Runs on the checkpointer's thread: what the idle check compares the log with next time.
void WalCheckpointer::noteLog(const QString& path, bool complete)
{
    QMutexLocker guard(&lock);
    auto it = logs.find(path);
    if (it == logs.end())
        return;
    const QFileInfo wal(path + QStringLiteral("-wal"));
    it->seenSize = wal.exists() ? wal.size() : 0;
    it->seenModified = wal.exists() ? wal.lastModified().toMSecsSinceEpoch() : 0;
    it->complete = complete;
}

// Runs on the checkpointer's thread: checkpoints the logs that changed since last time.
void WalCheckpointer::checkIdle()
{
    QStringList due;
    {
        QMutexLocker guard(&lock);
        for (auto it = logs.begin(); it != logs.end(); ++it) {
            if (it->users <= 0)
                continue;
            const QFileInfo wal(it.key() + QStringLiteral("-wal"));
            const qint64 size = wal.exists() ? wal.size() : 0;
            const qint64 modified = wal.exists() ? wal.lastModified().toMSecsSinceEpoch() : 0;
            if (size == 0 || (it->complete && size == it->seenSize && modified == it->seenModified
                              && size <= logSizeLimit()))
                continue;
            due << it.key();
        }
    }
    for (const QString& path : due)
        checkpoint(path, false);
}
