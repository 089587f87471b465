#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

#include "database/dbdetails.h"
#include "database/dbspecifier.h"
#include "database/opendatabasefiles.h"
#include "database/types.h"

class QThread;

// One database connection: a local SQLite file or a PostgreSQL server database.
//
// Each thread that uses an instance gets a driver connection of its own to the same
// database, so that a transaction of one thread never swallows another thread's
// statements. Statements are serialised per connection, not for the whole process: a
// read of the window never waits for a statement of another thread. A connection is only
// ever closed by the thread that uses it (or by the destructor, when no thread may use
// the instance any more), and never while a statement runs on it.
//
// Local databases never checkpoint their write-ahead log inside a statement or a commit
// (wal_autocheckpoint=0): a connection of its own does it in the background (see
// WalCheckpointer).
class DatabaseSwitchObserver;

class Database : public QObject
{
    Q_OBJECT
public:
    enum ConnectionState { CLOSED = 0, OPEN = 1 };
    Q_ENUM(ConnectionState)

    enum OpenResult {
        OpenSuccess = 1,
        ErrorOpeningConnection = 3,
        UnsupportedDatabase = 4,
        DatabaseFileNotPresent = 5,
        FileAlreadyPresent = 6,
        ErrorCreatingTables = 7
    };

    // How long a statement of a local database keeps trying while another connection
    // holds the write lock. The connection's lock is released between tries.
    static constexpr int busyTimeoutMs = 5000;
    // Rows of each index that the analysis at a close reads at most (SQLite's analysis_limit).
    static constexpr int analysisRowLimit = 1000;
    // How long a local statement waits inside the driver before query() takes over.
    static constexpr int inDriverBusyTimeoutMs = 100;

    Database();
    Database(const DBSpecifier& specifier, bool unlisted = false, QObject* parent = nullptr);
    ~Database() override;
    // A listed instance that remembers the database to open but connects to nothing yet:
    // the program checks the database's version before it opens it for good.
    static Database* createUnopened(const DBSpecifier& specifier);

    // ---- connection (opening, closing, state)
    int open(const QString& path);
    int open(const DBDetails& details);
    int open(const DBSpecifier& specifier);
    static QString errorText(int code);
    // A driver connection to a local database file, registered under name but not opened,
    // set up as every connection of the program to a local file is: a file or folder that
    // this user cannot write is read without writing anything (read-only; read as
    // immutable unless another program has the database open). *writable tells whether
    // the connection may write.
    static QSqlDatabase addLocalConnection(const QString& name, const QString& path, bool* writable = nullptr);
    // Opens a connection made by addLocalConnection and checks that it reads a database of
    // this program. OpenSuccess, or the failure's code with *problem saying, for the user,
    // what is wrong ("not a Tovik database", the system's or the driver's text). Reads only.
    static int openLocalConnection(QSqlDatabase& db, QString* problem = nullptr);
    // Whether the database behind a connection opened by openLocalConnection is sound
    // (DatabaseCheck says how it is checked: at a cost that does not grow with the stored
    // contents and thumbnails). Reads only; when damaged, *problem says so for the user.
    static bool isIntact(QSqlDatabase& db, QString* problem = nullptr);
    bool isOpen() const;
    DBSpecifier getDBSpecifier() const;
    bool isLocal() const { return getDBSpecifier().type == DBSpecifier::LocalFile; }
    bool isServer() const { return getDBSpecifier().type == DBSpecifier::RemoteServer; }
    void close();
    static void closeAll();

    // Switches every listed instance to another database; true when sharedDatabase is open
    // on it afterwards. A local path where no file exists changes nothing. The observer (if
    // any) is told before the instances close and after a successful switch.
    static bool openAll(const QString& path, DatabaseSwitchObserver* observer = nullptr);
    static bool openAll(const DBDetails& details, DatabaseSwitchObserver* observer = nullptr);
    static bool openAll(const DBSpecifier& specifier, DatabaseSwitchObserver* observer = nullptr);
    void checkAfterOpen();
    // The driver connection of the calling thread (opened on first use); invalid when closed.
    QSqlDatabase connection();
    // Name of the calling thread's connection ("dbNo" N for the thread that opened it).
    QString connectionName();

