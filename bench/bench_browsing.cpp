// Prints how fast the contents queries of the query builder run against the best SQL we
// could write by hand for the same file sets, and how fast a browsing tree of 10,000 nodes
// loads and expands. Data: 100,000 files, 2,000 tags, 1,000,000 file-tag links with a
// skewed (Zipf-like) tag distribution, in a new local database. Every query is run with
// the schema's own indexes and then again with an index on file_tag (tag_id, file_id).
//
// Usage: bench_browsing [files] [links] [--tree-only]   (defaults 100000 1000000)

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "browsing/browsingmetatypes.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/contentsquery.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbtreemodel.h"
#include "browsing/trmodel.h"
#include "database/database.h"

namespace {

// Compares the SQL of the query builder with hand-written statements for the same file sets, and
// times how a browsing tree loads and expands. main fills a temporary SQLite database, makes the
// cases, stores their tag families and runs everything first with the schema's own indexes, then
// with the added ones; benchServer repeats the cases on PostgreSQL if a server is given. The set
// of ids the builder's query returns is the reference, and a hand-written statement counts only if
// it returns the same set. The order matters: makeCases fills benchFamilies, which storeFamilies
// reads, and sharedDatabase is set before the program's classes are used.
constexpr int tagCount = 2000;

// For statements whose rows are not needed: the query object goes on return. A failure is printed
// with its statement, and the caller decides whether to go on.
bool run(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(statement), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// Tag ranks 1..tagCount with weights 1/rank: tag id = rank, so tag 1 is the most common.
class Zipf
{
public:
    // Builds running sums of 1/rank and divides them by the total, so the last entry is exactly 1.
    // For n = 3 the entries are about 0.55, 0.82 and 1.
    explicit Zipf(int n)
    {
        double sum = 0;
        for (int r = 1; r <= n; ++r) {
            sum += 1.0 / r;
            cumulative.push_back(sum);
        }
        for (double& c : cumulative)
            c /= sum;
    }
    // Finds the first running sum not below u; its index plus 1 is the rank. With three ranks, u =
    // 0.6 falls between 0.55 and 0.82 and gives rank 2. u stays below 1, the last entry, so the
    // search never runs off the end.
    int draw(QRandomGenerator& rng) const
    {
        const double u = rng.generateDouble();
        return int(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin()) + 1;
    }

private:
    std::vector<double> cumulative;
};

// All rows go into one transaction, as a commit for each insert would make filling very slow. The
// fixed seed gives the same links for the same arguments, so runs can be compared.
bool fill(Database* database, int files, int links)
{
    QSqlDatabase db = database->connection();
    QRandomGenerator rng(4242);
    if (!db.transaction())
        return false;
    QSqlQuery insertFile(db);
    insertFile.prepare("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, id_code, "
                       "load_id, storage_id, data_checksum, internal) VALUES (?, ?, 1, 0, 0, ?, 0, ?, 0, 0);");
    for (int f = 1; f <= files; ++f) {
        insertFile.addBindValue(f);
        insertFile.addBindValue(QStringLiteral("file %1").arg(f));
        insertFile.addBindValue(QString::number(f, 36));
        insertFile.addBindValue(f);
        if (!insertFile.exec())
            return false;
    }
    QSqlQuery insertTag(db);
    insertTag.prepare("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (?, ?, '', 0);");
    for (int t = 1; t <= tagCount; ++t) {
        insertTag.addBindValue(t);
        insertTag.addBindValue(QStringLiteral("tag %1").arg(t));
        if (!insertTag.exec())
            return false;
    }
    // Each file gets links/files distinct tags drawn by the skewed distribution.
    const Zipf zipf(tagCount);
    // Integer division: 1,000,000 links over 100,000 files give 10 each, and a remainder is
    // dropped. The set below swallows repeated draws and the loop draws on until it is full, so
    // this number must not exceed tagCount, or the loop would never end.
    const int perFile = links / files;
    QSqlQuery insertLink(db);
    insertLink.prepare("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?);");
    for (int f = 1; f <= files; ++f) {
        QSet<int> tags;
        while (tags.size() < perFile)
            tags.insert(zipf.draw(rng));
        for (int t : tags) {
            insertLink.addBindValue(f);
            insertLink.addBindValue(t);
            if (!insertLink.exec())
                return false;
        }
    }
    return db.commit();
}

// Median time in milliseconds of reading every id of a statement, as the loading thread
// does, and the ids of the last run.
double timeIds(Database* db, const QString& statement, QSet<id>* ids, int rounds = 5)
{
    std::vector<double> times;
    for (int r = 0; r < rounds + 1; ++r) {
        QElapsedTimer t;
        t.start();
        QSqlQuery q = db->query(statement, false);
        QSet<id> got;
        // The query comes back already standing on its first row, so the value is read before
        // next() is called; starting with next() would lose one id.
        for (bool more = q.isValid(); more; more = q.next())
            got.insert(id(q.value(0).toLongLong()));
        const double ms = t.nsecsElapsed() / 1e6;
        if (q.lastError().isValid()) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(q.lastError().text()));
            return -1;
        }
        if (r > 0) // the first round warms the cache
            times.push_back(ms);
        *ids = got;
    }
    std::sort(times.begin(), times.end());
    // With the default of 5 rounds, six are run and five are kept, so this is the third fastest.
    return times[times.size() / 2];
}

