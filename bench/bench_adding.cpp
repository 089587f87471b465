// Throughput of adding files, beside `cp -r` with `sync` and beside bare SQLite writing the
// same blocks, and the window's latency during an add. Run `bench_adding --help` for what it
// runs and the targets it prints the figures beside.

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "adding/fileaddworker.h"
#include "benchsupport.h"
#include "database/database.h"
#include "database/walcheckpointer.h"

// Times the adding of files against cp -r and against bare SQLite storing the same blocks. For
// each chosen case main generates source files in a temporary folder below the current one, hands
// that folder to the timing functions and prints their seconds as speeds and ratios. Timed adds
// start on a database file of their own, except the last, which adds the small files again to a
// database that already holds them. The functions share globals: scale and pageSize come from the
// command line, lastCommitted is overwritten by each add or ceiling run, and sharedDatabase points
// to a run's local Database, so it is cleared before that object goes.
const char* const helpText =
    "bench_adding [--scale F] [--only large|latency|pictures|small] [--page-size N] [--keep] [--help]\n"
    "\n"
    "Runs, on the disk of the current folder:\n"
    "  large     10 files of 200 MB copied into the database: all of one size; all of one\n"
    "            size and alike but for their last 4 KiB; of distinct sizes. The duplicate check\n"
    "            reads files of one size side by side until each differs from the others (to the\n"
    "            end in the second case), and hashes none of them; the writer hashes the first\n"
    "            file as it stores it, the others are hashed on threads of their own while the\n"
    "            ones before them are written. Beside each case `cp -r` + `sync` of the same\n"
    "            files and a bare\n"
    "            SQLite program writing the same 10,000,000-byte blocks (WAL, 64 KiB pages, no\n"
    "            automatic checkpoint: the ceiling of the stored format). The three are run three\n"
    "            times, interleaved, and the medians printed. Target: the add at least 0.85x the\n"
    "            speed of the ceiling.\n"
    "  latency   the large add of distinct sizes on a worker thread while this (the window's)\n"
    "            thread runs \"select 1;\" every 5 ms: p50, p99 and maximum wait. Target: maximum at\n"
    "            most 100 ms, p99 under 20 ms.\n"
    "  pictures  2,000 JPEG pictures of several megapixels copied in and linked.\n"
    "  small     10,000 files of 1 KB added to an empty database and to one of 1,000,000 files\n"
    "            (opened once by the program before, so that it has its checksum index),\n"
    "            three times interleaved, medians; then the same files again (all duplicates).\n"
    "            Target: the full database at most 1.2x the time of the empty one.\n"
    "--scale F shrinks the counts and sizes for a quick run; --keep keeps the working folder.\n";

namespace {

double scale = 1.0;
// Seconds from the start to the commit of the last add or ceiling run (before its sync).
double lastCommitted = 0;

// Truncates, but never goes below 1, so a tiny factor still leaves one file to work on: with 0.25,
// 2000 becomes 500, and with 0.0001 the product 0.2 becomes 1.
int scaled(int n)
{
    return qMax(1, int(n * scale));
}

// Fills the bytes with a xorshift sequence, four at a step. For n a multiple of four, the same n
// and seed give the same bytes in each run. n is converted to int and has to fit one.
QByteArray noise(qint64 n, quint32 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    // The large odd multiplier drives neighbouring seeds far apart, so files seeded with i and i +
    // 1 do not start alike. Adding 1 keeps seed 0 from a zero state, from which xorshift yields
    // nothing but zeros.
    quint32 x = seed * 2654435761u + 1u;
    quint32* p = reinterpret_cast<quint32*>(bytes.data());
    for (qint64 i = 0; i < n / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = x;
    }
    return bytes;
}

// Sums sizes through all subfolders by calling itself. *files is reset on entry, which is why the
// recursion hands over its own n and adds it afterwards: passing files straight on would wipe what
// was counted so far.
qint64 folderBytes(const QString& folder, int* files)
{
    qint64 total = 0;
    *files = 0;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (fi.isDir()) {
            int n = 0;
            total += folderBytes(fi.absoluteFilePath(), &n);
            *files += n;
        } else {
            total += fi.size();
            ++*files;
        }
    }
    return total;
}

