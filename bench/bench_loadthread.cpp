// Measures the record-loading thread alone: the ids of "All files" and then every record and
// every row's tag names, as the contents model asks for them, against a plain read of the same
// columns and of the links' tag names by SQLite in the same run. Memory is what the loaded records and tag names
// keep (heap in use after the load less before it) and the peak resident size of the process.
//
// Usage:
//   bench_loadthread DATABASE [ROUNDS]   measures on DATABASE (a copy of your own: opening it
//                                       writes to it); ROUNDS interleaved rounds (default 3)
//                                       of the plain reads and the loader
//   bench_loadthread --generate DATABASE FILES [LINKS]
//                                       writes a database of FILES files (every second one
//                                       linked to an empty file in a folder beside it) with
//                                       LINKS tag links each (default 10)
//   bench_loadthread --memory DATABASE  one load only, for /usr/bin/time -v

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include "benchsupport.h"
#include "database/database.h"
#include "files/filecache.h"
#include "files/fileloadingthread.h"

namespace {

// Bytes of the heap in use (unlike the resident size, it shrinks when memory is freed).
long heapKb()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// CPU time of the process so far (all threads), which the load of the shared machine
// disturbs less than the wall-clock time.
qint64 cpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

bool generate(const QString& path, int fileCount, int linksPerFile)
{
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    const QString linkedFolder = QFileInfo(path).absolutePath() + QStringLiteral("/linked");
    QDir().mkpath(linkedFolder);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    auto prepare = [&](const char* text) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, text, -1, &s, nullptr);
        return s;
    };
    sqlite3_stmt* tags = prepare("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (?, ?, '', 0)");
    sqlite3_stmt* files = prepare(
        "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
        "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?)");
    sqlite3_stmt* paths = prepare("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?)");
    sqlite3_stmt* links = prepare("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?)");
    bool ok = tags && files && paths && links;
    const int tagCount = 2000;
    auto text = [](sqlite3_stmt* s, int column, const QString& value) {
        const QByteArray bytes = value.toUtf8();
        sqlite3_bind_text(s, column, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    };
    auto step = [&](sqlite3_stmt* s) {
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    };
    for (int t = 1; t <= tagCount && ok; ++t) {
        sqlite3_bind_int(tags, 1, t);
        text(tags, 2, QStringLiteral("tag %1").arg(t));
        step(tags);
    }
    for (int f = 1; f <= fileCount && ok; ++f) {
        const bool internal = f % 2 == 0;
        const QString name = QStringLiteral("file %1.%2").arg(f).arg(f % 5 == 0 ? "pdf" : "jpg");
        if (!internal) {
            const QString folder = QStringLiteral("linked/%1").arg(f / 1000);
            if (f % 1000 == 1 || f == 1)
                QDir().mkpath(QFileInfo(path).absolutePath() + QLatin1Char('/') + folder);
            const QString relative = folder + QLatin1Char('/') + name;
            const QString absolute = QFileInfo(path).absolutePath() + QLatin1Char('/') + relative;
            QFile touch(absolute);
            touch.open(QIODevice::WriteOnly);
            touch.close();
            sqlite3_bind_int(paths, 1, f);
            text(paths, 2, absolute);
            text(paths, 3, relative);
            step(paths);
        }
        sqlite3_bind_int(files, 1, f);
        text(files, 2, name);
        text(files, 3, QStringLiteral("description of %1").arg(f));
        sqlite3_bind_int64(files, 4, (qint64(f) * 7919) % 5000000);
        sqlite3_bind_int64(files, 5, 1500000000 + f);
        sqlite3_bind_int64(files, 6, 1400000000 + (qint64(f) * 104729) % 100000000);
        text(files, 7, QStringLiteral("%1").arg(f, 7, 36, QLatin1Char('0')));
        sqlite3_bind_int64(files, 8, 1 + f / 1000);
        sqlite3_bind_int64(files, 9, f);
        sqlite3_bind_int(files, 10, internal ? 1 : 0);
        step(files);
        for (int l = 0; l < linksPerFile && ok; ++l) {
            sqlite3_bind_int(links, 1, f);
            sqlite3_bind_int(links, 2, 1 + (f * 31 + l * 197) % tagCount);
            step(links);
        }
    }
    for (sqlite3_stmt* s : {tags, files, paths, links})
        sqlite3_finalize(s);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The bare baselines: the same columns of every file (query 0), or the tag names of every
// link (query 1), read by SQLite on a connection of its own and converted to text, nothing kept.
qint64 plainRead(const QString& path, int which, qint64* cpu)
{
    static const char* const texts[] = {
        "SELECT t0.file_id, t0.file_size, t0.addition_date, t0.modification_date, t0.load_id, t0.thumbnail_id, "
        "t0.internal, t0.file_name, t0.file_description, t0.id_code, p.path, p.rel_path FROM files AS t0 "
        "LEFT JOIN file_paths AS p ON t0.internal = 0 AND p.path_id = t0.storage_id",
        "SELECT file_tag.file_id, tags.tag_name FROM file_tag JOIN tags ON tags.tag_id = file_tag.tag_id"};
    const qint64 cpuBefore = cpuMs();
    QElapsedTimer t;
    t.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    quint64 sink = 0;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, texts[which], -1, &s, nullptr);
    const int columns = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < columns; ++c)
            sink += quint64(sqlite3_column_bytes16(s, c));
    sqlite3_finalize(s);
    sqlite3_close(db);
    *cpu = cpuMs() - cpuBefore;
    return sink ? t.elapsed() : -1;
}

