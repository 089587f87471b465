// Prints what opening a local database costs the window's thread: the check that refuses a
// damaged database, the version check and the open with its checks afterwards, as the open
// flow runs them. Two databases are made in a temporary folder (or in FOLDER when given, kept
// there for the next run): 100,000 files with two tag links each, one with a thumbnail of
// about 10 KB per file (about 1.1 GB) and one without thumbnails. For each the figures are
// the bytes that the thread read (rchar: through the system's read calls, page cache or not;
// read_bytes: from the disk) and the time, from the page cache (warm) and with the file
// dropped from the page cache first (cold); medians of several runs. For comparison, the
// cost of walking the pages of the thumbnails table is printed too.
//
//   bench_opencheck [FOLDER]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

#include "benchsupport.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "database/versionladder.h"

namespace {

const int fileCount = 100000;

struct Io {
    qint64 rchar = 0;
    qint64 readBytes = 0;
};

// The counters of the calling thread.
Io threadIo()
{
    Io io;
    QFile file(QStringLiteral("/proc/thread-self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            io.rchar = line.mid(6).trimmed().toLongLong();
        else if (line.startsWith("read_bytes:"))
            io.readBytes = line.mid(11).trimmed().toLongLong();
    }
    return io;
}

// Drops the database's pages from the page cache; no connection is open on it then.
void dropFromCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool run(QSqlQuery& q, const QString& statement)
{
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// A database as the program leaves it after an open, with 100,000 files, their tag links
// and, when asked, a thumbnail of 8 to 12 KB each.
bool makeDatabase(const QString& path, bool thumbnails)
{
    if (QFileInfo::exists(path))
        return true;
    const QString making = path + QStringLiteral(".making");
    QFile::remove(making);
    if (Database::createNewSQLiteDB(making) != Database::OpenSuccess)
        return false;
    {
        Database db(DBSpecifier(making), true);
        if (!db.isOpen())
            return false;
        db.checkAfterOpen();
        BrowsingTreeAdministrator::ensureIndexes(&db);
        QSqlDatabase c = db.connection();
        QSqlQuery q(c);
        if (!run(q, QStringLiteral("BEGIN;")))
            return false;
        for (int t = 1; t <= 100; ++t) {
            q.prepare(QStringLiteral("INSERT INTO tags VALUES (?, ?, '', 0, '');"));
            q.addBindValue(t);
            q.addBindValue(QStringLiteral("tag %1").arg(t));
            q.exec();
        }
        quint64 seed = 42;
        const auto next = [&seed] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return seed >> 33;
        };
        QSqlQuery file(c), link(c), thumbnail(c), path(c);
        file.prepare(QStringLiteral("INSERT INTO files VALUES (?, ?, '', ?, 1400000000, 1400000000, ?, 0, ?, ?, ?, 0);"));
        link.prepare(QStringLiteral("INSERT INTO file_tag VALUES (?, ?);"));
        thumbnail.prepare(QStringLiteral("INSERT INTO thumbnails VALUES (?, ?);"));
        path.prepare(QStringLiteral("INSERT INTO file_paths VALUES (?, ?, ?);"));
        for (int i = 1; i <= fileCount; ++i) {
            if (thumbnails) {
                QByteArray bytes(int(8192 + next() % 4096), Qt::Uninitialized);
                for (int b = 0; b + 4 <= bytes.size(); b += 4) {
                    const quint32 v = quint32(next());
                    std::memcpy(bytes.data() + b, &v, 4);
                }
                thumbnail.addBindValue(i);
                thumbnail.addBindValue(bytes);
                if (!thumbnail.exec())
                    return false;
            }
            const QString name = QStringLiteral("picture%1.jpg").arg(i);
            path.addBindValue(i);
            path.addBindValue(QStringLiteral("/home/user/pictures/") + name);
            path.addBindValue(QStringLiteral("pictures/") + name);
            file.addBindValue(i);
            file.addBindValue(name);
            file.addBindValue(qint64(100000 + i));
            file.addBindValue(QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')));
            file.addBindValue(i);
            file.addBindValue(thumbnails ? QVariant(i) : QVariant());
            file.addBindValue(qint64(next() % (1 << 28)));
            if (!path.exec() || !file.exec())
                return false;
            for (int t : {int(1 + next() % 100), int(1 + (next() % 100))}) {
                link.addBindValue(i);
                link.addBindValue(t);
                link.exec(); // the same tag twice is refused, as it would be
            }
        }
        if (!run(q, QStringLiteral("COMMIT;")) || !checkpointed(db))
            return false;
    }
    return QFile::rename(making, path);
}

struct Figures {
    double ms = 0;
    double rcharMb = 0;
    double readMb = 0;
    bool ok = true;
};

// The open as the open flow runs it: the test connection with the check and the version
// questions, then the connection of the program with its checks after the open.
Figures open(const QString& path, bool cold)
{
    if (cold)
        dropFromCache(path);
    Figures f;
    const Io before = threadIo();
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase test = Database::addLocalConnection(QStringLiteral("temp"), path);
        QString problem;
        f.ok = Database::openLocalConnection(test, &problem) == Database::OpenSuccess
               && Database::isIntact(test, &problem) && DataBaseUpdater::isVersionKnown(test)
               && !DataBaseUpdater::isUpgradeNeeded(test);
        if (!f.ok)
            std::fprintf(stderr, "%s\n", qPrintable(problem));
        test.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("temp"));
    {
        Database db(DBSpecifier(path), true);
        f.ok = f.ok && db.isOpen();
        db.checkAfterOpen();
        f.ms = timer.nsecsElapsed() / 1e6;
        const Io after = threadIo();
        f.rcharMb = (after.rchar - before.rchar) / 1e6;
        f.readMb = (after.readBytes - before.readBytes) / 1e6;
    }
    return f;
}

// What the former check paid: a walk of every page of the thumbnails table.
Figures walkThumbnails(const QString& path, bool cold)
{
    if (cold)
        dropFromCache(path);
    Figures f;
    const Io before = threadIo();
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase test = Database::addLocalConnection(QStringLiteral("walk"), path);
        f.ok = Database::openLocalConnection(test) == Database::OpenSuccess;
        QSqlQuery q(test);
        f.ok = f.ok && q.exec(QStringLiteral("SELECT COUNT(*) FROM thumbnails NOT INDEXED;"));
        q.finish();
        test.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("walk"));
    f.ms = timer.nsecsElapsed() / 1e6;
    const Io after = threadIo();
    f.rcharMb = (after.rchar - before.rchar) / 1e6;
    f.readMb = (after.readBytes - before.readBytes) / 1e6;
    return f;
}

Figures medianOf(const std::function<Figures()>& measure, int runs)
{
    QVector<double> ms, rchar, read;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        const Figures f = measure();
        ms << f.ms;
        rchar << f.rcharMb;
        read << f.readMb;
        ok = ok && f.ok;
    }
    Figures m;
    m.ms = median(ms);
    m.rcharMb = median(rchar);
    m.readMb = median(read);
    m.ok = ok;
    return m;
}

