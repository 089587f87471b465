/*
 * Tells whether the shared server database has changed since the state this program last took as
 * seen. The newest time in tables_modification_date is compared with a remembered one:
 * ensureLocalDataUpToDate announces a newer change and then takes it as seen, while
 * updateModificationData moves the remembered time over the program's own edits, so that they do
 * not count as foreign. The remembered time, the database it belongs to and the knowledge about
 * writers share dateLock, which is not held during server queries. A local database file counts as
 * up to date.
 */
#include "database/databasemodificationmanager.h"
#include "database/databaselog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "database/database.h"
#include "database/databasereporter.h"

namespace {

// On an empty table max() still returns one row, holding NULL; that reads as an invalid date and
// not as a failed statement.
const QString latestChangeStatement = QStringLiteral("SELECT max(last_date) FROM tables_modification_date");

QMutex instanceLock;
DatabaseModificationManager* theInstance = nullptr;

// Also false when there is no shared database, so callers have to test the pointer separately.
bool sharedDatabaseIsLocal()
{
    return sharedDatabase && sharedDatabase->getDBSpecifier().type == DBSpecifier::LocalFile;
}

} // namespace

// Starting from the current time makes changes dated before the start count as seen.
DatabaseModificationManager::DatabaseModificationManager(QObject* parent)
    : QObject(parent), lastDate(QDateTime::currentDateTimeUtc())
{
}

DatabaseModificationManager* DatabaseModificationManager::instance()
{
    QMutexLocker locker(&instanceLock);
    if (!theInstance) {
        theInstance = new DatabaseModificationManager(nullptr);
        // Owned by the application object, whose thread it lives in.
        QCoreApplication* app = QCoreApplication::instance();
        if (app) {
            // The move has to come before setParent: Qt does not move an object that has a parent,
            // and parent and child must live in the same thread.
            theInstance->moveToThread(app->thread());
            theInstance->setParent(app);
        }
        // The application object deletes its child at exit; clearing the pointer keeps instance()
        // from returning a deleted object.
        QObject::connect(theInstance, &QObject::destroyed, [] {
            QMutexLocker lock(&instanceLock);
            theInstance = nullptr;
        });
    }
    return theInstance;
}

QDateTime DatabaseModificationManager::lastModificationDate() const
{
    QMutexLocker locker(&dateLock);
    return lastDate;
}

QDateTime DatabaseModificationManager::readServerDate(const char* caller, bool* statementFailed)
{
    *statementFailed = false;
    QSqlQuery result = sharedDatabase->query(latestChangeStatement, true);
    if (result.lastError().isValid() || !result.isActive()) {
        *statementFailed = true;
        qCDebug(lcDatabase).noquote() << QStringLiteral("Error in DatabaseModificationManager::%1: %2")
                                  .arg(QLatin1String(caller), result.lastError().text());
        return QDateTime();
    }
    // Setting the time spec relabels the value without converting it: 10:00 stays 10:00. A
    // conversion would shift it by the local offset and spoil the comparison with lastDate.
    QDateTime remote = result.value(0).toDateTime();
    result.finish();
    if (remote.isValid())
        remote.setTimeSpec(Qt::UTC); // the clock value as stored, taken as UTC
    return remote;
}

void DatabaseModificationManager::takeLatestAsSeen()
{
    if (!sharedDatabase || sharedDatabaseIsLocal())
        return;
    // Noted before the query: if the database is reopened meanwhile, the older number is recorded
    // and the next updateModificationData starts afresh.
    const quint64 generation = sharedDatabase->openGeneration();
    bool failed = false;
    const QDateTime remote = readServerDate("updateModificationData", &failed);
    if (failed || !remote.isValid())
        return;
    QMutexLocker locker(&dateLock);
    qCDebug(lcDatabase) << "DatabaseModificationManager::takeLatestAsSeen remote:" << remote
             << "remembered:" << lastDate;
    // Assigned even when it is earlier than the remembered time, since that may come from this
    // computer's clock and not from the server.
    lastDate = remote;
    // Another database or another opening may have a different schema, so whether writers are
    // noted becomes unknown (-1) again.
    if (recordedDatabase != sharedDatabase || recordedGeneration != generation)
        writersListed = -1;
    recordedDatabase = sharedDatabase;
    recordedGeneration = generation;
}

