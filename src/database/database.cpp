// Database: connections and their threads, statements, transactions and savepoints.
// The schema (creation, checks after open) is in databaseschema.cpp, the file rows
// and paths in databasefiles.cpp.
#include "database/database.h"
#include "database/databaselog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <atomic>

#include "database/databasereporter.h"
#include "database/queryerrorevent.h"

Database* sharedDatabase = nullptr;
QList<Database*> Database::instances;
QMutex Database::queryMutex;
int Database::connectionCounter = 0;

namespace {

// Guards Database::instances and the connection counter.
QMutex& registryLock()
{
    static QMutex lock;
    return lock;
}

std::atomic_int injectedErrorNumber{0};
std::atomic_bool injectedCommitFailure{false};
thread_local quint64 statementsOfThisThread = 0;
std::atomic_bool errorReportShowing{false};
std::atomic_int cloneCounter{0};

QString explanationFor(int number)
{
    switch (number) {
    case 5:
    case 6:
        return QCoreApplication::translate("Database", "The database is busy: another program, or files being added, "
                                                       "hold its write lock. The change was not made; try again when "
                                                       "they have finished.");
    case 3: return QCoreApplication::translate("Database", "This may be a result of the file permissions of the database file.");
    case 8: return QCoreApplication::translate("Database", "This may be a result of the permissions of the database file.");
    case 10: return QCoreApplication::translate("Database", "This is the result of a disk I/O error.");
    case 11: return QCoreApplication::translate("Database", "The database file may be corrupt.");
    case 13: return QCoreApplication::translate("Database", "The database is full.");
    case 14: return QCoreApplication::translate("Database", "The database file could not be opened.");
    case 23: return QCoreApplication::translate("Database", "This may be a result of authorization issues.");
    case 26: return QCoreApplication::translate("Database", "The file opened is not a database file.");
    default: return QString();
    }
}

bool isGuiThread()
{
    return QCoreApplication::instance()
           && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void removeConnection(const QString& name)
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString sslMode()
{
    const QString mode = QSettings().value(QStringLiteral("Database/sslmode"), QStringLiteral("prefer")).toString();
    static const QStringList allowed = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    return allowed.contains(mode) ? mode : QStringLiteral("prefer");
}

} // namespace

int Database::nativeErrorNumber(const QSqlError& error)
{
    bool ok = false;
    const int n = error.nativeErrorCode().toInt(&ok);
    return ok ? n : -1;
}

bool Database::isBusyError(const QSqlError& error)
{
    const int n = nativeErrorNumber(error);
    return n == 5 || n == 6;
}

void Database::discardConnection(QSqlDatabase& db)
{
    const QString name = db.connectionName();
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

quint64 Database::statementsRunInThisThread()
{
    return statementsOfThisThread;
}

void Database::setNextErrorNumberForTesting(int number)
{
    injectedErrorNumber = number;
}

void Database::setNextCommitFailsForTesting()
{
    injectedCommitFailure = true;
}

// ---------------------------------------------------------------- construction

Database::Database() : QObject(nullptr), unlisted(false)
{
    QMutexLocker lock(&registryLock());
    qCDebug(lcDatabase) << "Database() - creating instance number" << instances.size() << "which is in CLOSED state.";
    instances.append(this);
}

Database::Database(const DBSpecifier& spec, bool unlisted, QObject* parent)
    : QObject(parent), unlisted(unlisted)
{
    specifier = spec;
    if (spec.isNull)
        qCDebug(lcDatabase) << "Database::Database(DBSpecifier) - dbSpecifier is null. Not opening a connection.\n";
    else if (spec.type == DBSpecifier::LocalFile)
        open(spec.path());
    else if (spec.type == DBSpecifier::RemoteServer)
        open(spec.details());

    const QString state = spec.isNull ? QStringLiteral("CLOSED") : QStringLiteral("OPEN");
    QMutexLocker lock(&registryLock());
    if (unlisted) {
        qCDebug(lcDatabase).noquote() << "Database(DBSpecifier) - created unlisted instance which is in" << state << "state.";
    } else {
        qCDebug(lcDatabase).noquote() << "Database(DBSpecifier) - created instance number" << instances.size()
                           << "which is in" << state << "state.";
        instances.append(this);
    }
}

Database::~Database()
{
    qCDebug(lcDatabase) << "Destroying Database instance" << instanceIndex() << "(may affect instance numbers).";
    close();
    {
        // No thread may use the instance any more: release every connection left.
        QMutexLocker lock(&queryMutex);
        dropAllConnections();
    }
    QMutexLocker lock(&registryLock());
    instances.removeAll(this);
    if (sharedDatabase == this)
        sharedDatabase = nullptr;
}

int Database::instanceIndex() const
{
    QMutexLocker lock(&registryLock());
    return unlisted ? -1 : instances.indexOf(const_cast<Database*>(this));
}

QString Database::registerNewConnectionName()
{
    QMutexLocker lock(&registryLock());
    return QStringLiteral("dbNo") + QString::number(connectionCounter++);
}

// ---------------------------------------------------------------- opening and closing

void Database::configureLocalConnection(QSqlDatabase& db)
{
    QSqlQuery q(db);
    // Statements wait only briefly inside the driver (the query lock may be held then);
    // longer waits happen in query(), with the lock released between tries.
    q.exec(QStringLiteral("PRAGMA busy_timeout=%1;").arg(inDriverBusyTimeoutMs));
    // The write-ahead log lets readers go on while the adding worker holds a long
    // write transaction. A file whose folder cannot be written keeps its journal mode.
    const QFileInfo info(db.databaseName());
    if (QFileInfo(info.absolutePath()).isWritable() && info.isWritable())
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));
    q.exec(QStringLiteral("PRAGMA foreign_keys=OFF;"));
    // A page cache of up to 64 MiB (the default is 2 MiB): contents queries read the file
    // rows and file_tag in random order, and halve their time when those pages stay cached.
    q.exec(QStringLiteral("PRAGMA cache_size=-65536;"));
}