void print(const char* what, const Figures& warm, const Figures& cold)
{
    std::printf("%-34s warm %8.1f ms %8.1f MB read (rchar)   cold %8.1f ms %8.1f MB from disk%s\n", what, warm.ms,
                warm.rcharMb, cold.ms, cold.readMb, warm.ok && cold.ok ? "" : "   FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(folder);
    const QString with = QDir(folder).filePath(QStringLiteral("opencheck-thumbnails.tov"));
    const QString without = QDir(folder).filePath(QStringLiteral("opencheck-plain.tov"));
    QElapsedTimer making;
    making.start();
    if (!makeDatabase(with, true) || !makeDatabase(without, false)) {
        std::fprintf(stderr, "could not make the databases in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("databases: %.0f MB with thumbnails, %.0f MB without (%d files; made or found in %.0f s)\n",
                QFileInfo(with).size() / 1e6, QFileInfo(without).size() / 1e6, fileCount,
                making.elapsed() / 1000.0);
    const int warmRuns = 7, coldRuns = 3;
    open(with, false); // the first open may still add what an open adds
    open(without, false);
    const Figures withWarm = medianOf([&] { return open(with, false); }, warmRuns);
    const Figures withCold = medianOf([&] { return open(with, true); }, coldRuns);
    const Figures plainWarm = medianOf([&] { return open(without, false); }, warmRuns);
    const Figures plainCold = medianOf([&] { return open(without, true); }, coldRuns);
    const Figures walkWarm = medianOf([&] { return walkThumbnails(with, false); }, 3);
    const Figures walkCold = medianOf([&] { return walkThumbnails(with, true); }, 1);
    print("open, with 100,000 thumbnails", withWarm, withCold);
    print("open, without thumbnails", plainWarm, plainCold);
    print("walk of the thumbnails' pages", walkWarm, walkCold);
    std::printf("ratio with/without thumbnails: warm %.2f, cold %.2f\n", withWarm.ms / plainWarm.ms,
                withCold.ms / plainCold.ms);
    return withWarm.ok && plainWarm.ok ? 0 : 1;
}
