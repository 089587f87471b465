// Measures the contents model on a generated database of 100,000 files (half stored inside,
// half linked to real files on disk) with 1,000,000 tag links: time to the first rows, to
// all records, statements run in the GUI thread during the first sort and paint, the longest
// stall of the GUI thread, the time to the thumbnails of one screen, and memory.
//
// Usage: bench_contents [file count] [links per file]

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "files/thumbnailconstants.h"
#include "benchsupport.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/sorter.h"
#include "files/thumbnailcache.h"

namespace {

// Generates a database, loads it through a ContentsModel behind a Sorter and a table view, and
// times what a user would wait for. exec() runs one prepared insert for generate(), which stops at
// the first failure. main() then connects its time stamps to the model and its loading thread,
// restarts the clock, starts the query and turns the event loop by hand until the last records are
// in. Meanwhile StallMeter watches for gaps between turns and TimedApplication for the slowest
// event. Re-sorting and a screen of thumbnails are measured afterwards on the same loaded model,
// so the order of the steps matters.
bool exec(QSqlQuery& q)
{
    if (!q.exec()) {
        std::fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// Builds the database with plain bulk inserts in one transaction on a private connection.
bool generate(const QString& path, const QString& linkedFolder, int fileCount, int linksPerFile)
{
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    bool ok = true;
    {
        // The inner block destroys db and the queries before removeDatabase() is called below; Qt
        // warns that a connection is still in use if any of them is alive then.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generator"));
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        // Outside a transaction SQLite would commit after each insert, and with the default
        // arguments the tag links alone are 1,000,000 inserts.
        db.transaction();
        const int tagCount = 2000;
        QSqlQuery tags(db);
        // Values are bound by position here and in the statements below, so the addBindValue()
        // calls must keep the order of the columns. After each exec() binding starts again at the
        // first placeholder.
        tags.prepare(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (?, ?, '', 0);"));
        // Each loop also tests ok, so after a failed insert the later loops do not run and nothing
        // is committed.
        for (int t = 1; t <= tagCount && ok; ++t) {
            tags.addBindValue(t);
            tags.addBindValue(QStringLiteral("tag %1").arg(t));
            ok = exec(tags);
        }
        // A thousand distinct stored thumbnails, shared round-robin by the files.
        QSqlQuery thumbs(db);
        thumbs.prepare(QStringLiteral("INSERT INTO thumbnails (thumbnail_id, thumbnail) VALUES (?, ?);"));
        for (int t = 1; t <= 1000 && ok; ++t) {
            QImage image(128, 96, QImage::Format_ARGB32);
            // The hue stays within 0 to 359: t = 10 gives 370 % 360 = 10. Thumbnails 360 apart
            // share a hue, and the number drawn on them keeps them distinct.
            image.fill(QColor::fromHsv((t * 37) % 360, 160, 220));
            QPainter painter(&image);
            painter.drawText(image.rect(), Qt::AlignCenter, QString::number(t));
            // Painting has to be finished before the image is saved.
            painter.end();
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            thumbs.addBindValue(t);
            thumbs.addBindValue(png);
            ok = exec(thumbs);
        }
        QSqlQuery files(db);
        files.prepare(QStringLiteral(
            "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
            "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?);"));
        QSqlQuery paths(db);
        paths.prepare(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);"));
        QSqlQuery links(db);
        links.prepare(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?);"));
        const QDir base = QFileInfo(path).absoluteDir();
        for (int f = 1; f <= fileCount && ok; ++f) {
            // Odd files are linked and even ones internal, so file 1 gets an empty file on disk
            // and a row in file_paths, while file 2 gets neither.
            const bool internal = f % 2 == 0;
            const QString name = QStringLiteral("file %1.%2").arg(f).arg(f % 5 == 0 ? "pdf" : "jpg");
            // A linked file's path_id is its file number too, so storage_id in the files row leads
            // to the file_paths row inserted just below.
            int storage = f;
            if (!internal) {
                const QString linked = linkedFolder + QLatin1Char('/') + name;
                QFile touch(linked);
                touch.open(QIODevice::WriteOnly);
                touch.close();
                paths.addBindValue(f);
                paths.addBindValue(linked);
                // Relative to the folder of the database, for example "linked/file 1.jpg".
                paths.addBindValue(base.relativeFilePath(linked));
                ok = exec(paths);
            }
            files.addBindValue(f);
            files.addBindValue(name);
            files.addBindValue(QStringLiteral("description of %1").arg(f));
            // Sizes do not follow the file numbers, so sorting by size has real work to do: file
            // 1000 gets 7919000 % 5000000 = 2919000.
            files.addBindValue((f * 7919) % 5000000);
            files.addBindValue(1500000000 + f);
            files.addBindValue(1400000000 + (f * 104729) % 100000000);
            // The number in base 36, padded with zeros to seven characters, so it is unique for
            // each file: 36 gives "0000010".
            files.addBindValue(QStringLiteral("%1").arg(f, 7, 36, QLatin1Char('0')));
            // Integer division puts files 1 to 999 in load 1, and file 1000 begins load 2.
            files.addBindValue(1 + f / 1000);
            files.addBindValue(storage);
            // Runs from 1 to 1000, matching the thumbnail ids inserted above: file 999 gets 1000
            // and file 1000 gets 1.
            files.addBindValue(1 + f % 1000);
            files.addBindValue(internal ? 1 : 0);
            ok = ok && exec(files);
            for (int l = 0; l < linksPerFile && ok; ++l) {
                links.addBindValue(f);
                // File 1 gets tags 32, 229, 426 and so on. The step 197 shares no factor with
                // 2000, so a file's tags do not repeat as long as it has at most 2000 links.
                links.addBindValue(1 + (f * 31 + l * 197) % tagCount);
                ok = exec(links);
            }
        }
        // If an insert failed, the transaction is left uncommitted and closing the connection
        // discards it.
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generator"));
    return ok;
}

// Records the longest gap between two turns of the GUI thread's event loop.
class StallMeter : public QObject
{
public:
    // The timer asks for a turn every millisecond, and a handler that holds up the thread makes
    // the next timeout late. Timeouts at 10, 11 and 61 ms give a longest gap of 50. A stall is
    // recorded only once the event loop turns again.
    StallMeter()
    {
        clock.start();
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        timer.start(1);
    }
    // Moves the start of the current gap to now as well; otherwise the time before the call would
    // count in the next gap.
    void reset()
    {
        last = clock.elapsed();
        longest = 0;
    }
    qint64 longest = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
};

// Times every event that the GUI thread handles, to name the one behind the longest stall.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only outermost events of the application's own thread are timed. An event delivered
        // while another is being handled is already part of that one's time.
        if (depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer t;
        t.start();
        // The type and class name are taken before delivery, because handling the event may delete
        // the receiver.
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const qint64 took = t.elapsed();
        if (took > longestEvent) {
            longestEvent = took;
            longestEventName = name + " event " + QByteArray::number(type);
        }
        --depth;
        return result;
    }
    int depth = 0;
    qint64 longestEvent = 0;
    QByteArray longestEventName;
};

} // namespace

int main(int argc, char** argv)
{
    // Lets the benchmark run without a display, while a platform chosen by the caller is kept. It
    // must be set before the application object is made, which loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    const int fileCount = argc > 1 ? QString(argv[1]).toInt() : 100000;
    const int linksPerFile = argc > 2 ? QString(argv[2]).toInt() : 10;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tov"));
    const QString linked = dir.filePath(QStringLiteral("linked"));
    QDir().mkpath(linked);
    QElapsedTimer clock;
    clock.start();
    if (!generate(path, linked, fileCount, linksPerFile)) {
        std::fprintf(stderr, "could not generate the database\n");
        return 1;
    }
    std::printf("generated %d files (%d internal, %d linked), %d tag links in %lld ms\n", fileCount,
                fileCount / 2, fileCount - fileCount / 2, fileCount * linksPerFile, clock.elapsed());

    // Declared after dir, so it is destroyed before the temporary folder is removed.
    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not open the database\n");
        return 1;
    }
    FileCache::loadIcons();
    const long rssBefore = memoryKb("VmRSS:");

    ContentsModel model(nullptr, nullptr);
    Sorter sorter;
    sorter.setSourceModel(&model);
    sorter.setDynamicSortFilter(true);
    QTableView list;
    list.resize(1200, 800);
    list.setModel(&sorter);
    list.setSortingEnabled(true);
    list.show();

    StallMeter stalls;
    // -1 means not yet reached. The wait below ends when allLoaded is no longer negative, and a
    // time that was never reached is printed as -1.
    qint64 firstRows = -1;
    qint64 allLoaded = -1;
    quint64 statementsSortAndPaint = 0;
    qint64 sortAndPaintMs = 0;
    // Connected after the sorter was given the model, so the sorter has already handled the new
    // rows when this runs. Only the first insertion is measured.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        if (firstRows >= 0)
            return;
        firstRows = clock.elapsed();
        // The first sort and paint, as the list view does them when the rows arrive.
        const quint64 before = Database::statementsRunInThisThread();
        QElapsedTimer t;
        t.start();
        list.sortByColumn(1, Qt::AscendingOrder);
        // repaint() paints at once, where update() would only post an event and leave the painting
        // out of the measured time.
        list.viewport()->repaint();
        sortAndPaintMs = t.elapsed();
        statementsSortAndPaint = Database::statementsRunInThisThread() - before;
    });
    // Atomic because the direct connection below runs the lambda in whichever thread emits the
    // signal, while main() reads the value from its own.
    std::atomic<qint64> listReady{-1};
    QObject::connect(model.loadingThread(), &FileLoadingThread::resultsAre, model.loadingThread(),
                     [&](const idList&, int) { listReady = clock.elapsed(); }, Qt::DirectConnection);
    // Queued to the model's thread, so a plain integer is enough. The time includes the wait until
    // the event loop gets to the call.
    QObject::connect(model.loadingThread(), &FileLoadingThread::allFilesLoaded, &model,
                     [&] { allLoaded = clock.elapsed(); }, Qt::QueuedConnection);

