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

const QString latestChangeStatement = QStringLiteral("SELECT max(last_date) FROM tables_modification_date");

QMutex instanceLock;
DatabaseModificationManager* theInstance = nullptr;

bool sharedDatabaseIsLocal()
{
    return sharedDatabase && sharedDatabase->getDBSpecifier().type == DBSpecifier::LocalFile;
}

} // namespace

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
            theInstance->moveToThread(app->thread());
            theInstance->setParent(app);
        }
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
    QDateTime remote = result.value(0).toDateTime();
    result.finish();
    if (remote.isValid())
        remote.setTimeSpec(Qt::UTC); // the clock value as stored, taken as UTC
    return remote;
}

void DatabaseModificationManager::updateModificationData()
{
    if (!sharedDatabase || sharedDatabaseIsLocal())
        return;
    bool failed = false;
    const QDateTime remote = readServerDate("updateModificationData", &failed);
    if (failed || !remote.isValid())
        return;
    QMutexLocker locker(&dateLock);
    qCDebug(lcDatabase) << "DatabaseModificationManager::updateModificationData remote:" << remote
             << "remembered:" << lastDate;
    lastDate = remote;
}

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

bool DatabaseModificationManager::ensureLocalDataUpToDate()
{
    if (isLocaDataUpToDate())
        return true;
    warn(tr("Warning"), tr("Local data is updating."));
    emit updateData(true);
    updateModificationData();
    return false;
}

void DatabaseModificationManager::warn(const QString& title, const QString& text)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&DatabaseModificationManager::showWarning);
    if (isSignalConnected(signal)) {
        emit showWarning(title, text);
        return;
    }
    // Nobody shows the notice: let the reporter show it, in the GUI thread.
    DatabaseReporter::deliver(DatabaseReporter::Warning, title, text);
}
