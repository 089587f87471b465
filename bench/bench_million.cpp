// The program's work on a large database beside the bare work of SQLite, the file system and
// the shell on the same data, in the same run: each case runs the program's way and the bare
// way in turns (the order swapped every run), and prints the median, minimum and maximum of
// each and the ratio of the medians. `bench_million --help` says what each case measures.
//
// The databases are made by scripts/make-bench-db.sh (bench_makedb.cpp says what they hold);
// they are never written: every case works on copies in the work folder. Cases that need a
// fresh process (the window's start, the loading of all records, memory) run this program
// again as a child; the child prints "key value" lines that the parent gathers.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "benchsupport.h"
#include "adding/databasecontentschoice.h"
#include "adding/fileaddworker.h"
#include "app/mainwindow.h"
#include "app/prompterdatabasereporter.h"
#include "app/startup.h"
#include "browsing/contentsquery.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "fileops/filemodificationchecker.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/listview.h"
#include "files/sorter.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworkerholder.h"
#include "importexport/sqliteimporter.h"
#include "platform/prompter.h"

namespace {

// The text holds percent signs of its own (the find -printf pattern), so parentMain prints it as
// the argument of "%s" and not as the format.
const char* const helpText = R"(bench_million: the program beside the bare work on a large database.

Usage: bench_million [--files 100k|1m|PATH.tov] [--case NAME,NAME...] [--runs N]
                     [--data FOLDER] [--work FOLDER]

  --files   the database: files-100k.tov or files-1m.tov of the data folder, or a path
            (default 100k). Made by scripts/make-bench-db.sh N FOLDER; the import and export
            cases read import-1gb.tov of the same folder (scripts/make-bench-db.sh --internal
            1024 FOLDER).
  --data    the folder of the databases (default /work/benchdb).
  --work    where the copies and outputs go (default the system's temporary folder); needs
            room for a copy of the database and 2 GB more for the import and export cases.
  --runs    runs of each side (default 3); the two sides run in turns, the order swapped
            every run.
  --case    the cases to run (default all), by name:

  allfiles  "All files" in a fresh process: the contents model with the program's sort proxy
            and list view, opened on the database, runs the query of "All files".
              first rows: from the query until the first rows are inserted into the model;
                bare: the ids of all files by plain SQL on a fresh connection.
              every record: from the query until the loading thread says that all records
                are loaded; bare: the same files' columns and linked paths by plain SQL.
              longest stall: the longest gap between two ticks of a 10 ms timer of the
                window's thread, from the query until every record is loaded and 0.5 s
                after (with the longest single event and its receiver's class).
              peak memory: VmHWM of the process once all records are loaded, less VmHWM of
                the same process that opens the database and shows the empty views.
  modcheck  In the same child, after every record is loaded: the modification check of all
            shown files (the program's checker, from checkFiles until its cycle is finished)
            and the peak memory after it; bare: the linked paths by plain SQL and one stat()
            each.
  start     The real main window built offscreen on a fresh copy of the database, as the
            program starts (settings of a private home): the time from the process's start
            until the window is shown, and until it is idle. Idle: the first moment after
            which, for 1 s, the window is set up, its contents model loads no records, the
            modification checker checks nothing, and the window's thread runs with no gap
            over 100 ms between the ticks of a 10 ms timer (at most 300 s are waited for).
            The window's thread idle: the moment after which the window is set up and its
            thread runs with no gap over 100 ms until the end of the run (at least 1 s),
            whatever the loading thread and the modification checker still do. Also the longest stall after the window is
            shown, the number of stalls over 100 ms and every event of the window's thread
            over 100 ms. Bare: a process that shows an empty QMainWindow.
  node      The ids of the browsing node of three required tags (tags 1, 2 and 3, with tag
            relationships as the program stores its nodes): the program's contents query
            run through its database class; bare: SELECT file_id FROM file_tag WHERE tag_id
            IN (1,2,3) GROUP BY file_id HAVING count(*)=3.
  folder    The check of the folder linked to node 4 (100,000 files, none new) as a change
            in that folder starts it in the window (once the window is idle), until its
            result is back on the window's thread; bare:
            find FOLDER -printf '%p %s %T@\n' over the same folder.
  linkedcheck  The modification check of the 100,000 files of that folder, 1% of whose
            records are older than their files (so they are found modified), on a copy;
            bare: the same find.
  import    The import of import-1gb.tov into a new empty database, with the program's
            worker; bare: cp of the file and sync.
  export    The full export of a copy of import-1gb.tov into a new file; bare: cp and sync.
)";

// These names are both what --case accepts and what runs without it. The order here does not
// decide the order of the runs: parentMain asks for the names one by one with contains(). A new
// case therefore needs its name here and a branch there.
const QStringList allCases = {QStringLiteral("allfiles"), QStringLiteral("modcheck"), QStringLiteral("start"),
                              QStringLiteral("node"),     QStringLiteral("folder"),   QStringLiteral("linkedcheck"),
                              QStringLiteral("import"),   QStringLiteral("export")};

// Answers every question with its default (or Cancel), so that no run waits for a user.
class QuietPrompter : public Prompter
{
public:
    QMessageBox::StandardButton message(QMessageBox::Icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                        QWidget*) override
    {
        // The question goes to stderr because the parent reads stdout as "key value" lines; it
        // shows a child's stderr only when that child fails.
        std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
        if (defaultButton != QMessageBox::NoButton)
            return defaultButton;
        // Without a default button, Cancel is taken if the question offers it, and Ok otherwise.
        return buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::Ok;
    }
    int choice(QMessageBox::Icon, const QString& title, const QString& text, const QStringList&, int, QWidget*) override
    {
        std::fprintf(stderr, "choice: %s: %s\n", qPrintable(title), qPrintable(text));
        return -1;
    }
};

// Writes one figure in the form that Parent::child() reads back: it splits the line at the first
// space, so a key must not hold a space. The flush after each line lets the parent still read the
// figures printed so far from a child that it had to kill.
void say(const char* key, double value)
{
    std::printf("%s %.3f\n", key, value);
    std::fflush(stdout);
}

// Taken from nanoseconds so that the fraction of a millisecond is kept; elapsed() would give whole
// milliseconds.
double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The gaps between the ticks of a 10 ms timer of the thread it lives in.
class StallMeter : public QObject
{
public:
    // The timer can tick only when the thread gets back to its event loop, so a late tick shows
    // how long the loop was held up. Ticks lie about 10 ms apart on a free thread; an event that
    // takes 250 ms makes a gap of at least 250 ms, which raises longest and adds one to over100. A
    // stall is recorded only by the tick that ends it, so events must run for a moment after the
    // work to be measured.
    StallMeter()
    {
        clock.start();
        // Asks Qt for millisecond accuracy, so that a gap comes from the busy thread and not from
        // the timer's own tolerance.
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            const qint64 gap = now - last;
            longest = qMax(longest, gap);
            if (gap > 100) {
                ++over100;
                lastStallEnd = now;
            }
            last = now;
        });
        timer.start(10);
    }
    void reset()
    {
        // The last tick is moved to now as well; otherwise the first gap after the reset would
        // still hold the time since the tick before it, and a blocked stretch of the set-up would
        // be counted.
        last = lastStallEnd = clock.elapsed();
        longest = 0;
        over100 = 0;
    }
    // Milliseconds since the end of the last gap over 100 ms (or the reset).
    qint64 calmFor() const { return clock.elapsed() - lastStallEnd; }
    qint64 longest = 0;
    int over100 = 0;
    QElapsedTimer clock;
    // In milliseconds of clock, not of the wall clock. childStart turns it into wall time by
    // taking calmFor() from epochMs().
    qint64 lastStallEnd = 0;

private:
    QTimer timer;
    qint64 last = 0;
};

// Times every event of the window's thread, to name the one behind the longest stall.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the outermost event of the window's thread is timed. An event sent from within
        // another one's handler is passed on untimed, as its time is already part of the outer
        // event; timing both would list the same delay twice. Events for objects of other threads
        // are passed on as well.
        if (depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        // The class name and the type are read before the delivery, because the receiver may be
        // gone after it, as with a deferred delete. The name points into the class's static data
        // and so outlives the object.
        const char* name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const qint64 took = t.elapsed();
        if (took > longestEvent) {
            longestEvent = took;
            longestEventName = QByteArray(name) + " event " + QByteArray::number(type);
        }
        // The same limit of 100 ms as in StallMeter, so slow events and counted stalls can be set
        // side by side. They need not match one to one: several shorter events between two ticks
        // can make a stall without any of them being listed here.
        if (took > 100)
            slowEvents << QByteArray(name) + " event " + QByteArray::number(type) + " (" + QByteArray::number(took)
                              + " ms)";
        --depth;
        return result;
    }
    // Called next to StallMeter::reset(), so that the named events and the measured gaps cover the
    // same stretch of time.
    void forgetEvents()
    {
        longestEvent = 0;
        longestEventName.clear();
        slowEvents.clear();
    }
    // Every event over 100 ms since forgetEvents(), in order.
    QList<QByteArray> slowEvents;
    // 1 while an outer event is being timed, 0 otherwise; notify() uses it to tell nested events.
    int depth = 0;
    qint64 longestEvent = 0;
    QByteArray longestEventName;
};