int Database::open(const QString& path)
{
    qCDebug(lcDatabase).noquote() << "Instance" << instanceIndex() << "Opening connection to database" << path << "...";
    if (!QFileInfo(path).isFile()) {
        // Never let the driver create an empty file for a path that is not there.
        qCDebug(lcDatabase).noquote() << "Database::open(QString) - no database file at" << path;
        return DatabaseFileNotPresent;
    }

    const QString name = registerNewConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // The checks of the open hold no query lock: they may wait for as long as a
        // statement would (another connection may be checkpointing or closing).
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
        const QFileInfo info(path);
        if (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable()) {
            // A file or folder that this user cannot write: open read-only, creating nothing
            // beside the file. While another program has the database open (its -wal or -shm
            // file is there), read through that program's write-ahead log; otherwise nothing
            // writes the file, and it is read as immutable (a WAL database needs no -shm then).
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
            const bool inUse = QFileInfo::exists(path + QStringLiteral("-wal"))
                || QFileInfo::exists(path + QStringLiteral("-shm"));
            if (!inUse) {
                options += QStringLiteral(";QSQLITE_OPEN_URI");
                db.setDatabaseName(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
                                   + QStringLiteral("?immutable=1"));
            }
            qCDebug(lcDatabase) << "opening read-only" << (inUse ? "(in use by another program)" : "(immutable)");
        }
        if (db.databaseName().isEmpty())
            db.setDatabaseName(path);
        db.setConnectOptions(options);
        if (!db.open()) {
            qCDebug(lcDatabase) << "Could not open database connection" << name << db.lastError().text();
            discardConnection(db);
            return ErrorOpeningConnection;
        }
        if (db.tables(QSql::Tables).isEmpty()) {
            discardConnection(db);
            qCDebug(lcDatabase) << "Database::open(QString) - ERROR: database has no tables. *** ";
            return UnsupportedDatabase;
        }
        if (!readsVersionTable(db)) {
            discardConnection(db);
            return UnsupportedDatabase;
        }
        configureLocalConnection(db);
    }
    adoptNewConnection(name);
    setSpecifier(DBSpecifier(path));
    // A database that another program is writing to gets the index at a later open.
    if (probeWriteAccess() == WriteAccess::Writable)
        ensureUniqueTagNames();
    emit stateChanged(OPEN);
    return OpenSuccess;
}

