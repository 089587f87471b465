// Throughput of adding files, beside `cp -r` of the same files to the same disk.
//
//   bench_adding [--scale F] [--only large|pictures|small] [--page-size N] [--keep]
//
// Cases: 10 files of 200 MB copied into the database; 2,000 JPEG pictures of several
// megapixels copied in and linked; 10,000 files of 1 KB added to a database with 0 and with
// 100,000 files; the same 10,000 files added again (all duplicates). --scale shrinks the
// counts and sizes for a quick run.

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
#include <algorithm>
#include <cstdio>

#include "adding/fileaddworker.h"
#include "database/database.h"

namespace {

double scale = 1.0;

int scaled(int n)
{
    return qMax(1, int(n * scale));
}

QByteArray noise(qint64 n, quint32 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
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

void dropCaches()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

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
    FileAddWorker worker;
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), link);
    dropCaches();
    QElapsedTimer t;
    t.start();
    worker.addPathsToTarget({folder}, QModelIndex(), AddTarget(), FileAddWorker::Background);
    worker.addDuplicates(idList());
    const double beforeSync = t.elapsed() / 1000.0;
    QProcess::execute(QStringLiteral("sync"), {});
    const double s = t.elapsed() / 1000.0;
    std::printf("    (committed after %.2f s, on disk after %.2f s)\n", beforeSync, s);
    sharedDatabase = nullptr;
    return s;
}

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

// Fills a database with n linked files of random sizes and checksums, in one transaction.
void populate(const QString& dbPath, int n)
{
    Database db{DBSpecifier(dbPath)};
    db.beginTransaction();
    const char letters[] = "BCDFGHJKLMNPRSTVWXYZ";
    for (int i = 1; i <= n; ++i) {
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
        db.query(QStringLiteral("INSERT INTO file_paths VALUES (%1, ?, ?);").arg(i),
                 QVariantList{QStringLiteral("/nowhere/f%1").arg(i), QStringLiteral("f%1").arg(i)});
        db.query(QStringLiteral("INSERT INTO files VALUES (%1, ?, '', %2, 0, 0, ?, %1, %1, 0, %3, 0);")
                     .arg(i)
                     .arg(2000 + (i * 7919) % 100000)
                     .arg((quint32(i) * 2654435761u) % 268435456u),
                 QVariantList{QStringLiteral("f%1.dat").arg(i), code});
    }
    db.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    // TOVIK_BENCH_LOG=1 keeps the program's log, each line with the milliseconds since start.
    static QElapsedTimer clock;
    clock.start();
    static const bool log = qEnvironmentVariableIsSet("TOVIK_BENCH_LOG");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type >= QtWarningMsg || log)
            std::fprintf(stderr, "%lld %s\n", clock.elapsed(), qPrintable(text));
    });
    const QStringList args = app.arguments();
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

    // 1. Large files.
    if (runs("large")) {
        const QString src = root + QStringLiteral("/large");
        QDir().mkpath(src);
        const qint64 size = qint64(200000000 * scale);
        for (int i = 0; i < 10; ++i) {
            QFile f(src + QStringLiteral("/large%1.bin").arg(i));
            f.open(QIODevice::WriteOnly);
            for (qint64 done = 0; done < size; done += 10000000)
                f.write(noise(qMin<qint64>(10000000, size - done), quint32(i * 1000 + done / 10000000)));
        }
        const double cp = timeCp(src, root + QStringLiteral("/large_copy"));
        const double add = timeAdd(newDatabase(root, QStringLiteral("large.tov")), src, false);
        report("10 large files copied into the database", src, add, cp);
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
            f.write(QByteArray::number(i));
        }
        const double cp = timeCp(src, root + QStringLiteral("/pictures_copy"));
        const double add = timeAdd(newDatabase(root, QStringLiteral("pictures.tov")), src, false);
        report("JPEG pictures copied into the database", src, add, cp);
        const double link = timeAdd(newDatabase(root, QStringLiteral("pictures_linked.tov")), src, true);
        report("JPEG pictures linked", src, link, cp);
    }

    // 3. Small files into an empty database and into one of 100,000 files; then again.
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
        // Each of the two is run three times on a fresh database; the median counts.
        const QString full = newDatabase(root, QStringLiteral("small_full_template.tov"));
        populate(full, scaled(100000));
        QString empty;
        QList<double> emptyTimes, fullTimes;
        for (int rep = 0; rep < 3; ++rep) {
            empty = newDatabase(root, QStringLiteral("small_empty%1.tov").arg(rep));
            emptyTimes << timeAdd(empty, src, false);
            const QString copy = root + QStringLiteral("/small_full%1.tov").arg(rep);
            QFile::copy(full, copy);
            fullTimes << timeAdd(copy, src, false);
        }
        std::sort(emptyTimes.begin(), emptyTimes.end());
        std::sort(fullTimes.begin(), fullTimes.end());
        const double addEmpty = emptyTimes[1];
        const double addFull = fullTimes[1];
        report("1 KB files into an empty database", src, addEmpty, cp);
        report("1 KB files into a database of 100,000 files", src, addFull, cp);
        std::printf("%-44s %.2fx (target: at most 1.20x)\n", "slowdown of the full database", addFull / addEmpty);

        const double again = timeAdd(empty, src, false);
        report("the same 1 KB files again (all duplicates)", src, again, cp);
        Database check{DBSpecifier(empty)};
        std::printf("%-44s %lld (expected %d)\n", "files in the database after adding again",
                    check.query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong(), count);
    }
    return 0;
}
