// Prints, for a local database with 10,000 tags and 1,000,000 file links: the time to
// populate the tag model, to paint the tag list first, to sort it by the Files column, and
// to list the tags of 50,000 shown files (the "D - Tags"). Target: each under 300 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "database/database.h"
#include "tags/tagmodel.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/contentsquery.h"
#include "tags/tagview.h"

namespace {

constexpr int tagCount = 10000;
constexpr int fileCount = 100000;
constexpr int linksPerFile = 10;
constexpr int shownFiles = 50000;
// The first id after the generated tags 1 to 10,000, so that it cannot clash with one of them.
constexpr quint64 shownTag = tagCount + 1;

// Runs all inserts in one transaction and gives up at the first that fails. The checkpoint has to
// follow the commit, as the log cannot be folded back while the transaction is open.
bool fill(Database& db)
{
    // The order matters: the last statement reads its file ids from the files inserted before it.
    // In the files statement '%07d' survives because the single arg() call replaces only the
    // lowest marker, %1. File 1 gets the tags 8, 1005 and so on up to 8981; the ten differ because
    // 997 * 9 = 8973 stays below 10,000. Since 7 and 10,000 share no factor, each generated tag
    // ends up on exactly 100 files.
    const QStringList statements = {
        QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1) "
                       "INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                       "SELECT x, 'tag ' || x, '', 0 FROM n;")
            .arg(tagCount),
        QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1) "
                       "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                       "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                       "SELECT x, 'file ' || x, '', 1, 0, 0, printf('%07d', x), 0, x, 0, 0 FROM n;")
            .arg(fileCount),
        // Ten distinct tags per file: (7 f + 997 k) mod 10000 + 1 for k = 0..9.
        QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1), "
                       "k(y) AS (SELECT 0 UNION ALL SELECT y+1 FROM k WHERE y<%2) "
                       "INSERT INTO file_tag (file_id, tag_id) SELECT x, ((7*x + 997*y) % %3) + 1 FROM n CROSS JOIN k;")
            .arg(fileCount)
            .arg(linksPerFile - 1)
            .arg(tagCount),
        QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (%1, 'shown', '', 0);")
            .arg(shownTag),
        QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT file_id, %1 FROM files WHERE file_id <= %2;")
            .arg(shownTag)
            .arg(shownFiles),
    };
    if (!db.beginTransaction())
        return false;
    for (const QString& s : statements) {
        QSqlQuery q = db.query(s, true);
        if (!q.isActive())
            return false;
    }
    if (!db.commit())
        return false;
    // A database in use has its log folded back into the file now and then.
    db.query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"), true);
    return true;
}

// Leaves the timer running, so a later call on the same timer gives the whole time since its
// start.
double ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

struct Figures {
    double best;
    double middle;
};

// Times work() five times and sorts the runs, so that the first is the best and the one at index 2
// the middle. Whatever setting up work() needs on every run has to stand inside it and is timed
// with it.
template <typename F>
Figures measure(F work)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        runs.push_back(ms(t));
        // Events that the run has posted are delivered here, after its time is taken, so that they
        // do not burden the next run.
        QCoreApplication::processEvents();
    }
    std::sort(runs.begin(), runs.end());
    return {runs.front(), runs[runs.size() / 2]};
}

void print(const char* what, const Figures& f)
{
    std::printf("%-42s best %7.1f ms, middle %7.1f ms\n", what, f.best, f.middle);
}

} // namespace