// The condition is tested before each short round of events, so it may also keep state, as the one
// in childStart does. With a condition that is never true this is a plain wait of limitMs during
// which events run. It returns nothing about why it ended: a caller that must know whether the
// limit was reached has to look at its own flag or figure afterwards.
void runEventsUntil(const std::function<bool()>& done, qint64 limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The shell's way of reading a folder: one line per file with its size and time.
double findPass(const QString& folder)
{
    QElapsedTimer t;
    t.start();
    // The folder is handed over as $0 of the small script and not pasted into it, so blanks or
    // quotes in the path need no escaping. Size and time in the pattern make find look up each
    // file's status, as the program's check has to. The time includes the start of the shell and
    // of find.
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("find \"$0\" -printf '%p %s %T@\\n' > /dev/null"), folder});
    return msSince(t);
}

void prepareProcess(QApplication*)
{
    qInstallMessageHandler(quietMessages);
    // Turns off debug messages in all categories and messages of any level in Qt's own, so that a
    // failed child's last 2000 bytes of stderr, which the parent shows, are not filled with them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
}

// ---------------------------------------------------------------- children

// "All files" in the model and views; with check, the modification check of the shown files
// after all records are loaded; with empty, only the empty views.
int childAllFiles(TimedApplication& app, const QString& path, bool check, bool empty)
{
    QuietPrompter prompter;
    Prompter::setInstance(&prompter);
    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(path));
        return 1;
    }
    FileCache::loadIcons();
    ContentsModel model(nullptr, nullptr);
    Sorter sorter;
    sorter.setSourceModel(&model);
    sorter.setDynamicSortFilter(true);
    ListView list;
    list.setModel(&sorter);
    list.resort();
    list.resize(1200, 800);
    list.show();
    StallMeter stalls;
    // A fixed wait of 300 ms for the shown views to do their first work, before either the memory
    // is read or the query is timed.
    runEventsUntil([] { return false; }, 300);
    // The empty run ends here, after the very same steps as the full run. The parent takes its
    // peak from the full run's, so anything added above this point counts on both sides and drops
    // out of the difference.
    if (empty) {
        say("hwm_kb", memoryKb("VmHWM:"));
        return 0;
    }
    QElapsedTimer clock;
    double firstRows = -1;
    double allLoaded = -1;
    // Rows may come in several batches; the test on the negative start value keeps the time of the
    // first one. The connection must stand before query() is called, or that batch could be
    // missed.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        if (firstRows < 0)
            firstRows = msSince(clock);
    });
    // Queued with the model as context, so the lambda runs on the window's thread, the one that
    // also reads allLoaded in the wait below. The time thus includes the wait until the window's
    // thread gets round to the message.
    QObject::connect(model.loadingThread(), &FileLoadingThread::allFilesLoaded, &model,
                     [&] { allLoaded = msSince(clock); }, Qt::QueuedConnection);
    stalls.reset();
    app.forgetEvents();
    clock.start();
    model.query(QStringLiteral("SELECT * FROM files AS t0;"));
    runEventsUntil([&] { return allLoaded >= 0; }, 600000);
    // Another half second of events, so that work still queued when the records are reported as
    // loaded, and the tick that ends its stall, are part of the stall figure.
    runEventsUntil([] { return false; }, 500);
    // If no row was inserted or the limit of 600 s was reached, the figure is still -1, and
    // Figures::add() in the parent drops it.
    say("first_rows_ms", firstRows);
    say("all_records_ms", allLoaded);
    say("rows", model.rowCount());
    say("longest_stall_ms", stalls.longest);
    // VmHWM is the highest memory use of the process so far and does not go down again. It has to
    // be read before the check below begins, or the check's memory would be counted as that of
    // loading.
    say("hwm_kb", memoryKb("VmHWM:"));
    // The part after the key is not a number, so the parent keeps the whole line as text and
    // prints it after the rows of the case.
    std::printf("longest_event %s (%lld ms)\n", app.longestEventName.constData(), app.longestEvent);
    if (check) {
        FileModificationChecker* checker = FileModificationChecker::create(&app);
        QObject::connect(checker, &FileModificationChecker::noLongerPresent, FileCache::instance(),
                         &FileCache::markAsMissing);
        QObject::connect(checker, &FileModificationChecker::present, FileCache::instance(), &FileCache::markAsFound);
        bool finished = false;
        QObject::connect(checker, &FileModificationChecker::cycleFinished, [&] { finished = true; });
        // Starts the stall figure afresh; the longest gap of the loading would otherwise be
        // reported as one of the check.
        stalls.reset();
        QElapsedTimer t;
        t.start();
        checker->checkFiles(model.rowIds());
        // Both are asked for: the signal says that a cycle came to its end, and isChecking() that
        // no further work is under way.
        runEventsUntil([&] { return finished && !checker->isChecking(); }, 600000);
        say("check_ms", msSince(t));
        say("check_stall_ms", stalls.longest);
        say("hwm_check_kb", memoryKb("VmHWM:"));
        // The lambda on cycleFinished holds the local flag by reference, so the checker is stopped
        // and waited for before that flag goes out of scope.
        checker->stopChecking();
        checker->wait();
    }
    model.stopThreads();
    return 0;
}

