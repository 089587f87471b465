// The modification check over a database of many linked files whose times all changed (as
// after a copy), some of which became equal to other files of the database: the time of the
// whole cycle (modification pass, duplicate pass, merging of the new duplicates), and how the
// window's edits fare meanwhile: a second thread renames a tag every 20 ms on its own
// connection and the longest wait of one edit and the number of failed edits are printed.
// With --moved the database lies away from its files, so that every changed file's relative
// path is repaired by the pass. The longest event of the checker's own thread (the window's
// in the program) is printed too: the longest gap between two ticks of a 1 ms timer.
// Usage: bench_duplicatepass [folder] [--files=N] [--duplicates=N] [--moved]
// (defaults: 100,000 files, 3,000 of them new duplicates).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "adding/filewriter.h"
#include "benchsupport.h"
#include "database/database.h"
#include "fileops/filemodificationchecker.h"

namespace {

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QByteArray contentsOf(int i)
{
    return QByteArray("file number ") + QByteArray::number(i) + QByteArray(20 + i % 97, char(' ' + i % 50));
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    int files = 100000;
    int duplicates = 3000;
    bool moved = false;
    QString base = QDir::tempPath();
    for (const QString& a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--files=")))
            files = a.mid(8).toInt();
        else if (a.startsWith(QLatin1String("--duplicates=")))
            duplicates = a.mid(13).toInt();
        else if (a == QLatin1String("--moved"))
            moved = true;
        else if (!a.startsWith(QLatin1String("--")))
            base = a;
    }
    duplicates = qMin(duplicates, files / 2);
    QTemporaryDir dir(base + QStringLiteral("/bench_duplicatepass-XXXXXX"));
    const QString dbPath = dir.filePath(moved ? QStringLiteral("elsewhere/bench.tov") : QStringLiteral("bench.tov"));
    QDir().mkpath(QFileInfo(dbPath).absolutePath());
    if (Database::createNewSQLiteDB(dbPath) != Database::OpenSuccess)
        return 1;
    Database db;
    sharedDatabase = &db;
    if (db.open(dbPath) != Database::OpenSuccess)
        return 1;

    // Files 0 .. duplicates-1 become equal to files duplicates .. 2*duplicates-1.
    QElapsedTimer t;
    t.start();
    db.beginTransaction();
    db.query(QStringLiteral("INSERT INTO tags VALUES (1, 'a tag', '', 0, '');"));
    idList ids;
    for (int i = 0; i < files; ++i) {
        const QString folder = dir.filePath(QStringLiteral("files/%1").arg(i / 1000));
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
        const QByteArray bytes = contentsOf(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(i < duplicates ? contentsOf(i + duplicates) : bytes);
        f.close();
        const id file = id(i + 1);
        // Moved: the relative paths lead nowhere from the database's folder.
        const QString relative = QDir(QFileInfo(dbPath).absolutePath()).relativeFilePath(path);
        db.query(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (%1, ?, ?);").arg(file), true,
                 {path, moved ? QStringLiteral("nowhere/") + QFileInfo(path).fileName() : relative});
        // Recorded an hour before the files' times: every file counts as changed.
        db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                                "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                "internal) VALUES (%1, ?, '', %2, 0, %3, ?, 1, %1, 0, %4, 0);")
                     .arg(file)
                     .arg(bytes.size())
                     .arg(QDateTime::currentSecsSinceEpoch() - 3600)
                     .arg(FileWriter::checksumOf(bytes)),
                 true, {QFileInfo(path).fileName(), QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'))});
        ids << file;
    }
    db.commit();
    std::printf("%d linked files written in %.1f s (%d of them now equal to another file%s)\n", files, seconds(t),
                duplicates, moved ? ", the database away from its files" : "");
    std::fflush(stdout);

    // The window's edits: one every 20 ms on a connection of its own thread.
    std::atomic_bool editing{true};
    std::atomic<qint64> longestEditNs{0}, longestEditAtNs{0};
    QElapsedTimer sinceStart;
    std::atomic<int> edits{0}, failedEdits{0};
    QThread* editor = QThread::create([&] {
        int n = 0;
        while (editing) {
            QElapsedTimer e;
            e.start();
            const QSqlQuery q = db.query(QStringLiteral("UPDATE tags SET tag_name=? WHERE tag_id=1;"), false,
                                         {QStringLiteral("name %1").arg(++n)});
            const qint64 took = e.nsecsElapsed();
            if (took > longestEditNs) {
                longestEditNs = took;
                longestEditAtNs = sinceStart.nsecsElapsed() - took;
            }
            ++edits;
            if (q.lastError().isValid())
                ++failedEdits;
            QThread::msleep(20);
        }
    });

    FileModificationChecker checker;
    int changed = 0, removed = 0;
    QObject::connect(&checker, &FileModificationChecker::modified,
                     [&](const idList& list, const DeletedFileRepresentations& deleted) {
                         changed = list.size();
                         removed = deleted.size();
                     });
    QEventLoop loop;
    QObject::connect(&checker, &FileModificationChecker::cycleFinished, &loop, &QEventLoop::quit);
    // The moments the passes end: the modification pass's last report of present files, and
    // the duplicate pass's end (the new duplicates are then merged on this thread).
    double presentTold = 0, modifiedTold = 0;
    QObject::connect(&checker, &FileModificationChecker::present, [&] { presentTold = seconds(t); });
    QObject::connect(&checker, &FileModificationChecker::modified, [&] { modifiedTold = seconds(t); });
    // The window's thread: a 1 ms timer whose longest gap between two ticks is the longest event.
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QElapsedTimer sinceTick;
    qint64 longestEventNs = 0;
    double longestEventAt = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.nsecsElapsed();
        if (gap > longestEventNs) {
            longestEventNs = gap;
            longestEventAt = seconds(t) - double(gap) / 1e9;
        }
        sinceTick.restart();
    });
    sinceStart.start();
    editor->start();
    t.restart();
    checker.checkFiles(ids);
    sinceTick.start();
    heartbeat.start();
    loop.exec();
    heartbeat.stop();
    const double cycle = seconds(t);
    editing = false;
    editor->wait();
    delete editor;
    std::printf("modification check of %d changed files: whole cycle %.2f s; %d reported changed, %d new duplicates "
                "merged\n",
                files, cycle, changed, removed);
    std::printf("last present files told at %.2f s, merged duplicates told at %.2f s\n", presentTold, modifiedTold);
    std::printf("edits meanwhile: %d, failed %d, longest %.3f s (begun at %.2f s)\n", edits.load(), failedEdits.load(),
                double(longestEditNs.load()) / 1e9, double(longestEditAtNs.load()) / 1e9);
    std::printf("longest event of the checker's owner thread: %.3f s (begun at %.2f s)\n", double(longestEventNs) / 1e9,
                longestEventAt);
    db.close();
    sharedDatabase = nullptr;
    return 0;
}