// Flushes what earlier steps left unwritten, so that a timing does not pay for their data. It only
// runs sync: pages already in memory stay there, so the contenders may read their source files
// from the page cache.
void dropCaches()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

// The sync inside the timed span makes the figure cover the data reaching the disk. The copy is
// deleted after the clock is read, and has to be gone before the next call with the same target:
// cp -r into an existing folder puts the source below it.
double timeCp(const QString& from, const QString& to)
{
    dropCaches();
    QElapsedTimer t;
    t.start();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to});
    QProcess::execute(QStringLiteral("sync"), {});
    const double s = t.elapsed() / 1000.0;
    QDir(to).removeRecursively();
    return s;
}

// Adds the folder to the database through the worker (on this thread) and returns seconds,
// including the time to write everything to disk.
double timeAdd(const QString& dbPath, const QString& folder, bool link)
{
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), link);
    Database db{DBSpecifier(dbPath)};
    sharedDatabase = &db;
    db.checkAfterOpen(); // as the window does when it opens a database
    FileAddWorker worker;
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), link);
    dropCaches();
    QElapsedTimer t;
    t.start();
    worker.addPathsToTarget({folder}, QModelIndex(), AddTarget(), FileAddWorker::Background);
    worker.addDuplicates(idList());
    const double beforeSync = lastCommitted = t.elapsed() / 1000.0;
    QProcess::execute(QStringLiteral("sync"), {});
    // The value returned: it includes the sync, but not the closing and the checkpoint below,
    // which are only printed.
    const double s = t.elapsed() / 1000.0;
    // The background checkpoint of the add is let finish before the next run starts.
    db.close();
    WalCheckpointer::instance()->waitForIdle();
    const double checkpointed = t.elapsed() / 1000.0;
    std::printf("    (committed after %.2f s, on disk after %.2f s, checkpointed after %.2f s)\n", beforeSync, s,
                checkpointed);
    sharedDatabase = nullptr;
    return s;
}

// The ceiling: bare SQLite writes the same blocks of the same files into a new database
// of this program's schema (WAL, 64 KiB pages, synchronous=NORMAL, no automatic
// checkpoint) in one transaction, without checksums, thumbnails or duplicate checks.
double timeCeiling(const QString& dbPath, const QString& folder)
{
    const QString name = QStringLiteral("ceiling");
    double s = 0;
    {
        // The inner block ends the life of raw and its queries before removeDatabase, as Qt
        // requires of a connection whose name is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(dbPath);
        raw.open();
        QSqlQuery q(raw);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));
        q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
        dropCaches();
        QElapsedTimer t;
        t.start();
        raw.transaction();
        QSqlQuery link(raw), block(raw);
        link.prepare(QStringLiteral("INSERT INTO storage_info VALUES (?, ?);"));
        block.prepare(QStringLiteral("INSERT INTO storage VALUES (?, ?);"));
        qlonglong id = 1;
        QByteArray buffer(10000000, Qt::Uninitialized);
        for (const QFileInfo& fi : files) {
            QFile f(fi.absoluteFilePath());
            f.open(QIODevice::ReadOnly);
            qint64 left = f.size();
            do {
                const qint64 n = f.read(buffer.data(), qMin<qint64>(left, buffer.size()));
                left -= qMax<qint64>(n, 0);
                link.bindValue(0, id);
                // The blocks of a file form a chain: each row holds the id of the next block, and
                // the last holds 0. Two files of 200 MB take ids 1 to 20 and 21 to 40, with 0
                // beside 20 and 40.
                link.bindValue(1, left > 0 ? id + 1 : 0);
                link.exec();
                block.bindValue(0, id);
                // fromRawData wraps the buffer without copying up to 10 MB. The bytes must stay
                // unchanged until exec has run, and they do, as the next read comes only after it.
                block.bindValue(1, QByteArray::fromRawData(buffer.constData(), int(qMax<qint64>(n, 0))));
                block.exec();
                ++id;
            } while (left > 0);
        }
        link.finish();
        block.finish();
        raw.commit();
        const double committed = lastCommitted = t.elapsed() / 1000.0;
        QProcess::execute(QStringLiteral("sync"), {});
        s = t.elapsed() / 1000.0;
        std::printf("    (ceiling committed after %.2f s, on disk after %.2f s)\n", committed, s);
        // Closing the last connection makes SQLite fold the log into the database file. Both times
        // were read before, so this work is not counted.
        raw.close();
    }
    QSqlDatabase::removeDatabase(name);
    return s;
}

