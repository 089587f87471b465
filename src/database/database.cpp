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
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "database/databasecheck.h"
#include "database/databasereporter.h"
#include "database/indexbuilder.h"
#include "database/linkedfilelookup.h"
#include "database/opendatabasefiles.h"
#include "database/queryerrorevent.h"
#include "database/versionladder.h"
#include "database/walcheckpointer.h"

Database* sharedDatabase = nullptr;
QList<Database*> Database::instances;
int Database::connectionCounter = 0;

namespace {

// Guards Database::instances and the connection counter.
QMutex& registryLock()
{
    static QMutex lock;
    return lock;
}

thread_local quint64 statementsOfThisThread = 0;
thread_local qint64 statementNsOfThisThread = 0;

// Adds the time from its making to its end to the calling thread's time in statements.
class StatementClock
{
public:
    StatementClock() { clock.start(); }
    ~StatementClock() { statementNsOfThisThread += clock.nsecsElapsed(); }
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;

private:
    QElapsedTimer clock;
};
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

qint64 Database::statementTimeInThisThread()
{
    return statementNsOfThisThread;
}

void Database::setNextErrorNumberForTesting(int number)
{
    injectedErrorNumber = number;
}

void Database::setNextCommitFailsForTesting()
{
    injectedCommitFailure = true;
}

void Database::setStatementHookForTesting(std::function<void()> hook)
{
    std::shared_ptr<ConnectionSlot> slot;
    {
        QMutexLocker lock(&connectionsMutex);
        if (!connectionLocked().isValid())
            return;
        slot = threadConnections.value(QThread::currentThread()).slot;
    }
    if (slot)
        slot->statementHook = std::move(hook);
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

Database* Database::createUnopened(const DBSpecifier& spec)
{
    Database* database = new Database();
    database->setSpecifier(spec);
    return database;
}

Database::~Database()
{
    qCDebug(lcDatabase) << "Destroying Database instance" << instanceIndex() << "(may affect instance numbers).";
    close();
    {
        // No thread may use the instance any more: release every connection left.
        QMutexLocker lock(&connectionsMutex);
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
    // Statements wait only briefly inside the driver (the connection's lock is held then);
    // longer waits happen in query(), with the lock released between tries.
    q.exec(QStringLiteral("PRAGMA busy_timeout=%1;").arg(inDriverBusyTimeoutMs));
    // No commit checkpoints the log: a connection of its own does it in the background,
    // so that neither an add nor the window waits for it. A log that a checkpoint has
    // emptied is cut back to this size when it is reused.
    q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
    q.exec(QStringLiteral("PRAGMA journal_size_limit=%1;").arg(WalCheckpointer::instance()->logSizeLimit()));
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

QSqlDatabase Database::addLocalConnection(const QString& name, const QString& path, bool* writable)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // The checks of an open hold no query lock: they may wait for as long as a statement
    // would (another connection may be checkpointing or closing).
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    const QFileInfo info(path);
    const bool mayWrite = info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
    if (!mayWrite) {
        // A file or folder that this user cannot write: open read-only, creating nothing
        // beside the file. While another program has the database open (its -wal or -shm
        // file is there), read through that program's write-ahead log; otherwise nothing
        // writes the file, and it is read as immutable (a WAL database needs no -shm then).
        // Only the file is opened read-only (mode=ro), not the connection: a new file that
        // the connection attaches, the target of an export, can still be written.
        const bool inUse = QFileInfo::exists(path + QStringLiteral("-wal"))
            || QFileInfo::exists(path + QStringLiteral("-shm"));
        options += QStringLiteral(";QSQLITE_OPEN_URI");
        db.setDatabaseName(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
                           + (inUse ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=ro&immutable=1")));
        qCDebug(lcDatabase) << "opening read-only" << (inUse ? "(in use by another program)" : "(immutable)");
    }
    if (db.databaseName().isEmpty())
        db.setDatabaseName(path);
    db.setConnectOptions(options);
    if (writable)
        *writable = mayWrite;
    return db;
}

int Database::openLocalConnection(QSqlDatabase& db, QString* problem)
{
    QString reason;
    int result = OpenSuccess;
    const QString path = db.databaseName().startsWith(QLatin1String("file:"))
                             ? QUrl(db.databaseName()).toLocalFile()
                             : db.databaseName();
    // Nothing but SQLite opens the file: closing a descriptor of our own would drop the locks
    // that SQLite holds on it for every connection of this process. The driver would only say
    // that it cannot open the file; the file system says why, without opening it.
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        reason = tr("The file cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        result = ErrorOpeningConnection;
    } else {
        if (!db.open()) {
            qCDebug(lcDatabase) << "Could not open database connection" << db.connectionName() << db.lastError().text();
            // 26: the file is not a database at all.
            reason = nativeErrorNumber(db.lastError()) == 26
                         ? tr("The file is not a Tovik database.")
                         : tr("The database could not be opened: %1").arg(db.lastError().text());
            result = ErrorOpeningConnection;
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT * from tovik_version;"))) {
                const QSqlError error = q.lastError();
                qCDebug(lcDatabase) << "Simple query failed.\n" << error.text();
                const int number = nativeErrorNumber(error);
                // 26: not a database file at all; 1: a database without this program's tables
                // (an empty file reads as an empty database).
                if (number == 26 || number == 1) {
                    reason = tr("The file is not a Tovik database.");
                    result = number == 26 ? ErrorOpeningConnection : UnsupportedDatabase;
                } else if (number == 11) {
                    // 11: a damaged page on the way to the table (the schema's, say).
                    reason = damagedReason(error.databaseText());
                    result = ErrorOpeningConnection;
                } else {
                    reason = tr("The database could not be read: %1").arg(error.text());
                    result = ErrorOpeningConnection;
                }
            }
        }
    }
    if (problem)
        *problem = reason;
    return result;
}

QString Database::damagedReason(const QString& detail)
{
    return tr("The database is damaged (%1). Nothing was changed in it; a copy made before the damage may "
              "still hold its contents.")
        .arg(detail);
}

bool Database::isIntact(QSqlDatabase& db, QString* problem)
{
    const DatabaseCheck::Result result = DatabaseCheck().run(db);
    if (problem && result.outcome == DatabaseCheck::Outcome::Damaged)
        *problem = damagedReason(result.detail);
    else if (problem && result.outcome == DatabaseCheck::Outcome::Unreadable)
        *problem = tr("The database could not be read: %1").arg(result.detail);
    return result.outcome == DatabaseCheck::Outcome::Sound;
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
    // Counted before SQLite opens the file: from then on nothing else of this process may.
    // The connection keeps it counted for as long as it is open.
    OpenDatabaseFiles::Holder file(QFileInfo(path).absoluteFilePath());
    bool writable = true;
    {
        QSqlDatabase db = addLocalConnection(name, path, &writable);
        const int opened = openLocalConnection(db);
        if (opened != OpenSuccess) {
            discardConnection(db);
            return opened;
        }
        // Nothing is written to a database that this program does not know, nor to one of
        // an older version before it has been upgraded (the window asks the user first);
        // a database that cannot be written opens as it is.
        if (!DataBaseUpdater::isVersionKnown(db) || (writable && DataBaseUpdater::isUpgradeNeeded(db))) {
            qCDebug(lcDatabase) << "Database::open(QString) - the version of the database is not current";
            discardConnection(db);
            return UnsupportedDatabase;
        }
        configureLocalConnection(db);
    }
    adoptNewConnection(name, writable ? QFileInfo(path).absoluteFilePath() : QString(), std::move(file));
    setSpecifier(DBSpecifier(path));
    // Whether the user may change the database is known before the open is announced, so
    // that whoever follows the state decides from this database, not the one before.
    const WriteAccess access = writable ? probeWriteAccess() : WriteAccess::ReadOnly;
    readOnly = access == WriteAccess::ReadOnly;
    // A database that another program is writing to gets the index at a later open.
    if (access == WriteAccess::Writable)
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
    adoptNewConnection(name, QString(), OpenDatabaseFiles::Holder());
    setSpecifier(DBSpecifier(details));
    // As for a local database: the permissions are known before the open is announced.
    readOnly = probeWriteAccess() == WriteAccess::ReadOnly;
    emit stateChanged(OPEN);
    return OpenSuccess;
}

int Database::open(const DBSpecifier& spec)
{
    if (isOpen()) {
        // Release the old connections without announcing a close.
        QMutexLocker lock(&connectionsMutex);
        retireConnectionsLocked();
    }
    if (spec.type == DBSpecifier::LocalFile)
        return open(spec.path());
    return open(spec.details());
}

void Database::adoptNewConnection(const QString& name, const QString& logOf, OpenDatabaseFiles::Holder file)
{
    QMutexLocker lock(&connectionsMutex);
    retireConnectionsLocked();
    localFilePath = file.path();
    if (!logOf.isEmpty()) {
        checkpointedPath = logOf;
        WalCheckpointer::instance()->attach(logOf);
    }
    ++generation;
    ThreadConnection tc;
    tc.name = name;
    tc.generation = generation;
    tc.file = std::make_shared<OpenDatabaseFiles::Holder>(std::move(file));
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
    // The map of linked files that a database without the look-up indexes reads stops first.
    LinkedFileLookup::release(this);
    {
        QMutexLocker lock(&connectionsMutex);
        if (!openFlag)
            return;
        // Gives the query planner fresh statistics where they are due (a no-op on a
        // read-only database or one whose write lock another connection holds). Each index is
        // sampled, not read whole: a full analysis of a table of a million rows whose indexes
        // were just made held the closing thread for a second.
        auto own = threadConnections.find(QThread::currentThread());
        if (own != threadConnections.end() && own->generation == generation && !readOnly) {
            QMutexLocker use(&own->slot->lock);
            QSqlDatabase db = QSqlDatabase::database(own->name, false);
            if (db.isValid() && db.isOpen() && db.driverName() == QLatin1String("QSQLITE")) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("PRAGMA analysis_limit=%1;").arg(analysisRowLimit));
                q.exec(QStringLiteral("PRAGMA optimize;"));
            }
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

void Database::removeThreadConnection(const ThreadConnection& tc)
{
    // Waits for a statement running on the connection, then lets go of its prepared
    // statements before the connection itself.
    QMutexLocker use(&tc.slot->lock);
    tc.slot->prepared.clear();
    removeConnection(tc.name);
    // SQLite has let go of the file: this connection no longer keeps it in the list.
    if (tc.file)
        tc.file->reset();
}

// Caller holds connectionsMutex. The calling thread's connection is closed at once; the
// connections of other threads are closed by those threads themselves (at their next
// statement or when they finish), so that none is closed under a running statement.
void Database::retireConnectionsLocked()
{
    openFlag = false;
    ++generation;
    baseConnectionName.clear();
    if (!checkpointedPath.isEmpty()) {
        WalCheckpointer::instance()->detach(checkpointedPath);
        checkpointedPath.clear();
    }
    // The connections of other threads keep the file in the list until they are closed.
    localFilePath.clear();
    QThread* current = QThread::currentThread();
    auto it = threadConnections.find(current);
    if (it != threadConnections.end()) {
        removeThreadConnection(*it);
        threadConnections.erase(it);
    }
}

void Database::dropConnectionOf(QThread* thread)
{
    QMutexLocker lock(&connectionsMutex);
    auto it = threadConnections.find(thread);
    if (it != threadConnections.end()) {
        removeThreadConnection(*it);
        threadConnections.erase(it);
    }
}

void Database::dropAllConnections()
{
    for (const ThreadConnection& tc : qAsConst(threadConnections))
        removeThreadConnection(tc);
    threadConnections.clear();
    openFlag = false;
    localFilePath.clear();
}

void Database::watchThread(QThread* thread)
{
    if (watchedThreads.contains(thread))
        return;
    watchedThreads.insert(thread);
    // A thread that ends closes its own connection.
    connect(thread, &QThread::finished, this, [this, thread]() {
        dropConnectionOf(thread);
        QMutexLocker lock(&connectionsMutex);
        watchedThreads.remove(thread);
    }, Qt::DirectConnection);
    connect(thread, &QObject::destroyed, this, [this, thread]() {
        QMutexLocker lock(&connectionsMutex);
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
        removeThreadConnection(*it);
        threadConnections.erase(it);
    }
    if (!openFlag || baseConnectionName.isEmpty())
        return QSqlDatabase();

    const QString name = baseConnectionName + QStringLiteral("_t") + QString::number(++cloneCounter);
    auto file = std::make_shared<OpenDatabaseFiles::Holder>();
    if (!localFilePath.isEmpty())
        file->set(localFilePath);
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
    tc.file = std::move(file);
    threadConnections.insert(thread, tc);
    watchThread(thread);
    return db;
}

Database::ConnectionUse::ConnectionUse(QSqlDatabase d, std::shared_ptr<ConnectionSlot> s)
    : db(std::move(d)), held(std::move(s))
{
    if (held)
        held->lock.lock();
}

Database::ConnectionUse::ConnectionUse(ConnectionUse&& other) noexcept
    : db(std::move(other.db)), held(std::move(other.held))
{
    other.held.reset();
}

Database::ConnectionUse& Database::ConnectionUse::operator=(ConnectionUse&& other) noexcept
{
    if (this != &other) {
        release();
        db = std::move(other.db);
        held = std::move(other.held);
        other.held.reset();
    }
    return *this;
}

Database::ConnectionUse::~ConnectionUse()
{
    release();
}

void Database::ConnectionUse::release()
{
    db = QSqlDatabase();
    if (held) {
        held->lock.unlock();
        held.reset();
    }
}

// The table of connections is locked only to find (or make) the connection; its own lock
// is taken after that, so that a statement of one thread never holds up another thread.
Database::ConnectionUse Database::useConnection()
{
    QSqlDatabase db;
    std::shared_ptr<ConnectionSlot> slot;
    {
        QMutexLocker lock(&connectionsMutex);
        db = connectionLocked();
        if (!db.isValid())
            return ConnectionUse();
        slot = threadConnections.value(QThread::currentThread()).slot;
    }
    ConnectionUse use(db, slot);
    if (slot && slot->statementHook)
        slot->statementHook();
    return use;
}

QSqlDatabase Database::connection()
{
    QMutexLocker lock(&connectionsMutex);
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
        ConnectionUse use = useConnection();
        QSqlDatabase db = use.db;
        if (!db.isValid() || !db.isOpen())
            return QSqlQuery();

        ++statementsOfThisThread;
        const StatementClock statementClock;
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
            // Another connection holds the write lock: wait without holding this one's lock.
            // The program's own index build gives way at once.
            result = QSqlQuery();
            use.release();
            if (!IndexBuilder::giveWay()) {
                QThread::msleep(pause);
                pause = qMin(pause * 2, 50);
            }
            use = useConnection();
            db = use.db;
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
        else if (!failed && local)
            IndexBuilder::noteWrite();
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

bool Database::useNativeHandle(const std::function<void(const QVariant& handle)>& work)
{
    ConnectionUse use = useConnection();
    if (!use.db.isValid() || !use.db.isOpen() || !use.db.driver())
        return false;
    work(use.db.driver()->handle());
    return true;
}

bool Database::execPrepared(const QString& statement, const QVariantList& values)
{
    const QString text = rewriteQuotes(statement);
    ConnectionUse use = useConnection();
    if (!use.db.isValid() || !use.db.isOpen())
        return false;
    ++statementsOfThisThread;
    const StatementClock statementClock;
    const bool local = use.db.driverName() == QLatin1String("QSQLITE");
    QElapsedTimer waited;
    waited.start();
    int pause = 2;
    for (;;) {
        auto found = use.slot()->prepared.find(text);
        if (found == use.slot()->prepared.end()) {
            QSqlQuery q(use.db);
            q.setForwardOnly(true);
            if (!q.prepare(text)) {
                qCWarning(lcDatabase).noquote() << "Could not prepare" << text << q.lastError().text();
                return false;
            }
            found = use.slot()->prepared.insert(text, q);
        }
        QSqlQuery& q = found.value();
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        const bool ok = q.exec();
        if (ok) {
            q.finish();
            if (injectedErrorNumber.exchange(0) != 0)
                return false;
            if (local)
                IndexBuilder::noteWrite();
            return true;
        }
        const QSqlError error = q.lastError();
        if (!local || !isBusyError(error) || waited.elapsed() >= busyTimeoutMs) {
            qCWarning(lcDatabase).noquote() << "**************------" << error.text() << "\nStatement:" << text
                                            << "\nConnection:" << use.db.connectionName();
            // A statement that failed is prepared afresh next time.
            use.slot()->prepared.erase(found);
            injectedErrorNumber = 0;
            return false;
        }
        q.finish();
        use.release();
        if (!IndexBuilder::giveWay()) {
            QThread::msleep(pause);
            pause = qMin(pause * 2, 50);
        }
        use = useConnection();
        if (!use.db.isValid() || !use.db.isOpen())
            return false;
    }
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

QSqlDatabase Database::addServerConnection(const DBDetails& details, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(details.host);
    db.setPort(details.port);
    db.setDatabaseName(details.databaseName);
    db.setUserName(details.userName);
    db.setPassword(details.password);
    db.setConnectOptions(serverConnectOptions());
    return db;
}

QString Database::programIdentity()
{
    static const QString identity =
        QStringLiteral("tovik-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return identity;
}

quint64 Database::openGeneration() const
{
    QMutexLocker lock(&connectionsMutex);
    return generation;
}

// ---------------------------------------------------------------- transactions

bool Database::runTransactionCommand(TransactionCommand which)
{
    const StatementClock statementClock;
    ConnectionUse use = useConnection();
    QSqlDatabase db = use.db;
    const QString name = db.connectionName();
    switch (which) {
    case Begin: {
        if (use.slot() && use.slot()->inTransaction) {
            qCWarning(lcDatabase) << "\n\n***Database: Error starting transaction!" << name
                                  << "a transaction is open on the connection already";
            return false;
        }
        const bool ok = db.isValid() && db.isOpen() && db.transaction();
        if (ok && use.slot())
            use.slot()->inTransaction = true;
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
        // Committed, or rolled back just below: either way the transaction has ended.
        if (use.slot())
            use.slot()->inTransaction = false;
        if (!ok) {
            // A commit that did not happen must not leave a half-open transaction behind.
            db.rollback();
        } else {
            QString logOf;
            {
                QMutexLocker lock(&connectionsMutex);
                logOf = checkpointedPath;
            }
            if (!logOf.isEmpty()) {
                WalCheckpointer::instance()->written(logOf);
                IndexBuilder::noteWrite();
            }
        }
        return ok;
    }
    case Rollback: {
        const bool ok = db.isValid() && db.isOpen() && db.rollback();
        if (use.slot())
            use.slot()->inTransaction = false;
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
    const StatementClock statementClock;
    bool announced = false;
    for (;;) {
        {
            ConnectionUse use = useConnection();
            QSqlDatabase db = use.db;
            if (!db.isValid() || !db.isOpen())
                return WriteStart::Failed;
            if (use.slot() && use.slot()->inTransaction) {
                qCWarning(lcDatabase) << "Could not start a write transaction: one is open on the connection already";
                return WriteStart::Failed;
            }
            if (db.driverName() != QLatin1String("QSQLITE")) {
                if (!db.transaction())
                    return WriteStart::Failed;
                if (use.slot())
                    use.slot()->inTransaction = true;
                return WriteStart::Began;
            }
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("BEGIN IMMEDIATE;"))) {
                qCDebug(lcDatabase) << "Write transaction started" << db.connectionName();
                if (use.slot())
                    use.slot()->inTransaction = true;
                return WriteStart::Began;
            }
            if (!isBusyError(q.lastError())) {
                qCWarning(lcDatabase) << "Could not start a write transaction:" << q.lastError().text();
                return WriteStart::Failed;
            }
        }
        // Another connection writes: wait for it without holding this connection's lock. The
        // program's own index build gives way at once and is no other program.
        if (IndexBuilder::giveWay())
            continue;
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

bool Database::inTransaction()
{
    ConnectionUse use = useConnection();
    return use.db.isValid() && use.db.isOpen() && use.slot() && use.slot()->inTransaction;
}

bool Database::connectionLost()
{
    ConnectionUse use = useConnection();
    if (!use.db.isValid() || use.db.driverName() != QLatin1String("QPSQL"))
        return false;
    if (!use.db.isOpen())
        return true;
    QSqlQuery probe(use.db);
    if (probe.exec(QStringLiteral("SELECT 1;")))
        return false;
    // Every error that the server itself sends carries an SQL state (an aborted transaction
    // answers 25P02); one without a state comes from the client library, which has no
    // connection any more. Class 08 is a connection failure, 57P01 to 57P03 a server that
    // ended the connection or is shutting down.
    const QString state = probe.lastError().nativeErrorCode();
    const bool lost = state.isEmpty() || state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
                      || state == QLatin1String("57P02") || state == QLatin1String("57P03");
    qCDebug(lcDatabase) << "Database::connectionLost():" << lost << state << probe.lastError().text();
    return lost;
}

bool Database::runSavepointStatement(const QString& statement)
{
    ConnectionUse use = useConnection();
    if (!use.db.isValid() || !use.db.isOpen())
        return false;
    if (!use.slot() || !use.slot()->inTransaction) {
        qCWarning(lcDatabase) << "Database: no transaction is open on the connection; not run:" << statement;
        return false;
    }
    QSqlQuery q(use.db);
    if (q.exec(statement))
        return true;
    qCDebug(lcDatabase) << "Database: savepoint statement failed:" << statement << q.lastError().text();
    return false;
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