int Database::open(const DBDetails& details)
{
    if (isOpen())
        return ErrorOpeningConnection;
    qCDebug(lcDatabase).noquote() << "Opening connection to database" << details.toString() << "...";

    // The name is taken and counted in one step: no other open or creation can take it.
    const QString name = registerNewConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (!db.isValid() || !db.driver()->hasFeature(QSqlDriver::Transactions)) {
            discardConnection(db);
            return UnsupportedDatabase;
        }
        if (details.isNull) {
            discardConnection(db);
            qCDebug(lcDatabase) << "Could not open database connection 1 " << name << "(no server details)";
            return ErrorOpeningConnection;
        }
        db.setHostName(details.host);
        db.setPort(details.port);
        db.setDatabaseName(details.databaseName);
        db.setUserName(details.userName);
        db.setPassword(details.password);
        db.setConnectOptions(serverConnectOptions());
        if (!db.open()) {
            // The driver's error text never holds the password.
            qCDebug(lcDatabase) << "Could not open database connection 1 " << name << db.lastError().text();
            discardConnection(db);
            return ErrorOpeningConnection;
        }
        if (!readsVersionTable(db)) {
            discardConnection(db);
            return UnsupportedDatabase;
        }
    }
    adoptNewConnection(name);
    setSpecifier(DBSpecifier(details));
    emit stateChanged(OPEN);
    return OpenSuccess;
}

int Database::open(const DBSpecifier& spec)
{
    if (isOpen()) {
        // Release the old connections without announcing a close.
        QMutexLocker lock(&queryMutex);
        retireConnectionsLocked();
    }
    if (spec.type == DBSpecifier::LocalFile)
        return open(spec.path());
    return open(spec.details());
}

void Database::adoptNewConnection(const QString& name)
{
    QMutexLocker lock(&queryMutex);
    retireConnectionsLocked();
    ++generation;
    ThreadConnection tc;
    tc.name = name;
    tc.generation = generation;
    QThread* thread = QThread::currentThread();
    watchThread(thread);
    threadConnections.insert(thread, tc);
    baseConnectionName = name;
    openFlag = true;
}

void Database::setSpecifier(const DBSpecifier& spec)
{
    QMutexLocker lock(&specifierLock);
    specifier = spec;
}

QString Database::errorText(int code)
{
    switch (code) {
    case ErrorOpeningConnection: return tr("Error opening connection.");
    case UnsupportedDatabase:
        return tr("Database is unsupported; it either has not been set up with the "
                              "appropriate schema or is not a supported database engine.");
    case DatabaseFileNotPresent: return tr("Database file is not present.");
    case FileAlreadyPresent: return tr("There is already a file present at this location.");
    case ErrorCreatingTables: return tr("Error creating tables in database.");
    default: return QString();
    }
}

bool Database::isOpen() const
{
    return openFlag;
}

DBSpecifier Database::getDBSpecifier() const
{
    QMutexLocker lock(&specifierLock);
    return specifier;
}

void Database::close()
{
    {
        QMutexLocker lock(&queryMutex);
        if (!openFlag)
            return;
        // Gives the query planner fresh statistics where they are due (quick, and a no-op
        // on a read-only database or one whose write lock another connection holds).
        if (threadConnections.contains(QThread::currentThread()) && !readOnly) {
            QSqlDatabase db = connectionLocked();
            if (db.isValid() && db.isOpen() && db.driverName() == QLatin1String("QSQLITE"))
                QSqlQuery(db).exec(QStringLiteral("PRAGMA optimize;"));
        }
        retireConnectionsLocked();
    }
    emit stateChanged(CLOSED);
}

