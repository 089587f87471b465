// Measures what the window's thread does while "All files" of a large database loads into
// the contents model behind a sorted list view: the time to the first painted rows, the
// longest stall of the window's thread (seen by a 10 ms timer) and the event behind it, the
// stalls over 100 ms, when the thread was last stalled, the time until every record is
// loaded, and memory.
//
// Usage: bench_loadmodel [--help] [database.tov | --generate N [--out copy.tov]] [--column C] [--descending]
//   database.tov   copied to a private folder first, so the original is never written
//   --generate N   makes a database of N files (two tag links each) with plain SQL; with
//                  --out it is copied there and nothing is measured
//   --column C     the column the list is sorted by (default 1, the name)
//   --descending   sorts in descending order

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "benchsupport.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/sorter.h"

namespace {

// Creates an empty database with the program's own class, then fills it over a second connection
// that lives only inside this function. Returns false as soon as one step fails. The rows are
// computed from their ids, so the same file count gives the same rows.
bool generate(const QString& path, int fileCount)
{
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    // The block ends the life of the connection object before removeDatabase runs below; Qt warns
    // and leaves queries unusable if a connection is removed while still in use.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generator"));
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        // The order matters: the links are selected from the files inserted before them, and one
        // transaction spares a disk sync for each statement. The single arg call replaces just the
        // lowest-numbered marker, %1, in all its places, so the %07d meant for SQLite's printf
        // stays. File 1 gets the name number 7919 % N, which scatters the names relative to the
        // ids, and the tags 1 + 31 = 32 and 1 + 228 = 229.
        const QStringList statements{
            QStringLiteral("BEGIN;"),
            QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 2000) "
                           "INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                           "SELECT x, 'tag ' || x, '', 0 FROM c;"),
            QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < %1) "
                           "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                           "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
                           "SELECT x, 'file ' || ((x * 7919) % %1) || CASE WHEN x % 5 = 0 THEN '.pdf' ELSE '.jpg' END, "
                           "'description of ' || x, (x * 7919) % 5000000, 1500000000 + x, "
                           "1400000000 + (x * 104729) % 100000000, printf('%07d', x), 1 + x / 1000, x, NULL, 0, 1 "
                           "FROM c;")
                .arg(fileCount),
            QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT file_id, 1 + (file_id * 31) % 2000 FROM files;"),
            QStringLiteral("INSERT OR IGNORE INTO file_tag (file_id, tag_id) SELECT file_id, 1 + (file_id * 31 + 197) % 2000 FROM files;"),
            QStringLiteral("COMMIT;")};
        // Stops at the first failure. COMMIT is then never reached, and SQLite rolls the open
        // transaction back when the connection closes.
        for (const QString& statement : statements) {
            QSqlQuery q(db);
            if (!q.exec(statement)) {
                std::fprintf(stderr, "generation failed: %s\n", qPrintable(q.lastError().text()));
                ok = false;
                break;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generator"));
    return ok;
}

// Times every event of the window's thread, to name the one behind the longest stall.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    // Only an outermost event is timed, so its figure includes whatever events are delivered
    // inside it. The callback runs after nested and outermost events alike, once the receiver has
    // handled them.
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Qt calls notify in the thread that delivers the event, so other threads pass through
        // here too. They must not touch the counters, which have no lock.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (depth > 0) {
            // Paint events arrive nested in the window's update request.
            const int type = event->type();
            const bool result = QApplication::notify(receiver, event);
            if (afterEvent)
                afterEvent(receiver, type);
            return result;
        }
        ++depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        // Read before delivery, because handling the event may delete the receiver, as a deferred
        // delete does.
        const QByteArray name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const qint64 took = t.elapsed();
        // Keeps the first 20 slow events in order of arrival, not the 20 slowest; one of exactly
        // 100 ms is left out.
        if (took > 100 && slowEvents.size() < 20)
            slowEvents << name + " event " + QByteArray::number(type) + " (" + QByteArray::number(took) + " ms)";
        if (took > longestEvent) {
            longestEvent = took;
            longestEventName = name + " event " + QByteArray::number(type);
        }
        --depth;
        if (afterEvent)
            afterEvent(receiver, type);
        return result;
    }
    int depth = 0;
    qint64 longestEvent = 0;
    QByteArray longestEventName;
    QList<QByteArray> slowEvents;
    // Empty until main sets it. The receiver may already be gone when this is called, so compare
    // the pointer but don't dereference it.
    std::function<void(QObject*, int)> afterEvent;
};

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the application object is constructed, since that is when Qt picks its
    // platform plugin. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help")) || args.size() < 2) {
        std::printf("bench_loadmodel [database.tov | --generate N [--out copy.tov]] [--column C] [--descending]\n"
                    "Opens \"All files\" of the database (a private copy of it) in a contents model behind the\n"
                    "sort proxy and a shown list view sorted by column C (default 1, the name), and reports:\n"
                    "  first rows: the query until the list has painted rows;\n"
                    "  all records: the query until the loading thread has loaded every record;\n"
                    "  longest stall: the longest gap seen by a 10 ms timer of the window's thread, less 10 ms,\n"
                    "    and the longest single event with its receiver;\n"
                    "  stalls over 100 ms: how many and their sum; last stall: when the last one ended;\n"
                    "  memory: resident before the query, and the peak.\n"
                    "--generate N makes a database of N files with two tag links each (--out keeps a copy and stops).\n"
                    "It runs until every record is loaded and the window's thread was free for 3 s.\n");
        return 0;
    }
    int column = 1;
    const int columnAt = args.indexOf(QStringLiteral("--column"));
    // Index 0 is the program's name and indexOf gives -1 for an absent option, so a real option is
    // above 0. It also needs a value after it, otherwise the default stays.
    if (columnAt > 0 && columnAt + 1 < args.size())
        column = args.at(columnAt + 1).toInt();
    const Qt::SortOrder order = args.contains(QStringLiteral("--descending")) ? Qt::DescendingOrder : Qt::AscendingOrder;

    // Declared before the database object and so destroyed after it: the folder is removed once
    // the database object is gone.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_loadmodel-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("bench.tov"));
    const int generateAt = args.indexOf(QStringLiteral("--generate"));
    QElapsedTimer clock;
    clock.start();
    if (generateAt > 0 && generateAt + 1 < args.size()) {
        if (!generate(path, args.at(generateAt + 1).toInt())) {
            std::fprintf(stderr, "could not generate the database\n");
            return 1;
        }
        std::printf("generated in %lld ms\n", clock.elapsed());
        const int outAt = args.indexOf(QStringLiteral("--out"));
        // QFile::copy doesn't overwrite, so an existing target ends the run with exit code 1.
        if (outAt > 0 && outAt + 1 < args.size())
            return QFile::copy(path, args.at(outAt + 1)) ? 0 : 1;
    } else {
        // The copy sits beside nothing; linked files are found by their absolute paths.
        if (!QFile::copy(args.at(1), path)) {
            std::fprintf(stderr, "could not copy %s\n", qPrintable(args.at(1)));
            return 1;
        }
    }

    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not open the database\n");
        return 1;
    }
    FileCache::loadIcons();

    ContentsModel model(nullptr, nullptr);
    Sorter sorter;
    sorter.setSourceModel(&model);
    sorter.setDynamicSortFilter(true);
    QTableView list;
    list.resize(1200, 800);
    list.setModel(&sorter);
    // Sorting is set up while no query has run yet, so the proxy has to place the records as they
    // arrive, which is part of the work being measured.
    list.setSortingEnabled(true);
    list.sortByColumn(column, order);
    list.show();
    // Handles the events of showing the window now, so that they count neither in the timings nor
    // in the memory growth after the query.
    QApplication::processEvents();
    const long rssBefore = memoryKb("VmRSS:");

    qint64 firstRows = -1;
    app.afterEvent = [&](QObject* receiver, int type) {
        // A table view paints on its viewport, not on itself. Paints of the still empty list are
        // passed over, and the time is taken after the paint has finished.
        if (firstRows < 0 && type == QEvent::Paint && receiver == list.viewport() && sorter.rowCount() > 0)
            firstRows = clock.elapsed();
    };
    qint64 allLoaded = -1;
    // Queued with the model as context, the lambda runs in the model's thread, so allLoaded needs
    // no lock. A stall at that moment delays the figure.
    QObject::connect(model.loadingThread(), &FileLoadingThread::allFilesLoaded, &model,
                     [&] { allLoaded = clock.elapsed(); }, Qt::QueuedConnection);

    // The 10 ms timer of the window's thread.
    qint64 last = 0, longest = 0, lastStallEnd = 0, stallSum = 0;
    int stalls = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // With ticks at 1000 and 1250 ms the gap is 240: one stall, 240 ms added to the sum, ended
        // at 1250. Ticks 110 ms apart give 100, which is not counted. Missed ticks don't pile up,
        // so one stall gives one long gap.
        const qint64 gap = now - last - 10;
        last = now;
        longest = qMax(longest, gap);
        if (gap > 100) {
            ++stalls;
            stallSum += gap;
            lastStallEnd = now;
        }
    });

    // From here all times count from the query. The timer starts before the query, so work done
    // inside the query call itself shows up in the first gap.
    clock.restart();
    last = 0;
    ticks.start(10);
    model.query(QStringLiteral("SELECT DISTINCT * FROM files AS t0;"));
    // Gives up after five minutes; allLoaded is then still -1 if loading never finished, and is
    // printed so. The running timer keeps events coming, so the wait ends and the conditions are
    // checked again.
    while (clock.elapsed() < 300000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The quiet time counts from the later of the two moments: loaded at 8000 ms with the last
        // stall ended at 9500, the loop ends just after 12500.
        if (allLoaded >= 0 && clock.elapsed() - qMax(allLoaded, lastStallEnd) > 3000)
            break;
    }
    ticks.stop();

    // The order shown at the end is the sorted one.
    bool sorted = true;
    // Compares neighbours among at most 2000 rows. With no row or one there is nothing to compare
    // and the order counts as right.
    const int checkedRows = qMin(sorter.rowCount(), 2000);
    for (int r = 1; r < checkedRows && sorted; ++r) {
        const QVariant a = sorter.data(sorter.index(r - 1, column), ContentsModel::SortRole);
        const QVariant b = sorter.data(sorter.index(r, column), ContentsModel::SortRole);
        // Negative, zero or positive, like QString::compare; the type of the first value selects
        // the comparison. Numbers are compared rather than subtracted, as an unsigned difference
        // would wrap around.
        int c = 0;
        if (a.userType() == QMetaType::QString)
            c = QString::compare(a.toString(), b.toString());
        else if (a.userType() == QMetaType::QDateTime)
            c = a.toDateTime() < b.toDateTime() ? -1 : (b.toDateTime() < a.toDateTime() ? 1 : 0);
        else
            c = a.toULongLong() < b.toULongLong() ? -1 : (b.toULongLong() < a.toULongLong() ? 1 : 0);
        // Equal neighbours pass in both directions. The first wrong pair ends the loop; it changes
        // the printed line but not the exit code.
        sorted = order == Qt::AscendingOrder ? c <= 0 : c >= 0;
    }

    std::printf("rows: %d, cores: %d\n", sorter.rowCount(), QThread::idealThreadCount());
    std::printf("first rows shown:        %7lld ms\n", firstRows);
    std::printf("all records loaded:      %7lld ms\n", allLoaded);
    std::printf("longest stall:           %7lld ms; longest event %s (%lld ms)\n", longest,
                app.longestEventName.constData(), app.longestEvent);
    std::printf("stalls over 100 ms:      %7d, %lld ms in all; the last ended at %lld ms\n", stalls, stallSum,
                lastStallEnd);
    for (const QByteArray& slow : app.slowEvents)
        std::printf("  event over 100 ms: %s\n", slow.constData());
    std::printf("first %d rows in order: %s\n", checkedRows, sorted ? "yes" : "NO");
    std::printf("memory: %ld MB before the query, peak %ld MB\n", rssBefore / 1024, memoryKb("VmHWM:") / 1024);
    // The threads are stopped while the model, the database and the callbacks' variables still
    // exist; these locals are destroyed on return.
    model.stopThreads();
    return 0;
}
