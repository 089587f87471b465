// Figures of the exports, printed beside what the system's own tools do in the same run:
//  - a full export of a local database holding 1 GB of internal files, MB/s beside `cp` of the
//    database file;
//  - a shell export from a PostgreSQL server (when one is named by TOVIK_PG_HOST, TOVIK_PG_PORT,
//    TOVIK_PG_USER, TOVIK_PG_PASSWORD, TOVIK_PG_TEMPLATE and TOVIK_PG_ADMIN_DB, as
//    scripts/with-postgres.sh sets them), rows per second.
// The local export and the copy run in turns (order swapped every round, the disk settled with
// sync before each), and their medians are compared.
// Usage: bench_export [folder] [--small] [--rounds=N] (--small: 100 MB and 2,000 server files;
// 3 rounds unless told).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <cstdio>

#include "database/blobreader.h"
#include "benchsupport.h"
#include "database/database.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworkerholder.h"

namespace {

// Fills databases with generated rows, exports them through ExportWorkerHolder and prints the
// speeds. The local part stores internal blocks in a SQLite file and times its export in turns
// with a shell copy of that file. The server part creates a PostgreSQL database from a template,
// fills it with linked files, exports it once and drops it. Everything written locally lies in one
// temporary folder, and the direct-read switch of BlobReader is shared by the whole process, so it
// is put back before the server part runs.
double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QByteArray pattern(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The added 1 matters for seed 0: the shifts and XORs below would keep a state of 0 at 0 for
    // good, and the block would be all zeros.
    quint32 x = seed * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// Values go in as bound parameters in the order of the question marks. An error is printed here,
// so a caller that ignores the result still leaves a trace on stderr.
bool run(Database& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q = db.query(statement, true, values);
    if (q.lastError().isValid()) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// Numbers are put into the text and strings are bound: file 12 gets the name f12.bin and the code
// B000012. The storage argument is the id of the first block for an internal file and the path id
// for a linked one. The checksum is a constant 1, not computed from the contents.
bool addRow(Database& db, id file, qint64 size, id storage, bool internal)
{
    return run(db,
               QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                              "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
                              "VALUES (%1, ?, 'd', %2, 0, 0, ?, 1, %3, 0, 1, %4);")
                   .arg(file)
                   .arg(size)
                   .arg(storage)
                   .arg(internal ? 1 : 0),
               {QStringLiteral("f%1.bin").arg(file), QStringLiteral("B%1").arg(file, 6, 10, QLatin1Char('0'))});
}

// The step and the command in turns, their order swapped every round, the outputs removed and
// the disk settled before each; the medians of their times.
struct Timing {
    double measured = 0;
    double command = 0;
};
Timing interleaved(int rounds, const std::function<void()>& step, const std::function<void()>& command,
                   const std::function<void()>& removeOutputs)
{
    QVector<double> steps, commands;
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < 2; ++i) {
            // Removal and sync come before the timer starts, so neither side pays for deleting or
            // writing back what the other left.
            removeOutputs();
            ::sync();
            // Round 0 gives true for i = 0, so the step goes first; round 1 gives false for i = 0,
            // so the command does. Each side runs exactly once a round.
            const bool measuring = (i == 0) == (round % 2 == 0);
            QElapsedTimer t;
            t.start();
            if (measuring)
                step();
            else
                command();
            (measuring ? steps : commands) << seconds(t);
        }
    removeOutputs();
    return {median(steps), median(commands)};
}

void localExport(const QString& folder, qint64 megabytes, int rounds)
{
    const QString source = QDir(folder).filePath(QStringLiteral("source.tov"));
    QFile::remove(source);
    if (Database::createNewSQLiteDB(source) != Database::OpenSuccess)
        return;
    Database db;
    if (db.open(source) != Database::OpenSuccess)
        return;
    const int fileSize = 10 * 1000 * 1000;
    // Whole files only: 100 MB makes 10 files, while 1024 MB makes 102, the remaining 4 MB being
    // dropped. The product is 64-bit because megabytes is.
    const int files = int(megabytes * 1000 * 1000 / fileSize);
    const QByteArray bytes = pattern(fileSize, 7);
    idList ids;
    db.beginTransaction();
    for (int i = 1; i <= files; ++i) {
        // One block per file, with the block's id equal to the file's id; addRow below relies on
        // this when it passes i for both.
        run(db, QStringLiteral("INSERT INTO storage_info VALUES (%1, 0);").arg(i));
        run(db, QStringLiteral("INSERT INTO storage VALUES (%1, ?);").arg(i), {bytes});
        addRow(db, id(i), fileSize, id(i), true);
        ids << id(i);
    }
    db.commit();
    // Must come before the size is taken and the copy is made: both look at the main file alone,
    // and rows still in the write-ahead log would be missing from them.
    checkpointed(db);
    const double sizeMb = double(QFileInfo(source).size()) / 1e6;

    const QString copyPath = QDir(folder).filePath(QStringLiteral("copy.tov"));
    auto copy = [&]() {
        // The paths are passed as $0 and $1 instead of being pasted into the script, so spaces or
        // quotes in them do no harm. The sync is part of the command, so the copy's time includes
        // reaching the disk.
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && sync \"$1\""),
                                                source, copyPath});
    };
    // Stays -1 until an export has run; afterwards it holds the result of the latest one, which is
    // what gets printed.
    int result = -1;
    auto exportOnce = [&]() {
        ExportInfo info;
        info.path = QDir(folder).filePath(QStringLiteral("export.tov"));
        info.fileIds = ids;
        std::atomic_bool stop{false};
        result = ExportWorkerHolder(&db, &stop).exportContents(&info);
    };
    auto removeOutputs = [&]() {
        QFile::remove(copyPath);
        QFile::remove(QDir(folder).filePath(QStringLiteral("export.tov")));
    };
    // The blocks copied straight from row to row; then, for comparison, through statements
    // alone (as where the driver runs on another SQLite library).
    for (const bool direct : {true, false}) {
        BlobReader::setDirectReadsEnabled(direct);
        // The statement variant runs for a single round, so its printed medians are just that
        // round's times.
        const Timing timing = interleaved(direct ? rounds : 1, exportOnce, copy, removeOutputs);
        // The ratio is the copy's time over the export's: a copy of 1 s beside an export of 2 s
        // prints 0.50, so higher is better for the export.
        std::printf("local full export of %d files, %.0f MB, %s (result %d, medians of %d rounds): %.2f s, %.1f MB/s; "
                    "cp and sync: %.2f s, %.1f MB/s; ratio %.2f x cp\n",
                    files, sizeMb, direct ? "blocks copied directly" : "blocks copied by statements", result,
                    direct ? rounds : 1, timing.measured, sizeMb / timing.measured, timing.command,
                    sizeMb / timing.command, timing.command / timing.measured);
    }
    BlobReader::setDirectReadsEnabled(true);
    db.close();
}