// Wall-clock time, because it is compared between two processes: the parent puts its own reading
// into the child's arguments, and the child takes that from its readings to count from the start
// of the process.
qint64 epochMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The main window as the program builds it at its start; then, with folderRuns, the check of
// the linked folder of node 4 in turns with find.
int childStart(TimedApplication& app, const QString& path, qint64 t0, int folderRuns)
{
    QuietPrompter prompter;
    // The prompter is in place before the database is opened, so that a question raised there is
    // answered too and does not hold up the run.
    Prompter::setInstance(&prompter);
    PrompterDatabaseReporter::install();
    Startup::createSharedDatabase(DBSpecifier(path));
    Startup::registerLateMetaTypes();
    int result = 0;
    {
        MainWindow window;
        Startup::prepareMainWindow(window);
        window.show();
        StallMeter stalls;
        stalls.reset();
        app.forgetEvents();
        // Counted from just before the parent started this process, so loading the program,
        // opening the database and building the window are all included.
        say("window_ms", double(epochMs() - t0));
        const qint64 shownAt = epochMs();
        // Busy: setting up, loading records or checking files; idle once it has been neither
        // busy nor stalled (over 100 ms) for a second.
        ContentsModel* contents = window.contentsModel();
        // The last moment at which a poll found the window busy. It moves forward with each busy
        // poll and stands still once nothing is going on.
        qint64 busyUntil = epochMs();
        qint64 loadedAt = -1;
        // The window's thread alone: set up, and no stall (over 100 ms) from then on until
        // the end of the run, whatever the other threads still do.
        qint64 setUpAt = -1;
        // This is more than a question: each call also brings busyUntil and setUpAt up to date. It
        // works because runEventsUntil calls it again and again; work that starts and ends between
        // two calls is seen only if it stalls the window's thread.
        const auto idle = [&] {
            // Set once, by the first poll that finds the window set up, and not moved afterwards.
            // It stays -1 if that does not happen within the run.
            if (setUpAt < 0 && window.isSetUp())
                setUpAt = epochMs();
            const bool loading = contents && contents->loadingThread()->isRunning();
            if (!loading && loadedAt < 0)
                loadedAt = epochMs();
            if (loading)
                loadedAt = -1;
            // A modification checker that does not exist counts as one that checks nothing, just
            // as a missing contents model counts as not loading.
            if (!window.isSetUp() || loading
                || (sharedFileModificationChecker && sharedFileModificationChecker->isChecking()))
                busyUntil = epochMs();
            // The calm starts at the later of the last busy poll and the end of the last stall.
            // With the last busy poll at 5000 ms and a stall that ended at 5400 ms, it starts at
            // 5400, and the window counts as idle from 6400 on.
            const qint64 calmSince = qMax(busyUntil, epochMs() - stalls.calmFor());
            return epochMs() - calmSince >= 1000;
        };
        runEventsUntil(idle, 300000);
        // Asked once more because runEventsUntil does not say whether the condition or the limit
        // of 300 s ended the wait.
        if (idle()) {
            // The figure is the start of the calm second, not the moment at which it was proved:
            // in the case of a calm since 5400 ms, 5400 is reported and not 6400.
            const qint64 idleAt = qMax(busyUntil, epochMs() - stalls.calmFor());
            say("idle_ms", double(idleAt - t0));
            say("idle_after_window_ms", double(idleAt - shownAt));
        } else {
            // Not a number after the first space, so the parent prints it as text. The two idle
            // figures are then missing for this run and are left out of the medians.
            std::printf("not idle within 300 s of the window\n");
        }
        // Here loading and checking do not count. A window set up at 3000 ms, with its last stall
        // ending at 3500 and records loading until 9000, has its thread idle at 3500, while the
        // whole program is idle at about 9000.
        const qint64 windowIdleAt = qMax(setUpAt, epochMs() - stalls.calmFor());
        if (setUpAt >= 0 && epochMs() - windowIdleAt >= 1000) {
            say("window_idle_ms", double(windowIdleAt - t0));
            say("window_idle_after_window_ms", double(windowIdleAt - shownAt));
        }
        if (contents)
            say("rows_at_idle", contents->rowCount());
        // Printed before the folder runs below, so these figures cover only the time from the
        // shown window until it was idle or the wait was given up.
        say("longest_stall_ms", stalls.longest);
        say("stalls_over_100ms", stalls.over100);
        std::printf("longest_event %s (%lld ms)\n", app.longestEventName.constData(), app.longestEvent);
        for (const QByteArray& event : qAsConst(app.slowEvents))
            std::printf("slow_event %s\n", event.constData());
        if (folderRuns > 0) {
            // Follows the link table from node 4 to the folder's absolute path. If the node has no
            // link the string is empty, which the test below catches.
            const QString folder = sharedDatabase->query(QStringLiteral(
                "SELECT link_abs_path FROM tb_autolinks, tb_nodes_autolinks WHERE "
                "tb_autolinks.link_id=tb_nodes_autolinks.link_id AND node_id=4;")).value(0).toString();
            TBtreeView* tree = window.browsingTreeView();
            if (folder.isEmpty() || !tree) {
                std::fprintf(stderr, "no linked folder at node 4\n");
                // Skips the runs and becomes the exit code, which makes the parent print the
                // message above.
                result = 1;
            }
            for (int run = 0; run < folderRuns && result == 0; ++run)
                for (int side = 0; side < 2; ++side) {
                    // Two truth values are compared to swap the order: run 0 does the program and
                    // then find, run 1 find and then the program, run 2 the program first again.
                    // So neither side regularly profits from files that the other has just brought
                    // into the cache.
                    if ((side == 0) == (run % 2 == 0)) {
                        QElapsedTimer t;
                        t.start();
                        tree->folderFromLinkModified(folder, idList{4});
                        // The check runs on a thread of its own: it ends when its result is back.
                        runEventsUntil([tree] { return !tree->folderChecksRunning(); }, 300000);
                        // Printed once per run under the same key; the parent collects all of them
                        // with values().
                        say("folder_ms", msSince(t));
                    } else {
                        say("find_ms", findPass(folder));
                    }
                }
        }
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->stopChecking();
    }
    // The inner block has ended and the window is destroyed by now. That order matters: the window
    // works on the shared database, so the database must be the last to go.
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return result;
}