QString inList(const idList& ids)
{
    return Database::toSqlList(ids);
}

struct Case {
    QString name;
    listPair requirements;
    bool relationships = false;
    idList anyOf;
    // Hand-written statements for the same set: "strict" ones read files as the builder
    // does (a link to a file row that is gone selects nothing); "bare" ones trust that
    // every link names a stored file and read file_tag alone. The fastest of each counts.
    QStringList strict;
    QStringList bare;
};

// A statement with a different result is reported and left out, so a fast but wrong one cannot
// win. If none remains the result is -1, for which runCases prints a ratio of 0.00.
double bestOf(Database* db, const QStringList& statements, const QSet<id>& expected, const QString& name)
{
    double best = -1;
    for (const QString& hand : statements) {
        QSet<id> ids;
        const double ms = timeIds(db, hand, &ids);
        if (ids != expected) {
            std::printf("  MISMATCH for %s: %d vs %d files\n  %s\n", qPrintable(name), int(expected.size()),
                        int(ids.size()), qPrintable(hand));
            continue;
        }
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

void runCases(Database* db, const QList<Case>& cases, const QString& title)
{
    std::printf("\n%s\n", qPrintable(title));
    std::printf("%-26s %8s | %9s %6s | %8s %6s | %7s\n", "case", "builder", "strict", "ratio", "bare", "ratio",
                "files");
    for (const Case& c : cases) {
        QString text = buildContentsQuery(c.requirements, c.relationships, c.anyOf);
        // Replaces each asterisk in the text, so the builder has to use it for the column list
        // only and call its files table t0. The query then reads ids alone, as the hand-written
        // ones do.
        text.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
        QSet<id> built;
        const double builder = timeIds(db, text, &built);
        const double strict = bestOf(db, c.strict, built, c.name);
        // A case without bare statements is measured against its strict ones a second time, so
        // both columns hold comparable figures.
        const double bare = bestOf(db, c.bare.isEmpty() ? c.strict : c.bare, built, c.name);
        std::printf("%-26s %8.2f | %9.2f %6.2f | %8.2f %6.2f | %7d\n", qPrintable(c.name), builder, strict,
                    strict > 0 ? builder / strict : 0.0, bare, bare > 0 ? builder / bare : 0.0, int(built.size()));
    }
    std::printf("(times in ms, median of 5 runs after one warm-up; ratio = builder / hand-written)\n");
    std::fflush(stdout);
}

// Tags 100, 101 and 102 with their descendants in the relationship tree.
QHash<id, idList> benchFamilies;

QList<Case> makeCases()
{
    // Tag ids are popularity ranks: 3 is very common, 40 common, 400 rare.
    QList<Case> cases;
    const QString ft = QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id=%1");
    const QString joined = QStringLiteral("SELECT t.file_id FROM file_tag t JOIN files f ON f.file_id=t.file_id "
                                          "WHERE t.tag_id=%1");
    for (int tag : {40, 3})
        cases.append({QStringLiteral("1 required (tag %1)").arg(tag), {{id(tag)}, {}}, false, {},
                      {joined.arg(tag)}, {ft.arg(tag)}});
    const QString notExcluded = QStringLiteral("NOT EXISTS (SELECT 1 FROM file_tag x WHERE x.file_id=a.file_id AND "
                                               "x.tag_id IN (5, 25))");
    // The joins start from tag 40, the rarest of the three required, to keep the rows to be looked
    // up few. In the compound statements EXCEPT stands last: SQLite works from left to right and
    // PostgreSQL binds INTERSECT tighter, so on both it is taken from the whole intersection.
    cases.append({"3 required, 2 excluded",
                  {{3, 10, 40}, {5, 25}},
                  false,
                  {},
                  {"SELECT a.file_id FROM file_tag a JOIN file_tag b ON b.file_id=a.file_id AND b.tag_id=10 JOIN "
                   "file_tag c ON c.file_id=a.file_id AND c.tag_id=3 JOIN files f ON f.file_id=a.file_id "
                   "WHERE a.tag_id=40 AND " + notExcluded,
                   ft.arg(40) + " INTERSECT " + ft.arg(10) + " INTERSECT " + ft.arg(3)
                       + " INTERSECT SELECT file_id FROM files EXCEPT SELECT file_id FROM file_tag WHERE tag_id IN (5, 25)"},
                  {ft.arg(40) + " INTERSECT " + ft.arg(10) + " INTERSECT " + ft.arg(3)
                       + " EXCEPT SELECT file_id FROM file_tag WHERE tag_id IN (5, 25)",
                   "SELECT a.file_id FROM file_tag a JOIN file_tag b ON b.file_id=a.file_id AND b.tag_id=10 JOIN "
                   "file_tag c ON c.file_id=a.file_id AND c.tag_id=3 WHERE a.tag_id=40 AND " + notExcluded}});
    const QString five = QStringLiteral("(20, 40, 80, 160, 320)");
    // A file with tags 20 and 40 has two matching links, hence DISTINCT, UNION or EXISTS: each
    // gives the file once.
    cases.append({"5 any-of",
                  {{}, {}},
                  false,
                  {20, 40, 80, 160, 320},
                  {"SELECT DISTINCT t.file_id FROM file_tag t JOIN files f ON f.file_id=t.file_id WHERE t.tag_id IN "
                       + five,
                   "SELECT f.file_id FROM files f WHERE EXISTS (SELECT 1 FROM file_tag x WHERE x.file_id=f.file_id "
                   "AND x.tag_id IN " + five + ")"},
                  {"SELECT DISTINCT file_id FROM file_tag WHERE tag_id IN " + five,
                   ft.arg(20) + " UNION " + ft.arg(40) + " UNION " + ft.arg(80) + " UNION " + ft.arg(160) + " UNION "
                       + ft.arg(320)}});
    // The bare list is empty because a file without any tag belongs to the result and has no row
    // in file_tag, so that table alone cannot answer.
    cases.append({"excluded only (tag 40)",
                  {{}, {40}},
                  false,
                  {},
                  {"SELECT file_id FROM files WHERE file_id NOT IN (" + ft.arg(40) + ")",
                   "SELECT file_id FROM files EXCEPT " + ft.arg(40),
                   "SELECT f.file_id FROM files f WHERE NOT EXISTS (SELECT 1 FROM file_tag x WHERE "
                   "x.file_id=f.file_id AND x.tag_id=40)"},
                  {}});
    // Tags 100, 101 and 102 stand for themselves and 9, 99 and 999 descendants spread over
    // the popularity ranks.
    QHash<id, idList> families;
    int root = 100;
    for (int width : {10, 100, 1000}) {
        idList family{id(root)};
        // The step 1877 shares no factor with 1897 (tagCount - 103), so the members do not repeat
        // within a family. They lie from 103 to 1999 and never hit a root: k = 1 gives 1980 and k
        // = 2 gives 1960. The width includes the root.
        for (int k = 1; family.size() < width; ++k)
            family.append(id(103 + (k * 1877) % (tagCount - 103)));
        families.insert(id(root), family);
        Case c;
        c.name = QStringLiteral("widened to %1 tags").arg(width);
        c.requirements = {{id(root)}, {}};
        c.relationships = true;
        c.strict = QStringList{
            "SELECT DISTINCT t.file_id FROM file_tag t JOIN files f ON f.file_id=t.file_id WHERE t.tag_id IN "
                + inList(family),
            "SELECT f.file_id FROM files f WHERE EXISTS (SELECT 1 FROM file_tag x WHERE x.file_id=f.file_id "
            "AND x.tag_id IN " + inList(family) + ")"};
        c.bare = QStringList{"SELECT DISTINCT file_id FROM file_tag WHERE tag_id IN " + inList(family)};
        cases.append(c);
        ++root;
    }
    // Kept for storeFamilies, which has to store the very tags that the hand-written lists name;
    // otherwise the sets would not match.
    benchFamilies = families;
    return cases;
}

// Stores the families as one relationship tree each (the root with its members below it)
// and returns the relationship model that widens the tags of the cases.
TRmodel* storeFamilies(Database* db)
{
    db->query(QStringLiteral("DELETE FROM tag_relationships;"), false);
    for (auto it = benchFamilies.constBegin(); it != benchFamilies.constEnd(); ++it) {
        const QString root = QString::number(it.key());
        // The root is in its own family and has its row already, so it starts out as stored.
        // Members become paths below it, such as 100.1980.
        QSet<id> stored{it.key()};
        db->query(QStringLiteral("INSERT INTO tag_relationships VALUES (?);"), false, {root});
        for (id member : it.value())
            if (!stored.contains(member)) {
                stored.insert(member);
                db->query(QStringLiteral("INSERT INTO tag_relationships VALUES (?);"), false,
                          {root + QLatin1Char('.') + QString::number(member)});
            }
    }
    return new TRmodel(nullptr, db);
}

// Browsing nodes: `fanOut` children per node, breadth first, until `total` nodes.
bool makeTree(Database* database, int total, int topLevel, int fanOut)
{
    QSqlDatabase db = database->connection();
    if (!db.transaction() || !run(db, "DELETE FROM tb_nodes;") || !run(db, "DELETE FROM tb_node_links;"))
        return false;
    QSqlQuery node(db), link(db);
    node.prepare("INSERT INTO tb_nodes VALUES (?, ?, 1, 0);");
    link.prepare("INSERT INTO tb_node_links VALUES (?, ?);");
    QList<int> parents;
    int next = 1;
    auto add = [&](int parent) {
        node.addBindValue(next);
        node.addBindValue(1 + (next * 7919) % tagCount);
        link.addBindValue(parent);
        link.addBindValue(next);
        parents.append(next);
        ++next;
        return node.exec() && link.exec();
    };
    for (int i = 0; i < topLevel && next <= total; ++i)
        if (!add(0))
            return false;
    // parents serves as the queue: add appends each new node, so the loop reaches it later as a
    // parent. With 10 top nodes and a fan-out of 10 the levels hold 10, 100, 1,000 and, cut off at
    // the total of 10,000, 8,890 nodes.
    for (int p = 0; p < parents.size() && next <= total; ++p)
        for (int k = 0; k < fanOut && next <= total; ++k)
            if (!add(parents.at(p)))
                return false;
    return db.commit();
}

// Counts all rows below parent by recursion. The text of each is fetched and thrown away, so that
// the time to produce it is part of the load figure.
int walk(QAbstractItemModel* model, const QModelIndex& parent)
{
    int n = 0;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex idx = model->index(r, 0, parent);
        idx.data();
        n += 1 + walk(model, idx);
    }
    return n;
}

void benchTree(Database* db, const QString& shape, int topLevel, int fanOut, bool bothOrders = true)
{
    if (!makeTree(db, 10000, topLevel, fanOut)) {
        std::printf("could not make the tree\n");
        return;
    }
    for (int sorting : {1, 2}) {
        if (sorting == 2 && !bothOrders)
            break;
        // The sorting type is set and the old instance destroyed before the model is built, so a
        // round does not go on with the sorter of the one before.
        NodeSorterManager::setSortingType(SettingsKeys::NodeSortingType(sorting));
        NodeSorterManager::destroyInstance();
        QElapsedTimer t;
        t.start();
        TBtreeModel* model = new TBtreeModel(nullptr, nullptr);
        model->reload();
        const int nodes = walk(model, QModelIndex());
        const double loaded = t.nsecsElapsed() / 1e6;
        QTreeView view;
        view.setModel(model);
        view.resize(400, 800);
        t.restart();
        view.expandAll();
        view.viewport()->repaint();
        const double expanded = t.nsecsElapsed() / 1e6;
        // Reloading places every child again through the order kept from the first load.
        t.restart();
        model->reload();
        view.expandAll();
        view.viewport()->repaint();
        const double reloaded = t.nsecsElapsed() / 1e6;
        std::printf("%-22s %-12s nodes %6d: load and walk %7.1f ms + view expandAll %6.1f ms = %7.1f ms; "
                    "reload and expand %7.1f ms\n",
                    qPrintable(shape), sorting == 1 ? "manual" : "alphabetical", nodes - 6, loaded, expanded,
                    loaded + expanded, reloaded);
        std::fflush(stdout);
        // The view outlives the model, which is deleted on the next line, so it is detached first.
        view.setModel(nullptr);
        delete model;
    }
}

// Works over a short-lived connection to the administration database, because PostgreSQL cannot
// drop the database a session is connected to. It returns false if the connection fails as well as
// if the statement does.
bool adminStatement(const QString& statement)
{
    bool ok = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", "benchAdmin");
        admin.setHostName(qEnvironmentVariable("TOVIK_PG_HOST"));
        admin.setPort(qEnvironmentVariableIntValue("TOVIK_PG_PORT"));
        admin.setUserName(qEnvironmentVariable("TOVIK_PG_USER"));
        admin.setPassword(qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        admin.setDatabaseName(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
        if (admin.open())
            ok = run(admin, statement);
        admin.close();
    }
    QSqlDatabase::removeDatabase("benchAdmin");
    return ok;
}

// The same cases on the PostgreSQL server that scripts/with-postgres.sh provides, with data
// made on the server: each file gets up to 12 draws of a tag with density 1/rank.
void benchServer(int files, const QList<Case>& cases)
{
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty() || !QSqlDatabase::isDriverAvailable("QPSQL")) {
        std::printf("\nno PostgreSQL server (run under scripts/with-postgres.sh for its figures)\n");
        return;
    }
    // The process id keeps runs at the same time from creating or dropping each other's database.
    const QString name = QStringLiteral("tovik_bench_%1").arg(QCoreApplication::applicationPid());
    if (!adminStatement(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE"))))
        return;
    {
        Database db;
        const DBDetails details(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"),
                                name, qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        if (db.open(details) == Database::OpenSuccess) {
            QSqlDatabase c = db.connection();
            QElapsedTimer t;
            t.start();
            // The chain stops at the first statement that fails. A draw of random() = 0.5 gives
            // exp(0.5 * ln 2001), about 44.7, hence tag 44. DISTINCT drops tags drawn twice for a
            // file, so it ends with 12 links at most, and the range check guards against rounding
            // at the upper end.
            const bool filled =
                run(c, QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                      "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                      "SELECT g, 'file', 1, 0, 0, to_hex(g), 0, g, 0, 0 FROM generate_series(1, %1) g;")
                           .arg(files))
                && run(c, QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                                         "SELECT g, 'tag ' || g, '', 0 FROM generate_series(1, %1) g;")
                              .arg(tagCount))
                && run(c, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT DISTINCT f, t FROM (SELECT f, "
                                         "floor(exp(random() * ln(%1)))::bigint AS t FROM generate_series(1, %2) f, "
                                         "generate_series(1, 12) k) x WHERE t BETWEEN 1 AND %3;")
                              .arg(tagCount + 1)
                              .arg(files)
                              .arg(tagCount))
                && run(c, "ANALYZE files;") && run(c, "ANALYZE file_tag;");
            QSqlQuery count = db.query("SELECT count(*) FROM file_tag;", false);
            std::printf("\nPostgreSQL: filled %d files, %d tags, %lld links in %.1f s\n", files, tagCount,
                        count.isValid() ? count.value(0).toLongLong() : -1LL, t.elapsed() / 1000.0);
            if (filled) {
                // The global is switched to the server's database for the length of the cases and
                // put back before that database is closed.
                Database* saved = sharedDatabase;
                sharedDatabase = &db;
                const std::unique_ptr<TRmodel> relationships(storeFamilies(&db));
                runCases(&db, cases, "PostgreSQL, server schema (file_tag primary key and (tag_id, file_id) index)");
                sharedDatabase = saved;
            }
            db.close();
        }
    }
    // Runs after the block above has destroyed its Database, and also when opening or filling
    // failed, so nothing stays on the server. FORCE ends sessions that are still connected.
    adminStatement(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sends the settings to the temporary folder before any are written, as benchTree stores the
    // sorting type and must not change the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quellmar Software");
    QCoreApplication::setApplicationName("TovikBench");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    registerBrowsingMetaTypes();
    QStringList args = app.arguments();
    // Taking the flag out of the list lets it stand anywhere: in "5000 --tree-only 50000" the
    // numbers still end up at positions 1 and 2.
    const bool treeOnly = args.removeAll(QStringLiteral("--tree-only")) > 0;
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int links = args.size() > 2 ? args.at(2).toInt() : 1000000;

    const QString path = home.filePath("bench.tov");
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 1;
    Database db;
    if (db.open(path) != Database::OpenSuccess)
        return 1;
    sharedDatabase = &db;
    BrowsingTreeAdministrator::instance()->createQueriesManager();

    if (treeOnly) {
        BrowsingTreeAdministrator::ensureIndexes(&db);
        std::printf("browsing tree of 10,000 nodes, with the index on tb_node_links (parent_id)\n");
        benchTree(&db, "fan-out 10 (4 levels)", 10, 10);
        benchTree(&db, "100 top nodes x 99", 100, 99);
        benchTree(&db, "1 top node x 9,999", 1, 9999);
        sharedDatabase = nullptr;
        db.close();
        return 0;
    }

    QElapsedTimer t;
    t.start();
    if (!fill(&db, files, links))
        return 1;
    std::printf("filled %d files, %d tags, %d links in %.1f s\n", files, tagCount, links, t.elapsed() / 1000.0);

    QSqlDatabase connection = db.connection();
    // Gives SQLite's planner the real distribution of the tags, without which it would have to
    // guess how many rows a tag selects.
    run(connection, "ANALYZE;");
    const QList<Case> cases = makeCases();
    const std::unique_ptr<TRmodel> relationships(storeFamilies(&db));
    // Has to come before ensureIndexes, since the indexes stay in the database once they are
    // added.
    runCases(&db, cases, "SQLite, the schema's own indexes (file_tag primary key (file_id, tag_id))");

    std::printf("\nbrowsing tree of 10,000 nodes, the schema's own indexes\n");
    benchTree(&db, "fan-out 10 (4 levels)", 10, 10, false);

    // What the program does when it opens a local database.
    if (!BrowsingTreeAdministrator::ensureIndexes(&db))
        std::printf("could not add the indexes\n");
    // Repeated because the earlier statistics know nothing of the new indexes.
    run(connection, "ANALYZE;");
    runCases(&db, cases, "SQLite, with the index on file_tag (tag_id, file_id)");

    std::printf("\nbrowsing tree of 10,000 nodes, with the index on tb_node_links (parent_id)\n");
    benchTree(&db, "fan-out 10 (4 levels)", 10, 10);
    benchTree(&db, "100 top nodes x 99", 100, 99);
    benchTree(&db, "1 top node x 9,999", 1, 9999);

    benchServer(files, cases);

    sharedDatabase = nullptr;
    db.close();
    return 0;
}
