/*
 * Runs one executable in two roles, told apart by mainWindowBenchMain(). The parent writes the
 * files, fills a database for each size and engine, and starts itself again with "--child"; the
 * child opens the window, waits until it is quiet and hands it to the benchmark's actions. Figures
 * return only as "key value" lines on the child's standard output, which runChild() reads into a
 * map and printRow() looks up by the suffixes measureAction() writes. Messages therefore go to
 * standard error. writeFiles() and fill() build names, contents and times by the same rules, and
 * must be changed together.
 */
#pragma once

// What the benchmarks of the real main window share: a database of N linked files and one tag
// on both engines, the window started offscreen in a child process as the program starts it,
// the waits until it shows all files, and the measure of one action on the window's thread.
// Header only, as benchsupport.h: each benchmark is one program of its own source.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "adding/filewriter.h"
#include "app/databaseflows.h"
#include "app/mainwindow.h"
#include "app/prompterdatabasereporter.h"
#include "app/startup.h"
#include "benchsupport.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/dbdetails.h"
#include "fileops/filemodificationchecker.h"
#include "files/contentsmodel.h"
#include "platform/prompter.h"

// Answers every question Ok (or Yes); reports what it was asked, except the deletion's question.
class OkPrompter : public Prompter
{
public:
    // Ok wins where both Ok and Yes are offered, and Yes is also the answer where neither is.
    QMessageBox::StandardButton message(QMessageBox::Icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton,
                                        QWidget*) override
    {
        if (!title.isEmpty() && !text.startsWith(QLatin1String("Do you really want to delete")))
            std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    }
    // Returns -1, which is no index into the options, and prints the question so that an
    // unexpected one shows in the run.
    int choice(QMessageBox::Icon, const QString& title, const QString& text, const QStringList&, int, QWidget*) override
    {
        std::fprintf(stderr, "choice: %s: %s\n", qPrintable(title), qPrintable(text));
        return -1;
    }
};

// The longest gap between two ticks of a 5 ms timer of the thread it lives on.
class StallMeter : public QObject
{
public:
    // The ticks come through the event loop of the thread that creates the meter, so they stop
    // while that thread is busy. If it works for 200 ms without returning to the loop, the next
    // tick finds a gap of at least 200 ms; on an idle thread the gaps stay near 5.
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start(5);
    }
    // Moves last to the present as well, since otherwise the time before the reset would count in
    // the first gap after it.
    void reset()
    {
        last = clock.elapsed();
        longest = 0;
    }
    // In whole milliseconds. It grows only when a tick arrives, so a stall shows here once the
    // thread has served its events again.
    qint64 longest = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
};

inline double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// One figure of the child for the parent; with BENCH_ECHO set, also on standard error as it
// comes (to follow a long run).
inline void say(const QString& key, double value)
{
    // The key must hold no space: runChild() splits the line at spaces and drops what does not
    // give exactly two parts. The flush is needed because output to a pipe is buffered, and
    // figures already taken would be lost if the child crashed.
    std::printf("%s %.1f\n", qPrintable(key), value);
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("BENCH_ECHO"))
        std::fprintf(stderr, "%s %.1f\n", qPrintable(key), value);
}