struct LoadFigures {
    qint64 ids = -1;
    qint64 all = -1;
    qint64 cpu = -1;
    int rows = 0;
    long keptKb = 0;
};

LoadFigures loadAll()
{
    LoadFigures figures;
    const long before = heapKb();
    const qint64 cpuBefore = cpuMs();
    QElapsedTimer clock;
    {
        FileLoadingThread loader;
        idList rows;
        QEventLoop wait;
        QObject::connect(&loader, &FileLoadingThread::resultsAre, &wait,
                         [&](const idList& ids, int) {
                             rows = ids;
                             wait.quit();
                         },
                         Qt::QueuedConnection);
        QObject::connect(&loader, &FileLoadingThread::allFilesLoaded, &wait, &QEventLoop::quit,
                         Qt::QueuedConnection);
        clock.start();
        loader.startQuery(QStringLiteral("SELECT DISTINCT * FROM files AS t0;"));
        wait.exec();
        figures.ids = clock.elapsed();
        figures.rows = rows.size();
        loader.startLoading(rows);
        wait.exec();
        figures.all = clock.elapsed();
        figures.cpu = cpuMs() - cpuBefore;
        figures.keptKb = heapKb() - before;
        // What a painted row reads of its tags.
        for (int r = 0; r < 100 && r < rows.size(); ++r) {
            QString text;
            loader.tagText(rows.at(r), &text);
        }
        loader.reset();
    }
    QCoreApplication::processEvents();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help")) {
        std::printf("bench_loadthread DATABASE [ROUNDS]: ids and every record and tag text of all files by the\n"
                    "  loading thread, against a plain read of the same columns and links by SQLite, interleaved;\n"
                    "  medians of ROUNDS (default 3). Opening DATABASE writes to it: use a copy.\n"
                    "bench_loadthread --generate DATABASE FILES [LINKS]: writes a database for it.\n"
                    "bench_loadthread --memory DATABASE: one load, for /usr/bin/time -v.\n");
        return 0;
    }
    if (args.first() == QLatin1String("--generate")) {
        if (args.size() < 3)
            return 2;
        QElapsedTimer t;
        t.start();
        const bool ok = generate(args.at(1), args.at(2).toInt(), args.size() > 3 ? args.at(3).toInt() : 10);
        std::printf("%s in %lld ms\n", ok ? "generated" : "FAILED", t.elapsed());
        return ok ? 0 : 1;
    }
    const bool memoryOnly = args.first() == QLatin1String("--memory");
    const QString path = args.value(memoryOnly ? 1 : 0);
    const int rounds = memoryOnly ? 1 : qMax(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : 3);

    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(path));
        return 1;
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());
    QVector<double> plain, plainCpu, plainTags, plainTagsCpu, ids, all, cpu, kept;
    int rows = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!memoryOnly) {
            qint64 used = 0;
            plain << double(plainRead(path, 0, &used));
            plainCpu << double(used);
            plainTags << double(plainRead(path, 1, &used));
            plainTagsCpu << double(used);
        }
        const LoadFigures f = loadAll();
        ids << double(f.ids);
        all << double(f.all);
        cpu << double(f.cpu);
        kept << double(f.keptKb) / 1024.0;
        rows = f.rows;
        if (!memoryOnly)
            std::printf("round %d: plain read of the columns %.0f ms (cpu %.0f ms), of the tag names %.0f ms (cpu %.0f ms)\n",
                        round + 1, plain.last(), plainCpu.last(), plainTags.last(), plainTagsCpu.last());
        std::printf("round %d: loader: ids %lld ms, every record and tag %lld ms (cpu %lld ms), kept %.0f MB\n",
                    round + 1, f.ids, f.all, f.cpu, kept.last());
        std::fflush(stdout);
    }
    std::printf("rows: %d\n", rows);
    std::printf("median plain SQLite read of the columns: %.0f ms (cpu %.0f ms); of the tag names: %.0f ms (cpu %.0f ms)\n",
                median(plain), median(plainCpu), median(plainTags), median(plainTagsCpu));
    const double both = median(plain) + median(plainTags);
    std::printf("median loader ids: %.0f ms; every record and tag: %.0f ms (%.1fx the two plain reads), cpu %.0f ms\n",
                median(ids), median(all), both > 0 ? median(all) / both : 0.0, median(cpu));
    std::printf("median memory kept by the loaded records: %.0f MB (%.0f bytes a file); peak resident %ld MB\n",
                median(kept), rows ? median(kept) * 1024 * 1024 / rows : 0.0, memoryKb("VmHWM:") / 1024);
    shared.close();
    return 0;
}