void DatabaseModificationManager::updateModificationData()
{
    if (!sharedDatabase || sharedDatabaseIsLocal())
        return;
    QDateTime after;
    {
        QMutexLocker locker(&dateLock);
        // A time remembered from another database or an earlier opening says nothing about this
        // one, so its latest change becomes the new starting point. The lock is released first
        // because takeLatestAsSeen takes it itself.
        if (recordedDatabase != sharedDatabase || recordedGeneration != sharedDatabase->openGeneration()) {
            locker.unlock();
            takeLatestAsSeen();
            return;
        }
        after = lastDate;
    }
    if (!serverNamesWriters()) {
        // The server cannot tell whose change it was: the latest one counts as seen.
        takeLatestAsSeen();
        return;
    }
    // An invalid result leaves the remembered time alone, so a foreign change is still noticed by
    // the next isLocaDataUpToDate.
    const QDateTime own = ownChangesAfter(after);
    if (!own.isValid())
        return;
    QMutexLocker locker(&dateLock);
    qCDebug(lcDatabase) << "DatabaseModificationManager::updateModificationData own change:" << own
             << "remembered:" << lastDate;
    // Another thread may have moved the time on while the server was queried; it must not go back
    // here.
    if (own > lastDate)
        lastDate = own;
}

bool DatabaseModificationManager::serverNamesWriters()
{
    {
        QMutexLocker locker(&dateLock);
        if (writersListed >= 0)
            return writersListed == 1;
    }
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                       "AND table_name = ? AND column_name = ?;"),
        true, {QStringLiteral("tables_modification_date"), QStringLiteral("writer")});
    // A failed query answers false without storing it, so the next call asks again; only a real
    // answer is kept.
    if (q.lastError().isValid() || !q.isValid())
        return false;
    const bool listed = q.value(0).toLongLong() > 0;
    q.finish();
    if (!listed)
        qCInfo(lcDatabase) << "The server database does not note who made a change (its schema predates it): "
                              "after this program's own edits, any change on the server counts as seen.";
    QMutexLocker locker(&dateLock);
    writersListed = listed ? 1 : 0;
    return listed;
}

QDateTime DatabaseModificationManager::ownChangesAfter(const QDateTime& after)
{
    // Milliseconds match the timestamp(3) of the comparison; dropping them would make a change
    // already seen look newer than the remembered time.
    const QString afterText = after.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The server keeps the newest changes only: without a change at or before the
    // remembered time, what came between may be gone.
    QSqlQuery known = sharedDatabase->query(
        QStringLiteral("SELECT COUNT(*) FROM tables_modification_date WHERE last_date <= CAST(? AS timestamp(3));"),
        true, {afterText});
    if (known.lastError().isValid() || !known.isValid() || known.value(0).toLongLong() == 0)
        return QDateTime();
    known.finish();
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT last_date, writer FROM tables_modification_date "
                       "WHERE last_date > CAST(? AS timestamp(3)) ORDER BY last_date;"),
        true, {afterText});
    if (q.lastError().isValid())
        return QDateTime();
    const QString me = Database::programIdentity();
    QDateTime newest;
    if (q.isValid()) {
        do {
            // Stops at the first change by someone else. After 10:00, own changes at 10:01 and
            // 10:02, a foreign one at 10:03 and an own one at 10:04 give 10:02, so the data still
            // counts as outdated.
            if (q.value(1).toString() != me)
                break;
            newest = q.value(0).toDateTime();
        } while (q.next());
    }
    q.finish();
    if (newest.isValid())
        newest.setTimeSpec(Qt::UTC);
    return newest;
}

// Anything that cannot be determined, such as a failed query or a missing date, counts as not up
// to date.
bool DatabaseModificationManager::isLocaDataUpToDate()
{
    if (sharedDatabaseIsLocal())
        return true;
    if (!sharedDatabase) {
        qCDebug(lcDatabase) << "DatabaseModificationManager::isLocaDataUpToDate: no shared database";
        return false;
    }
    bool failed = false;
    const QDateTime remote = readServerDate("isLocaDataUpToDate", &failed);
    if (failed)
        return false;
    if (!remote.isValid()) {
        qCDebug(lcDatabase) << "DatabaseModificationManager::isLocaDataUpToDate: no valid change time on the server";
        return false;
    }
    QMutexLocker locker(&dateLock);
    qCDebug(lcDatabase) << "DatabaseModificationManager::isLocaDataUpToDate remote:" << remote
             << "remembered:" << lastDate;
    return remote <= lastDate;
}

// False means the data was outdated, or its state unknown, when called. The server's latest time
// is taken as seen after the signal, so the next call returns true unless something newer has
// arrived.
bool DatabaseModificationManager::ensureLocalDataUpToDate()
{
    if (isLocaDataUpToDate())
        return true;
    warn(tr("Warning"), tr("Local data is updating."));
    emit updateData(true);
    takeLatestAsSeen();
    return false;
}

void DatabaseModificationManager::warn(const QString& title, const QString& text)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&DatabaseModificationManager::showWarning);
    // The notice takes exactly one way: a connected receiver of showWarning replaces the reporter.
    if (isSignalConnected(signal)) {
        emit showWarning(title, text);
        return;
    }
    // Nobody shows the notice: let the reporter show it, in the GUI thread.
    DatabaseReporter::deliver(DatabaseReporter::Warning, title, text);
}