// Serves events until done() holds or the limit has passed. done() is asked first, so a condition
// that already holds costs no round; the limit is looked at only between rounds, so one long event
// can overrun it. Nothing tells the two endings apart, so a caller that needs to know asks its
// condition again. With a condition that is never true it is a pause during which events are still
// served.
inline void runEventsUntil(const std::function<bool()>& done, qint64 limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

inline DBDetails serverDetails(const QString& name)
{
    return DBDetails(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"), name,
                     qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
}

// In seconds since the epoch. writeFiles() sets it on the files and fill() stores it in the
// records, so that both agree when the modification check compares them.
const qint64 fileTime = 1500000000;

// N small files in the folder, each of its own contents, with a fixed modification time.
inline bool writeFiles(const QString& folder, int count)
{
    // The marker is made after the last file, so a folder left half written is written again. A
    // number given twice in --files finds its folder complete and uses it as it is.
    if (QFileInfo::exists(folder + QStringLiteral("/done")))
        return true;
    QDir().mkpath(folder);
    for (int f = 1; f <= count; ++f) {
        // The number is padded to seven digits, as in "file 0000042.txt", so that the order by
        // name is the order by number.
        QFile file(QStringLiteral("%1/file %2.txt").arg(folder).arg(f, 7, 10, QLatin1Char('0')));
        const QByteArray contents = QByteArray("selection bench file ") + QByteArray::number(f) + '\n';
        // The flush has to come before the time is set: bytes still in the buffer would be written
        // on closing and would move the modification time to the present.
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush()
            || !file.setFileTime(QDateTime::fromSecsSinceEpoch(fileTime), QFileDevice::FileModificationTime))
            return false;
    }
    QFile done(folder + QStringLiteral("/done"));
    return done.open(QIODevice::WriteOnly);
}

// The files of the folder as linked files of the database, and the tag "bench tag".
inline bool fill(Database& db, const QString& folder, const QString& base, int count)
{
    // Everything goes into one transaction, so that a failure leaves none of the rows and the many
    // inserts are not committed one by one.
    if (!db.beginTransaction())
        return false;
    bool ok = db.query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                                      "VALUES (1, ?, ?, 1500000000, ?);"),
                       true, {QStringLiteral("bench tag"), QString(), QStringLiteral("bench")})
                  .isActive();
    const QString pathInsert = QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);");
    const QString fileInsert = QStringLiteral(
        "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
        "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0);");
    for (int f = 1; f <= count && ok; ++f) {
        // Name and contents have to match what writeFiles() wrote for the same number, as size and
        // checksum are computed from them here and not read from the disk.
        const QString name = QStringLiteral("file %1.txt").arg(f, 7, 10, QLatin1Char('0'));
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray contents = QByteArray("selection bench file ") + QByteArray::number(f) + '\n';
        // The file number serves as path id, file id and storage id alike, which ties each record
        // to its path. The id code is the number in base 36 on seven places, so 36 gives "0000010"
        // and no two files share one. The addition dates lie a second apart, while the
        // modification date is the same for all.
        ok = db.execPrepared(pathInsert, {f, path, QDir(base).relativeFilePath(path)})
            && db.execPrepared(fileInsert, {f, name, QString(), qint64(contents.size()), fileTime + f, fileTime,
                                            QStringLiteral("%1").arg(f, 7, 36, QLatin1Char('0')), 1, f,
                                            qint64(FileWriter::checksumOf(contents))});
    }
    // Rows inserted with ids of their own do not move PostgreSQL's sequences, and the next insert
    // by the program would ask for an id already taken. After setval() with 20001, for 20,000
    // files, the next id handed out is 20002.
    if (ok && !db.isLocal()) {
        for (const char* sequence : {"files_file_id_seq", "file_paths_path_id_seq", "tags_tag_id_seq"})
            ok = ok && db.query(QStringLiteral("SELECT setval('%1', %2);").arg(QLatin1String(sequence)).arg(count + 1))
                           .isActive();
    }
    if (!ok) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// Needs a connection to another database than the one made or dropped, since PostgreSQL cannot
