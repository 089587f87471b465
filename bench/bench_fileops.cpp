// Figures of the background file operations, printed beside what the system's own tools do
// with the same data in the same run:
//  - extraction of one 1 GB internal file, MB/s beside `cp` of the same bytes, peak memory;
//  - extraction of 10,000 internal files of 10 KB beside `cp -r` of the same files;
//  - the modification checker over 100,000 linked files (1% modified) beside a stat() of
//    every one of those files.
// Extraction and copy run in turns (order swapped every round, the disk settled with sync before
// each step, caches warm) and their medians are compared; once with the time ending when the
// step returns, once when its data is on the disk (a sync inside the time).
// Usage: bench_fileops [folder] [--small] [--skip-big] [--skip-small] [--skip-links] [--rounds=N] (--small:
// 100 MB, 1,000 files, 10,000 links, 3 rounds; otherwise 5 rounds).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <sys/stat.h>

#include "database/blobreader.h"
#include "benchsupport.h"
#include "database/database.h"
#include "fileops/fileextractor.h"
#include "fileops/filemodificationchecker.h"

namespace {

long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void fillPattern(QByteArray& bytes, quint32 seed)
{
    quint32 x = seed * 2654435761u + 1u;
    quint32* p = reinterpret_cast<quint32*>(bytes.data());
    for (int i = 0; i < bytes.size() / 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = x;
    }
}

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double timeCommand(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess::execute(program, args);
    return seconds(t);
}

// Every timed step starts with no dirty pages of an earlier step waiting to be written, so
// that neither side pays for the other's write-back; the caches stay warm for both, as the
// extraction reads a database written just before.
void settle()
{
    ::sync();
}

// Runs the extraction and the command in turns, their order swapped every round, with the
// outputs of a round removed (and the disk settled) before the next step. Prints and returns
// the median times.
struct Comparison {
    double extraction = 0;
    double command = 0;
    bool allOk = true;
};
// With untilOnDisk, each timed step ends when its data is on the disk (a sync inside the time).
Comparison compare(int rounds, const std::function<bool()>& extraction, const std::function<void()>& command,
                   const std::function<void()>& removeOutputs, bool untilOnDisk = false)
{
    QVector<double> ex, cmd;
    Comparison result;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 2; ++step) {
            removeOutputs();
            settle();
            QElapsedTimer t;
            t.start();
            const bool extracting = (step == 0) == (round % 2 == 0);
            if (extracting)
                result.allOk = extraction() && result.allOk;
            else
                command();
            if (untilOnDisk)
                settle();
            (extracting ? ex : cmd) << seconds(t);
        }
    }
    removeOutputs();
    result.extraction = median(ex);
    result.command = median(cmd);
    return result;
}

bool storeInternal(Database& db, id file, quint64 firstBlock, const QByteArray& pieceTemplate, qint64 size,
                   quint32 seed, QFile* copyTo)
{
    QByteArray piece = pieceTemplate;
    const qint64 block = piece.size();
    quint64 storage = firstBlock;
    qint64 written = 0;
    do {
        const qint64 n = qMin(block, size - written);
        fillPattern(piece, seed + quint32(storage));
        const QByteArray data = piece.left(int(n));
        const bool more = written + n < size;
        if (!db.insertBlock(data, storage, storage + 1, more))
            return false;
        if (copyTo)
            copyTo->write(data);
        written += n;
        ++storage;
    } while (written < size);
    QSqlQuery q = db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, "
                                          "addition_date, modification_date, id_code, load_id, storage_id, "
                                          "thumbnail_id, data_checksum, internal) VALUES (%1, ?, '', %2, 0, 0, ?, 1, "
                                          "%3, 0, 0, 1);")
                               .arg(file)
                               .arg(size)
                               .arg(firstBlock),
                           true,
                           {QStringLiteral("f%1.bin").arg(file), QStringLiteral("B%1").arg(file, 6, 10, QLatin1Char('0'))});
    return q.isActive();
}

