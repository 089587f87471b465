// Speed of Transfer to Internal beside copying the same files in with an add. Run
// `bench_internalise --help` for what it runs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "adding/fileaddworker.h"
#include "benchsupport.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"

// Makes files of pseudo-random bytes, then times two ways of getting them into a fresh database,
// round by round: an add that copies, and a transfer of files that were linked first. Each
// measurement builds its own Run, which owns the database, the worker and the worker's thread, and
// posts one queued call to that worker. The main thread polls until the operation has ended. Runs
// must not overlap, because each one sets the global sharedDatabase and clears it at its end.
const char* const helpText =
    "bench_internalise [--scale F] [--help]\n"
    "\n"
    "On the disk of the current folder, for two sets of files (2,000 files of 1 KB; 5 files of\n"
    "50 MB): the time to copy them into a new local database with an add, and the time to\n"
    "transfer them into another new database in which they were linked first (the linking is\n"
    "not timed). Each is run three times, interleaved, and the medians printed. Target: the\n"
    "transfer at most 1.5x the time of the add (it commits each file on its own).\n"
    "--scale F shrinks the counts and sizes for a quick run.\n";

namespace {

double scale = 1.0;

// The same n and seed give the same bytes. The count of 32-bit words is rounded up and the surplus
// cut off: 5 bytes take (5 + 3) / 4 = 2 words, of which 5 of the 8 bytes are kept.
QByteArray noise(qint64 n, quint32 seed)
{
    QVector<quint32> words(int((n + 3) / 4));
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), int(n));
}

// The worker on a thread of its own, with a new local database made the shared one.
struct Run {
    // Declared first so that it is destroyed last: the folder is removed only after the destructor
    // has deleted the database inside it.
    QTemporaryDir dir;
    Database* db = nullptr;
    QThread thread;
    FileAddWorker* worker = new FileAddWorker;
    // Counted up in the worker's signal and polled from the main thread, hence atomic. It is never
    // reset, so callers wait for a value relative to an earlier reading.
    std::atomic_int finished{0};

    explicit Run(const QString& parent) : dir(parent + QStringLiteral("/db_XXXXXX"))
    {
        const QString path = dir.filePath(QStringLiteral("bench.tov"));
        Database::createNewSQLiteDB(path);
        db = new Database(DBSpecifier(path));
        sharedDatabase = db;
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
        worker->moveToThread(&thread);
        // Answers the duplicates step with an empty list, so no user is needed. The call is queued
        // so that it runs from the worker's event loop, not nested inside the code that emits the
        // signal.
        QObject::connect(worker, &FileAddWorker::duplicatesReady, worker,
                         [this] { QMetaObject::invokeMethod(worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList())); },
                         Qt::DirectConnection);
        QObject::connect(worker, &FileAddWorker::finishedEntireOperation, worker, [this] { ++finished; },
                         Qt::DirectConnection);
        thread.start();
    }
    ~Run()
    {
        // The worker is deleted on its own thread, which needs that thread's event loop, so this
        // comes before quit(). Blocking here ensures that the worker is gone before the database
        // is deleted.
        QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        sharedDatabase = nullptr;
        delete db;
    }
    // Waits for both the signal count and the Ready state, as the signal may arrive before the
    // state changes. Polling with a 1 ms sleep adds a little to each measured time.
    void waitForEnd(int count)
    {
        while (!(finished >= count && worker->getState() == FileAddWorker::Ready)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }
    // Milliseconds of one add of the paths, linked or copied.
    qint64 add(const QStringList& paths, bool link)
    {
        QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), link);
        // Read before the call is posted: read afterwards, it could already include this
        // operation, and the wait would never end.
        const int before = finished;
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(worker, "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, paths),
                                  Q_ARG(QModelIndex, QModelIndex()), Q_ARG(AddTarget, AddTarget()),
                                  Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
        waitForEnd(before + 1);
        return t.elapsed();
    }
    qint64 transferAll()
    {
        // The ids are fetched before the timer starts, so the query is not part of the result.
        const idList ids = db->listResults(QStringLiteral("SELECT file_id FROM files WHERE internal=0;"));
        const int before = finished;
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(worker, "internaliseFiles", Qt::QueuedConnection, Q_ARG(idList, ids));
        waitForEnd(before + 1);
        return t.elapsed();
    }
};

// Takes its own copy to sort. Three values give the middle one, an even count the upper of the
// middle two, an empty list 0.
qint64 median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.value(v.size() / 2);
}

void compare(const char* name, const QString& root, const QStringList& paths, qint64 bytes)
{
    QList<qint64> adds, transfers;
    for (int round = 0; round < 3; ++round) {
        {
            Run copy(root);
            adds << copy.add(paths, false);
        }
        {
            // Only transferAll() is timed into the result; the time returned by the linking add is
            // dropped.
            Run linked(root);
            linked.add(paths, true);
            transfers << linked.transferAll();
            const qint64 internal =
                linked.db->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE internal=1;")).value(0).toLongLong();
            if (internal != paths.size())
                std::printf("  (only %lld of %d files were transferred)\n", internal, int(paths.size()));
        }
    }
    const qint64 add = median(adds), transfer = median(transfers);
    // Bytes / 1e3 / ms equals MB/s: 50,000,000 bytes in 500 ms give 100. Times are raised to at
    // least 1 ms to avoid dividing by zero.
    std::printf("%s: %d files, %.1f MB\n  add (copy):  %lld ms (%.1f MB/s)\n  transfer:    %lld ms (%.1f MB/s), "
                "%.2fx the add\n",
                name, int(paths.size()), bytes / 1e6, add, bytes / 1e3 / qMax<qint64>(add, 1), transfer,
                bytes / 1e3 / qMax<qint64>(transfer, 1), double(transfer) / double(qMax<qint64>(add, 1)));
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QGuiApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("%s", helpText);
        return 0;
    }
    if (args.contains(QStringLiteral("--scale")))
        scale = args.value(args.indexOf(QStringLiteral("--scale")) + 1).toDouble();
    std::printf("cores: %d\n", QThread::idealThreadCount());
    QSettings().setValue(QStringLiteral("PreferencesDialog/autoTagging"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);

    // The databases' folders are made inside this one too, so source files and databases share a
    // disk.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench_internalise_XXXXXX"));
    const QString root = work.path();
    auto makeFiles = [&](const QString& folder, int count, qint64 size, qint64* total) {
        QDir().mkpath(folder);
        QStringList paths;
        *total = 0;
        for (int i = 0; i < count; ++i) {
            paths << folder + QStringLiteral("/f%1.bin").arg(i);
            QFile f(paths.last());
            f.open(QIODevice::WriteOnly);
            // A different seed for each file keeps the contents within a set from being identical
            // by construction.
            const QByteArray bytes = noise(size, quint32(i + 1));
            f.write(bytes);
            *total += bytes.size();
        }
        return paths;
    };
    qint64 total = 0;
    // Only the count is scaled here, the size stays 1000 bytes; the large set scales both. With
    // 0.1 that is 200 small files, and one large file of 5 MB, since int(0.5) is 0 and is raised
    // to 1.
    const QStringList small =
        makeFiles(root + QStringLiteral("/small"), qMax(1, int(2000 * scale)), 1000, &total);
    // Must run before the next makeFiles, which overwrites total.
    compare("small", root, small, total);
    const QStringList large =
        makeFiles(root + QStringLiteral("/large"), qMax(1, int(5 * scale)), qMax<qint64>(1, qint64(50e6 * scale)), &total);
    compare("large", root, large, total);
    return 0;
}
