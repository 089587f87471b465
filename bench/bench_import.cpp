// Throughput of importing a local database of 10,000 files into another.
//
//   bench_import [--files N] [--kb K] [--keep]
//   bench_import --source FILE [--runs R]
//
// The source holds N internal files of K kilobytes (default 10,000 files of 10 KB) in blocks,
// 50 tags with two tags per file, and a small browsing tree. Cases: the import into an
// empty database; the same import again (every file a duplicate, nothing copied); and the
// shell of the same files applied to the database that holds them.
//
// With --source, an existing local database is imported R times (default 3) into a new empty
// database each time, interleaved with its baseline: a copy of the file by cp followed by sync;
// the medians of both are printed. The import's time ends with its commit; the checkpoint that
// the program's checkpointer thread runs after it (writing the log back into the file) is
// printed apart. Beside each import: the CPU time of the importing thread, and what that
// thread read and wrote through system calls (the source, the log, the statement journal).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "adding/fileaddworker.h"
#include "adding/filewriter.h"
#include "benchsupport.h"
#include "database/database.h"
#include "database/walcheckpointer.h"
#include "importexport/sqliteimporter.h"

namespace {

QByteArray noise(qint64 n, quint32 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1u;
    for (qint64 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[int(i)] = char(x);
    }
    return bytes;
}

// Writes the source (or, with shell, its shell: rows and checksums only).
bool writeSource(const QString& path, int files, qint64 bytesPerFile, bool shell)
{
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("benchsource"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        db.transaction();
        for (int t = 1; t <= 50; ++t)
            q.exec(QStringLiteral("INSERT INTO tags VALUES (%1, 'tag %1', '', 1000, 'bench');").arg(t));
        for (int n = 1; n <= 20; ++n)
            q.exec(QStringLiteral("INSERT INTO tb_nodes VALUES (%1, %1, 1, 0);").arg(n));
        for (int n = 1; n <= 20; ++n)
            q.exec(QStringLiteral("INSERT INTO tb_node_links VALUES (%1, %2);").arg(n / 2).arg(n));
        QSqlQuery file(db), block(db), info(db), tag(db);
        file.prepare(QStringLiteral("INSERT INTO files VALUES (?, ?, 'bench file', ?, 100, 1234567, ?, 1, ?, 0, ?, 1);"));
        block.prepare(QStringLiteral("INSERT INTO storage VALUES (?, ?);"));
        info.prepare(QStringLiteral("INSERT INTO storage_info VALUES (?, 0);"));
        tag.prepare(QStringLiteral("INSERT INTO file_tag VALUES (?, ?);"));
        for (int f = 1; f <= files && ok; ++f) {
            const QByteArray bytes = noise(bytesPerFile, quint32(f));
            file.addBindValue(f);
            file.addBindValue(QStringLiteral("file%1.bin").arg(f));
            file.addBindValue(bytesPerFile);
            file.addBindValue(QStringLiteral("B%1").arg(f, 6, 10, QLatin1Char('0')));
            file.addBindValue(f);
            file.addBindValue(FileWriter::checksumOf(bytes));
            ok &= file.exec();
            if (!shell) {
                block.addBindValue(f);
                block.addBindValue(bytes);
                info.addBindValue(f);
                ok &= block.exec() && info.exec();
            }
            for (int t : {1 + f % 50, 1 + (f * 7) % 50}) {
                tag.addBindValue(f);
                tag.addBindValue(t);
                tag.exec(); // the two may be the same tag
            }
        }
        if (shell)
            for (const char* table : {"storage", "storage_info", "thumbnails"})
                q.exec(QStringLiteral("DROP TABLE %1;").arg(QLatin1String(table)));
        ok &= db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchsource"));
    return ok;
}

DatabaseContentsChoice choiceFor(const QString& path, bool shell)
{
    DatabaseContentsChoice c;
    c.source = QFileInfo(path);
    c.files = c.tags = c.tagRelationships = c.tagBrowsingNodes = c.tagToFile = c.tagGroups = true;
    c.shell = shell;
    return c;
}

void report(const char* label, int files, qint64 bytes, qint64 ms, qint64 stored)
{
    const double seconds = qMax<qint64>(ms, 1) / 1000.0;
    std::printf("%-34s %7d files %9.1f MB  %8.2f s  %9.0f files/s  %8.1f MB/s  (files in database: %lld)\n", label, files,
                bytes / 1e6, seconds, files / seconds, bytes / 1e6 / seconds, stored);
    std::fflush(stdout);
}

// What the calling thread has done so far: CPU seconds, bytes read and written through
// system calls, and the number of write calls.
struct ThreadWork {
    double cpu = 0;
    double readMb = 0, writtenMb = 0;
    qint64 writes = 0;
    static ThreadWork now()
    {
        ThreadWork w;
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0)
            w.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        QFile io(QStringLiteral("/proc/thread-self/io"));
        if (io.open(QIODevice::ReadOnly))
            for (const QByteArray& line : io.readAll().split('\n')) {
                const QList<QByteArray> parts = line.split(':');
                if (parts.size() != 2)
                    continue;
                const qint64 value = parts[1].trimmed().toLongLong();
                if (parts[0] == "rchar")
                    w.readMb = value / 1e6;
                else if (parts[0] == "wchar")
                    w.writtenMb = value / 1e6;
                else if (parts[0] == "syscw")
                    w.writes = value;
            }
        return w;
    }
    ThreadWork since(const ThreadWork& before) const
    {
        ThreadWork d;
        d.cpu = cpu - before.cpu;
        d.readMb = readMb - before.readMb;
        d.writtenMb = writtenMb - before.writtenMb;
        d.writes = writes - before.writes;
        return d;
    }
};

} // namespace

