// The question "may this file be replaced?" (FileNaming::whyKept) on a database of 1,000 and
// one of 1,000,000 linked files: the median time of one question for a linked file and for a
// free one on each, and the ratio of the large to the small. With the indexes that the
// program adds to local databases the question is a search, and costs about the same on
// both; the same question before the indexes exist is timed too (fewer asks: it reads every
// row).
//
// Usage: bench_keptquestion [--asks N] [--work FOLDER]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVector>
#include <cstdio>

#include "benchsupport.h"
#include "database/database.h"
#include "database/linkedfilelookup.h"
#include "files/filenaming.h"

namespace {

struct Figures {
    double linkedMs = 0;
    double freeMs = 0;
    double linkedBeforeIndexesMs = 0;
    double indexMs = 0;
};

bool writeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("bytes") == 5;
}

// Median milliseconds of asks questions about path.
double timeQuestion(Database& db, const QString& path, int asks, bool expectKept)
{
    QVector<double> times;
    for (int i = 0; i < asks; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString why = FileNaming::whyKept(path, &db);
        times << timer.nsecsElapsed() / 1e6;
        if (why.isEmpty() == expectKept) {
            std::fprintf(stderr, "unexpected answer for %s: \"%s\"\n", qPrintable(path), qPrintable(why));
            return -1;
        }
    }
    return median(times);
}

bool measure(const QString& folder, int files, int asks, Figures* out)
{
    QDir(folder).mkpath(QStringLiteral("files"));
    const QString path = QDir(folder).filePath(QStringLiteral("linked.tov"));
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    Database db;
    if (db.open(path) != Database::OpenSuccess)
        return false;
    // The rows in one transaction, made by SQLite itself.
    const QString prefix = QDir(folder).filePath(QStringLiteral("files/photo "));
    bool ok = db.beginTransaction();
    ok = ok
         && !db.query(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                     "INSERT INTO file_paths (path_id, path, rel_path) SELECT k, ? || k || '.jpg', "
                                     "'files/photo ' || k || '.jpg' FROM n;")
                          .arg(files),
                      true, {prefix})
                 .lastError()
                 .isValid();
    ok = ok
         && !db.query(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                     "INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                     "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                     "SELECT k, 'photo ' || k || '.jpg', 5, 0, 0, printf('%07d', k), 1, k, 0, 0 FROM n;")
                          .arg(files))
                 .lastError()
                 .isValid();
    if (!ok || !db.commit())
        return false;

    // A linked file in the middle, on disk, and a free file beside it.
    const QString linked = prefix + QString::number(files / 2) + QStringLiteral(".jpg");
    const QString free = QDir(folder).filePath(QStringLiteral("files/free.jpg"));
    if (!writeFile(linked) || !writeFile(free))
        return false;

    const int fewAsks = files > 100000 ? 5 : 20;
    out->linkedBeforeIndexesMs = timeQuestion(db, linked, fewAsks, true);

    QElapsedTimer timer;
    timer.start();
    db.checkAfterOpen(); // not the window's database: the indexes are made at once
    out->indexMs = timer.elapsed();
    for (const QString& name : LinkedFileLookup::indexNames())
        if (!db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;"), false, {name})
                 .isValid()) {
            std::fprintf(stderr, "index %s is missing\n", qPrintable(name));
            return false;
        }
    timeQuestion(db, linked, 5, true); // warm
    out->linkedMs = timeQuestion(db, linked, asks, true);
    out->freeMs = timeQuestion(db, free, asks, false);
    db.close();
    return out->linkedMs >= 0 && out->freeMs >= 0 && out->linkedBeforeIndexesMs >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    int asks = 201;
    QString work;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--asks") && i + 1 < args.size())
            asks = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--work") && i + 1 < args.size())
            work = args.at(++i);
        else {
            std::fprintf(stderr, "Usage: bench_keptquestion [--asks N] [--work FOLDER]\n");
            return 2;
        }
    }
    QTemporaryDir small(work.isEmpty() ? QDir::tempPath() + QStringLiteral("/kept-XXXXXX")
                                       : work + QStringLiteral("/kept-XXXXXX"));
    QTemporaryDir large(work.isEmpty() ? QDir::tempPath() + QStringLiteral("/kept-XXXXXX")
                                       : work + QStringLiteral("/kept-XXXXXX"));
    Figures few, many;
    if (!small.isValid() || !large.isValid() || !measure(small.path(), 1000, asks, &few)
        || !measure(large.path(), 1000000, asks, &many)) {
        std::fprintf(stderr, "the benchmark could not run\n");
        return 1;
    }
    std::printf("question \"may this file be replaced?\", median of %d asks\n", asks);
    std::printf("%-28s %14s %14s %8s\n", "", "1,000 linked", "1,000,000", "ratio");
    std::printf("%-28s %11.3f ms %11.3f ms %7.2fx\n", "linked file", few.linkedMs, many.linkedMs,
                many.linkedMs / few.linkedMs);
    std::printf("%-28s %11.3f ms %11.3f ms %7.2fx\n", "free file", few.freeMs, many.freeMs, many.freeMs / few.freeMs);
    std::printf("%-28s %11.3f ms %11.3f ms %7.2fx\n", "linked, before the indexes", few.linkedBeforeIndexesMs,
                many.linkedBeforeIndexesMs, many.linkedBeforeIndexesMs / few.linkedBeforeIndexesMs);
    std::printf("%-28s %11.0f ms %11.0f ms\n", "making the indexes", few.indexMs, many.indexMs);
    return 0;
}
