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
#include <atomic>

#include "app/constants.h"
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
thread_local quint64 statementsOfThisThread = 0;
std::atomic_bool errorReportShowing{false};
std::atomic_int cloneCounter{0};

int nativeErrorNumber(const QSqlError& error)
{
    bool ok = false;
    const int n = error.nativeErrorCode().toInt(&ok);
    return ok ? n : -1;
}

QString explanationFor(int number)
{
    switch (number) {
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

// SQLite: another connection holds the lock that the statement needs.
bool isBusyError(const QSqlError& error)
{
    const int n = nativeErrorNumber(error);
    return n == 5 || n == 6;
}

// Closes a connection that the caller holds and removes it from the driver registry.
void discardConnection(QSqlDatabase& db)
{
    const QString name = db.connectionName();
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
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

// The first column of the row the result stands on; an invalid value when there is none.
QVariant firstValue(const QSqlQuery& q)
{
    return q.isValid() ? q.value(0) : QVariant();
}

} // namespace

quint64 Database::statementsRunInThisThread()
{
    return statementsOfThisThread;
}

void Database::setNextErrorNumberForTesting(int number)
{
    injectedErrorNumber = number;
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
        db.setDatabaseName(path);
        // The checks of the open hold no query lock: they may wait for as long as a
        // statement would (another connection may be checkpointing or closing).
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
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
        {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT * from tovik_version;"))) {
                qCDebug(lcDatabase) << "Simple query failed.***\n" << q.lastError().text();
                q = QSqlQuery();
                discardConnection(db);
                return UnsupportedDatabase;
            }
        }
        configureLocalConnection(db);
    }
    adoptNewConnection(name);
    setSpecifier(DBSpecifier(path));
    emit stateChanged(OPEN);
    return OpenSuccess;
}

