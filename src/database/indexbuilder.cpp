#include "database/indexbuilder.h"
#include "database/databaselog.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"

namespace {
// Statements of the virtual machine between two looks at a stop.
constexpr int instructionsPerPoll = 10000;
} // namespace

IndexBuilder* IndexBuilder::instance()
{
    static IndexBuilder* builder = new IndexBuilder();
    return builder;
}

IndexBuilder::~IndexBuilder()
{
    stop();
}

bool IndexBuilder::isBuilding() const
{
    return thread && !thread->isFinished();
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
    {
        QMutexLocker guard(&lock);
        buildPath = path;
        pending = statements;
        running = true;
    }
    const int number = ++connectionCounter;
    thread = QThread::create([this, path, number] {
        const bool ok = run(QStringLiteral("indexBuilder%1").arg(number), path);
        emit finished(path, ok);
    });
    thread->setObjectName(QStringLiteral("indexBuilder"));
    thread->start(QThread::LowPriority);
}

QString IndexBuilder::takeStatement()
{
    QMutexLocker guard(&lock);
    if (pending.isEmpty() || stopRequested) {
        running = false;
        pending.clear();
        return QString();
    }
    return pending.takeFirst();
}

void IndexBuilder::stop()
{
    if (!thread)
        return;
    stopRequested = true;
    thread->wait();
    delete thread;
    thread = nullptr;
}

void IndexBuilder::waitForIdle()
{
    if (thread)
        thread->wait();
}

int IndexBuilder::poll(void* self)
{
    return static_cast<IndexBuilder*>(self)->stopRequested.load() ? 1 : 0;
}

bool IndexBuilder::run(const QString& name, const QString& path)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Database::busyTimeoutMs));
        if (!db.open()) {
            qCWarning(lcDatabase) << "Indexes of" << path << "not built:" << db.lastError().text();
            ok = false;
            while (!takeStatement().isEmpty()) {
            }
        } else {
            // A stop interrupts a running statement only through the library the driver runs on.
            sqlite3* connection =
                SqliteHandle::driverRunsOnOurLibrary(db) ? SqliteHandle::connectionOf(db.driver()->handle()) : nullptr;
            if (connection)
                sqlite3_progress_handler(connection, instructionsPerPoll, &IndexBuilder::poll, this);
            for (QString statement = takeStatement(); !statement.isEmpty(); statement = takeStatement()) {
                QSqlQuery q(db);
                if (!q.exec(statement)) {
                    if (!stopRequested)
                        qCWarning(lcDatabase).noquote() << "Index not built:" << statement << q.lastError().text();
                    ok = false;
                }
            }
            if (connection)
                sqlite3_progress_handler(connection, 0, nullptr, nullptr);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok && !stopRequested;
}
