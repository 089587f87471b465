#include "database/serverindexbuilder.h"
#include "database/databaselog.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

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
} // namespace

ServerIndexBuilder* ServerIndexBuilder::instance()
{
    // Never destroyed: a build still running at the end of the program ends with it.
    static ServerIndexBuilder* builder = new ServerIndexBuilder();
    return builder;
}

bool ServerIndexBuilder::isBuilding() const
{
    return thread && !thread->isFinished();
}

void ServerIndexBuilder::build(const DBSpecifier& spec, const QList<QPair<QString, QString>>& indexes)
{
    if (indexes.isEmpty() || spec.type != DBSpecifier::RemoteServer)
        return;
    // Every connection of the program that opens the database asks (the window's, an add's,
    // an export's), each on its own thread.
    QMutexLocker serial(&buildLock);
    if (isBuilding()) {
        QMutexLocker guard(&lock);
        // The same database opened again goes on with the build that runs.
        if (specifier.details() == spec.details())
            return;
    }
    stopLocked();
    stopRequested = false;
    {
        QMutexLocker guard(&lock);
        specifier = spec;
        pending = indexes;
    }
    const QString name = QStringLiteral("serverIndexBuilder%1").arg(++counter);
    thread = QThread::create([this, name] {
        QString problem;
        const bool ok = run(name, &problem);
        emit finished(ok, problem);
    });
    thread->setObjectName(QStringLiteral("serverIndexBuilder"));
    thread->start(QThread::LowPriority);
}

void ServerIndexBuilder::stop()
{
    QMutexLocker serial(&buildLock);
    stopLocked();
}

void ServerIndexBuilder::stopLocked()
{
    if (!thread)
        return;
    stopRequested = true;
    int pid = 0;
    DBSpecifier spec;
    {
        QMutexLocker guard(&lock);
        pid = backendPid;
        spec = specifier;
    }
    if (pid != 0 && !thread->isFinished()) {
        // A running statement is cancelled by the server (a build of one's own may be).
        const QString name = QStringLiteral("serverIndexBuilderStop%1").arg(counter);
        {
            QSqlDatabase db = serverConnection(spec, name);
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT pg_cancel_backend(?);"));
                q.addBindValue(pid);
                q.exec();
                q = QSqlQuery();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    thread->wait();
    delete thread;
    thread = nullptr;
}

void ServerIndexBuilder::waitForIdle()
{
    if (thread)
        thread->wait();
}

bool ServerIndexBuilder::run(const QString& name, QString* problem)
{
    bool ok = true;
    {
        DBSpecifier spec;
        QList<QPair<QString, QString>> indexes;
        {
            QMutexLocker guard(&lock);
            spec = specifier;
            indexes = pending;
        }
        QSqlDatabase db = serverConnection(spec, name);
        if (!db.open()) {
            *problem = db.lastError().text();
            ok = false;
        }
        if (ok) {
            QSqlQuery pidQuery(db);
            if (pidQuery.exec(QStringLiteral("SELECT pg_backend_pid();")) && pidQuery.next()) {
                QMutexLocker guard(&lock);
                backendPid = pidQuery.value(0).toInt();
            }
        }
        for (const auto& index : qAsConst(indexes)) {
            if (!ok || stopRequested)
                break;
            bool done = false;
            for (int attempt = 0; attempt < maxAttempts && !done && !stopRequested; ++attempt) {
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
            QMutexLocker guard(&lock);
            backendPid = 0;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (stopRequested && problem->isEmpty())
        *problem = QStringLiteral("stopped");
    if (ok)
        problem->clear();
    return ok && !stopRequested;
}