int Database::open(const DBDetails& details)
{
    if (isOpen())
        return ErrorOpeningConnection;
    qCDebug(lcDatabase).noquote() << "Opening connection to database" << details.toString() << "...";

    QString name;
    {
        QMutexLocker lock(&registryLock());
        name = QStringLiteral("dbNo") + QString::number(connectionCounter);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (!db.isValid() || !db.driver()->hasFeature(QSqlDriver::Transactions)) {
            discardConnection(db);
            return UnsupportedDatabase;
        }
        {
            QMutexLocker lock(&registryLock());
            ++connectionCounter;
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
        db.setConnectOptions(QStringLiteral("sslmode=%1;connect_timeout=10").arg(sslMode()));
        if (!db.open()) {
            // The driver's error text never holds the password.
            qCDebug(lcDatabase) << "Could not open database connection 1 " << name << db.lastError().text();
            discardConnection(db);
            return ErrorOpeningConnection;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT * from tovik_version;"))) {
            qCDebug(lcDatabase) << "Simple query failed.\n" << q.lastError().text();
            q = QSqlQuery();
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

void Database::checkAfterOpen()
{
    if (!isOpen())
        return;
    const DBSpecifier spec = getDBSpecifier();
    if (spec.type == DBSpecifier::LocalFile) {
        const QFileInfo info(spec.path());
        if (!info.isReadable())
            DatabaseReporter::deliver(DatabaseReporter::Critical, tr("Database Permissions"),
                                      tr("This database is not readable by this user."));
        readOnly = !info.isWritable();
        if (!readOnly && beginTransaction()) {
            const QSqlQuery probe = query(QStringLiteral("INSERT INTO file_tag VALUES(0,0);"), false);
            if (probe.lastError().isValid())
                readOnly = true;
            rollback();
        }
    } else if (spec.type == DBSpecifier::RemoteServer) {
        const QSqlQuery versions = query(QStringLiteral("SELECT * FROM tovik_version;"), true);
        if (versions.lastError().isValid())
            DatabaseReporter::deliver(
                DatabaseReporter::Critical, tr("Database Permissions"),
                tr("This user does not have read access to all relevant tables in this database."));
        if (beginTransaction()) {
            const QSqlQuery probe = query(QStringLiteral("INSERT INTO file_tag VALUES(0,0);"), false);
            readOnly = probe.lastError().isValid();
            rollback();
        }
    }
    qCDebug(lcDatabase) << "======= Database readonly:" << (readOnly ? "true" : "false");

    if (!readOnly) {
        const QSqlQuery count = query(QStringLiteral("SELECT COUNT(*) FROM file_paths;"), true);
        if (count.lastError().isValid()) {
            qCDebug(lcDatabase) << "creating file path table";
            // Both changes or neither: a half-repaired database is worse than none.
            const bool inTransaction = beginTransaction();
            const bool created = !query(createTableStatements().at(1), false).lastError().isValid();
            const bool altered = created
                && !query(QStringLiteral("ALTER TABLE files ADD COLUMN internal INTEGER NOT NULL DEFAULT 1;"),
                          true).lastError().isValid();
            if (inTransaction) {
                if (created && altered)
                    commit();
                else
                    rollback();
            }
        }
    }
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

bool Database::isReadOnly(QSqlDatabase connection)
{
    if (!connection.transaction())
        return false;
    bool failed;
    {
        QSqlQuery q(connection);
        failed = !q.exec(QStringLiteral("INSERT INTO file_tag VALUES(0,0);"));
    }
    connection.rollback();
    return failed;
}

void Database::showReadOnlyWarning()
{
    DatabaseReporter::deliver(DatabaseReporter::Information, tr("Read-only Database"),
                              tr("This database is read-only."));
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
        const bool ok = db.commit();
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

// ---------------------------------------------------------------- new local databases

QStringList Database::createTableStatements()
{
    return {
        QStringLiteral("CREATE TABLE files ( file_id INTEGER PRIMARY KEY, file_name TEXT, file_description TEXT, file_size INTEGER NOT NULL, addition_date INTEGER NOT NULL, modification_date INTEGER NOT NULL, id_code CHARACTER(7) NOT NULL UNIQUE,load_id INTEGER NOT NULL, storage_id INTEGER NOT NULL CHECK(storage_id>0), thumbnail_id INTEGER, data_checksum INTEGER NOT NULL,internal INTEGER NOT NULL,  CONSTRAINT checksum_valid CHECK(data_checksum>=0),  CONSTRAINT internal_bool CHECK(internal IN (0,1)) );"),
        QStringLiteral("CREATE TABLE file_paths (path_id INTEGER PRIMARY KEY, path TEXT NOT NULL, rel_path TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE thumbnails ( ") + "thumbnail_id INTEGER PRIMARY KEY, " + "thumbnail BLOB NOT NULL " + ");",
        QStringLiteral("CREATE TABLE file_tag ( file_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY (file_id, tag_id) );"),
        QStringLiteral("CREATE TABLE storage ( ") + "storage_id INTEGER PRIMARY KEY, " + "data LONGBLOB" + ");",
        QStringLiteral("CREATE TABLE storage_info ( ") + "storage_id INTEGER PRIMARY KEY, " + "continue_id INTEGER " + ");",
        QStringLiteral("CREATE TABLE tags ( tag_id INTEGER PRIMARY KEY, tag_name VARCHAR, tag_description VARCHAR, creation_date INTEGER NOT NULL, created_by TEXT);"),
        QStringLiteral("CREATE TABLE tag_group_links ( tag_id INTEGER NOT NULL, tag_group_id INTEGER NOT NULL, PRIMARY KEY (tag_id, tag_group_id) );"),
        QStringLiteral("CREATE TABLE tag_groups ( tag_group_id INTEGER PRIMARY KEY, name TEXT);"),
        QStringLiteral("CREATE TABLE tb_node_links ( ") + "parent_id INTEGER NOT NULL, " + "child_id INTEGER NOT NULL, " + "PRIMARY KEY (child_id) " + ");",
        QStringLiteral("CREATE TABLE tb_nodes ( node_id INTEGER PRIMARY KEY, tag_id INTEGER NOT NULL, tr_options INTEGER NOT NULL, inverted INTEGER NOT NULL, CONSTRAINT valid_node_id CHECK(node_id>0) );"),
        QStringLiteral("CREATE TABLE tb_autolinks ( link_id TEXT PRIMARY KEY, link_abs_path TEXT, link_rel_path TEXT );"),
        QStringLiteral("CREATE TABLE tb_nodes_autolinks ( link_id TEXT, node_id INTEGER );"),
        QStringLiteral("CREATE TABLE tag_relationships ( relationship_path TEXT PRIMARY KEY, CHECK( length(relationship_path)>0));"),
        QStringLiteral("CREATE TABLE file_group_links ( file_id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, creation_date INTEGER NOT NULL, created_by TEXT );"),
        QStringLiteral("CREATE TABLE file_groups ( group_id INTEGER PRIMARY KEY, group_name TEXT, group_type INTEGER NOT NULL, description TEXT, creation_date INTEGER NOT NULL, created_by TEXT );"),
        QStringLiteral("CREATE TABLE file_links ( parent_id INTEGER, child_Id INTEGER, notes TEXT, creation_date INTEGER NOT NULL, created_by TEXT, PRIMARY KEY(parent_id,child_id) ); "),
        QStringLiteral("CREATE TABLE hierarchy_group ( parent_id INTEGER, group_id INTEGER, PRIMARY KEY(parent_id,group_id) );"),
        QStringLiteral("CREATE TABLE file_version ( file_id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, revision_no INTEGER NOT NULL, version_no INTEGER NOT NULL, status TEXT, notes TEXT, updated_by TEXT ); "),
        QStringLiteral("CREATE TABLE tovik_version (version TEXT);"),
        QStringLiteral("INSERT INTO tovik_version VALUES (\"%1\");").arg(programVersion),
        QStringLiteral("CREATE TABLE scheme_version (version TEXT);"),
        QStringLiteral("INSERT INTO scheme_version (version) VALUES (\"%1\");").arg(schemeVersion),
    };
}

bool Database::createTables(QSqlDatabase connection)
{
    if (!connection.isOpen())
        return false;
    qCDebug(lcDatabase) << "Creating new database...";
    QSqlQuery q(connection);
    for (const QString& statement : createTableStatements()) {
        if (!q.exec(statement)) {
            qCDebug(lcDatabase).noquote() << statement << q.lastError().text();
            return false;
        }
    }
    return true;
}

int Database::createNewSQLiteDB(const QString& path)
{
    qCDebug(lcDatabase) << "Database::createNewSQLiteDB()\n";
    if (QFileInfo::exists(path))
        return FileAlreadyPresent;

    const QString name = registerNewConnectionName();
    int result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            discardConnection(db);
            for (int i = 0; i < 3; ++i) {
                if (!QFile::exists(path) || QFile::remove(path))
                    break;
            }
            return ErrorOpeningConnection;
        }
        // Large pages: file contents are stored as blobs of up to 10 MB, and with the
        // write-ahead log every page is written twice; 64 KiB pages write them about three
        // times faster than the default 4 KiB.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA page_size=65536;"));
        // One transaction: the new file holds the whole schema or nothing.
        bool ok = db.transaction();
        ok = ok && createTables(db);
        ok = ok && db.commit();
        if (ok)
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        else
            db.rollback();
        discardConnection(db);
        result = ok ? OpenSuccess : ErrorCreatingTables;
    }
    if (result != OpenSuccess) {
        // The file did not exist before: leave nothing half-built behind.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
    return result;
}

// ---------------------------------------------------------------- file rows and paths

bool Database::insertBlock(const QByteArray& data, id storageId, id nextId, bool continued)
{
    qCDebug(lcDatabase) << "insertBlock()" << data.size();
    QMutexLocker lock(&queryMutex);
    QSqlDatabase db = connectionLocked();
    if (!db.isValid() || !db.isOpen())
        return false;
    QSqlQuery q(db);
    if (continued)
        q.exec(QStringLiteral("INSERT INTO storage_info VALUES (%1, %2);").arg(storageId).arg(nextId));
    else
        q.exec(QStringLiteral("INSERT INTO storage_info VALUES (%1,0);").arg(storageId));
    QSqlQuery s(db);
    if (!s.prepare(QStringLiteral("INSERT INTO storage VALUES (%1, :FILE);").arg(storageId)))
        return false;
    s.bindValue(QStringLiteral(":FILE"), data, QSql::In | QSql::Binary);
    return s.exec();
}

id Database::nextPathId()
{
    if (getDBSpecifier().type == DBSpecifier::LocalFile) {
        const idList ids = listResults(QStringLiteral("SELECT max(path_id) FROM file_paths;"));
        return (ids.isEmpty() ? 0 : ids.first()) + 1;
    }
    const idList ids = listResults(QStringLiteral("SELECT nextval('file_paths_path_id_seq');"));
    return ids.isEmpty() ? 0 : ids.first();
}

QString Database::getFileName(id file)
{
    return firstValue(query(QStringLiteral("SELECT file_name FROM files WHERE file_id=%1;").arg(file), true)).toString();
}

QString Database::getAbsoluteFilePath(id file)
{
    if (!isOpen())
        return QString();
    const QSqlQuery q = query(
        QStringLiteral("SELECT path FROM file_paths, files WHERE file_id=%1 AND path_id=storage_id AND internal=0;").arg(file),
        true);
    if (q.lastError().isValid()) {
        qCDebug(lcDatabase) << "Invalid query in Database::getAbsoluteFilePath(id)";
        return QString();
    }
    return firstValue(q).toString();
}

QString Database::getRelativeFilePath(id file)
{
    if (!isOpen())
        return QString();
    return firstValue(query(
               QStringLiteral("SELECT rel_path FROM file_paths, files WHERE file_id=%1 AND path_id=storage_id AND internal=0;").arg(file),
               true))
        .toString();
}

QString Database::baseFolder(const DBSpecifier& spec)
{
    if (spec.type == DBSpecifier::LocalFile)
        return QFileInfo(spec.path()).absolutePath();
    return QFileInfo(QStringLiteral(".")).absolutePath();
}

bool Database::relocateFilePaths(id file)
{
    return relocate(getAbsoluteFilePath(file), getRelativeFilePath(file), file, false);
}

bool Database::relocateImportSourcePaths(id file)
{
    const QString a = firstValue(query(adaptQuery(
                          QStringLiteral("SELECT file_path FROM fileSource.files WHERE file_id=%1;").arg(file))))
                          .toString();
    const QString r = firstValue(query(adaptQuery(
                          QStringLiteral("SELECT file_rel_path FROM fileSource.files WHERE file_id=%1;").arg(file))))
                          .toString();
    return relocate(a, r, file, true);
}

// Decides which of the two stored paths of an external file still leads to it and
// rewrites the other one. The file-system checks run outside the query lock.
bool Database::relocate(const QString& absolutePath, const QString& relativePath, id file, bool importSource)
{
    if (absolutePath.isEmpty() || relativePath.isEmpty())
        return true;
    const DBSpecifier spec = getDBSpecifier();
    const bool local = spec.type == DBSpecifier::LocalFile;
    QString base;
    if (local || spec.type == DBSpecifier::RemoteServer)
        base = baseFolder(spec) + QLatin1Char('/') + relativePath;

    const bool baseExists = !base.isEmpty() && QFileInfo::exists(base);
    const bool relativeExists = QFileInfo::exists(relativePath);

    if (QFileInfo::exists(absolutePath)) {
        if (baseExists || relativeExists)
            return true;
        const QString newRelative = QDir(baseFolder(spec)).relativeFilePath(absolutePath);
        if (importSource) {
            query(adaptQuery(
                      QStringLiteral("UPDATE fileSource.files SET file_rel_path=? WHERE file_id=%1;").arg(file)),
                  true, {newRelative});
        } else if (local) {
            query(QStringLiteral("UPDATE file_paths SET rel_path=? WHERE path=?;"), true,
                  {newRelative, absolutePath});
        }
        return true;
    }

    if (baseExists || relativeExists) {
        const QString found = QFileInfo(baseExists ? base : relativePath).absoluteFilePath();
        if (importSource) {
            query(adaptQuery(
                      QStringLiteral("UPDATE fileSource.files SET file_path=? WHERE file_id=%1;").arg(file)),
                  true, {found});
        } else if (local) {
            query(QStringLiteral("UPDATE file_paths SET path=? WHERE rel_path=?;"), true, {found, relativePath});
        }
        return true;
    }
    return false;
}

bool Database::isInternal(id file)
{
    return firstValue(query(QStringLiteral("SELECT internal FROM files WHERE file_id=%1;").arg(file), true)).toInt() != 0;
}

bool Database::containsFile(id file)
{
    return firstValue(query(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(file), true)).toLongLong() > 0;
}

quint64 Database::getFileSize(id file)
{
    return firstValue(query(QStringLiteral("SELECT file_size FROM files WHERE file_id=%1;").arg(file), true)).toULongLong();
}

quint32 Database::getDataChecksum(id file)
{
    return quint32(
        firstValue(query(QStringLiteral("SELECT data_checksum FROM files WHERE file_id=%1;").arg(file), true)).toULongLong());
}

void Database::linkFileToTag(id file, const idList& tags)
{
    // Insert-if-absent: on PostgreSQL a failed insert would abort the caller's transaction.
    for (id tag : tags) {
        query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT %1, %2 WHERE NOT EXISTS "
                             "(SELECT 1 FROM file_tag WHERE file_id=%1 AND tag_id=%2);")
                  .arg(file)
                  .arg(tag),
              true);
    }
}

QStringList Database::getTagNames(id file)
{
    QStringList names;
    QSqlQuery q = query(QStringLiteral("SELECT tag_name FROM file_tag NATURAL JOIN tags WHERE file_id=%1;").arg(file), true);
    if (!q.isValid())
        return names;
    do {
        names << q.value(0).toString();
    } while (q.next());
    return names;
}