// The baseline of the start case: a bare window without a database, in a process started through
// the same --child path and timed from the same kind of start mark. What main() does before it,
// such as the private home and the metatypes, is therefore in both figures.
int childEmptyWindow(qint64 t0)
{
    QMainWindow window;
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    say("window_ms", double(epochMs() - t0));
    return 0;
}

// The check of the files of node 4's folder, 1% of them modified, in turns with find.
int childLinkedCheck(TimedApplication& app, const QString& path, int runs)
{
    QuietPrompter prompter;
    Prompter::setInstance(&prompter);
    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess)
        return 1;
    const QString folder = shared.query(QStringLiteral(
        "SELECT link_abs_path FROM tb_autolinks, tb_nodes_autolinks WHERE "
        "tb_autolinks.link_id=tb_nodes_autolinks.link_id AND node_id=4;")).value(0).toString();
    // The files are those that carry the tag of node 4, read from the database and not from the
    // folder. The list is made once, before the timed runs, so reading it is not part of any
    // figure.
    const idList files = shared.listResults(QStringLiteral(
        "SELECT file_id FROM file_tag WHERE tag_id=(SELECT tag_id FROM tb_nodes WHERE node_id=4) ORDER BY file_id;"));
    // Every hundredth record a minute older than its file.
    shared.query(QStringLiteral("UPDATE files SET modification_date=modification_date-60 WHERE file_id IN "
                                "(SELECT file_id FROM file_tag WHERE tag_id=(SELECT tag_id FROM tb_nodes WHERE "
                                "node_id=4)) AND file_id%100=0;"));
    say("files", files.size());
    FileModificationChecker* checker = FileModificationChecker::create(&app);
    int modified = 0;
    bool finished = false;
    // The handler only counts the ids and writes no new dates to the database.
    QObject::connect(checker, &FileModificationChecker::modified, [&](const idList& ids, const DeletedFileRepresentations&) {
        modified += ids.size();
    });
    QObject::connect(checker, &FileModificationChecker::cycleFinished, [&] { finished = true; });
    for (int run = 0; run < runs; ++run)
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (run % 2 == 0)) {
                // Cleared before the check is started. The flag left true by the run before would
                // otherwise meet half of the wait's condition at once.
                finished = false;
                modified = 0;
                QElapsedTimer t;
                t.start();
                checker->checkFiles(files);
                runEventsUntil([&] { return finished && !checker->isChecking(); }, 600000);
                say("check_ms", msSince(t));
                say("modified", modified);
            } else {
                say("find_ms", findPass(folder));
            }
        }
    // The lambdas above hold modified and finished by reference, so the checker must have ended
    // before this function returns.
    checker->stopChecking();
    checker->wait();
    return 0;
}

int childImport(const QString& source, const QString& dest)
{
    QuietPrompter prompter;
    Prompter::setInstance(&prompter);
    if (Database::createNewSQLiteDB(dest) != Database::OpenSuccess)
        return 1;
    sharedDatabase = new Database(DBSpecifier(dest));
    SQLiteImporter::registerWithWorker();
    int imported = 0;
    {
        // The worker lives in a block of its own, so that it is gone before the shared database
        // that it writes to is deleted below.
        FileAddWorker worker;
        DatabaseContentsChoice choice;
        choice.source = QFileInfo(source);
        // The chain sets all six parts to true, so the whole content of the source is asked for
        // and not only its files.
        choice.files = choice.tags = choice.tagRelationships = choice.tagBrowsingNodes = choice.tagToFile =
            choice.tagGroups = true;
        QElapsedTimer t;
        t.start();
        worker.importSQLiteDB(choice);
        // The list is empty, but the call stands before the clock is read, so whatever it costs is
        // part of import_ms.
        worker.addDuplicates(idList());
        say("import_ms", msSince(t));
        // Counted after the time has been taken. The number goes into the title of the row, where
        // it shows how much was really imported.
        imported = sharedDatabase->query(QStringLiteral("SELECT count(*) FROM files;")).value(0).toInt();
    }
    say("files", imported);
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return 0;
}

int childExport(const QString& source, const QString& dest)
{
    Database db;
    if (db.open(source) != Database::OpenSuccess)
        return 1;
    ExportInfo info;
    info.type = ExportInfo::FullDatabase;
    info.path = dest;
    // The list of ids is put together before the clock starts; the figure is that of the export
    // alone.
    info.fileIds = db.listResults(QStringLiteral("SELECT file_id FROM files ORDER BY file_id;"));
    // Nothing sets this flag, so the export runs to its end.
    std::atomic_bool stop{false};
    QElapsedTimer t;
    t.start();
    const int result = ExportWorkerHolder(&db, &stop).exportContents(&info);
    say("export_ms", msSince(t));
    // A failed export still leaves with exit code 0; the parent learns of it from this figure and
    // reports any value other than 0.
    say("result", result);
    db.close();
    return 0;
}

// ---------------------------------------------------------------- the parent

