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
            // alone. A commit in between gets a pass of its own first (a few at most; later
            // ones are left to the checkpoint that the commit asked for, or to the idle check).
            bool complete = false;
            for (int pass = 0; pass < 3; ++pass) {
                const qint64 before = dataVersion();
                int logFrames = -1, done = -1;
                if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);")) && q.next()) {
                    logFrames = q.value(1).toInt();
                    done = q.value(2).toInt();
                }
                q.finish();
                complete = logFrames >= 0 && logFrames == done;
                qCDebug(lcDatabase) << "Checkpoint of" << path << logFrames << "frames," << done << "in the database file";
                noteLog(path, complete);
                emit checkpointed(path, logFrames, done);
                // A log wholly in the database file is cut back when it is long, and at the end.
                if (!complete || !(final || logSize(path) > logSizeLimit()))
                    break;
                if (beforeCut)
                    beforeCut(path);
                if (before < 0 || dataVersion() != before)
                    continue;
                // Fails at once (and is tried again later) while another connection reads or
                // writes.
                if (q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")) && q.next() && q.value(0).toInt() == 0) {
                    const int cutFrames = q.value(1).toInt(), cutDone = q.value(2).toInt();
                    q.finish();
                    noteLog(path, cutFrames == cutDone);
                    emit checkpointed(path, cutFrames, cutDone);
                }
                q.finish();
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
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isOpen())
                    db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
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