// Sorts its own copy, leaving the caller's order alone. Runs of 5.1, 4.0 and 4.4 s give index 1 of
// the sorted list, 4.4; an even count gives the upper of the two middle values.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Adds the folder on a worker thread while this thread, as the window's would, runs
// "select 1;" on the shared database every 5 ms. Prints the waits; returns the add's seconds.
double timeAddWithLatency(const QString& dbPath, const QString& folder)
{
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    Database db{DBSpecifier(dbPath)};
    sharedDatabase = &db;
    std::atomic_bool done{false};
    dropCaches();
    QElapsedTimer t;
    t.start();
    // The worker is built inside the thread's function, so it belongs to the thread that runs it.
    // The lambda captures locals of this function by reference, so this function must not return
    // before the thread has ended.
    QThread* adder = QThread::create([&] {
        FileAddWorker worker;
        worker.addPathsToTarget({folder}, QModelIndex(), AddTarget(), FileAddWorker::Background);
        worker.addDuplicates(idList());
        done = true;
    });
    adder->start();
    QVector<double> waits;
    QElapsedTimer one;
    while (!done) {
        one.start();
        db.query(QStringLiteral("select 1;"));
        waits << one.nsecsElapsed() / 1e6;
        QThread::msleep(5);
    }
    // done is set before the worker is destroyed, so the thread may still be running here.
    // Deleting a QThread that still runs would crash the program.
    adder->wait();
    delete adder;
    const double s = t.elapsed() / 1000.0;
    std::sort(waits.begin(), waits.end());
    // Picks the wait at rank q of the sorted list, capped at the last index. Of 1,000 waits, p50
    // is the one at index 500 and p99 the one at index 990.
    auto at = [&](double q) { return waits.isEmpty() ? 0.0 : waits[qMin(waits.size() - 1, int(q * waits.size()))]; };
    std::printf("%-44s %d queries: p50 %.2f ms, p99 %.2f ms, max %.2f ms (target: max at most 100 ms, p99 under 20 ms)\n",
                "\"select 1;\" of the window during the add", int(waits.size()), at(0.5), at(0.99),
                waits.isEmpty() ? 0.0 : waits.last());
    db.close();
    WalCheckpointer::instance()->waitForIdle();
    sharedDatabase = nullptr;
    return s;
}

// Speeds are taken over the bytes and files found in the source folder. The last ratio divides the
// time of cp by that of the add, so above 1 the add was faster: cp 4 s and add 5 s print 0.80x.
void report(const char* name, const QString& folder, double addSeconds, double cpSeconds)
{
    int files = 0;
    const qint64 bytes = folderBytes(folder, &files);
    const double mb = bytes / 1e6;
    std::printf("%-44s %7d files %9.1f MB | add %8.2f s %8.1f MB/s %8.1f files/s | cp -r %7.2f s %8.1f MB/s | add/cp speed %.2fx\n",
                name, files, mb, addSeconds, mb / addSeconds, files / addSeconds, cpSeconds, mb / cpSeconds,
                cpSeconds / addSeconds);
    std::fflush(stdout);
}

int pageSize = 0; // 0: the database's own page size

QString newDatabase(const QString& dir, const QString& name)
{
    const QString path = dir + QLatin1Char('/') + name;
    Database::createNewSQLiteDB(path);
    if (pageSize > 0) {
        // An experiment: the same database with larger pages.
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pagesize"));
            raw.setDatabaseName(path);
            raw.open();
            QSqlQuery q(raw);
            // SQLite cannot change the page size of a database in WAL mode, and for an existing
            // file a new page_size takes effect only at a VACUUM. Hence the order: leave WAL, set
            // the size, rebuild, return to WAL.
            q.exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
            q.exec(QStringLiteral("PRAGMA page_size=%1;").arg(pageSize));
            q.exec(QStringLiteral("VACUUM;"));
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pagesize"));
    }
    return path;
}