    // ---- statements
    // Runs a statement on the calling thread's connection with the values bound to its placeholders
    // ("?" or ":name", in order). Text literals of the program's own statements may be
    // written in double quotes; outside text is always a bound value.
    //
    // The result is forward-only and ALREADY STANDS ON ITS FIRST ROW (isValid() is false
    // when there is none): read it with `if (q.isValid()) do { ... } while (q.next());`,
    // never with a plain `while (q.next())`, which would skip the first row.
    // On a closed instance the result is inactive and nothing runs.
    QSqlQuery query(const QString& statement, bool reportErrors = true,
                    const QVariantList& values = QVariantList());
    QSqlQuery query(const QString& statement, const QVariantList& values, bool reportErrors = true)
    {
        return query(statement, reportErrors, values);
    }
    idList listResults(const QString& statement, const QVariantList& values = QVariantList());
    // Runs a statement that the calling thread runs again and again (the rows of an add)
    // with the values bound to its placeholders, reusing the statement prepared the first
    // time on this thread's connection. For statements that change rows: nothing is read
    // back. False (with a warning) when it fails.
    bool execPrepared(const QString& statement, const QVariantList& values);
    // Runs work with the driver's native handle of the calling thread's connection
    // (QSqlDriver::handle()) while holding the lock that the connection's statements take, so
    // that no statement runs on it and nothing closes it meanwhile. False, with work not run,
    // when the instance is closed.
    bool useNativeHandle(const std::function<void(const QVariant& handle)>& work);
    static QString toSqlList(const idList& ids);
    bool testConnection();
    // What a trial write (INSERT INTO file_tag VALUES(0,0), always rolled back) says about
    // a connection. Busy: another connection holds the write lock (the probe does not wait
    // for it); Untested: no transaction could be started.
    enum class WriteAccess { Writable, ReadOnly, Busy, Untested };
    static WriteAccess probeWriteAccess(QSqlDatabase connection);
    // The probe on the calling thread's connection.
    WriteAccess probeWriteAccess();
    static bool isReadOnly(QSqlDatabase connection);
    // Connect options of every server connection (TLS mode from the settings, time-out, and
    // this program's identity as the application name).
    static QString serverConnectOptions();
    // A server connection of the given name to the database of details, with those options,
    // not yet opened (connections of the program's own beside the Database instances).
    static QSqlDatabase addServerConnection(const DBDetails& details, const QString& name);
    // Names this running program on a server: every connection it opens carries it as its
    // application name, and the server notes it with every change it commits.
    static QString programIdentity();
    // Changes with every open and close of the instance.
    quint64 openGeneration() const;
    static void showReadOnlyWarning();
    // The double-quote rewriting that query() applies to a statement text.
    static QString rewriteQuotes(const QString& statement);
    // Maps the schema-qualified names of the working tables of an add to the temporary
    // tables of the connection: "mem." becomes "mem_", and "fileSource." becomes
    // "fileSource_" unless a source database is attached under that name (an import).
    static QString adaptQuery(QString statement, bool sourceAttached);
    QString adaptQuery(const QString& statement) const { return adaptQuery(statement, importSourceAttached); }
    // Set by whoever sets up the working tables: whether "fileSource." names an attached
    // source database (true) or the temporary tables of an add (false, the default).
    void setImportSourceAttached(bool attached) { importSourceAttached = attached; }
    // How many statements the calling thread has run through query() (for measurements).
    static quint64 statementsRunInThisThread();
    // The time, in nanoseconds, the calling thread has spent in statements run through query()
    // and execPrepared(), and in beginning, committing and rolling back transactions (for
    // measurements: the wait for the first row of a query is counted, the reading of the
    // others is not).
    static qint64 statementTimeInThisThread();
    // Tests only: the next statement of this instance (whichever thread's connection runs
    // it) counts as failed with this error number. Other instances are not affected.
    void setNextErrorNumberForTesting(int number);
    // Tests only: the next commit of this instance (whichever thread's connection commits)
    // fails and is rolled back. Other instances are not affected.
    void setNextCommitFailsForTesting();
    // Tests only: runs each time the calling thread has taken its connection of this
    // instance for a statement (its lock held), until cleared with an empty function or the
    // connection is renewed. Other threads and other instances are not affected.
    void setStatementHookForTesting(std::function<void()> hook);