struct Figures {
    QVector<double> values;
    void add(double v)
    {
        // Missing figures arrive here as -1, the default that the callers give to value(), and are
        // dropped. If one child of three fails, the median is that of the two others and no false
        // zero enters it.
        if (v >= 0)
            values << v;
    }
    double med() const { return median(values); }
    QString text(const char* unit = "ms") const
    {
        // Also keeps the lines below from reading through the end iterators that minmax_element
        // gives for an empty list.
        if (values.isEmpty())
            return QStringLiteral("-");
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        // Each arg() fills the lowest numbered place still left, so the unit, given last, lands in
        // %4 although that stands second in the text. A median of 1200 between 1100 and 1500 reads
        // "1200 ms (1100-1500)".
        return QStringLiteral("%1 %4 (%2-%3)").arg(med(), 0, 'f', 0).arg(*lo, 0, 'f', 0).arg(*hi, 0, 'f', 0).arg(QLatin1String(unit));
    }
};

// Prints one line of the Markdown table whose head parentMain writes; the columns must match that
// head. Cases without a bare side pass empty Figures, which show as "-".
void row(const QString& work, const Figures& program, const QString& bare, const Figures& baseline,
         const char* unit = "ms")
{
    QString ratio = QStringLiteral("-");
    // The ratio needs both sides and a baseline above zero. 300 ms against 120 ms gives "2.50x",
    // so a figure above 1 means that the program took longer than the bare way.
    if (!program.values.isEmpty() && !baseline.values.isEmpty() && baseline.med() > 0)
        ratio = QStringLiteral("%1x").arg(program.med() / baseline.med(), 0, 'f', 2);
    std::printf("| %s | %s | %s %s | %s |\n", qPrintable(work), qPrintable(program.text(unit)), qPrintable(bare),
                qPrintable(baseline.text(unit)), qPrintable(ratio));
    std::fflush(stdout);
}

class Parent
{
public:
    QString self;
    QString database;
    QString importSource;
    // The temporary folder that parentMain makes for this run. Copies that a case leaves behind,
    // for instance after an early return, disappear with it.
    QString work;
    int runs = 3;

    // Runs this program as a child; its "key value" lines.
    QMultiMap<QString, double> child(const QStringList& arguments, QString* text = nullptr)
    {
        QProcess process;
        // Keeps the child's messages on stderr out of the figures on stdout.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList full = QStringList{QStringLiteral("--child")} + arguments;
        // The mark is replaced as late as possible, right before the start, so that the child's
        // times begin with its own process and not with the copying done before.
        for (QString& a : full)
            a.replace(QStringLiteral("@T0"), QString::number(epochMs()));
        process.start(self, full);
        // A child that hangs is ended: its figures are missing from the table.
        if (!process.waitForFinished(30 * 60 * 1000)) {
            process.kill();
            process.waitForFinished();
        }
        // A key may come more than once, such as folder_ms for each run. value() gives the latest
        // entry and values() all of them.
        QMultiMap<QString, double> values;
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            // Skips lines without a key and a space, among them the empty piece after the last
            // line break.
            const int space = line.indexOf(' ');
            if (space <= 0)
                continue;
            bool ok = false;
            // "idle_ms 5400.000" becomes the key idle_ms with 5400. "longest_event QWidget event
            // 12 (80 ms)" does not parse as a number and goes whole into the text, if the caller
            // asked for it.
            const double v = line.mid(space + 1).toDouble(&ok);
            if (ok)
                values.insert(QString::fromUtf8(line.left(space)), v);
            else if (text)
                *text += QString::fromUtf8(line) + QLatin1Char('\n');
        }
        const QByteArray errors = process.readAllStandardError();
        // A failure is only reported. The figures read so far are returned all the same, so one
        // failed child does not end the benchmark.
        if (process.exitCode() != 0 || process.exitStatus() != QProcess::NormalExit)
            std::fprintf(stderr, "child %s failed (%d): %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                         process.exitCode(), errors.right(2000).constData());
        return values;
    }

    // A writable copy of a database in the work folder. The linked files' relative paths are
    // relative to the database's folder: a link to the linked folder beside the copy keeps
    // them valid, as they are where the database was made (else the program repairs every
    // path it finds stale, which is another case).
    QString copyOf(const QString& source, const QString& name)
    {
        const QString target = QDir(work).filePath(name);
        QString linked = QFileInfo(source).absoluteFilePath();
        // Takes off ".tov", so /data/files-1m.tov leads to /data/files-1m.linked. Sources must
        // therefore have a suffix of exactly four characters, as the paths built in parentMain do.
        linked.chop(4);
        linked += QStringLiteral(".linked");
        const QString besideCopy = QDir(work).filePath(QFileInfo(linked).fileName());
        // The link is made by the first copy that needs it and shared by later copies of the same
        // source in this folder.
        if (QFileInfo(linked).isDir() && !QFileInfo::exists(besideCopy))
            QFile::link(linked, besideCopy);
        // The side files go together with the old copy. A -wal file left from a former database of
        // this name would be taken by SQLite as belonging to the new one.
        for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(target + side);
        // Shares the blocks with the source where the file system can do that, and makes an
        // ordinary copy otherwise.
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--reflink=auto"), source, target});
        // cp carries over the mode of the source, so the copy of a read-only database would be
        // read-only too, while the cases open it as a database that may be written.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        return target;
    }

    // Writes out what is still waiting in the system's cache, so that the disk work left by one
    // side does not fall into the time of the next.
    void settle() { ::sync(); }

    // The two sides in turns, the order swapped every run.
    void interleave(const std::function<void()>& program, const std::function<void()>& bare)
    {
        for (int run = 0; run < runs; ++run)
            for (int side = 0; side < 2; ++side) {
                settle();
                if ((side == 0) == (run % 2 == 0))
                    program();
                else
                    bare();
            }
    }