// drop the database it is connected to. The inner block ends the life of the connection object
// before removeDatabase() takes its name away. False means that the connection or the statement
// failed.
inline bool adminStatement(const QString& statement)
{
    bool ok = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("benchAdmin"));
        admin.setHostName(qEnvironmentVariable("TOVIK_PG_HOST"));
        admin.setPort(qEnvironmentVariableIntValue("TOVIK_PG_PORT"));
        admin.setUserName(qEnvironmentVariable("TOVIK_PG_USER"));
        admin.setPassword(qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        admin.setDatabaseName(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
        ok = admin.open() && QSqlQuery(admin).exec(statement);
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchAdmin"));
    return ok;
}

// ---------------------------------------------------------------- the child: one window

// Answered, stall, held, statements and in statements of one action on the window's thread:
// answered until complete() holds (waited for up to limitMs) and the thread has served a
// zero timer after it.
inline void measureAction(StallMeter& stalls, const QString& name, const std::function<void()>& action,
                          const std::function<bool()>& complete, qint64 limitMs = 120000)
{
    // Lets what the previous action left behind run out, so that it is not charged to this one.
    runEventsUntil([] { return false; }, 300);
    stalls.reset();
    // Both counters run on for the life of the thread, hence the differences below. Statements
    // that other threads run for the action are not in them.
    const quint64 statementsBefore = Database::statementsRunInThisThread();
    const qint64 statementNsBefore = Database::statementTimeInThisThread();
    QElapsedTimer clock;
    clock.start();
    action();
    // The time action() itself took before returning. An action that returns after 40 ms and
    // completes in the background after 100 is held 40 and answered in 100 or more.
    const double held = msSince(clock);
    runEventsUntil(complete, limitMs);
    bool served = false;
    // The zero timer comes round only when the event loop gets to it, so the answered time
    // includes work still queued when complete() began to hold.
    QTimer::singleShot(0, [&served] { served = true; });
    runEventsUntil([&served] { return served; }, 60000);
    const double answered = msSince(clock);
    // complete() is asked once more because the wait may have ended at its limit; -1 then stands
    // for no answer.
    say(name + QStringLiteral("_answered_ms"), complete() ? answered : -1);
    say(name + QStringLiteral("_stall_ms"), double(stalls.longest));
    say(name + QStringLiteral("_held_ms"), held);
    say(name + QStringLiteral("_statements"), double(Database::statementsRunInThisThread() - statementsBefore));
    say(name + QStringLiteral("_statement_ms"), double(Database::statementTimeInThisThread() - statementNsBefore) / 1e6);
}

// The real main window on the database, as the program starts it, shown until all `count`
// files are shown, their records loaded and the modification check done; then `actions`
// runs with it, and its result is the child's.
inline int runWindowChild(const DBSpecifier& specifier, int count,
                          const std::function<int(MainWindow& window, StallMeter& stalls)>& actions)
{
    // Set before anything can ask a question, and declared outside the window's block so that it
    // outlives the window.
    OkPrompter prompter;
    Prompter::setInstance(&prompter);
    PrompterDatabaseReporter::install();
    // A server is opened by the window's own flow once the window is set up, as the user's
    // choice of it in the connection dialog does; the window starts without a database.
    const bool server = specifier.type == DBSpecifier::RemoteServer;
    Startup::createSharedDatabase(server ? DBSpecifier() : specifier);
    Startup::registerLateMetaTypes();
    int result = 0;
    {
        // The window lives in a block of its own, so that it is destroyed before the shared
        // database is deleted below.
        MainWindow window;
        Startup::prepareMainWindow(window);
        window.resize(1400, 900);
        window.show();
        ContentsModel* contents = window.contentsModel();
        // Holds only when loading, announcing and checking are all at rest. The row count has to
        // be exactly count, so a database with more or fewer files never becomes quiet and the run
        // ends with an error.
        const auto quiet = [&] {
            return window.isSetUp() && contents->rowCount() == count && !contents->loadingThread()->isRunning()
                && !contents->hasPendingAnnouncements()
                && !(sharedFileModificationChecker && sharedFileModificationChecker->isChecking());
        };
        if (server) {
            runEventsUntil([&] { return window.isSetUp(); }, 300000);
            if (!window.databaseFlows()->openRemoteDatabase(specifier.details())) {
                std::fprintf(stderr, "the server database could not be opened\n");
                return 1;
            }
        }
        // Where the window opens no node by itself (a server database), All files is opened.
        runEventsUntil([&] { return quiet() || (window.isSetUp() && !contents->loadingThread()->isRunning()); },
                       300000);
        // A window that is set up with an idle loader may have no node open, or may be just short
        // of starting to load. The three seconds give the second case time to become quiet before
        // the first node is opened from here.
        if (!quiet() && window.isSetUp()) {
            runEventsUntil(quiet, 3000);
            if (!quiet()) {
                TBtreeView* tree = window.browsingTreeView();
                const QModelIndex top = tree->model()->index(0, 0);
                tree->setCurrentIndex(top);
                tree->openNode(top);
            }
        }
        runEventsUntil(quiet, 300000);
        if (!quiet()) {
            std::fprintf(stderr, "the window did not show %d files (rows %d)\n", count, contents->rowCount());
            return 1;
        }
        // Half a second for the tail of the start-up. The meter is made only afterwards, and on
        // the window's thread, so it sees none of the start-up and watches the thread that
        // matters.
        runEventsUntil([] { return false; }, 500);
        StallMeter stalls;
        result = actions(window, stalls);
        // Stops the check while the window and the shared database still exist.
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->stopChecking();
    }
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return result;
}

// ---------------------------------------------------------------- the parent

inline QMap<QString, double> runChild(const QStringList& arguments)
{
    QProcess process;
    // The child's messages pass straight to the user's terminal, while its standard output stays
    // in the pipe for the figures.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
    // Waits without a limit, as a run on many files may take long; the waits inside the child have
    // limits of their own.
    process.waitForFinished(-1);
    QMap<QString, double> values;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    // The figures read up to then are still returned, and printRow() shows those missing as -1.
    if (process.exitCode() != 0)
        std::fprintf(stderr, "the run ended with %d\n", process.exitCode());
    return values;
}

// A figure that never came prints as -1, the same as an action that did not complete. Values are
// rounded to whole numbers, so a held time of 0.4 ms shows as 0.
inline void printRow(const QString& where, int count, const QStringList& actions, const QMap<QString, double>& v)
{
    for (const QString& a : actions) {
        std::printf("| %s | %d | %s | %.0f | %.0f | %.0f | %.0f | %.0f |\n", qPrintable(where), count, qPrintable(a),
                    v.value(a + QStringLiteral("_answered_ms"), -1), v.value(a + QStringLiteral("_stall_ms"), -1),
                    v.value(a + QStringLiteral("_held_ms"), -1), v.value(a + QStringLiteral("_statements"), -1),
                    v.value(a + QStringLiteral("_statement_ms"), -1));
    }
    std::fflush(stdout);
}

// The parent's work: the options of the help text, for each number of files a database made
// anew on each engine asked for, a child run on it, its row of the table.
inline int parentMain(const QStringList& args, const char* benchName, const char* helpText,
                      const QStringList& actions)
{
    QList<int> counts{20000, 100000};
    QString work = QDir::tempPath();
    bool local = false;
    bool server = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::printf("%s", helpText);
            return 0;
        } else if (a == QLatin1String("--files") && i + 1 < args.size()) {
            // The list replaces the default sizes. Empty parts are skipped, so "1000,,5000" gives
            // two sizes.
            counts.clear();
            for (const QString& n : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                counts << n.toInt();
        } else if (a == QLatin1String("--work") && i + 1 < args.size()) {
            work = args[++i];
        } else if (a == QLatin1String("--local")) {
            local = true;
        } else if (a == QLatin1String("--server")) {
            server = true;
        } else {
            std::fprintf(stderr, "unknown argument %s (see --help)\n", qPrintable(a));
            return 2;
        }
    }
    const bool haveServer = !qEnvironmentVariable("TOVIK_PG_HOST").isEmpty();
    // With neither engine named, the local one is measured, and the server too if the environment
    // offers one. Asking for the server without one is an error, raised before any file is
    // written.
    if (!local && !server) {
        local = true;
        server = haveServer;
    }
    if (server && !haveServer) {
        std::fprintf(stderr, "no server: run under scripts/with-postgres.sh\n");
        return 1;
    }
    const QString name = QLatin1String(benchName);
    // Holds the files and the local databases, and is removed with all its contents when the
    // function returns, also on an early return.
    QTemporaryDir folder(QDir(work).filePath(name + QStringLiteral("-XXXXXX")));
    if (!folder.isValid())
        return 1;
    std::printf("%s: %d cores; times in ms\n\n", benchName, QThread::idealThreadCount());
    std::printf("| database | files | action | answered | longest stall | held | statements | in statements |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (int count : qAsConst(counts)) {
        const QString files = QDir(folder.path()).filePath(QStringLiteral("files-%1").arg(count));
        if (!writeFiles(files, count)) {
            std::fprintf(stderr, "could not write the files of %d\n", count);
            return 1;
        }
        if (local) {
            const QString path = QDir(folder.path()).filePath(QStringLiteral("selection-%1.tov").arg(count));
            if (Database::createNewSQLiteDB(path) != Database::OpenSuccess) {
                std::fprintf(stderr, "could not make %s\n", qPrintable(path));
                return 1;
            }
            {
                // The block closes the parent's connection before the child opens the same file.
                Database db{DBSpecifier(path)};
                if (!db.isOpen() || !fill(db, files, folder.path(), count) || !checkpointed(db)) {
                    std::fprintf(stderr, "could not fill %s\n", qPrintable(path));
                    return 1;
                }
            }
            // The child's arguments are the engine, the path or database name, and the count, in
            // the order in which mainWindowBenchMain() reads raw[2] to raw[4].
            printRow(QStringLiteral("local"), count, actions,
                     runChild({QStringLiteral("local"), path, QString::number(count)}));
            // Removes the database together with SQLite's log and shared-memory files, so that the
            // sizes do not add up on the disk.
            for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(path + side);
        }
        if (server) {
            // The process id keeps two runs on one server apart. The name goes unquoted into the
            // statements, where PostgreSQL folds it to lower case, while the connection takes it
            // as written; benchName should therefore hold only lower-case letters, digits and
            // underscores.
            const QString dbName =
                QStringLiteral("tovik_%1_%2_%3").arg(name).arg(count).arg(QCoreApplication::applicationPid());
            if (!adminStatement(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                                    .arg(dbName, qEnvironmentVariable("TOVIK_PG_TEMPLATE")))) {
                std::fprintf(stderr, "could not make the server database\n");
                return 1;
            }
            {
                // Closed at the end of the block, and the child has ended when runChild() returns,
                // so no connection of either stands in the way of DROP DATABASE.
                Database db{DBSpecifier(serverDetails(dbName))};
                if (!db.isOpen() || !fill(db, files, QDir::homePath(), count)) {
                    std::fprintf(stderr, "could not fill the server database\n");
                    return 1;
                }
            }
            printRow(QStringLiteral("server"), count, actions,
                     runChild({QStringLiteral("server"), dbName, QString::number(count)}));
            adminStatement(QStringLiteral("DROP DATABASE %1").arg(dbName));
        }
    }
    return 0;
}

// main() of a benchmark of the main window: the parent, or with "--child" one window's run.
inline int mainWindowBenchMain(int argc, char** argv, const char* benchName, const char* helpText,
                               const QStringList& actions,
                               const std::function<int(MainWindow& window, StallMeter& stalls, int count)>& childActions)
{
    // Read straight from argv, because the role has to be known before an application object
    // exists: the child needs its private home set first and a QApplication, the parent only a
    // QCoreApplication.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    // Program, "--child", engine, path or name, and count make five. With fewer the parent's
    // branch runs and rejects "--child" as an unknown argument.
    if (raw.size() >= 5 && raw[1] == QLatin1String("--child")) {
        BenchHome home;
        Startup::registerEarlyMetaTypes();
        QApplication app(argc, argv);
        home.useForSettings();
        qInstallMessageHandler(quietMessages);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
        const DBSpecifier specifier =
            raw[2] == QLatin1String("server") ? DBSpecifier(serverDetails(raw[3])) : DBSpecifier(raw[3]);
        const int count = raw[4].toInt();
        return runWindowChild(specifier, count,
                              [&](MainWindow& window, StallMeter& stalls) { return childActions(window, stalls, count); });
    }
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
    return parentMain(app.arguments(), benchName, helpText, actions);
}
