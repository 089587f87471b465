// Linking and deleting while other users may do the same: the time of tagging 20,000 files with
// one tag (the drop of a selection on a tag, linkAndUnlinkFiles) and of deleting 20,000 files
// with their links, thumbnails and paths (MiscOperationThread::deleteFilesFromDatabase), on a
// local database and (under scripts/with-postgres.sh) on the server. Each figure is the median
// of several rounds on fresh rows; the rows are linked files, each with one thumbnail.
//
// Usage: bench_linkdelete [--files N] [--rounds N]

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVector>
#include <cstdio>

#include "benchsupport.h"
#include "database/database.h"
#include "fileops/miscoperationthread.h"
#include "tags/tagdragdrop.h"

namespace {

// The error is read from the returned query. On failure the statement and its error go to stderr,
// and the false result stops the && chain in fill at that statement.
bool ran(Database& db, const QString& statement)
{
    QSqlQuery q = db.query(statement);
    if (q.lastError().isValid()) {
        std::fprintf(stderr, "failed: %s\n  %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// Reads the value without calling next(), so it relies on Database::query returning a query
// already placed on its first row.
qint64 count(Database& db, const QString& statement)
{
    return db.query(statement).value(0).toLongLong();
}

// Fresh rows: files 1..n (linked), a thumbnail and a path each, tag 1 (linked to every file,
// the rows the deletion removes) and tag 2 (the tag of the drop). Returns false on a failure.
bool fill(Database& db, int n, const QString& series, const QString& code)
{
    // The links are deleted before the files and tags they refer to. series is a FROM item
    // yielding a column k, with %1 for its upper end: n = 3 makes files 1, 2 and 3, where file 2
    // has path 2 and thumbnail 2. The files statement uses the two-argument arg(), which replaces
    // both markers in one pass, so a percent sign inside code is not taken for a marker.
    return ran(db, QStringLiteral("DELETE FROM file_tag;")) && ran(db, QStringLiteral("DELETE FROM files;")) &&
           ran(db, QStringLiteral("DELETE FROM file_paths;")) && ran(db, QStringLiteral("DELETE FROM thumbnails;")) &&
           ran(db, QStringLiteral("DELETE FROM tags;")) &&
           ran(db, QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES "
                                  "(1, 'kept', '', 0), (2, 'dropped', '', 0);")) &&
           ran(db, QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                                  "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                  "internal) SELECT k, 'f' || k, '', 10, 0, 0, %1, 1, k, k, 0, 0 FROM %2;")
                              .arg(code, series.arg(n))) &&
           ran(db, QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) SELECT k, '/x/f' || k, 'f' || k "
                                  "FROM %1;")
                       .arg(series.arg(n))) &&
           ran(db, QStringLiteral("INSERT INTO thumbnails (thumbnail_id, thumbnail) SELECT k, 'png' FROM %1;")
                       .arg(series.arg(n))) &&
           ran(db, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT k, 1 FROM %1;").arg(series.arg(n)));
}

// Needs sharedDatabase to point at db already, as linkAndUnlinkFiles is handed no database. A
// round deletes its files, so the next one fills the tables again.
void measure(Database& db, const char* label, int n, int rounds, const QString& series, const QString& code)
{
    // The same numbers that fill gives to file_id, so one list serves all rounds.
    idList ids;
    for (int i = 1; i <= n; ++i)
        ids << id(i);
    QVector<double> tagging, deletion;
    // Stays false once a round fails its check; later rounds are still timed, but the printed line
    // is marked.
    bool right = true;
    for (int r = 0; r < rounds; ++r) {
        if (!fill(db, n, series, code))
            return;
        // Settles the rows just written before the timer starts, so that this work is not charged
        // to the tagging. On the server it also refreshes the planner's statistics; VACUUM cannot
        // run inside a transaction block.
        if (db.isLocal())
            checkpointed(db);
        else
            ran(db, QStringLiteral("VACUUM ANALYZE files, file_tag, tags, thumbnails, file_paths;"));
        QElapsedTimer t;
        t.start();
        const bool linked = linkAndUnlinkFiles(ids, {2}, {});
        // Taken before the check below, whose COUNT is not part of the figure.
        tagging << double(t.nsecsElapsed()) / 1e6;
        right = right && linked && count(db, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=2;")) == n;
        // Restarted here to leave the check out of the deletion's time as well.
        t.restart();
        idList deleted;
        const bool gone = MiscOperationThread::deleteFilesFromDatabase(&db, ids, &deleted);
        deletion << double(t.nsecsElapsed()) / 1e6;
        // Each file has two links by now, tag 1 from fill and tag 2 from the drop, so 20,000 files
        // must take 40,000 links with them.
        right = right && gone && deleted.size() == n && count(db, QStringLiteral("SELECT COUNT(*) FROM file_tag;")) == 0 &&
                count(db, QStringLiteral("SELECT COUNT(*) FROM thumbnails;")) == 0;
    }
    std::printf("%-8s tagging %d files: %9.1f ms   deleting %d files: %9.1f ms   (median of %d)%s\n", label, n,
                median(tagging), n, median(deletion), rounds, right ? "" : "  WRONG RESULT");
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    int files = 20000;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option given last without a value falls through to the usage text. Text that is no
        // number reads as 0 and is raised to the minimum, here 10.
        if (args.at(i) == QLatin1String("--files") && i + 1 < args.size())
            files = qMax(10, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args.at(++i).toInt());
        else {
            std::fprintf(stderr, "Usage: bench_linkdelete [--files N] [--rounds N]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("links.tov"));
    {
        Database db;
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess || db.open(path) != Database::OpenSuccess)
            return 1;
        // Points at a local object, so it is reset before db is closed and destroyed.
        sharedDatabase = &db;
        // The recursion stops at k = n, and the code of file 42 is '0000042'; the server's
        // expressions below give the same rows in its own dialect.
        measure(db, "local", files, rounds,
                QStringLiteral("(WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) SELECT k FROM n)"),
                QStringLiteral("printf('%07d', k)"));
        sharedDatabase = nullptr;
        db.close();
    }
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty()) {
        std::printf("server   (run under scripts/with-postgres.sh for its figures)\n");
        return 0;
    }
    // The process number keeps simultaneous runs in separate databases.
    const QString name = QStringLiteral("tovik_linkdelete_%1").arg(QCoreApplication::applicationPid());
    // Works from the admin database, since a server database cannot be dropped over a connection
    // to itself. The inner block destroys the connection object and its query before
    // removeDatabase, which Qt requires.
    auto admin = [&](const QString& statement) {
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
            c.setHostName(qEnvironmentVariable("TOVIK_PG_HOST"));
            c.setPort(qEnvironmentVariableIntValue("TOVIK_PG_PORT"));
            c.setUserName(qEnvironmentVariable("TOVIK_PG_USER"));
            c.setPassword(qEnvironmentVariable("TOVIK_PG_PASSWORD"));
            c.setDatabaseName(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
            if (c.open())
                QSqlQuery(c).exec(statement);
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    };
    // Copying the template brings its tables along, so fill finds them in place.
    admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2;").arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE")));
    {
        Database db;
        const DBDetails details(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"),
                                name, qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        if (db.open(details) == Database::OpenSuccess) {
            sharedDatabase = &db;
            measure(db, "server", files, rounds, QStringLiteral("generate_series(1, %1) AS k"),
                    QStringLiteral("lpad(k::text, 7, '0')"));
            sharedDatabase = nullptr;
            db.close();
        }
    }
    // Comes after the block above, because PostgreSQL refuses to drop a database that still has
    // connections.
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(name));
    return 0;
}
