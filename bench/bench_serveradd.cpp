// A large add on a PostgreSQL server configured as a stock one, while other users work on the
// same database, beside the same add on a local database. Run `bench_serveradd --help`.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>

#include "adding/fileaddworker.h"
#include "benchsupport.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/contentlocks.h"
#include "database/database.h"
#include "database/dbdetails.h"
#include "database/walcheckpointer.h"

// Measures adds of files on throwaway databases, with the same executable also playing the other
// users when it is started with --other-adds or --other-edits. The measuring process first runs
// the case of the open list of duplicates, then the large add on the server beside both helper
// processes, then the same folder on a local database. Most adds go through timeAdd, which points
// the global sharedDatabase at a database for the length of the add and leaves it null. The
// helpers work until a stop file appears and report in plain text, which the measuring process
// searches for failures. Exit value 1 means that a part could not be set up, 2 that an add or edit
// went wrong.
const char* const helpText =
    "bench_serveradd [--files N] [--open-list-only] [--keep] [--help]\n"
    "\n"
    "Run it under scripts/with-postgres.sh with the server configured as a stock one:\n"
    "  TOVIK_PG_SETTINGS='max_connections = 100; max_locks_per_transaction = 64' \\\n"
    "      scripts/with-postgres.sh build/bench/bench_serveradd\n"
    "\n"
    "Writes N small files (100,000 unless --files says otherwise; 100 to 4,000 bytes, all\n"
    "contents distinct) into one folder and adds the folder, copied into the database:\n"
    "  - to a new database of the server, while two other programs use the same database: one\n"
    "    adds a folder of 10 new files again and again, the other makes edits (a new tag, its\n"
    "    links to files, descriptions) in transactions of its own, every 50 ms. Another\n"
    "    connection samples the server's locks meanwhile. Goal: the add succeeds, and none of\n"
    "    the other programs' adds and edits fails for lack of lock space;\n"
    "  - to a new local database, the same folder, for its time.\n"
    "Before that, on a new database of the server: user A adds 200 files, ten of them stored\n"
    "already, and leaves the list of duplicates open; user B adds 5 files of other contents\n"
    "(sizes in the same range, so that they meet on A's locks of contents, as the files of any\n"
    "add do). Prints B's time while A's list stays open (goal: seconds, however long A reads),\n"
    "then A's time from its answer to its end. --open-list-only runs this part alone.\n"
    "The times run to the commit (the throwaway server runs with fsync off).\n";