// A device that takes every byte and keeps none: the database side of an extraction alone.
class Discard : public QIODevice
{
public:
    Discard() { open(QIODevice::WriteOnly); }
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("TovikBench"));
    const bool small = app.arguments().contains(QStringLiteral("--small"));
    QString base = QDir::tempPath();
    for (const QString& a : app.arguments().mid(1))
        if (!a.startsWith(QLatin1String("--")))
            base = a;
    QTemporaryDir dir(base + QStringLiteral("/bench_fileops-XXXXXX"));
    const qint64 bigSize = small ? 100LL * 1000 * 1000 : 1000LL * 1000 * 1000;
    const int smallFiles = small ? 1000 : 10000;
    const int links = small ? 10000 : 100000;
    int rounds = small ? 3 : 5;
    for (const QString& a : app.arguments())
        if (a.startsWith(QLatin1String("--rounds=")))
            rounds = qMax(1, a.mid(9).toInt());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("cores: %d, load average %.2f %.2f %.2f, folder: %s\n", QThread::idealThreadCount(), load[0], load[1],
                load[2], qPrintable(dir.path()));

    const QString dbPath = dir.filePath(QStringLiteral("bench.tov"));
    if (Database::createNewSQLiteDB(dbPath) != Database::OpenSuccess)
        return 1;
    Database db;
    sharedDatabase = &db;
    if (db.open(dbPath) != Database::OpenSuccess)
        return 1;

    std::atomic_bool stop{false};
    FileExtractor extractor(&db, &stop);
    QElapsedTimer t;
    // ---- one big internal file
    if (!app.arguments().contains(QStringLiteral("--skip-big"))) {
    QByteArray piece(10000000, Qt::Uninitialized);
    {
        QFile reference(dir.filePath(QStringLiteral("reference.bin")));
        reference.open(QIODevice::WriteOnly);
        db.beginTransaction();
        if (!storeInternal(db, 1, 1, piece, bigSize, 1, &reference))
            return 2;
        db.commit();
    }
    piece = QByteArray();
    // As a database is found when it is opened: its write-ahead log checkpointed.
    checkpointed(db);
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    ExtractionJob job;
    job.folder = QDir(dir.filePath(QStringLiteral("out")));
    job.add(1, QStringLiteral("big.bin"));
    const QString reference = dir.filePath(QStringLiteral("reference.bin"));
    const QString cpTarget = dir.filePath(QStringLiteral("cp.bin"));
    const QString ddTarget = dir.filePath(QStringLiteral("dd.bin"));
    auto removeOutputs = [&]() {
        QFile::remove(dir.filePath(QStringLiteral("out/big.bin")));
        QFile::remove(cpTarget);
        QFile::remove(ddTarget);
    };
    const long rssBefore = statusKb("VmRSS:");
    long peak = 0;
    auto extraction = [&]() {
        resetPeak();
        const bool ok = extractor.extract(job);
        peak = qMax(peak, statusKb("VmHWM:"));
        return ok;
    };
    const Comparison withCp = compare(rounds, extraction, [&]() { timeCommand(QStringLiteral("cp"), {reference, cpTarget}); },
                                      removeOutputs);
    // cp copies inside the kernel (copy_file_range); dd moves the bytes through the process
    // as the extraction must.
    const Comparison withDd = compare(
        rounds, extraction,
        [&]() {
            timeCommand(QStringLiteral("dd"), {QStringLiteral("if=") + reference, QStringLiteral("of=") + ddTarget,
                                               QStringLiteral("bs=10M"), QStringLiteral("status=none")});
        },
        removeOutputs);
    const Comparison onDisk = compare(
        rounds, extraction, [&]() { timeCommand(QStringLiteral("cp"), {reference, cpTarget}); }, removeOutputs, true);
    const double mb = double(bigSize) / 1e6;
    const double extractSeconds = median({withCp.extraction, withDd.extraction});
    std::printf("one internal file of %.0f MB (medians of %d rounds): extraction %s %.2f s = %.0f MB/s; cp %.2f s = "
                "%.0f MB/s; ratio %.2f x cp; dd bs=10M %.2f s = %.0f MB/s; ratio %.2f x dd\n",
                mb, rounds, withCp.allOk && withDd.allOk ? "ok" : "FAILED", extractSeconds, mb / extractSeconds,
                withCp.command, mb / withCp.command, withCp.command / withCp.extraction, withDd.command,
                mb / withDd.command, withDd.command / withDd.extraction);
    std::printf("  until on disk (sync inside the time): extraction %.2f s = %.0f MB/s; cp %.2f s = %.0f MB/s; ratio %.2f x cp\n",
                onDisk.extraction, mb / onDisk.extraction, onDisk.command, mb / onDisk.command,
                onDisk.command / onDisk.extraction);
    std::printf("  memory: resident before %ld KB, peak during extraction %ld KB (%.1f MB above)\n", rssBefore, peak,
                double(peak - rssBefore) / 1024.0);
    {
        // Where the time goes: the blocks read from the database with nothing written, straight
        // from the library and through statements alone (as where the driver runs on another
        // SQLite library).
        for (const bool direct : {true, false}) {
            BlobReader::setDirectReadsEnabled(direct);
            QVector<double> reads;
            for (int round = 0; round < rounds; ++round) {
                Discard discard;
                t.restart();
                extractor.extractInternalToFile(1, &discard);
                reads << seconds(t);
            }
            std::printf("  the database side alone (blocks read %s, nothing written): %.2f s = %.0f MB/s\n",
                        direct ? "directly" : "through statements", median(reads), mb / median(reads));
        }
        BlobReader::setDirectReadsEnabled(true);
    }
    QFile::remove(dir.filePath(QStringLiteral("reference.bin")));
    db.query(QStringLiteral("DELETE FROM storage;"));
    db.query(QStringLiteral("DELETE FROM storage_info;"));
    db.query(QStringLiteral("DELETE FROM files;"));
    }

    // ---- many small internal files
    if (!app.arguments().contains(QStringLiteral("--skip-small"))) {
        QDir().mkpath(dir.filePath(QStringLiteral("smallref")));
        QByteArray tenK(10240, Qt::Uninitialized);
        db.beginTransaction();
        ExtractionJob many;
        many.folder = QDir(dir.filePath(QStringLiteral("outsmall")));
        QDir().mkpath(many.folder.path());
        for (int i = 0; i < smallFiles; ++i) {
            QFile ref(dir.filePath(QStringLiteral("smallref/f%1.bin").arg(i + 10)));
            ref.open(QIODevice::WriteOnly);
            if (!storeInternal(db, id(i + 10), quint64(i + 10), tenK, tenK.size(), quint32(i), &ref))
                return 3;
            many.add(id(i + 10), QStringLiteral("f%1.bin").arg(i + 10));
        }
        db.commit();
        checkpointed(db);
        const QString cpTarget = dir.filePath(QStringLiteral("cpsmall"));
        auto removeOutputs = [&]() {
            QDir(cpTarget).removeRecursively();
            QDir(many.folder.path()).removeRecursively();
            QDir().mkpath(many.folder.path());
        };
        auto extraction = [&]() { return extractor.extract(many); };
        auto copy = [&]() {
            timeCommand(QStringLiteral("cp"), {QStringLiteral("-r"), dir.filePath(QStringLiteral("smallref")), cpTarget});
        };
        const Comparison c = compare(rounds, extraction, copy, removeOutputs);
        const Comparison onDisk = compare(rounds, extraction, copy, removeOutputs, true);
        const double smb = double(smallFiles) * 10240 / 1e6;
        std::printf("%d internal files of 10 KB (medians of %d rounds): extraction %s %.3f s = %.1f MB/s; cp -r %.3f s = "
                    "%.1f MB/s; ratio %.2f x cp\n",
                    smallFiles, rounds, c.allOk && onDisk.allOk ? "ok" : "FAILED", c.extraction, smb / c.extraction,
                    c.command, smb / c.command, c.command / c.extraction);
        std::printf("  until on disk (sync inside the time): extraction %.3f s; cp -r %.3f s; ratio %.2f x cp\n",
                    onDisk.extraction, onDisk.command, onDisk.command / onDisk.extraction);
    }

    // ---- the checker over many links
    if (!app.arguments().contains(QStringLiteral("--skip-links"))) {
        QStringList paths;
        db.beginTransaction();
        const QByteArray content("sixteen bytes...");
        for (int i = 0; i < links; ++i) {
            const QString folder = dir.filePath(QStringLiteral("links/%1").arg(i / 1000));
            if (i % 1000 == 0)
                QDir().mkpath(folder);
            const QString path = folder + QStringLiteral("/l%1.txt").arg(i);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(content);
            f.close();
            paths << path;
            const id file = id(100000 + i);
            db.query(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (%1, ?, ?);").arg(file), true,
                     {path, QDir(dir.path()).relativeFilePath(path)});
            db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                                    "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                    "internal) VALUES (%1, ?, '', 16, 0, %2, ?, 1, %1, 0, 0, 0);")
                         .arg(file)
                         .arg(QFileInfo(path).lastModified().toSecsSinceEpoch()),
                     true, {QFileInfo(path).fileName(), QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'))});
        }
        db.commit();
        idList ids;
        for (int i = 0; i < links; ++i) {
            ids << id(100000 + i);
            if (i % 100 == 7) {
                QFile f(paths.at(i));
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray("a changed file, number ") + QByteArray::number(i));
            }
        }
        // The stat pass over the same files, warm as the checker will find them.
        QList<QByteArray> encoded;
        for (const QString& p : qAsConst(paths))
            encoded << QFile::encodeName(p);
        t.restart();
        struct stat st;
        qint64 sizes = 0;
        for (const QString& p : qAsConst(paths))
            if (::stat(QFile::encodeName(p).constData(), &st) == 0)
                sizes += st.st_size;
        const double statSeconds = seconds(t);

        FileModificationChecker checker;
        int changed = 0;
        QObject::connect(&checker, &FileModificationChecker::modified,
                         [&](const idList& files, const DeletedFileRepresentations&) { changed = files.size(); });
        QEventLoop loop;
        QObject::connect(&checker, &FileModificationChecker::cycleFinished, &loop, &QEventLoop::quit);
        QElapsedTimer passTimer;
        double firstPass = 0;
        QObject::connect(&checker, &FileModificationChecker::present, [&]() { firstPass = seconds(passTimer); });
        passTimer.start();
        checker.checkFiles(ids);
        loop.exec();
        const double cycle = seconds(passTimer);
        std::printf("checker over %d links (%d modified found): modification pass %.3f s, whole cycle with the "
                    "duplicate pass %.3f s; stat() of the same files %.3f s; ratio %.2f x stat (%lld bytes)\n",
                    links, changed, firstPass, cycle, statSeconds, firstPass / statSeconds, sizes);
    }
    db.close();
    return 0;
}