    // ---- transactions and savepoints (of the calling thread's connection)
    // Begins a transaction; false, with nothing sent, while one is open on the connection
    // already (a second BEGIN would be refused by SQLite and taken by PostgreSQL as the same
    // transaction, whose early commit would then end the caller's work).
    bool beginTransaction();
    // Starts a transaction that holds the write lock from its start (BEGIN IMMEDIATE on a
    // local database, so that it never meets a lock it cannot wait for later; a plain
    // transaction on a server). While another connection holds the write lock it waits:
    // waiting() is called once when the wait begins, stopRequested() between tries.
    enum class WriteStart { Began, Stopped, Failed };
    WriteStart beginWriteTransaction(const std::function<bool()>& stopRequested,
                                     const std::function<void()>& waiting);
    bool commit();
    bool rollback();
    // Whether a transaction is open on the calling thread's connection.
    bool inTransaction();
    // Whether the calling thread's connection to a server is gone (the server stopped, or
    // ended the connection), so that a failed statement is no fault of the database itself.
    // Asks the server with a trivial statement of its own; false for a local database.
    bool connectionLost();
    // Savepoints exist inside a transaction only: outside one these send nothing and
    // answer false (PostgreSQL refuses them there; SQLite would begin a transaction that
    // nothing of ours knows of).
    bool savepoint(const QString& name);
    bool releaseSavepoint(const QString& name);
    bool rollbackToSavepoint(const QString& name);

    // ---- new local databases
    static int createNewSQLiteDB(const QString& path);
    static bool createTables(QSqlDatabase connection);
    static QStringList createTableStatements();

    // ---- file rows and paths
    // The folder that relative paths of external files start from: the folder of a local
    // database file, otherwise the folder above the working folder.
    static QString baseFolder(const DBSpecifier& specifier);
    bool insertBlock(const QByteArray& data, id storageId, id nextId, bool continued);
    // The id of the block that follows block current in a chain being written: current + 1
    // on a local database, the next value of the storage sequence on a server.
    id chainedStorageId(id current);
    // The first id of a new chain: one past the highest stored block on a local database,
    // the next value of the storage sequence on a server; 0 when it cannot be had.
    id newStorageId();
    // Stores bytes as a chain of blocks of at most blockSize bytes from firstId on, each
    // naming the next and the last naming 0. Run inside the caller's transaction.
    bool writeBlockChain(const QByteArray& bytes, id firstId, qint64 blockSize = maxBlockSize);
    // Reads a chain of blocks from first on into *bytes. The chain is followed through
    // continue_id, bounded by size (the file's recorded size) and by the blocks already
    // visited: a broken, cyclic or longer chain is an error (false, *bytes emptied).
    bool readBlockChain(id first, qint64 size, QByteArray* bytes);
    // The same chain handed to take one block at a time, in chain order, none held after
    // take returns. False when the chain is broken, cyclic or of another size, or take
    // answered false (which ends the reading there).
    bool readBlockChain(id first, qint64 size, const std::function<bool(const QByteArray&)>& take);
    // Deletes the blocks of a chain that readBlockChain would accept; a broken chain
    // deletes nothing (false), so that no other file's blocks are touched.
    bool deleteBlockChain(id first, qint64 size);
    id nextPathId();
    QString getFileName(id file);
    QString getAbsoluteFilePath(id file);
    QString getRelativeFilePath(id file);
    bool relocateFilePaths(id file);
    bool relocateImportSourcePaths(id file);
    // Where an external file is now, without changing what is stored: its absolute path,
    // else its relative path under the base folder (the database and its files may have moved
    // together), else the relative path as it stands. Empty when none of them leads to a file.
    static QString locateExternalFile(const QString& absolutePath, const QString& relativePath,
                                      const DBSpecifier& specifier);
    bool isInternal(id file);
    bool containsFile(id file);
    quint64 getFileSize(id file);
    quint32 getDataChecksum(id file);
    void linkFileToTag(id file, const idList& tags);
    QStringList getTagNames(id file);

    // Every listed instance, in creation order.
    static QList<Database*> instances;

