// The check whether a tag name is taken (Tag::nameStored) on a database of 100,000 tags, local
// and (under scripts/with-postgres.sh) on the server: the median and the longest of many
// checks for an ASCII name, a name with letters other than ASCII ones, and a name of too many
// spellings (which reads the names of its length), against reading every name of the same
// length (the check before it went through the lower(tag_name) index).
//
// Usage: bench_tagname [--tags N] [--asks N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVector>
#include <cstdio>

#include "benchsupport.h"
#include "database/database.h"
#include "database/foldednames.h"
#include "tags/tag.h"

namespace {

// One question put to the check: taken is the answer that the rows made by fill must give, and
// label only heads the printed row.
struct Case {
    const char* label;
    QString name;
    bool taken;
};

// The expected answers rest on the names that fill makes. Row 50000 is 'tag 50000', asked here in
// capitals, so the first case needs at least 50,000 tags; row 7 is 'öl 7', asked as 'ÖL 7'. No row
// has an x after 'tag ', so the second name is free although it is as long as the first.
QList<Case> cases()
{
    return {
        {"ASCII name, taken", QStringLiteral("TAG 50000"), true},
        {"ASCII name, free", QStringLiteral("tag x0000"), false},
        {"letters beyond ASCII, taken", QString::fromUtf8("\xc3\x96L 7"), true},
        {"too many spellings, free", QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c"), false},
    };
}

void measure(Database& db, const char* where, int asks)
{
    for (const Case& c : cases()) {
        // Both ways are timed in the same pass of the loop, so that other work on the machine
        // falls on them alike.
        QVector<double> now, before;
        bool right = true;
        for (int i = 0; i < asks; ++i) {
            QElapsedTimer t;
            t.start();
            const bool taken = Tag::nameStored(&db, c.name);
            now << t.nsecsElapsed() / 1e6;
            right = right && taken == c.taken;
            t.restart();
            // For 'TAG 50000' and 100,000 tags this reads 81,000 names of nine characters: the
            // 90,000 five-digit numbers less the 9,000 that end in 7. The filled ids start at 1,
            // so the id 0 leaves none of them out.
            QSqlQuery q = db.query(QStringLiteral("SELECT tag_name FROM tags WHERE length(tag_name) = ? AND tag_id <> ?;"),
                                   true, {FoldedNames::lengthOf(c.name), qlonglong(0)});
            FoldedNames::among(q, c.name);
            q.finish();
            before << t.nsecsElapsed() / 1e6;
        }
        // max_element() needs at least one value, which main() ensures by raising --asks to 1 or
        // more.
        const double longest = *std::max_element(now.begin(), now.end());
        std::printf("%-10s %-30s %9.3f ms %9.3f ms   %9.3f ms%s\n", where, c.label, median(now), longest, median(before),
                    right ? "" : "  WRONG ANSWER");
    }
}

// %1 takes the first letter of the names for numbers ending in 7, and %2 the source of the numbers
// k, which differs between the engines. The space in 'k % 10' keeps arg() from taking it for a
// place marker.
const QString fill = QStringLiteral(
    "INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) SELECT k, CASE WHEN k % 10 = 7 THEN "
    "'%1l ' || k ELSE 'tag ' || k END, '', 0 FROM %2;");

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    int tags = 100000;
    int asks = 101;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option without a value falls through to the usage text; a value that is no number
        // reads as 0 and is raised to the minimum.
        if (args.at(i) == QLatin1String("--tags") && i + 1 < args.size())
            tags = qMax(100, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--asks") && i + 1 < args.size())
            asks = qMax(1, args.at(++i).toInt());
        else {
            std::fprintf(stderr, "Usage: bench_tagname [--tags N] [--asks N]\n");
            return 2;
        }
    }
    std::printf("tag name check on %d tags, %d checks each\n%-10s %-30s %12s %12s %14s\n", tags, asks, "", "name",
                "median", "longest", "every same length");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tags.tov"));
    {
        Database db;
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess || db.open(path) != Database::OpenSuccess)
            return 1;
        // The inner arg() puts the number of tags into its own %1 before the text goes in for the
        // outer %2.
        db.query(fill.arg(QString::fromUtf8("\xc3\xb6"),
                          QStringLiteral("(WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                         "SELECT k FROM n)")
                              .arg(tags)));
        db.query(QStringLiteral("ANALYZE;"));
        measure(db, "local", asks);
        db.close();
    }
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty()) {
        std::printf("server     (run under scripts/with-postgres.sh for its figures)\n");
        return 0;
    }
    const QString name = QStringLiteral("tovik_tagname_%1").arg(QCoreApplication::applicationPid());
    // Runs one statement on a connection of its own. The inner block destroys the connection
    // object before removeDatabase(), as Qt warns of a connection still in use otherwise. A
    // failure is not reported here: after a failed CREATE DATABASE the open() below fails and no
    // server rows are printed.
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
    admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2;").arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE")));
    {
        // Confined to this block so that the connection is gone before DROP DATABASE, which
        // PostgreSQL refuses while someone is connected.
        Database db;
        const DBDetails details(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"),
                                name, qEnvironmentVariable("TOVIK_PG_USER"), qEnvironmentVariable("TOVIK_PG_PASSWORD"));
        if (db.open(details) == Database::OpenSuccess) {
            db.query(fill.arg(QString::fromUtf8("\xc3\xb6"), QStringLiteral("generate_series(1, %1) AS k").arg(tags)));
            db.query(QStringLiteral("ANALYZE tags;"));
            measure(db, "server", asks);
            db.close();
        }
    }
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(name));
    return 0;
}