// Fills a database with n linked files of random sizes and checksums, in one transaction,
// through bare SQLite (a million rows through the program would take minutes).
void populate(const QString& dbPath, int n)
{
    const QString name = QStringLiteral("populate");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(dbPath);
        raw.open();
        raw.transaction();
        QSqlQuery path(raw), file(raw);
        path.prepare(QStringLiteral("INSERT INTO file_paths VALUES (?, ?, ?);"));
        file.prepare(QStringLiteral("INSERT INTO files VALUES (?, ?, '', ?, 0, 0, ?, ?, ?, 0, ?, 0);"));
        const char letters[] = "BCDFGHJKLMNPRSTVWXYZ";
        for (int i = 1; i <= n; ++i) {
            // The code is i in a mixed base, lowest place first: four letters out of 20, then
            // three digits from 2 to 9. That allows 81,920,000 different codes. i = 1 becomes
            // CBBB222 and i = 21 becomes CCBB222.
            QString code;
            int x = i;
            for (int k = 0; k < 4; ++k) {
                code += QLatin1Char(letters[x % 20]);
                x /= 20;
            }
            for (int k = 0; k < 3; ++k) {
                code += QLatin1Char(char('2' + x % 8));
                x /= 8;
            }
            path.bindValue(0, i);
            path.bindValue(1, QStringLiteral("/nowhere/f%1").arg(i));
            path.bindValue(2, QStringLiteral("f%1").arg(i));
            path.exec();
            file.bindValue(0, i);
            file.bindValue(1, QStringLiteral("f%1.dat").arg(i));
            file.bindValue(2, 2000 + (i * 7919) % 100000);
            file.bindValue(3, code);
            file.bindValue(4, i);
            file.bindValue(5, i);
            // The product wraps in unsigned arithmetic and is cut to its low 28 bits. As the
            // multiplier is odd, different i below 268,435,456 give different checksums, so no two
            // of these rows share one.
            file.bindValue(6, qlonglong((quint32(i) * 2654435761u) % 268435456u));
            file.exec();
        }
        path.finish();
        file.finish();
        raw.commit();
        // Moves the committed rows from the log into the database file and empties the log. It
        // comes after the commit, since SQLite cannot checkpoint inside a write transaction.
        QSqlQuery(raw).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        raw.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The numeric values index the names array in main, so the two lists must keep the same order.
enum class LargeKind { OneSize, AlikeToTheEnd, DistinctSizes };

// Chunks of up to 10,000,000 bytes get a seed each: i * 1000 plus the chunk number. At 200 MB the
// chunks run from 0 to 19, so no two files share a seed; the alike files drop the i part and get
// equal chunks. Distinct sizes grow by 4,096 bytes per file, so the last is 36,864 bytes longer
// than the first.
void writeLargeFiles(const QString& src, qint64 size, LargeKind kind)
{
    QDir().mkpath(src);
    const bool distinctSizes = kind == LargeKind::DistinctSizes;
    const bool alike = kind == LargeKind::AlikeToTheEnd;
    for (int i = 0; i < 10; ++i) {
        QFile f(src + QStringLiteral("/large%1.bin").arg(i));
        f.open(QIODevice::WriteOnly);
        const qint64 total = size + (distinctSizes ? i * 4096 : 0);
        for (qint64 done = 0; done < total; done += 10000000)
            f.write(noise(qMin<qint64>(10000000, total - done),
                          quint32((alike ? 0 : i * 1000) + done / 10000000 + (distinctSizes ? 77 : 0))));
        if (alike) {
            // Only the last bytes tell the files apart.
            f.seek(total - 4096);
            f.write(noise(4096, quint32(i + 11)));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QGuiApplication app(argc, argv);
    home.useForSettings();
    // TOVIK_BENCH_LOG=1 keeps the program's log, each line with the milliseconds since start.
    static QElapsedTimer clock;
    clock.start();
    // Static, like the clock, because Qt takes the message handler as a plain function pointer:
    // the lambda can capture nothing, but it may use static locals.
    static const bool log = qEnvironmentVariableIsSet("TOVIK_BENCH_LOG");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // In Qt's enum QtInfoMsg has a higher number than QtWarningMsg, so info messages pass this
        // test as well; only debug messages depend on the variable.
        if (type >= QtWarningMsg || log)
            std::fprintf(stderr, "%lld %s\n", clock.elapsed(), qPrintable(text));
    });
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("%s", helpText);
        return 0;
    }
    std::printf("cores: %d, load average: %s\n", QThread::idealThreadCount(), [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        f.open(QIODevice::ReadOnly);
        return f.readAll().trimmed();
    }().constData());
    if (args.contains(QStringLiteral("--page-size")))
        pageSize = args.value(args.indexOf(QStringLiteral("--page-size")) + 1).toInt();
    if (args.contains(QStringLiteral("--scale")))
        scale = args.value(args.indexOf(QStringLiteral("--scale")) + 1).toDouble();
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    const QString only = args.contains(QStringLiteral("--only")) ? args.value(args.indexOf(QStringLiteral("--only")) + 1)
                                                                 : QString();
    auto runs = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };

    // Data beside the benchmark's databases, on the same disk.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench_adding_XXXXXX"));
    work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
    const QString root = work.path();
    std::printf("working folder %s, scale %.3f\n", qPrintable(root), scale);

    // 1. Large files: cp, the bare SQLite ceiling and the add, three times interleaved.
    if (runs("large")) {
        const qint64 size = qint64(200000000 * scale);
        for (const LargeKind kind : {LargeKind::OneSize, LargeKind::AlikeToTheEnd, LargeKind::DistinctSizes}) {
            const char* const names[] = {"10 large files of one size, median of 3",
                                         "10 of one size alike to the end, median of 3",
                                         "10 large files of distinct sizes, median of 3"};
            const QString src = root + QStringLiteral("/large%1").arg(int(kind));
            writeLargeFiles(src, size, kind);
            QList<double> cps, ceilings, adds, ceilingCommits, addCommits;
            for (int rep = 0; rep < 3; ++rep) {
                cps << timeCp(src, root + QStringLiteral("/large_copy"));
                const QString ceilingDb = newDatabase(root, QStringLiteral("ceiling%1.tov").arg(rep));
                ceilings << timeCeiling(ceilingDb, src);
                // Has to be read before timeAdd below, which overwrites the global with its own
                // commit time.
                ceilingCommits << lastCommitted;
                QFile::remove(ceilingDb);
                QFile::remove(ceilingDb + QStringLiteral("-wal"));
                QFile::remove(ceilingDb + QStringLiteral("-shm"));
                const QString addDb = newDatabase(root, QStringLiteral("large%1.tov").arg(rep));
                adds << timeAdd(addDb, src, false);
                addCommits << lastCommitted;
                QFile::remove(addDb);
            }
            const double cp = median(cps), ceiling = median(ceilings), add = median(adds);
            report(names[int(kind)], src, add, cp);
            int files = 0;
            const double mb = folderBytes(src, &files) / 1e6;
            // Both runs store the same bytes, so the ratio of speeds is the inverse ratio of
            // times: a ceiling of 2.0 s and an add of 2.5 s print 0.80x, short of the target.
            std::printf("%-44s %8.2f s %8.1f MB/s | add/ceiling speed %.2fx (target: at least 0.85x) | "
                        "ceiling/cp speed %.2fx\n",
                        "  bare SQLite ceiling, median of 3", ceiling, mb / ceiling, ceiling / add, cp / ceiling);
            // The same up to the commits, without the syncs (which also write out what
            // other programs, and the add's checkpoint once it has begun, left to write).
            std::printf("%-44s add %.2f s, ceiling %.2f s | add/ceiling speed %.2fx\n", "  committed, median of 3",
                        median(addCommits), median(ceilingCommits), median(ceilingCommits) / median(addCommits));
            QDir(src).removeRecursively();
        }
    }

    // 1b. The window's "select 1;" during a large add.
    if (runs("latency")) {
        const QString src = root + QStringLiteral("/latency");
        writeLargeFiles(src, qint64(200000000 * scale), LargeKind::DistinctSizes);
        const double add = timeAddWithLatency(newDatabase(root, QStringLiteral("latency.tov")), src);
        report("10 large files, added on a worker thread", src, add, timeCp(src, root + QStringLiteral("/latency_copy")));
        QDir(src).removeRecursively();
    }

    // 2. Pictures: a few distinct JPEG encodings, each file made unique by bytes after its end.
    if (runs("pictures")) {
        const QString src = root + QStringLiteral("/pictures");
        QDir().mkpath(src);
        QList<QByteArray> encoded;
        for (int k = 0; k < 8; ++k) {
            QImage image(3000, 2000, QImage::Format_RGB32);
            const QByteArray n = noise(qint64(image.sizeInBytes()), quint32(k + 7));
            memcpy(image.bits(), n.constData(), size_t(n.size()));
            QPainter p(&image);
            p.fillRect(QRect(0, 0, 3000, 1000), QColor(40 * k, 100, 200 - 20 * k));
            p.end();
            QByteArray bytes;
            QBuffer b(&bytes);
            b.open(QIODevice::WriteOnly);
            image.save(&b, "JPEG", 90);
            encoded << bytes;
        }
        const int count = scaled(2000);
        for (int i = 0; i < count; ++i) {
            QFile f(src + QStringLiteral("/picture%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(encoded[i % encoded.size()]);
            // Files i and i + 8 share one encoding and differ only in these digits: pictures 3 and
            // 11 end in "3" and "11". JPEG decoders stop at the end marker, so the picture itself
            // is unaffected.
            f.write(QByteArray::number(i));
        }
        // Measured once and printed beside both the copying and the linking add, although linking
        // leaves the pictures where they are.
        const double cp = timeCp(src, root + QStringLiteral("/pictures_copy"));
        const double add = timeAdd(newDatabase(root, QStringLiteral("pictures.tov")), src, false);
        report("JPEG pictures copied into the database", src, add, cp);
        const double link = timeAdd(newDatabase(root, QStringLiteral("pictures_linked.tov")), src, true);
        report("JPEG pictures linked", src, link, cp);
    }

    // 3. Small files into an empty database and into one of 1,000,000 files; then again.
    if (runs("small")) {
        const QString src = root + QStringLiteral("/small");
        QDir().mkpath(src);
        const int count = scaled(10000);
        for (int i = 0; i < count; ++i) {
            QFile f(src + QStringLiteral("/small%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(noise(1024, quint32(500000 + i)));
        }
        const double cp = timeCp(src, root + QStringLiteral("/small_copy"));
        const int filled = scaled(1000000);
        const QString full = newDatabase(root, QStringLiteral("small_full_template.tov"));
        QElapsedTimer filling;
        filling.start();
        populate(full, filled);
        {
            // Opened once by the program before it is copied, as a database in use is: the
            // first open makes the checksum index (once per database) and its log is folded
            // in, so that no add below pays for either.
            Database once{DBSpecifier(full)};
            once.checkAfterOpen();
            once.close();
            WalCheckpointer::instance()->waitForIdle();
        }
        std::printf("    (a database of %d files made in %.1f s)\n", filled, filling.elapsed() / 1000.0);
        // Each of the two is run three times, interleaved, on a fresh database; the median counts.
        QString empty;
        QList<double> emptyTimes, fullTimes;
        for (int rep = 0; rep < 3; ++rep) {
            empty = newDatabase(root, QStringLiteral("small_empty%1.tov").arg(rep));
            emptyTimes << timeAdd(empty, src, false);
            const QString copy = root + QStringLiteral("/small_full%1.tov").arg(rep);
            // Copies the main file alone, without a log beside it. That is enough only because the
            // template was closed and its checkpoint awaited above; rows still in a log would be
            // missing from the copy.
            QFile::copy(full, copy);
            fullTimes << timeAdd(copy, src, false);
            QFile::remove(copy);
        }
        const double addEmpty = median(emptyTimes);
        const double addFull = median(fullTimes);
        report("1 KB files into an empty database", src, addEmpty, cp);
        std::printf("%-44s %d files\n", "1 KB files into a database of", filled);
        report("  (the same, median of 3)", src, addFull, cp);
        std::printf("%-44s %.2fx (target: at most 1.20x)\n", "slowdown of the full database", addFull / addEmpty);

        // empty still names the database of the last repetition, which already holds all of these
        // files. It is the one kind of small database not removed in the loop, so this add meets
        // nothing but duplicates.
        const double again = timeAdd(empty, src, false);
        report("the same 1 KB files again (all duplicates)", src, again, cp);
        // The second add must not have stored anything new, so the row count should equal the
        // number of source files.
        Database check{DBSpecifier(empty)};
        std::printf("%-44s %lld (expected %d)\n", "files in the database after adding again",
                    check.query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong(), count);
    }
    return 0;
}