    // Handles the events left over from showing the table, so that they do not count as loading.
    QApplication::processEvents();
    stalls.reset();
    const quint64 guiStatementsBefore = Database::statementsRunInThisThread();
    clock.restart();
    model.query(QStringLiteral("SELECT DISTINCT * FROM files AS t0;"));
    // Gives up after 60 seconds. The stall meter's timer keeps events coming, so waiting for more
    // events does not block for long and the conditions are tested again.
    while (allLoaded < 0 && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Let the last repaints and re-sorts run.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Read before the steps below, which hold up this thread on purpose and would otherwise count
    // as loading stalls.
    const qint64 longestStall = stalls.longest;
    const QByteArray longestEvent = app.longestEventName + " (" + QByteArray::number(app.longestEvent) + " ms)";
    const quint64 guiStatements = Database::statementsRunInThisThread() - guiStatementsBefore;

    // One announcement of many arrived records: the sorted views re-sort once.
    QElapsedTimer relayout;
    relayout.start();
    // The table is still sorted by column 1 here. The two layout signals must come as a pair in
    // this order, since a proxy model saves its state on the first and rebuilds on the second.
    emit model.rowsArrived({});
    emit model.layoutAboutToBeChanged();
    emit model.layoutChanged();
    const qint64 relayoutMs = relayout.elapsed();

    // Re-sorting the loaded rows by size, in the GUI thread.
    QElapsedTimer resort;
    resort.start();
    list.sortByColumn(3, Qt::DescendingOrder);
    const qint64 resortMs = resort.elapsed();

    // One screen of thumbnails in the thumbnail view.
    model.iconMode = true;
    QListView icons;
    icons.setViewMode(QListView::IconMode);
    icons.setIconSize(QSize(thumbnailSize, thumbnailSize));
    icons.setGridSize(QSize(thumbnailSize + 24, thumbnailSize + 40));
    // Lets the view assume one size for all items instead of measuring each of them.
    icons.setUniformItemSizes(true);
    icons.resize(1200, 800);
    icons.setModel(&sorter);
    icons.setModelColumn(1);
    // Images already in the cache would make allShown() true too early.
    ThumbnailCache::clearImages();
    stalls.reset();
    QElapsedTimer thumbs;
    thumbs.start();
    icons.show();
    icons.viewport()->repaint();
    QList<id> visible;
    // Collects the files on the first screen, in the sorter's current order, which is by size from
    // the step before. Items are laid out in row order, so the first one outside the viewport ends
    // the search. Each sorter row is mapped to a model row before its id is read.
    for (int r = 0; r < sorter.rowCount(); ++r) {
        const QModelIndex index = sorter.index(r, 1);
        if (!icons.visualRect(index).intersects(icons.viewport()->rect()))
            break;
        visible << model.idAt(sorter.mapToSource(index).row());
    }
    auto allShown = [&] {
        for (id file : visible)
            if (!ThumbnailCache::contains(file))
                return false;
        return true;
    };
    // Given up after 20 seconds, in which case the time printed is about 20000 ms and not a
    // finished screen.
    while (!allShown() && thumbs.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 thumbnailsMs = thumbs.elapsed();
    const qint64 thumbnailStall = stalls.longest;

    std::printf("rows shown: %d\n", model.rowCount());
    std::printf("query to first inserted rows:      %6lld ms   (target < 150 ms; id list ready after %lld ms)\n",
                firstRows, listReady.load());
    std::printf("query to all records loaded:       %6lld ms   (target < 2000 ms)\n", allLoaded);
    std::printf("first sort and paint:              %6lld ms, %llu statements in the GUI thread\n", sortAndPaintMs,
                statementsSortAndPaint);
    std::printf("statements in the GUI thread, query to all loaded: %llu\n", guiStatements);
    std::printf("longest GUI stall while loading:   %6lld ms   (target < 100 ms); longest event: %s\n", longestStall,
                longestEvent.constData());
    std::printf("re-sort of all rows by name after a batch of records: %lld ms\n", relayoutMs);
    std::printf("re-sort of all rows by size:       %6lld ms\n", resortMs);
    std::printf("thumbnails of one screen (%d):     %6lld ms, longest stall %lld ms\n", int(visible.size()),
                thumbnailsMs, thumbnailStall);
    // VmRSS is the resident memory now and VmHWM its highest value so far, as Linux names them;
    // dividing by 1024 turns kilobytes into megabytes.
    std::printf("resident memory: %ld MB (before loading %ld MB, peak %ld MB)   (target < 300 MB)\n",
                memoryKb("VmRSS:") / 1024, rssBefore / 1024, memoryKb("VmHWM:") / 1024);
    // Called while the model and the shared database still exist; both are destroyed when main()
    // returns.
    model.stopThreads();
    return 0;
}