void Database::closeAll()
{
    qCDebug(lcDatabase) << "Database::closeAll()";
    QList<Database*> listed;
    {
        QMutexLocker lock(&registryLock());
        listed = instances;
    }
    for (Database* db : listed) {
        if (db->isOpen())
            db->close();
    }
}

// Caller holds queryMutex. The calling thread's connection is closed at once; the
// connections of other threads are closed by those threads themselves (at their next
// statement or when they finish), so that none is closed under a running statement.
void Database::retireConnectionsLocked()
{
    openFlag = false;
    ++generation;
    baseConnectionName.clear();
    QThread* current = QThread::currentThread();
    auto it = threadConnections.find(current);
    if (it != threadConnections.end()) {
        removeConnection(it->name);
        threadConnections.erase(it);
    }
}

void Database::dropConnectionOf(QThread* thread)
{
    QMutexLocker lock(&queryMutex);
    auto it = threadConnections.find(thread);
    if (it != threadConnections.end()) {
        removeConnection(it->name);
        threadConnections.erase(it);
    }
}

void Database::dropAllConnections()
{
    for (const ThreadConnection& tc : qAsConst(threadConnections))
        removeConnection(tc.name);
    threadConnections.clear();
    openFlag = false;
}

void Database::watchThread(QThread* thread)
{
    if (watchedThreads.contains(thread))
        return;
    watchedThreads.insert(thread);
    // A thread that ends closes its own connection.
    connect(thread, &QThread::finished, this, [this, thread]() {
        dropConnectionOf(thread);
        QMutexLocker lock(&queryMutex);
        watchedThreads.remove(thread);
    }, Qt::DirectConnection);
    connect(thread, &QObject::destroyed, this, [this, thread]() {
        QMutexLocker lock(&queryMutex);
        watchedThreads.remove(thread);
        threadConnections.remove(thread);
    }, Qt::DirectConnection);
}

QSqlDatabase Database::connectionLocked()
{
    QThread* thread = QThread::currentThread();
    auto it = threadConnections.find(thread);
    if (it != threadConnections.end()) {
        if (it->generation == generation && openFlag)
            return QSqlDatabase::database(it->name, false);
        // A connection of an earlier open: this thread closes it now.
        removeConnection(it->name);
        threadConnections.erase(it);
    }
    if (!openFlag || baseConnectionName.isEmpty())
        return QSqlDatabase();

    const QString name = baseConnectionName + QStringLiteral("_t") + QString::number(++cloneCounter);
    QSqlDatabase db = QSqlDatabase::cloneDatabase(baseConnectionName, name);
    if (!db.open()) {
        qCWarning(lcDatabase) << "Database: could not open a connection for thread" << thread << db.lastError().text();
        discardConnection(db);
        return QSqlDatabase();
    }
    if (db.driverName() == QLatin1String("QSQLITE"))
        configureLocalConnection(db);
    ThreadConnection tc;
    tc.name = name;
    tc.generation = generation;
    threadConnections.insert(thread, tc);
    watchThread(thread);
    return db;
}

QSqlDatabase Database::connection()
{
    QMutexLocker lock(&queryMutex);
    return connectionLocked();
}

QString Database::connectionName()
{
    return connection().connectionName();
}

// ---------------------------------------------------------------- statements

QString Database::rewriteQuotes(const QString& statement)
{
    if (!statement.contains(QLatin1Char('"')))
        return statement;
    QString text = statement;
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    return text;
}

QString Database::adaptQuery(QString statement, bool sourceAttached)
{
    if (!sourceAttached)
        statement.replace(QLatin1String("fileSource."), QLatin1String("fileSource_"));
    statement.replace(QLatin1String("mem."), QLatin1String("mem_"));
    return statement;
}