// Database names cannot be bound as values, so they are quoted instead: a"b becomes "a""b".
QString quotedIdentifier(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Runs one statement on a short-lived connection to the administration database, since PostgreSQL
// does not drop a database from a session connected to it. The inner block ends the life of the
// handle before removeDatabase, which would otherwise warn that the connection is still in use.
bool admin(const QString& statement)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench_admin"));
        db.setHostName(qEnvironmentVariable("TOVIK_PG_HOST"));
        db.setPort(qEnvironmentVariableIntValue("TOVIK_PG_PORT"));
        db.setUserName(qEnvironmentVariable("TOVIK_PG_USER"));
        db.setPassword(qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        db.setDatabaseName(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_admin"));
    return ok;
}

void serverExport(const QString& folder, int files)
{
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty()) {
        std::printf("server export: skipped (no server named)\n");
        return;
    }
    // The process id keeps the databases of two simultaneous runs on one machine apart.
    const QString name = QStringLiteral("tovik_bench_export_%1").arg(QCoreApplication::applicationPid());
    if (!admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                   .arg(quotedIdentifier(name), quotedIdentifier(qEnvironmentVariable("TOVIK_PG_TEMPLATE"))))) {
        std::printf("server export: could not create a database\n");
        return;
    }
    {
        Database db;
        const DBDetails details(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"),
                                name, qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        if (db.open(details) == Database::OpenSuccess) {
            idList ids;
            db.beginTransaction();
            for (int t = 1; t <= 50; ++t)
                run(db, QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                                       "VALUES (%1, 'tag', '', 0, '');")
                            .arg(t));
            for (int i = 1; i <= files; ++i) {
                run(db, QStringLiteral("INSERT INTO file_paths VALUES (%1, '/x/f.bin', 'f.bin');").arg(i));
                addRow(db, id(i), 100, id(i), false);
                // Two different tags per file, both within the 50 made above: file 45 gets tags 46
                // and 3, file 50 gets tags 1 and 8.
                run(db, QStringLiteral("INSERT INTO file_tag VALUES (%1, %2), (%1, %3);").arg(i).arg(i % 50 + 1).arg((i + 7) % 50 + 1));
                ids << id(i);
            }
            db.commit();
            ExportInfo info;
            info.type = ExportInfo::FullDatabase;
            info.path = QDir(folder).filePath(QStringLiteral("server.tov"));
            info.fileIds = ids;
            info.addFileTags = true;
            std::atomic_bool stop{false};
            // Started after the commit, so filling the database is not counted.
            QElapsedTimer t;
            t.start();
            const int result = ExportWorkerHolder(&db, &stop).exportContents(&info);
            const double s = seconds(t);
            const int rows = files * 4 + 50; // files, two tag links and a path each, tags
            std::printf("server full export of %d linked files (%d rows, result %d): %.2f s, %.0f rows/s\n", files,
                        rows, result, s, rows / s);
            db.close();
        }
    }
    // Reached also when opening the new database failed, so that it does not stay on the server.
    // FORCE ends sessions still connected to it, which would otherwise make the drop fail.
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quotedIdentifier(name)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool small = args.contains(QStringLiteral("--small"));
    QString folder;
    for (const QString& a : args)
        if (!a.startsWith(QLatin1String("--")))
            folder = a;
    // The X's are replaced by random characters, and the folder is deleted with its contents when
    // main returns.
    QTemporaryDir temporary(folder.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_export-XXXXXX")
                                             : folder + QStringLiteral("/bench_export-XXXXXX"));
    std::printf("cores: %d\n", QThread::idealThreadCount());
    int rounds = 3;
    for (const QString& a : args)
        if (a.startsWith(QLatin1String("--rounds=")))
            rounds = qMax(1, a.mid(9).toInt());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    localExport(temporary.path(), small ? 100 : 1024, rounds);
    serverExport(temporary.path(), small ? 2000 : 20000);
    return 0;
}