namespace {

// A 32-bit xorshift generator whose low byte is taken at each step. The same length and seed give
// the same bytes again, which the duplicates of the open-list case depend on.
QByteArray noise(int n, quint32 seed)
{
    QByteArray bytes(n, Qt::Uninitialized);
    // The added 1 keeps seed 0 from starting at state 0, which the shifts and exclusive ors could
    // not leave.
    quint32 x = seed * 2654435761u + 1u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// The contents depend on the seed and the file's number, not on the folder or the prefix. Calling
// it again with the same seed in another folder therefore makes exact duplicates.
void writeSmallFiles(const QString& folder, const QString& prefix, int count, quint32 seed)
{
    QDir().mkpath(folder);
    // Sizes run from 100 to 4000 bytes: file 0 has 100, and file 1 has 217, as 7919 modulo 3901 is
    // 117. The two factors have no common divisor, so the first 3901 files all differ in size.
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QLatin1Char('/') + prefix + QStringLiteral("%1.bin").arg(i, 6, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        // The first bytes hold the number, so that every content is distinct.
        QByteArray bytes = noise(100 + int((quint32(i) * 7919u) % 3901u), seed + quint32(i));
        // File 12 of seed 7 begins with "7:12:". Cutting the number to the length of the contents
        // keeps the size unchanged by the replacement.
        const QByteArray number = QByteArray::number(seed) + ':' + QByteArray::number(i) + ':';
        bytes.replace(0, qMin(number.size(), bytes.size()), number.left(bytes.size()));
        f.write(bytes);
    }
}

// Only the name of the database varies; the server and the user come from the environment at each
// call. A port that is not set reads as 0.
DBDetails serverDetails(const QString& databaseName)
{
    return DBDetails(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"), databaseName,
                     qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
}

// A plain connection of the benchmark itself (not the program's), to the named database.
QSqlDatabase rawConnection(const QString& connectionName, const QString& databaseName)
{
    // Qt keeps the connection in a global table under this name, so the caller has to remove it
    // there afterwards. That may happen only when no copy of it and no query on it is left, which
    // is why the callers use it inside an inner block.
    QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    c.setHostName(qEnvironmentVariable("TOVIK_PG_HOST"));
    c.setPort(qEnvironmentVariableIntValue("TOVIK_PG_PORT"));
    c.setUserName(qEnvironmentVariable("TOVIK_PG_USER"));
    c.setPassword(qEnvironmentVariable("TOVIK_PG_PASSWORD"));
    c.setDatabaseName(databaseName);
    // The result is not returned here. Callers notice a failure through isOpen or through their
    // query failing.
    c.open();
    return c;
}

// Runs from the administration database, since PostgreSQL does not let a connection drop the
// database it is connected to.
bool adminStatement(const QString& statement)
{
    bool ok = false;
    {
        QSqlDatabase admin = rawConnection(QStringLiteral("benchAdmin"), qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
        QSqlQuery q(admin);
        // The statement is not tried without a connection. The message below then takes its text
        // from the connection instead of the query.
        ok = admin.isOpen() && q.exec(statement);
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", qPrintable(statement),
                         qPrintable(admin.isOpen() ? q.lastError().text() : admin.lastError().text()));
        admin.close();
    }
    // Comes after the block, when the connection object and its query have been destroyed; Qt
    // warns about a connection still in use otherwise.
    QSqlDatabase::removeDatabase(QStringLiteral("benchAdmin"));
    return ok;
}

// What one add gave: its duration, one text for each error signalled, and the number of files in
// the database afterwards, -1 until counted.
struct AddResult {
    double seconds = 0;
    QStringList errors;
    qint64 files = -1;
};

// Adds the folder through the program's worker on this thread; the time runs to the commit.
AddResult timeAdd(Database& db, const QString& folder)
{
    AddResult result;
    // The global has to be set before the browsing tree is prepared and the worker made. A caller
    // with a database of its own in sharedDatabase has to set it again after this function.
    sharedDatabase = &db;
    BrowsingTreeAdministrator::instance()->setBrowsingTreeId(0);
    BrowsingTreeAdministrator::instance()->updateQueriesManager();
    {
        // The block destroys the worker before the files are counted and before sharedDatabase is
        // cleared.
        FileAddWorker worker;
        QObject::connect(&worker, &FileAddWorker::error, [&result](const QString& title, const QString& text) {
            result.errors << title + QStringLiteral(": ") + text;
        });
        QElapsedTimer t;
        t.start();
        // Returns once the files are handled and the duplicates are known. The call after it
        // answers with an empty list, so none of them is added, and brings the add to its end; the
        // time covers both.
        worker.addPathsToTarget({folder}, QModelIndex(), AddTarget(), FileAddWorker::Background);
        worker.addDuplicates(idList());
        result.seconds = t.elapsed() / 1000.0;
    }
    // Counts the whole table, with files of earlier adds and of other users. A caller who wants
    // only its own files has to count them by name.
    result.files = db.query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
    sharedDatabase = nullptr;
    return result;
}

// The other programs. Each runs until the stop file exists, then prints its figures and
// every failure, one a line.
int otherAdds(const QString& databaseName, const QString& folder, const QString& stopFile)
{
    // Being a process of its own, this role has its own sharedDatabase and its own connection,
    // like a separate user.
    Database db{DBSpecifier(serverDetails(databaseName))};
    int adds = 0, failures = 0;
    double longest = 0;
    // The stop file is looked for between the adds, so an add under way is finished and counted.
    for (int round = 0; !QFile::exists(stopFile); ++round) {
        const QString sub = folder + QStringLiteral("/round%1").arg(round);
        // Ten seeds for each round: round 0 uses 1000000 to 1000009, round 1 begins at 1000010. No
        // round repeats the contents of another, so these adds find no duplicates among
        // themselves.
        writeSmallFiles(sub, QStringLiteral("other"), 10, quint32(1000000 + round * 10));
        const AddResult r = timeAdd(db, sub);
        longest = qMax(longest, r.seconds);
        ++adds;
        failures += r.errors.size();
        // Line breaks in the message become spaces, so that each failure stays on one line.
        for (const QString& e : r.errors)
            std::printf("failure of an add: %s\n", qPrintable(QString(e).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    }
    // The summary says "failed", not "failure": the measuring process searches the output for the
    // latter word, and a summary without failures must not match.
    std::printf("adds %d failed %d longest %.1f files %lld\n", adds, failures, longest,
                db.query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong());
    return 0;
}

int otherEdits(const QString& databaseName, const QString& stopFile)
{
    Database db{DBSpecifier(serverDetails(databaseName))};
    int edits = 0, failures = 0;
    // Each round is one transaction of three statements, counted as an edit whether it succeeded
    // or not.
    for (int round = 0; !QFile::exists(stopFile); ++round) {
        QString problem;
        if (!db.beginTransaction()) {
            problem = QStringLiteral("no transaction");
        } else {
            // The order matters: currval gives the id that this same connection last drew from the
            // sequence, so the new tag has to be inserted before its links. The links and
            // descriptions go to the ten lowest file ids each time, so every round works on the
            // same rows.
            const QStringList statements = {
                QStringLiteral("INSERT INTO tags (tag_name, tag_description, creation_date) VALUES (?, '', 0);"),
                QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT file_id, currval('tags_tag_id_seq') "
                               "FROM files ORDER BY file_id LIMIT 10;"),
                QStringLiteral("UPDATE files SET file_description=? WHERE file_id IN "
                               "(SELECT file_id FROM files ORDER BY file_id LIMIT 10);")};
            for (const QString& s : statements) {
                // A value is bound only where the statement has a placeholder. The process number
                // in the text, as in "edit 3 of 4711", tells the edits of one run from those of
                // another.
                const QVariantList values = s.contains(QLatin1Char('?'))
                    ? QVariantList{QStringLiteral("edit %1 of %2").arg(round).arg(QCoreApplication::applicationPid())}
                    : QVariantList();
                QSqlQuery q = db.query(s, false, values);
                // PostgreSQL refuses further statements in a transaction after an error, so going
                // on would only hide the first message.
                if (q.lastError().isValid()) {
                    problem = q.lastError().text();
                    break;
                }
            }
            // A failed commit counts as a failure of the edit too, and is then rolled back like
            // the others.
            if (problem.isEmpty() && !db.commit())
                problem = QStringLiteral("the commit failed");
            if (!problem.isEmpty())
                db.rollback();
        }
        ++edits;
        if (!problem.isEmpty()) {
            ++failures;
            std::printf("failure of an edit: %s\n", qPrintable(problem));
        }
        // The pause lies outside the transaction, so no locks of an edit are held during it.
        QThread::msleep(50);
    }
    std::printf("edits %d failed %d\n", edits, failures);
    return 0;
}

// Samples the server's locks every 100 ms from a connection of its own.
class LockSampler : public QThread
{
public:
    explicit LockSampler(const QString& databaseName) : databaseName(databaseName) {}
    // Atomic because another thread sets it. The plain counters below are written by the sampling
    // thread and may be read once wait() has returned.
    std::atomic_bool stop{false};
    int mostContentLocks = 0; // of the lock class of contents, of one connection
    int mostAdvisory = 0;     // every advisory lock of the server
    int mostLocks = 0;        // every lock of the server
    int samples = 0;

protected:
    void run() override
    {
        {
            // Opened inside run because Qt allows a database connection to be used only in the
            // thread that made it.
            QSqlDatabase c = rawConnection(QStringLiteral("sampler"), databaseName);
            QSqlQuery q(c);
            // In pg_locks, objsubid 2 marks advisory locks taken with two integer keys, and
            // classid holds the first key, here the lock class. Counting by pid and taking the
            // maximum gives the largest holder; without such locks, coalesce makes it 0.
            q.prepare(QStringLiteral(
                "SELECT (SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM pg_locks WHERE locktype='advisory' "
                "AND objsubid=2 AND classid=CAST(CAST(? AS BIGINT) AS OID) GROUP BY pid) AS per_connection), "
                "(SELECT count(*) FROM pg_locks WHERE locktype='advisory'), (SELECT count(*) FROM pg_locks);"));
            // Prepared once and bound anew for each sample.
            while (!stop) {
                q.addBindValue(qlonglong(ContentLocks::lockClass));
                // A query that fails is left out of the number of samples. Peaks between two
                // samples are not seen, so the figures are the least that was reached.
                if (q.exec() && q.next()) {
                    mostContentLocks = qMax(mostContentLocks, q.value(0).toInt());
                    mostAdvisory = qMax(mostAdvisory, q.value(1).toInt());
                    mostLocks = qMax(mostLocks, q.value(2).toInt());
                    ++samples;
                }
                // Ends the result of this sample, so that the statement can be run again.
                q.finish();
                QThread::msleep(100);
            }
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sampler"));
    }

private:
    QString databaseName;
};

// The setting's name is put into the text because SHOW takes no bound values; the callers pass
// fixed names. A failure gives an empty string, which they turn into 0.
QString show(const QString& databaseName, const QString& setting)
{
    QString value;
    {
        QSqlDatabase c = rawConnection(QStringLiteral("show"), databaseName);
        QSqlQuery q(c);
        if (q.exec(QStringLiteral("SHOW %1;").arg(setting)) && q.next())
            value = q.value(0).toString();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("show"));
    return value;
}

// User A's add on a thread of its own: it stores its files, shows its list of duplicates and
// waits there until told to answer.
class AskingAdd : public QThread
{
public:
    AskingAdd(Database& db, const QString& folder) : db(db), folder(folder) {}
    // Both start at zero. The thread releases the first when its list is ready, and the caller
    // releases the second as the user's answer, so neither side can run ahead of the other.
    QSemaphore listShown, answer;
    // These results are written by the thread; the caller reads them after wait().
    int listed = 0;
    double answerSeconds = 0;
    QStringList errors;

protected:
    void run() override
    {
        // Made inside run, so that the worker belongs to this thread. The lambdas have no context
        // object and run directly where the signals are emitted.
        FileAddWorker worker;
        QObject::connect(&worker, &FileAddWorker::error, [this](const QString& title, const QString& text) {
            errors << title + QStringLiteral(": ") + text;
        });
        // Arrives while addPathsToTarget runs, so the number is complete before listShown is
        // released. Ten groups with one file each give 10.
        QObject::connect(&worker, &FileAddWorker::duplicatesReady, [this](const PresentableDuplicates& d) {
            for (const auto& group : d.contentMatches)
                listed += group.first.size();
        });
        worker.addPathsToTarget({folder}, QModelIndex(), AddTarget(), FileAddWorker::Background);
        listShown.release();
        answer.acquire(); // the user reads the list
        // The clock starts after the answer has come, which leaves the user's reading time out.
        QElapsedTimer t;
        t.start();
        worker.addDuplicates(idList());
        answerSeconds = t.elapsed() / 1000.0;
    }

private:
    Database& db;
    QString folder;
};

int openListFigures(const QString& root)
{
    // The process number in the name keeps two runs on the same server apart.
    const QString name = QStringLiteral("tovik_bench_openlist_%1").arg(QCoreApplication::applicationPid());
    // The new database is a copy of the template. When it cannot be made, there is nothing to
    // drop, and the function ends here.
    if (!adminStatement(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE"))))
        return 1;
    int status = 0;
    {
        Database db{DBSpecifier(serverDetails(name))};
        if (!db.isOpen()) {
            std::printf("the server database could not be opened\n");
            return 1;
        }
        const QString stored = root + QStringLiteral("/openlist/stored");
        const QString mine = root + QStringLiteral("/openlist/mine");
        const QString theirs = root + QStringLiteral("/openlist/theirs");
        writeSmallFiles(stored, QStringLiteral("stored"), 10, 500);
        writeSmallFiles(mine, QStringLiteral("stored"), 10, 500); // the same ten contents again
        // Together with the ten copies this makes A's 200 files. Some noise seeds here, 600 to
        // 789, are also used for B's files, 700 to 704, but the number at the start differs,
        // "600:100:" against "700:0:", so the contents stay distinct.
        writeSmallFiles(mine, QStringLiteral("mine"), 190, 600);
        writeSmallFiles(theirs, QStringLiteral("theirs"), 5, 700);
        // These ten must be in the database before A's add starts, or its copies of them would not
        // be duplicates.
        timeAdd(db, stored);
        // The add just made left sharedDatabase null, so it is set again, with the tree, before
        // A's thread starts.
        sharedDatabase = &db;
        BrowsingTreeAdministrator::instance()->setBrowsingTreeId(0);
        BrowsingTreeAdministrator::instance()->updateQueriesManager();

        AskingAdd asking(db, mine);
        asking.start();
        // Waits until A has its list, so that B's add begins with that list open.
        asking.listShown.acquire();
        // B's add, on this thread, while A's list is open.
        const AddResult other = timeAdd(db, theirs);
        // Taken right after B's add: A's thread still runs, and no answer has been given.
        const bool stillOpen = asking.isRunning() && asking.answer.available() == 0;
        // Counted before A answers, which shows that B's files are stored without waiting for A.
        const qint64 theirsStored =
            db.query(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_name LIKE 'theirs%';")).value(0).toLongLong();
        asking.answer.release();
        // A's errors and times may be read only after its thread has ended.
        asking.wait();
        const qint64 all = db.query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
        // As many distinct pairs of size and checksum as files means that no content was stored
        // twice. The 205 are 10 stored first, 190 new ones of A and 5 of B.
        const qint64 contents =
            db.query(QStringLiteral("SELECT COUNT(*) FROM (SELECT DISTINCT file_size, data_checksum FROM files) AS c;"))
                .value(0)
                .toLongLong();
        sharedDatabase = nullptr;
        std::printf("\nA adds 200 files (10 stored already) and leaves the list of its %d duplicates open:\n",
                    asking.listed);
        std::printf("    B's add of 5 files of other contents: %.2f s, stored %lld, errors %d; A's list still open "
                    "meanwhile: %s\n",
                    other.seconds, theirsStored, int(other.errors.size()), stillOpen ? "yes" : "no");
        std::printf("    A's answer to its end: %.2f s, errors %d; files stored %lld, distinct contents %lld "
                    "(expected 205 and 205)\n",
                    asking.answerSeconds, int(asking.errors.size()), all, contents);
        for (const QString& e : other.errors + asking.errors)
            std::printf("    error: %s\n", qPrintable(QString(e).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        if (!other.errors.isEmpty() || !asking.errors.isEmpty() || all != 205 || contents != 205)
            status = 2;
        // PostgreSQL refuses to drop a database with open connections, so this one is closed
        // before the statement after the block.
        db.close();
    }
    adminStatement(QStringLiteral("DROP DATABASE %1").arg(name));
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QGuiApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    // With linking off, the files are copied into the database. Both settings are made before the
    // roles part, so the helper processes run with them too.
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    const QStringList args = app.arguments();
    // The helper roles come first and skip the help, the server check and the preparation. A
    // missing argument reads as an empty string.
    if (args.value(1) == QLatin1String("--other-adds"))
        return otherAdds(args.value(2), args.value(3), args.value(4));
    // The third argument is unused in this role and passed empty, which keeps the stop file at the
    // same position for both helpers.
    if (args.value(1) == QLatin1String("--other-edits"))
        return otherEdits(args.value(2), args.value(4));
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("%s", helpText);
        return 0;
    }
    // The option without a number after it gives 0 files.
    const int count = args.contains(QStringLiteral("--files"))
        ? args.value(args.indexOf(QStringLiteral("--files")) + 1).toInt()
        : 100000;
    // The load average comes from a file of Linux; where it does not exist, the text stays empty.
    // The returned bytes live until the printf call has ended.
    std::printf("cores: %d, load average: %s\n", QThread::idealThreadCount(), [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        f.open(QIODevice::ReadOnly);
        return f.readAll().trimmed();
    }().constData());
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty() || !QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        std::printf("no PostgreSQL server (run under scripts/with-postgres.sh, see --help)\n");
        return 1;
    }
    const QString adminDb = qEnvironmentVariable("TOVIK_PG_ADMIN_DB");
    const int connections = show(adminDb, QStringLiteral("max_connections")).toInt();
    const int perTransaction = show(adminDb, QStringLiteral("max_locks_per_transaction")).toInt();
    // The product is an estimate of the shared lock table: 100 connections with 64 locks each make
    // 6400 entries for the whole server, which all its users share.
    std::printf("server: max_connections %d, max_locks_per_transaction %d (lock table of about %d entries); "
                "an add holds at most %d locks of contents\n",
                connections, perTransaction, connections * perTransaction, ContentLocks::bucketCount);

    // Lies in the current folder and is deleted when main ends, unless --keep is given.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench_serveradd_XXXXXX"));
    work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
    const QString root = work.path();
    const int openList = openListFigures(root);
    if (args.contains(QStringLiteral("--open-list-only")))
        return openList;
    const QString folder = root + QStringLiteral("/many");
    QElapsedTimer writing;
    writing.start();
    // Written once and outside the measured times; the server and the local database both add this
    // same folder.
    writeSmallFiles(folder, QStringLiteral("many"), count, 7);
    std::printf("%d files of 100 to 4,000 bytes written in %.1f s\n", count, writing.elapsed() / 1000.0);
    std::fflush(stdout);

    const QString name = QStringLiteral("tovik_bench_serveradd_%1").arg(QCoreApplication::applicationPid());
    if (!adminStatement(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE"))))
        return 1;
    int status = 0;
    {
        Database db{DBSpecifier(serverDetails(name))};
        if (!db.isOpen()) {
            std::printf("the server database could not be opened\n");
            return 1;
        }
        // The other users: a first file for the edits to tag, then both programs.
        writeSmallFiles(root + QStringLiteral("/first"), QStringLiteral("first"), 10, 99);
        timeAdd(db, root + QStringLiteral("/first"));
        // Lies in this run's new work folder, so it does not exist when the helpers start and
        // begin to look for it.
        const QString stopFile = root + QStringLiteral("/stop");
        QProcess adder, editor;
        // Separate processes rather than threads, because sharedDatabase is one global for a whole
        // process.
        adder.start(app.applicationFilePath(),
                    {QStringLiteral("--other-adds"), name, root + QStringLiteral("/other"), stopFile});
        editor.start(app.applicationFilePath(), {QStringLiteral("--other-edits"), name, QString(), stopFile});
        adder.waitForStarted();
        editor.waitForStarted();
        QThread::msleep(2000); // the others at work before the add starts
        LockSampler sampler(name);
        sampler.start();

        AddResult server = timeAdd(db, folder);
        // Replaces the count of the whole table: the other user's files go into the same table,
        // and only the names of this folder begin with "many".
        server.files = db.query(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_name LIKE 'many%';")).value(0).toLongLong();

        sampler.stop = true;
        // The sampler's figures are read further down, so its thread has to end first.
        sampler.wait();
        QThread::msleep(2000); // the others at work after the add too
        // Creating the empty file is the signal to stop; the temporary object closes it at once.
        QFile(stopFile).open(QIODevice::WriteOnly);
        // No time limit: each helper first finishes the round it is in. Its output is read when it
        // has ended and the summary is there.
        adder.waitForFinished(-1);
        editor.waitForFinished(-1);
        const QString adderSays = QString::fromLocal8Bit(adder.readAllStandardOutput()).trimmed();
        const QString editorSays = QString::fromLocal8Bit(editor.readAllStandardOutput()).trimmed();

        // The rate divides the number of files asked for by the time: 100000 files in 50 s are
        // 2000 a second. The stored count beside it shows whether all of them arrived.
        std::printf("\n%-40s %7d files | %8.1f s %8.1f files/s | stored %lld | errors %d\n",
                    "add to the server database", count, server.seconds, count / server.seconds,
                    server.files, int(server.errors.size()));
        for (const QString& e : server.errors)
            std::printf("    error: %s\n", qPrintable(QString(e).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        std::printf("    most locks of contents held by one connection: %d; advisory locks of the server: %d; "
                    "all locks of the server: %d (%d samples)\n",
                    sampler.mostContentLocks, sampler.mostAdvisory, sampler.mostLocks, sampler.samples);
        std::printf("    the other user's adds of 10 files: %s\n", qPrintable(adderSays));
        std::printf("    the other user's edits: %s\n", qPrintable(editorSays));
        // The helpers end with exit value 0 even after failures, so their text decides.
        if (!server.errors.isEmpty() || adderSays.contains(QStringLiteral("failure"))
            || editorSays.contains(QStringLiteral("failure")))
            status = 2;
        // Both helpers, the sampler and this connection have to be gone from the database before
        // it can be dropped.
        db.close();
    }
    adminStatement(QStringLiteral("DROP DATABASE %1").arg(name));

    {
        const QString path = root + QStringLiteral("/local.tov");
        Database::createNewSQLiteDB(path);
        Database db{DBSpecifier(path)};
        db.checkAfterOpen(); // as the window does when it opens a database
        const AddResult local = timeAdd(db, folder);
        std::printf("%-40s %7d files | %8.1f s %8.1f files/s | stored %lld | errors %d\n", "the same add to a local database",
                    count, local.seconds, count / local.seconds, local.files, int(local.errors.size()));
        // The database is closed first, then the checkpointer is waited for, so that its work is
        // over before the work folder is removed at the end of main.
        db.close();
        WalCheckpointer::instance()->waitForIdle();
    }
    return status;
}