QSqlQuery Database::query(const QString& statement, bool reportErrors, const QVariantList& values)
{
    const QString text = rewriteQuotes(statement);
    bool failed = false;
    int number = 0;
    QSqlQuery result;
    {
        QMutexLocker lock(&queryMutex);
        QSqlDatabase db = connectionLocked();
        if (!db.isValid() || !db.isOpen())
            return QSqlQuery();

        ++statementsOfThisThread;
        const bool local = db.driverName() == QLatin1String("QSQLITE");
        QElapsedTimer waited;
        waited.start();
        int pause = 2;
        for (;;) {
            result = QSqlQuery(db);
            result.setForwardOnly(true);
            bool ok;
            if (values.isEmpty()) {
                ok = result.exec(text);
            } else {
                ok = result.prepare(text);
                if (ok) {
                    for (const QVariant& v : values)
                        result.addBindValue(v);
                    ok = result.exec();
                }
            }
            if (ok || !local || !isBusyError(result.lastError()) || waited.elapsed() >= busyTimeoutMs) {
                failed = !ok;
                break;
            }
            // Another connection holds the write lock: wait without holding the query lock.
            result = QSqlQuery();
            lock.unlock();
            QThread::msleep(pause);
            pause = qMin(pause * 2, 50);
            lock.relock();
            db = connectionLocked();
            if (!db.isValid() || !db.isOpen())
                return QSqlQuery();
        }

        const int injected = injectedErrorNumber.exchange(0);
        if (injected != 0) {
            failed = true;
            number = injected;
        } else if (failed) {
            number = nativeErrorNumber(result.lastError());
        }
        if (failed && reportErrors) {
            qCWarning(lcDatabase).noquote() << "**************------" << result.lastError().type()
                                 << result.lastError().text() << "\nStatement:" << text
                                 << "\nConnection:" << db.connectionName() << "Error number:" << number;
        }
        if (!failed && result.isSelect())
            result.next();
    }

    if (failed && reportErrors && isGuiThread() && !readOnly) {
        const QString explanation = explanationFor(number);
        if (number == 10) {
            QueryErrorEvent event(number, explanation);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
        } else if (!explanation.isEmpty()) {
            // One report at a time: the connection probe may fail every second.
            bool expected = false;
            if (errorReportShowing.compare_exchange_strong(expected, true)) {
                DatabaseReporter::instance()->report(
                    DatabaseReporter::Critical, tr("Error Accessing Database"),
                    tr("An error has occurred accessing the database. ") + explanation);
                errorReportShowing = false;
            } else {
                qCWarning(lcDatabase) << "ERROR - DATABASE RELATED" << number << "(a report is already shown)";
            }
        } else {
            qCWarning(lcDatabase) << "ERROR - DATABASE RELATED" << number;
        }
    }
    return result;
}

idList Database::listResults(const QString& statement, const QVariantList& values)
{
    idList ids;
    QSqlQuery q = query(statement, true, values);
    if (!q.isValid()) {
        if (q.lastError().isValid())
            qCDebug(lcDatabase) << "Database::listResults() - ERROR" << q.lastError().text() << "No results: " << statement;
        return ids;
    }
    do {
        const QVariant v = q.value(0);
        if (!v.isValid()) {
            qCDebug(lcDatabase) << "Query value(0) is not valid.";
            break;
        }
        if (v.isNull())
            continue;
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok) {
            qCDebug(lcDatabase).noquote() << "Database::listResults: Error: result is not a long long int.\n"
                               << statement << "\n";
            continue;
        }
        ids.append(id(n));
    } while (q.next());
    return ids;
}

QString Database::toSqlList(const idList& ids)
{
    QStringList parts;
    QSet<id> seen;
    parts.reserve(ids.size());
    for (id i : ids) {
        if (seen.contains(i))
            continue;
        seen.insert(i);
        parts << QString::number(i);
    }
    return QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
}

bool Database::testConnection()
{
    if (!isOpen())
        return false;
    return query(QStringLiteral("select 1;"), true).isValid();
}