// Imports source into a new empty database in dir runs times, each run beside a cp + sync of
// the source into the same folder; prints each pair and the medians.
int compareWithCopy(const QString& source, const QString& dir, int runs)
{
    QVector<double> imports, checkpoints, copies, cpus, reads, writes;
    const QString copyPath = dir + QStringLiteral("/copy.tov");
    for (int run = 0; run < runs; ++run) {
        const QString dest = dir + QStringLiteral("/dest%1.tov").arg(run);
        if (Database::createNewSQLiteDB(dest) != Database::OpenSuccess) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(dest));
            return 1;
        }
        sharedDatabase = new Database(DBSpecifier(dest));
        {
            FileAddWorker worker;
            QElapsedTimer timer;
            timer.start();
            const ThreadWork before = ThreadWork::now();
            worker.importSQLiteDB(choiceFor(source, false));
            worker.addDuplicates(idList());
            imports << timer.elapsed() / 1000.0;
            const ThreadWork work = ThreadWork::now().since(before);
            cpus << work.cpu;
            reads << work.readMb;
            writes << work.writtenMb;
            // After the commit the checkpointer's thread writes the log back into the file.
            timer.restart();
            WalCheckpointer::instance()->waitForIdle();
            checkpoints << timer.elapsed() / 1000.0;
        }
        delete sharedDatabase;
        sharedDatabase = nullptr;
        QFile::remove(dest);

        QElapsedTimer timer;
        timer.start();
        const QString command =
            QStringLiteral("cp '%1' '%2' && sync '%2'").arg(QString(source).replace(QLatin1Char('\''), QStringLiteral("'\\''")),
                                                           QString(copyPath).replace(QLatin1Char('\''), QStringLiteral("'\\''")));
        if (std::system(command.toLocal8Bit().constData()) != 0) {
            std::fprintf(stderr, "cp + sync failed\n");
            return 1;
        }
        copies << timer.elapsed() / 1000.0;
        QFile::remove(copyPath);
        std::printf("run %d: import %.2f s (then its checkpoint %.2f s), cp + sync %.2f s; the import's thread: CPU %.2f s, "
                    "read %.0f MB, wrote %.0f MB\n",
                    run + 1, imports.last(), checkpoints.last(), copies.last(), cpus.last(), reads.last(), writes.last());
        std::fflush(stdout);
    }
    const double i = median(imports), k = median(checkpoints), c = median(copies);
    std::printf("median of %d: import %.2f s (then its checkpoint %.2f s), cp + sync %.2f s, ratio %.2f (%.2f with "
                "the checkpoint; %d cores)\n",
                runs, i, k, c, i / c, (i + k) / c, QThread::idealThreadCount());
    std::printf("median of the import's thread: CPU %.2f s, read %.0f MB, wrote %.0f MB\n", median(cpus), median(reads),
                median(writes));
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("TovikBenchImport"));
    int files = 10000;
    qint64 kb = 10;
    bool keep = false;
    QString existingSource;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--files") && i + 1 < args.size())
            files = args[++i].toInt();
        else if (args[i] == QLatin1String("--kb") && i + 1 < args.size())
            kb = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
        else if (args[i] == QLatin1String("--source") && i + 1 < args.size())
            existingSource = args[++i];
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args[++i].toInt());

    }
    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    QSettings().clear();
    if (!existingSource.isEmpty()) {
        SQLiteImporter::registerWithWorker();
        return compareWithCopy(QFileInfo(existingSource).absoluteFilePath(), dir.path(), runs);
    }
    const QString source = dir.filePath(QStringLiteral("source.tov"));
    const QString shell = dir.filePath(QStringLiteral("source.tsh"));
    const QString dest = dir.filePath(QStringLiteral("dest.tov"));
    const qint64 bytesPerFile = kb * 1024;
    if (!writeSource(source, files, bytesPerFile, false) || !writeSource(shell, files, bytesPerFile, true)
        || Database::createNewSQLiteDB(dest) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not write the databases\n");
        return 1;
    }
    std::printf("bench_import: %d files of %lld KB, %d cores (%s)\n", files, kb, QThread::idealThreadCount(),
                qPrintable(dir.path()));
    sharedDatabase = new Database(DBSpecifier(dest));
    SQLiteImporter::registerWithWorker();
    FileAddWorker worker;
    auto count = [] { return sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong(); };

    QElapsedTimer timer;
    timer.start();
    worker.importSQLiteDB(choiceFor(source, false));
    worker.addDuplicates(idList());
    report("import into an empty database", files, files * bytesPerFile, timer.elapsed(), count());

    timer.restart();
    worker.importSQLiteDB(choiceFor(source, false));
    worker.addDuplicates(idList());
    report("the same import again (duplicates)", files, files * bytesPerFile, timer.elapsed(), count());

    timer.restart();
    worker.importShellDB(choiceFor(shell, true));
    report("shell of the same files", files, 0, timer.elapsed(), count());

    delete sharedDatabase;
    return 0;
}