// Each figure is the best and the middle of five runs: other work on the machine only ever
// adds time.
void measureAll()
{
    // Model and view are built anew on each call, so the second pass of main() inherits no counts
    // from the first. sharedDatabase must be open and filled by now.
    TagModel model(nullptr, sharedDatabase);
    const Figures populate = measure([&] { model.populateTags(); });

    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    TagView view(nullptr, nullptr, nullptr);
    view.setModel(&proxy);
    view.resize(600, 800);
    view.sortByColumn(0, Qt::AscendingOrder);
    view.show();
    // Lets the window's showing and first layout finish before anything is timed.
    QCoreApplication::processEvents();
    // First paint: the visible rows with their file counts, counted afresh.
    const Figures firstPaint = measure([&] {
        model.invalidateFileCounts();
        // grab() paints into a pixmap before it returns, so the painting falls inside the measured
        // time without waiting for the event loop.
        view.viewport()->grab();
    });
    // Shared by both sort measurements so that each run asks for the opposite order of the one
    // before. The first five runs go descending, ascending and so on, ending descending; the next
    // measurement starts with ascending.
    int order = 0;
    const Figures sortFiles = measure([&] {
        view.sortByColumn(3, (++order % 2) ? Qt::DescendingOrder : Qt::AscendingOrder);
        view.viewport()->grab();
    });
    const Figures sortFilesCold = measure([&] {
        model.invalidateFileCounts();
        view.sortByColumn(3, (++order % 2) ? Qt::DescendingOrder : Qt::AscendingOrder);
        view.viewport()->grab();
    });

    // Switches the model to the tags of the shown files, so the figures above, which need the full
    // list, have to be taken before it.
    model.showDTags();
    const Figures dTags = measure([&] { model.updateDTags(listPair({shownTag}, {}), listPair()); });
    const int dTagRows = model.rowCount();

    // The numbers in these labels are plain text and do not follow the constants at the top.
    print("populate the model with 10,001 tags", populate);
    print("first paint of the tag list", firstPaint);
    print("sort by the Files column (counts known)", sortFiles);
    print("sort by the Files column (counts afresh)", sortFilesCold);
    print("tags of 50,000 shown files", dTags);
    std::printf("  (%d tags listed)\n", dTagRows);

    if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
        // The statement of the tags of the shown files against the one that nests the
        // shown files twice.
        QString c = buildContentsQuery(listPair({shownTag}, {}), true, {});
        // The text goes into an IN (...), which takes a single column, and inside parentheses,
        // where a semicolon would end the statement early.
        c.replace(QStringLiteral("DISTINCT *"), QStringLiteral("DISTINCT t0.file_id"));
        c.remove(QLatin1Char(';'));
        // arg() puts the shown files in at both places of %1. A generated tag is on 50 of the
        // 50,000 shown files and is listed; the tag 'shown' is on all 50,000, fails the comparison
        // and is left out.
        const QString nested = QStringLiteral("SELECT DISTINCT tag_id AS resultTag, tag_name, tag_description, "
                                              "creation_date FROM tags WHERE tag_id IN (SELECT tag_id FROM file_tag "
                                              "AS t WHERE t.file_id IN (%1) GROUP BY(t.tag_id) HAVING "
                                              "COUNT(t.tag_id) < (SELECT COUNT(file_id) FROM (%1) AS one));")
                                   .arg(c);
        const QString once = model.dTagsStatement();
        print("  statement, shown files listed once", measure([&] { sharedDatabase->query(once, true); }));
        print("  statement, shown files nested twice", measure([&] { sharedDatabase->query(nested, true); }));
    }
}

int main(int argc, char** argv)
{
    // Has to precede QApplication, which picks its platform plugin as it is constructed. A
    // platform set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qSetMessagePattern("%{if-warning}%{message}%{endif}");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tov"));
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not create %s\n", qPrintable(path));
        return 1;
    }
    sharedDatabase = new Database(DBSpecifier(path));
    QElapsedTimer t;
    t.start();
    if (!fill(*sharedDatabase)) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    std::printf("set-up: %d tags, %d links, in %.0f ms\n", tagCount + 1, fileCount * linksPerFile + shownFiles, ms(t));

    // The pass without the index has to come first, because the index stays in the database once
    // it is made. If it cannot be made, the loop ends and only the first pass has figures.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // What opening the database in the program adds: the index on file_tag (tag_id).
            if (!BrowsingTreeAdministrator::ensureIndexes(sharedDatabase))
                break;
            std::printf("\nwith the index on file_tag (tag_id, file_id) that opening a database adds:\n");
        } else {
            std::printf("\nwith the schema of a new database alone:\n");
        }
        measureAll();
    }
    std::printf("target: each under 300 ms\n");
    // Closes the database while its folder still exists; the folder is removed when dir goes out
    // of scope.
    delete sharedDatabase;
    return 0;
}