QString Database::serverConnectOptions()
{
    return QStringLiteral("sslmode=%1;connect_timeout=10;application_name=%2").arg(sslMode(), programIdentity());
}

QString Database::programIdentity()
{
    static const QString identity =
        QStringLiteral("tovik-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return identity;
}

quint64 Database::openGeneration() const
{
    QMutexLocker lock(&queryMutex);
    return generation;
}

// ---------------------------------------------------------------- transactions

bool Database::runTransactionCommand(TransactionCommand which)
{
    QMutexLocker lock(&queryMutex);
    QSqlDatabase db = connectionLocked();
    const QString name = db.connectionName();
    switch (which) {
    case Begin: {
        const bool ok = db.isValid() && db.isOpen() && db.transaction();
        if (ok)
            qCDebug(lcDatabase) << "\n\n~~~~  Transaction successfully initiated ~~~~" << name;
        else
            qCDebug(lcDatabase) << "\n\n***Database: Error starting transaction!" << name << db.lastError().text();
        return ok;
    }
    case Commit: {
        if (!db.isValid() || !db.isOpen()) {
            qCDebug(lcDatabase) << "\n\nCommit." << "false" << name << "connection closed";
            return false;
        }
        const bool ok = !injectedCommitFailure.exchange(false) && db.commit();
        qCDebug(lcDatabase) << "\n\nCommit." << (ok ? "true" : "false") << name << db.lastError().text();
        if (!ok) {
            // A commit that did not happen must not leave a half-open transaction behind.
            db.rollback();
        }
        return ok;
    }
    case Rollback: {
        const bool ok = db.isValid() && db.isOpen() && db.rollback();
        qCDebug(lcDatabase) << "\n\nRollback!" << (ok ? "true" : "false") << name << db.lastError().text();
        return ok;
    }
    }
    return false;
}

bool Database::beginTransaction() { return runTransactionCommand(Begin); }

Database::WriteStart Database::beginWriteTransaction(const std::function<bool()>& stopRequested,
                                                     const std::function<void()>& waiting)
{
    bool announced = false;
    for (;;) {
        {
            QMutexLocker lock(&queryMutex);
            QSqlDatabase db = connectionLocked();
            if (!db.isValid() || !db.isOpen())
                return WriteStart::Failed;
            if (db.driverName() != QLatin1String("QSQLITE"))
                return db.transaction() ? WriteStart::Began : WriteStart::Failed;
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("BEGIN IMMEDIATE;"))) {
                qCDebug(lcDatabase) << "Write transaction started" << db.connectionName();
                return WriteStart::Began;
            }
            if (!isBusyError(q.lastError())) {
                qCWarning(lcDatabase) << "Could not start a write transaction:" << q.lastError().text();
                return WriteStart::Failed;
            }
        }
        // Another connection writes: wait for it without holding the query lock.
        if (!announced) {
            announced = true;
            if (waiting)
                waiting();
        }
        if (stopRequested && stopRequested())
            return WriteStart::Stopped;
        QThread::msleep(20);
    }
}
bool Database::commit() { return runTransactionCommand(Commit); }
bool Database::rollback() { return runTransactionCommand(Rollback); }

bool Database::runSavepointStatement(const QString& statement)
{
    QMutexLocker lock(&queryMutex);
    QSqlDatabase db = connectionLocked();
    if (!db.isValid() || !db.isOpen())
        return false;
    QSqlQuery q(db);
    return q.exec(statement);
}

bool Database::savepoint(const QString& name)
{
    return runSavepointStatement(QStringLiteral("SAVEPOINT ") + name + QLatin1Char(';'));
}

bool Database::releaseSavepoint(const QString& name)
{
    return runSavepointStatement(QStringLiteral("RELEASE SAVEPOINT ") + name + QLatin1Char(';'));
}

bool Database::rollbackToSavepoint(const QString& name)
{
    return runSavepointStatement(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name + QLatin1Char(';'));
}