    void allFiles(bool withCheck)
    {
        const QString copy = copyOf(database, QStringLiteral("allfiles.tov"));
        Figures first, all, stall, memory, memoryChecked, check, ids, records, statPass, stallChecked;
        QString events;
        QVector<double> emptyHwm;
        interleave(
            [&] {
                QString text;
                QStringList arguments{QStringLiteral("allfiles"), copy};
                if (withCheck)
                    arguments << QStringLiteral("--check");
                const auto v = child(arguments, &text);
                // A second child that stops at the empty views gives the base for this run's
                // memory figures.
                const auto e = child({QStringLiteral("empty"), copy});
                first.add(v.value(QStringLiteral("first_rows_ms"), -1));
                all.add(v.value(QStringLiteral("all_records_ms"), -1));
                stall.add(v.value(QStringLiteral("longest_stall_ms"), -1));
                const double base = e.value(QStringLiteral("hwm_kb"), -1);
                if (base > 0) {
                    // Both values are in kB: a peak of 614400 over a base of 102400 gives 500 MB.
                    // If the child did not report its peak, the -1 makes the difference negative
                    // and add() drops it.
                    memory.add((v.value(QStringLiteral("hwm_kb"), -1) - base) / 1024);
                    if (withCheck)
                        memoryChecked.add((v.value(QStringLiteral("hwm_check_kb"), -1) - base) / 1024);
                }
                check.add(v.value(QStringLiteral("check_ms"), -1));
                stallChecked.add(v.value(QStringLiteral("check_stall_ms"), -1));
                events += text;
            },
            [&] {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
                db.setDatabaseName(copy);
                db.open();
                {
                    // The block ends the query's life before the connection is closed and removed
                    // below.
                    QElapsedTimer t;
                    t.start();
                    QSqlQuery q(db);
                    // Tells Qt that rows are read once from first to last, so it need not keep
                    // those already passed; the baseline is then close to the cost of SQLite
                    // itself.
                    q.setForwardOnly(true);
                    q.exec(QStringLiteral("SELECT file_id FROM files;"));
                    // Gathers something from each value that is read, and the odd test further
                    // down uses it, so that the reading cannot be left out as having no effect.
                    qint64 sum = 0;
                    while (q.next())
                        sum += q.value(0).toLongLong();
                    ids.add(msSince(t));
                    t.restart();
                    // The left join keeps the internal files, which get no path, so the number of
                    // rows is that of all files. The query names 14 columns, the number the loop
                    // below reads; change both together.
                    q.exec(QStringLiteral("SELECT f.file_id, f.file_name, f.file_description, f.file_size, "
                                          "f.addition_date, f.modification_date, f.id_code, f.load_id, f.storage_id, "
                                          "f.thumbnail_id, f.data_checksum, f.internal, p.path, p.rel_path FROM files AS f "
                                          "LEFT JOIN file_paths AS p ON p.path_id=f.storage_id AND f.internal=0;"));
                    QVector<QVariant> keep;
                    while (q.next())
                        for (int c = 0; c < 14; ++c)
                            sum += q.value(c).toString().size();
                    records.add(msSince(t));
                    if (withCheck) {
                        t.restart();
                        q.exec(QStringLiteral("SELECT p.path FROM files AS f, file_paths AS p WHERE f.internal=0 "
                                              "AND p.path_id=f.storage_id;"));
                        while (q.next()) {
                            struct stat buf;
                            // A file that cannot be found adds nothing to the sum, but its stat()
                            // is still part of the time.
                            if (::stat(QFile::encodeName(q.value(0).toString()).constData(), &buf) == 0)
                                sum += buf.st_size;
                        }
                        statPass.add(msSince(t));
                    }
                    if (sum == 42)
                        std::printf("\n");
                }
                db.close();
                // Lets go of the last handle on the connection. removeDatabase() needs that, and
                // the next run adds a connection of the same name.
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("bare"));
            });
        row(QStringLiteral("\"All files\": first rows shown"), first, QStringLiteral("ids by plain SQL"), ids);
        row(QStringLiteral("\"All files\": every record loaded"), all, QStringLiteral("same columns and paths by plain SQL"),
            records);
        row(QStringLiteral("longest stall of the window while loading"), stall, QString(), Figures());
        row(QStringLiteral("peak memory above the empty program, \"All files\""), memory, QString(), Figures(), "MB");
        if (withCheck) {
            row(QStringLiteral("peak memory with the modification check"), memoryChecked, QString(), Figures(), "MB");
            row(QStringLiteral("modification check of the shown files"), check, QStringLiteral("paths by SQL + stat()"),
                statPass);
            row(QStringLiteral("longest stall during that check"), stallChecked, QString(), Figures());
        }
        std::printf("%s", qPrintable(events));
        QFile::remove(copy);
    }

    void start()
    {
        Figures window, idle, idleAfter, windowIdle, windowIdleAfter, stall, stalls, empty;
        QString events;
        interleave(
            [&] {
                // A new copy for each run, because the program works on it as on its own database;
                // a second start would otherwise find what the first one left there.
                const QString copy = copyOf(database, QStringLiteral("start.tov"));
                // interleave() has synced already, but the copy was made after that and may still
                // be waiting to be written.
                settle();
                QString text;
                const auto v = child({QStringLiteral("start"), copy, QStringLiteral("@T0")}, &text);
                window.add(v.value(QStringLiteral("window_ms"), -1));
                idle.add(v.value(QStringLiteral("idle_ms"), -1));
                idleAfter.add(v.value(QStringLiteral("idle_after_window_ms"), -1));
                windowIdle.add(v.value(QStringLiteral("window_idle_ms"), -1));
                windowIdleAfter.add(v.value(QStringLiteral("window_idle_after_window_ms"), -1));
                stall.add(v.value(QStringLiteral("longest_stall_ms"), -1));
                stalls.add(v.value(QStringLiteral("stalls_over_100ms"), -1));
                events += text;
                QFile::remove(copy);
            },
            [&] { empty.add(child({QStringLiteral("emptywindow"), QStringLiteral("@T0")}).value(QStringLiteral("window_ms"), -1)); });
        row(QStringLiteral("program start: window shown"), window, QStringLiteral("empty Qt window"), empty);
        row(QStringLiteral("program start: idle (from the process's start)"), idle, QString(), Figures());
        row(QStringLiteral("program start: idle after the window shows"), idleAfter, QString(), Figures());
        row(QStringLiteral("program start: window's thread idle (from the process's start)"), windowIdle, QString(),
            Figures());
        row(QStringLiteral("program start: window's thread idle after the window shows"), windowIdleAfter, QString(),
            Figures());
        row(QStringLiteral("program start: longest stall after the window shows"), stall, QString(), Figures());
        row(QStringLiteral("program start: stalls over 100 ms"), stalls, QString(), Figures(), "");
        std::printf("%s", qPrintable(events));
    }

    void node()
    {
        const QString copy = copyOf(database, QStringLiteral("node.tov"));
        Figures program, bare;
        int programCount = -1, bareCount = -1;
        {
            Database db;
            if (db.open(copy) != Database::OpenSuccess) {
                std::fprintf(stderr, "could not open %s\n", qPrintable(copy));
                return;
            }
            const QString query = buildContentsQuery(listPair{idList{1, 2, 3}, idList()}, true, idList());
            QString ids = query;
            // Only the ids are read, as on the bare side, and not whole records. This replaces
            // each star in the query, so it holds only as long as the star stands for the columns
            // and nothing else.
            ids.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
            interleave(
                [&] {
                    QElapsedTimer t;
                    t.start();
                    // Both sides go through listResults() of the same open database, so reading
                    // the rows costs the same and the ratio compares the two queries.
                    programCount = db.listResults(ids).size();
                    program.add(msSince(t));
                },
                [&] {
                    QElapsedTimer t;
                    t.start();
                    bareCount = db.listResults(QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id IN (1,2,3) "
                                                              "GROUP BY file_id HAVING count(*)=3;"))
                                    .size();
                    bare.add(msSince(t));
                });
            db.close();
        }
        // Both counts stand in the title, so that it shows when the two queries do not choose the
        // same number of files.
        row(QStringLiteral("node of three required tags (%1 files; bare %2): ids").arg(programCount).arg(bareCount),
            program, QStringLiteral("GROUP BY ... HAVING"), bare);
        QFile::remove(copy);
    }

    // The copy reaches the linked files through the link beside it, so its stored absolute
    // paths (and the folder links') are spelled there too, as they are in a database that
    // was made where it lies: the folder check then sees the stored paths agree.
    bool spellPathsBesideCopy(const QString& copy)
    {
        const QString made = QFileInfo(database).absolutePath();
        const QString here = QFileInfo(copy).absolutePath();
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("respell"));
            db.setDatabaseName(copy);
            if (db.open()) {
                QSqlQuery q(db);
                // One transaction for both statements, so that the file paths and the folder links
                // change together or not at all.
                ok = db.transaction();
                // With :made as /d and :here as /w, the path /d/files-1m.linked/a.jpg begins with
                // "/d/", and everything from its third character on is put behind /w:
                // /w/files-1m.linked/a.jpg. The slash in the comparison keeps a folder such as /d2
                // from matching.
                for (const char* statement :
                     {"UPDATE file_paths SET path=:here || substr(path, length(:made) + 1) WHERE substr(path, 1, "
                      "length(:made) + 1)=:made || '/';",
                      "UPDATE tb_autolinks SET link_abs_path=:here || substr(link_abs_path, length(:made) + 1) WHERE "
                      "substr(link_abs_path, 1, length(:made) + 1)=:made || '/';"}) {
                    // Once a step has failed, ok stays false: the rest is neither prepared nor
                    // executed, and the commit is left out.
                    ok = ok && q.prepare(QString::fromLatin1(statement));
                    q.bindValue(QStringLiteral(":here"), here);
                    q.bindValue(QStringLiteral(":made"), made);
                    ok = ok && q.exec();
                }
                ok = ok && db.commit();
                db.close();
            }
        }
        // The block above has ended, so no handle on the connection is left when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("respell"));
        if (!ok)
            std::fprintf(stderr, "could not spell the paths of %s beside it\n", qPrintable(copy));
        return ok;
    }

    void folder()
    {
        const QString copy = copyOf(database, QStringLiteral("folder.tov"));
        // Without the respelled paths the case would measure the repair of stale paths instead of
        // a check, so it is left out of the table.
        if (!spellPathsBesideCopy(copy))
            return;
        QString text;
        // One child does all the runs of both sides itself, since the window has to start and
        // become idle before the first one. That is why interleave() is not used here.
        const auto v = child({QStringLiteral("start"), copy, QStringLiteral("@T0"), QStringLiteral("--folder"),
                              QString::number(runs)},
                             &text);
        Figures program, bare;
        for (double x : v.values(QStringLiteral("folder_ms")))
            program.add(x);
        for (double x : v.values(QStringLiteral("find_ms")))
            bare.add(x);
        row(QStringLiteral("check of the linked folder of node 4, none new"), program, QStringLiteral("find -printf"), bare);
        QFile::remove(copy);
    }

    void linkedCheck()
    {
        const QString copy = copyOf(database, QStringLiteral("linkedcheck.tov"));
        const auto v = child({QStringLiteral("linkedcheck"), copy, QString::number(runs)});
        Figures program, bare;
        for (double x : v.values(QStringLiteral("check_ms")))
            program.add(x);
        for (double x : v.values(QStringLiteral("find_ms")))
            bare.add(x);
        // modified is printed for each run; value() takes the one of the latest.
        row(QStringLiteral("modification check of %1 linked files, %2 modified")
                .arg(v.value(QStringLiteral("files")))
                .arg(v.value(QStringLiteral("modified"))),
            program, QStringLiteral("find -printf"), bare);
        QFile::remove(copy);
    }

    void copyAndSync(const QString& from, const QString& to, Figures& into)
    {
        QElapsedTimer t;
        t.start();
        // The sync belongs to the timed part, so the baseline ends when the data is on the disk
        // and not merely in the cache. The two paths are passed as $0 and $1 and need no quoting
        // of their own.
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""), from, to});
        into.add(msSince(t));
        // Removed after the time is taken, which also gives back the room before the next run.
        QFile::remove(to);
    }

    void importCase()
    {
        const QString source = copyOf(importSource, QStringLiteral("import-source.tov"));
        const QString dest = QDir(work).filePath(QStringLiteral("imported.tov"));
        const QString copied = QDir(work).filePath(QStringLiteral("copied.tov"));
        Figures program, bare;
        double files = 0;
        interleave(
            [&] {
                // The import is to begin with a new, empty database, so whatever a former run left
                // under this name goes first, side files included. They are removed again
                // afterwards, since the outputs are large.
                for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                    QFile::remove(dest + side);
                const auto v = child({QStringLiteral("import"), source, dest});
                program.add(v.value(QStringLiteral("import_ms"), -1));
                files = v.value(QStringLiteral("files"), -1);
                for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                    QFile::remove(dest + side);
            },
            [&] { copyAndSync(source, copied, bare); });
        row(QStringLiteral("import of a database of %1 MB (%2 files)")
                .arg(QFileInfo(source).size() / 1000000)
                .arg(files),
            program, QStringLiteral("cp + sync"), bare);
        QFile::remove(source);
    }

    void exportCase()
    {
        const QString source = copyOf(importSource, QStringLiteral("export-source.tov"));
        const QString dest = QDir(work).filePath(QStringLiteral("exported.tov"));
        const QString copied = QDir(work).filePath(QStringLiteral("copied.tov"));
        Figures program, bare;
        interleave(
            [&] {
                QFile::remove(dest);
                const auto v = child({QStringLiteral("export"), source, dest});
                program.add(v.value(QStringLiteral("export_ms"), -1));
                // A child that printed no result gives -1 here and is reported like a failed
                // export.
                if (v.value(QStringLiteral("result"), -1) != 0)
                    std::fprintf(stderr, "export result %g\n", v.value(QStringLiteral("result"), -1));
                QFile::remove(dest);
            },
            [&] { copyAndSync(source, copied, bare); });
        row(QStringLiteral("export of that database"), program, QStringLiteral("cp + sync"), bare);
        for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(source + side);
    }
};