    // True when the user may not change the database; set by checkAfterOpen().
    std::atomic_bool readOnly{false};
    const bool unlisted;

signals:
    void stateChanged(Database::ConnectionState state);

private:
    // What one connection needs besides its name: the lock that serialises its statements
    // and the statements prepared on it for reuse.
    struct ConnectionSlot {
        QMutex lock;
        QHash<QString, QSqlQuery> prepared;
        // Read and written by the slot's own thread only.
        std::function<void()> statementHook;
        // Whether a transaction begun through this instance is open on the connection;
        // the slot's own thread alone reads and writes it.
        bool inTransaction = false;
    };
    struct ThreadConnection {
        QString name;
        quint64 generation = 0;
        std::shared_ptr<ConnectionSlot> slot = std::make_shared<ConnectionSlot>();
        // The local database file, held in the list of open files while this connection
        // is open (released when it closes, whichever thread closes it).
        std::shared_ptr<OpenDatabaseFiles::Holder> file;
    };
    // The calling thread's connection, held for the caller's statements: no other thread
    // closes it meanwhile. Invalid db when the instance is closed.
    class ConnectionUse
    {
    public:
        QSqlDatabase db;
        ConnectionSlot* slot() const { return held.get(); }
        ConnectionUse() = default;
        ConnectionUse(QSqlDatabase d, std::shared_ptr<ConnectionSlot> s);
        ConnectionUse(ConnectionUse&& other) noexcept;
        ConnectionUse& operator=(ConnectionUse&& other) noexcept;
        ~ConnectionUse();
        void release();

    private:
        std::shared_ptr<ConnectionSlot> held;
    };
    enum TransactionCommand { Begin, Commit, Rollback };

    int instanceIndex() const;
    static int nativeErrorNumber(const QSqlError& error);
    static QString damagedReason(const QString& detail);
    // SQLite: another connection holds the lock that the statement needs.
    static bool isBusyError(const QSqlError& error);
    // Closes a connection that the caller holds and removes it from the driver registry.
    static void discardConnection(QSqlDatabase& db);
    static QString registerNewConnectionName();
    static void configureLocalConnection(QSqlDatabase& db);
    // Whether a freshly opened connection reads the version table of this program's schema.
    static bool readsVersionTable(QSqlDatabase& db);
    // Makes name the connection of the calling thread; logOf, when given, is the local
    // database file whose write-ahead log the background checkpoints look after; file holds
    // the local database file for as long as this connection is open.
    void adoptNewConnection(const QString& name, const QString& logOf, OpenDatabaseFiles::Holder file);
    ConnectionUse useConnection();
    QSqlDatabase connectionLocked(); // caller holds connectionsMutex
    void retireConnectionsLocked();  // caller holds connectionsMutex
    void dropConnectionOf(QThread* thread);
    void dropAllConnections();       // caller holds connectionsMutex
    void watchThread(QThread* thread); // caller holds connectionsMutex
    // Closes a connection of the thread table once no statement runs on it.
    static void removeThreadConnection(const ThreadConnection& tc);
    bool runTransactionCommand(TransactionCommand which);
    bool runSavepointStatement(const QString& statement);
    void setSpecifier(const DBSpecifier& specifier);
    void repairFilePaths();
    void ensureUniqueTagNames();
    bool relocate(const QString& absolutePath, const QString& relativePath, id file, bool importSource);

    mutable QMutex specifierLock;
    DBSpecifier specifier;

    // Guards the table of connections below; held only to look a connection up, to make
    // or to close one, never while a statement runs.
    mutable QMutex connectionsMutex;
    QString baseConnectionName;                          // made by the last successful open
    QString checkpointedPath;                            // attached to the checkpointer
    QString localFilePath;                               // the file of a local open, else empty
    quint64 generation = 0;                              // increments with every open and close
    QHash<QThread*, ThreadConnection> threadConnections; // each thread's own connection
    QSet<QThread*> watchedThreads;
    std::atomic_bool openFlag{false};
    std::atomic_bool importSourceAttached{false};
    // Faults that a test asks for, each taken by the next statement or commit of this
    // instance (0 and false: none).
    std::atomic_int injectedErrorNumber{0};
    std::atomic_bool injectedCommitFailure{false};

    static int connectionCounter;
};

// The process-wide shared instance, made at start-up.
extern Database* sharedDatabase;

Q_DECLARE_METATYPE(Database::ConnectionState)
