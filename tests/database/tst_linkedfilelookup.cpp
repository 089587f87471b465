#include "testmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include "database/database.h"
#include "database/linkedfilelookup.h"

// The look-up of linked files by path, relative path and name is a search through indexes
// that a local database gets when it is opened: one question reads a few rows, however many
// files the database links.
class TestLinkedFileLookup : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // SQLite's plan of the statement: one line per step.
    static QStringList planOf(Database& db, const QString& statement, const QVariantList& values)
    {
        QStringList steps;
        QSqlQuery plan = db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, false, values);
        if (plan.lastError().isValid())
            return {QStringLiteral("error: ") + plan.lastError().text()};
        if (plan.isValid()) {
            do {
                steps << plan.value(plan.record().count() - 1).toString();
            } while (plan.next());
        }
        plan.finish();
        return steps;
    }

private slots:
    // Each kind of key alone and all together; the tables are searched, never walked.
    void lookupSearchesIndexes_data()
    {
        QTest::addColumn<int>("paths");
        QTest::addColumn<int>("relativePaths");
        QTest::addColumn<int>("names");
        QTest::newRow("paths") << 3 << 0 << 0;
        QTest::newRow("relative paths") << 0 << 2 << 0;
        QTest::newRow("names") << 0 << 0 << 2;
        QTest::newRow("all") << 4 << 3 << 2;
    }
    void lookupSearchesIndexes()
    {
        QFETCH(int, paths);
        QFETCH(int, relativePaths);
        QFETCH(int, names);
        const QString path = dir.filePath(QString("plan_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        Database db;
        QCOMPARE(db.open(path), int(Database::OpenSuccess));
        db.checkAfterOpen(); // as the switch of databases does
        // Rows enough that a walk of the tables would cost more than a search.
        QVERIFY(db.beginTransaction());
        QVERIFY(!db.query("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<2000) "
                          "INSERT INTO file_paths (path_id, path, rel_path) SELECT k, '/data/f' || k, 'f' || k FROM n;",
                          false)
                     .lastError()
                     .isValid());
        QVERIFY(!db.query("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<2000) "
                          "INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, "
                          "id_code, load_id, storage_id, data_checksum, internal) SELECT k, 'f' || k, 1, 0, 0, "
                          "printf('L%06d', k), 1, k, 0, 0 FROM n;",
                          false)
                     .lastError()
                     .isValid());
        QVERIFY(db.commit());
        QVERIFY(!db.query("ANALYZE;", false).lastError().isValid());

        QVariantList values;
        for (int count : {paths, relativePaths, names}) {
            if (count == 0)
                continue;
            values << qlonglong(0);
            for (int i = 0; i < count; ++i)
                values << QString("f%1").arg(i + 1);
        }
        const QStringList plan = planOf(db, LinkedFileLookup::statement(paths, relativePaths, names), values);
        QVERIFY(!plan.isEmpty());
        for (const QString& step : plan) {
            QVERIFY2(!step.startsWith("error"), qPrintable(step));
            // "SCAN f", "SCAN p" (a walk of a table or an index), or an index that SQLite
            // would make for this statement alone.
            const bool walks = step.contains(QRegularExpression("^SCAN (TABLE )?(f|p|files|file_paths)\\b"))
                               || step.contains("AUTOMATIC");
            QVERIFY2(!walks, qPrintable(plan.join(" | ")));
        }

        // And it finds what it looks for.
        const QList<LinkedFileLookup::Record> found =
            LinkedFileLookup::find(&db, paths ? QStringList{"/data/f5"} : QStringList(),
                                   relativePaths ? QStringList{"f6"} : QStringList(),
                                   names ? QStringList{"f7"} : QStringList(), 0);
        QCOMPARE(found.size(), (paths ? 1 : 0) + (relativePaths ? 1 : 0) + (names ? 1 : 0));
        db.close();
    }
};

TOVIK_TEST_MAIN(TestLinkedFileLookup)
#include "tst_linkedfilelookup.moc"