int parentMain(const QStringList& args)
{
    Parent p;
    p.self = QCoreApplication::applicationFilePath();
    QString files = QStringLiteral("100k");
    QString data = QStringLiteral("/work/benchdb");
    QString work = QDir::tempPath();
    QStringList cases = allCases;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that stands last without its value meets none of the branches below and ends
        // as an unknown argument with exit code 2.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::printf("%s", helpText);
            return 0;
        } else if (a == QLatin1String("--files") && hasValue) {
            files = args[++i];
        } else if (a == QLatin1String("--data") && hasValue) {
            data = args[++i];
        } else if (a == QLatin1String("--work") && hasValue) {
            work = args[++i];
        } else if (a == QLatin1String("--runs") && hasValue) {
            // Text that is not a number gives 0 and is raised to 1, so at least one run is made.
            p.runs = qMax(1, args[++i].toInt());
        } else if (a == QLatin1String("--case") && hasValue) {
            // Empty parts are skipped, so "node,,start" gives two cases.
            cases = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString& c : cases)
                if (!allCases.contains(c)) {
                    std::fprintf(stderr, "unknown case %s (see --help)\n", qPrintable(c));
                    return 2;
                }
        } else {
            std::fprintf(stderr, "unknown argument %s (see --help)\n", qPrintable(a));
            return 2;
        }
    }
    // "1m" becomes files-1m.tov in the data folder. Anything that ends in .tov is taken as a path,
    // relative to the current folder if it is not absolute.
    p.database = files.endsWith(QLatin1String(".tov")) ? QFileInfo(files).absoluteFilePath()
                                                        : QDir(data).filePath(QStringLiteral("files-%1.tov").arg(files));
    // Looked for beside the chosen database; with a path given to --files that need not be the
    // folder of --data.
    p.importSource = QDir(QFileInfo(p.database).absolutePath()).filePath(QStringLiteral("import-1gb.tov"));
    // True when a case other than import and export is chosen: import with export gives 2 > 2,
    // which is false, while node with import gives 2 > 1. The large database need not exist for
    // those two cases alone.
    const bool needsDatabase = cases.size() > int(cases.contains(QStringLiteral("import")))
                                                  + int(cases.contains(QStringLiteral("export")));
    if (needsDatabase && !QFileInfo::exists(p.database)) {
        std::fprintf(stderr, "no database %s (scripts/make-bench-db.sh makes it)\n", qPrintable(p.database));
        return 1;
    }
    if ((cases.contains(QStringLiteral("import")) || cases.contains(QStringLiteral("export")))
        && !QFileInfo::exists(p.importSource)) {
        std::fprintf(stderr, "no import source %s (scripts/make-bench-db.sh --internal 1024 makes it)\n",
                     qPrintable(p.importSource));
        return 1;
    }
    // Made only after the arguments and sources have been checked. The folder and all copies in it
    // are deleted when this object goes out of scope at the end of the function.
    QTemporaryDir folder(QDir(work).filePath(QStringLiteral("bench_million-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "could not make a folder in %s\n", qPrintable(work));
        return 1;
    }
    p.work = folder.path();
    std::printf("bench_million: %s, %d cores, %d runs each side, medians (min-max)\n\n", qPrintable(p.database),
                QThread::idealThreadCount(), p.runs);
    std::printf("| work | program | bare baseline, same run | ratio |\n|---|---|---|---|\n");
    std::fflush(stdout);
    // The check needs all records loaded first, so both names share one run: modcheck alone prints
    // the rows of allfiles too, and naming both does not load everything twice.
    if (cases.contains(QStringLiteral("allfiles")) || cases.contains(QStringLiteral("modcheck")))
        p.allFiles(cases.contains(QStringLiteral("modcheck")));
    if (cases.contains(QStringLiteral("start")))
        p.start();
    if (cases.contains(QStringLiteral("node")))
        p.node();
    if (cases.contains(QStringLiteral("folder")))
        p.folder();
    if (cases.contains(QStringLiteral("linkedcheck")))
        p.linkedCheck();
    if (cases.contains(QStringLiteral("import")))
        p.importCase();
    if (cases.contains(QStringLiteral("export")))
        p.exportCase();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The arguments are taken from argv itself because they decide which application object is
    // made: a child needs a QApplication for its windows, the parent only a QCoreApplication.
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    if (raw.size() >= 3 && raw[1] == QLatin1String("--child")) {
        // A child: a private home, so that no user setting is read or changed.
        BenchHome home;
        Startup::registerEarlyMetaTypes();
        // Declared after the private home, so the application is destroyed first and the home is
        // still there while it shuts down.
        TimedApplication app(argc, argv);
        home.useForSettings();
        prepareProcess(&app);
        const QString kind = raw[2];
        // value() gives an empty string for an argument that was not passed, and the conversions
        // below turn that into 0.
        const QString a = raw.value(3);
        const QString b = raw.value(4);
        if (kind == QLatin1String("allfiles") || kind == QLatin1String("empty"))
            return childAllFiles(app, a, b == QLatin1String("--check"), kind == QLatin1String("empty"));
        if (kind == QLatin1String("start"))
            return childStart(app, a, b.toLongLong(),
                              raw.value(5) == QLatin1String("--folder") ? raw.value(6).toInt() : 0);
        if (kind == QLatin1String("emptywindow"))
            return childEmptyWindow(a.toLongLong());
        if (kind == QLatin1String("linkedcheck"))
            return childLinkedCheck(app, a, b.toInt());
        if (kind == QLatin1String("import"))
            return childImport(a, b);
        if (kind == QLatin1String("export"))
            return childExport(a, b);
        // An unknown kind of child ends with a code other than 0, which the parent reports as a
        // failure.
        return 2;
    }
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqt.*=false"));
    return parentMain(app.arguments());
}
