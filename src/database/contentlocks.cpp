#include "database/contentlocks.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <algorithm>

#include "database/database.h"
#include "database/databaselog.h"

namespace {
const QString lockSavepoint = QStringLiteral("content_locks");
// How long one try waits for a lock before the stop is asked again.
const QString tryLength = QStringLiteral("200ms");
// The server's code of a lock wait that ran out of its time (lock_not_available).
const QString lockTimedOut = QStringLiteral("55P03");
} // namespace

qint32 ContentLocks::bucketOf(qint64 size)
{
    // The sizes of a folder of files are often close together or multiples of a block size:
    // mixed first (the finalizer of splitmix64), so that they spread over all buckets.
    quint64 x = quint64(size);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return qint32(x % quint64(bucketCount));
}

ContentLocks::Outcome ContentLocks::hold(Database* database, const QList<qint64>& sizes,
                                         const std::function<bool()>& stopRequested,
                                         const std::function<void()>& waiting, QString* error)
{
    if (!database->isServer())
        return Outcome::Held;
    QList<qint32> buckets;
    {
        bool taken[bucketCount] = {};
        for (qint64 size : sizes)
            taken[bucketOf(size)] = true;
        for (qint32 b = 0; b < bucketCount; ++b)
            if (taken[b])
                buckets << b;
    }
    if (buckets.isEmpty())
        return Outcome::Held;
    QStringList texts;
    for (qint32 b : buckets)
        texts << QString::number(b);
    const QString bucketArray = QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}');

    const auto fail = [error](const QString& message) {
        qCWarning(lcDatabase) << "The locks of contents could not be taken:" << message;
        if (error)
            *error = message;
        return Outcome::Failed;
    };
    // Each try waits a short while (the server's lock_timeout, for this transaction only)
    // inside a savepoint: a try that runs out of time is rolled back with the locks that it
    // took, so that a waiting add holds no bucket above the one it waits for, and the stop
    // is asked between tries.
    QSqlQuery before = database->query(QStringLiteral("SELECT current_setting('lock_timeout');"), false);
    if (before.lastError().isValid() || !before.isValid())
        return fail(before.lastError().text());
    const QString previousTimeout = before.value(0).toString();
    before.finish();
    const QString setTimeout = QStringLiteral("SELECT set_config('lock_timeout', ?, true);");
    // The buckets ascending, locked one after the other by the aggregate.
    const QString lockStatement = QStringLiteral(
        "SELECT count(pg_advisory_xact_lock(CAST(? AS INTEGER), bucket)) FROM "
        "(SELECT bucket FROM unnest(CAST(? AS INTEGER[])) AS bucket ORDER BY bucket) AS ascending;");
    bool announced = false;
    for (;;) {
        if (!database->savepoint(lockSavepoint))
            return fail(QStringLiteral("no savepoint could be opened"));
        QSqlQuery timeout = database->query(setTimeout, false, {tryLength});
        QString problem = timeout.lastError().isValid() ? timeout.lastError().text() : QString();
        timeout.finish();
        bool timedOut = false;
        if (problem.isEmpty()) {
            QSqlQuery lock = database->query(lockStatement, false, {QVariant(lockClass), QVariant(bucketArray)});
            if (lock.lastError().isValid()) {
                timedOut = lock.lastError().nativeErrorCode() == lockTimedOut;
                problem = lock.lastError().text();
            }
            lock.finish();
        }
        if (problem.isEmpty()) {
            QSqlQuery restore = database->query(setTimeout, false, {previousTimeout});
            problem = restore.lastError().isValid() ? restore.lastError().text() : QString();
            restore.finish();
            if (problem.isEmpty() && database->releaseSavepoint(lockSavepoint))
                return Outcome::Held;
        }
        database->rollbackToSavepoint(lockSavepoint);
        database->releaseSavepoint(lockSavepoint);
        if (!timedOut)
            return fail(problem.isEmpty() ? QStringLiteral("the savepoint could not be released") : problem);
        if (!announced) {
            announced = true;
            if (waiting)
                waiting();
        }
        if (stopRequested && stopRequested())
            return Outcome::Stopped;
    }
}
