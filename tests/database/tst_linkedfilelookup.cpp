#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include "database/database.h"
#include "database/linkedfilelookup.h"
#include "database/indexbuilder.h"
#include "database/linkedfilemap.h"
#include "database/serverindexbuilder.h"
#include "pgtestdatabase.h"
#include "queuedsignalspy.h"

// The look-up of linked files by path, relative path and name is a search through indexes
// that a local database gets when it is opened: one question reads a few rows, however many
// files the database links. Without the indexes (a database that nothing may be added to,
// indexes still being built, a server database of an older schema) the linked files are read
// once into a map on a thread of its own, which follows every change of the database; a
// server database of an older schema gets its indexes where the user may make them, while
// the other users go on writing.
class TestLinkedFileLookup : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static bool writeFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("bytes") == 5;
    }

    // Records a linked file as the program's add does.
    static bool link(QSqlQuery q, id file, const QString& name, const QString& path, const QString& relative)
    {
        q.prepare("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);");
        q.addBindValue(qlonglong(file));
        q.addBindValue(path);
        q.addBindValue(relative);
        if (!q.exec())
            return false;
        q.prepare("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, id_code, "
                  "load_id, storage_id, data_checksum, internal) VALUES (?, ?, 1, 0, 0, ?, 1, ?, 0, 0);");
        q.addBindValue(qlonglong(file));
        q.addBindValue(name);
        q.addBindValue(QString("L%1").arg(file, 6, 10, QLatin1Char('0')));
        q.addBindValue(qlonglong(file));
        return q.exec();
    }

    static bool linkIn(Database& db, id file, const QString& name, const QString& path)
    {
        return link(QSqlQuery(db.connection()), file, name, path, QFileInfo(path).fileName());
    }

    // A local database with a few linked files of this folder among more than the window
    // would read without indexes, made before the look-up indexes: opened without them (as
    // where none may be added).
    bool openWithoutIndexes(Database& db, const QString& path)
    {
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess || db.open(path) != Database::OpenSuccess)
            return false;
        for (id file = 100; file < 110; ++file)
            if (!linkIn(db, file, QString("f%1.txt").arg(file), dir.filePath(QString("f%1.txt").arg(file))))
                return false;
        if (!db.connection().transaction())
            return false;
        for (id file = 1000; file < 12000; ++file)
            if (!linkIn(db, file, QString("g%1.txt").arg(file), QString("/nowhere/g%1.txt").arg(file)))
                return false;
        if (!db.connection().commit())
            return false;
        for (const QString& name : LinkedFileLookup::indexNames())
            db.query(QString("DROP INDEX IF EXISTS %1;").arg(name), false);
        db.close();
        return db.open(path) == Database::OpenSuccess && !LinkedFileLookup::indexesPresent(&db);
    }

    // Whether a statement of the other server connection ran ("ok") or why not.
    static QString run(QSqlDatabase db, const QString& statement)
    {
        QSqlQuery q(db);
        return q.exec(statement) ? QString("ok") : q.lastError().text();
    }

    // The first column of the first row of a statement of the connection, or -1.
    static int count(QSqlDatabase db, const QString& statement)
    {
        QSqlQuery q(db);
        return q.exec(statement) && q.next() ? q.value(0).toInt() : -1;
    }

    // Runs call on the test's thread; when it has not returned within timeoutMs, rescue runs
    // on a thread of its own (it ends what call waits for, so that a call that would wait
    // for ever fails the test instead). Returns whether rescue had to run.
    static bool rescuedAfter(int timeoutMs, const std::function<void()>& call, const std::function<void()>& rescue)
    {
        QMutex lock;
        QWaitCondition returned;
        bool done = false;
        bool rescued = false;
        std::thread watchdog([&] {
            QMutexLocker guard(&lock);
            const QDeadlineTimer deadline(timeoutMs);
            while (!done && !deadline.hasExpired())
                returned.wait(&lock, deadline);
            if (done)
                return;
            rescued = true;
            guard.unlock();
            rescue();
        });
        call();
        {
            QMutexLocker guard(&lock);
            done = true;
            returned.wakeAll();
        }
        watchdog.join();
        return rescued;
    }

    // Ends the server session pid through a connection of its own to the database of details.
    static void terminate(const DBDetails& details, int pid, const QString& name)
    {
        {
            QSqlDatabase db = PgTestDatabase::addConnection(details, name);
            QSqlQuery(db).exec(QString("SELECT pg_terminate_backend(%1);").arg(pid));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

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

    // Drops the ending indexes of db alone, as the version before them left a database.
    static bool dropEndingIndexes(Database& db)
    {
        for (const QString& name : LinkedFileLookup::endingIndexNames())
            if (db.query(QString("DROP INDEX %1;").arg(name), false).lastError().isValid())
                return false;
        return true;
    }

    // The ids of records, in order.
    static QList<id> idsOf(const QList<LinkedFileLookup::Record>& records)
    {
        QList<id> ids;
        for (const LinkedFileLookup::Record& record : records)
            ids << record.file;
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Opens a database of the engine with every index of the look-ups: a new local file
    // (checked as an open of the program checks it), or a new server database.
    bool openIndexed(Database& db, bool server, std::unique_ptr<PgTestDatabase>& pg, const QString& name)
    {
        if (server) {
            pg = std::make_unique<PgTestDatabase>();
            if (!pg->ok())
                return false;
            return db.open(pg->details()) == Database::OpenSuccess;
        }
        static int opened = 0;
        const QString path =
            dir.filePath(QString(name).replace(QRegularExpression("\\W"), "_") + QString("_%1.tov").arg(++opened));
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess || db.open(path) != Database::OpenSuccess)
            return false;
        db.checkAfterOpen();
        return LinkedFileLookup::indexesPresent(&db);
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

    // Until the map of a database without the indexes is read, the window's question has no
    // answer yet: never "no file", and never a wait for the whole table.
    void aQuestionWaitsForNoReading()
    {
        const QString path = dir.filePath("held.tov");
        Database db;
        QVERIFY(openWithoutIndexes(db, path));
        const QString linked = dir.filePath("f105.txt");
        QVERIFY(writeFile(linked));

        LinkedFileLookup::holdMapReading(&db, true);
        struct Release {
            Database* held;
            ~Release() { LinkedFileLookup::holdMapReading(held, false); }
        } release{&db};
        LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Known;
        LinkedFileLookup::Record found = LinkedFileLookup::at(&db, linked, 0, &outcome);
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::NotYet));
        QCOMPARE(found.file, id(0));
        QVERIFY(!LinkedFileLookup::isReady(&db));

        // Another thread than the window's reads the tables itself when the map keeps it
        // waiting too long.
        LinkedFileLookup::setWorkerWait(&db, 0);
        QFuture<QPair<int, id>> elsewhere = QtConcurrent::run([&] {
            LinkedFileLookup::Outcome o = LinkedFileLookup::Outcome::Failed;
            const id file = LinkedFileLookup::at(&db, linked, 0, &o).file;
            return qMakePair(int(o), file);
        });
        const QPair<int, id> worker = elsewhere.result();
        LinkedFileLookup::setWorkerWait(&db, -1);
        QCOMPARE(worker.first, int(LinkedFileLookup::Outcome::Known));
        QCOMPARE(worker.second, id(105));

        LinkedFileLookup::holdMapReading(&db, false);
        QTRY_VERIFY(LinkedFileLookup::isReady(&db));
        found = LinkedFileLookup::at(&db, linked, 0, &outcome);
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
        QCOMPARE(found.file, id(105));
        QCOMPARE(found.name, QString("f105.txt"));
        found = LinkedFileLookup::at(&db, dir.filePath("free.txt"), 0, &outcome);
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
        QCOMPARE(found.file, id(0));
        db.close();
    }

    // A name that more files carry than are looked up by name alone gives the map's question
    // no candidates (counted in its sorted keys, in every letter case), and says so; a name
    // of fewer files gives its files.
    void theMapLeavesOutNamesOfManyFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected"); // candidates; -1: the names were left out
        const int many = LinkedFileLookup::sharedNameFiles + 1;
        QTest::newRow("a name of many files") << "folder.jpg" << LinkedFileLookup::sharedNameFiles << -1;
        QTest::newRow("in another letter case") << "FOLDER.JPG" << LinkedFileLookup::sharedNameFiles << -1;
        QTest::newRow("without a limit") << "folder.jpg" << -1 << many;
        QTest::newRow("a name of one file") << "f105.txt" << LinkedFileLookup::sharedNameFiles << 1;
        QTest::newRow("a limit that the files reach") << "folder.jpg" << many << many;
    }
    void theMapLeavesOutNamesOfManyFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, limit);
        QFETCH(int, expected);
        const QString path = dir.filePath(QString("shared_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
        Database db;
        QVERIFY(openWithoutIndexes(db, path));
        QVERIFY(db.connection().transaction());
        for (int k = 0; k <= LinkedFileLookup::sharedNameFiles; ++k)
            QVERIFY(linkIn(db, 20000 + k, "folder.jpg", dir.filePath(QString("album %1/folder.jpg").arg(k))));
        QVERIFY(db.connection().commit());

        LinkedFileMap map(db.getDBSpecifier());
        QList<id> files;
        bool leftOut = true;
        QCOMPARE(int(map.candidates(&db, {}, {}, {name}, -1, &files, limit, &leftOut)),
                 int(LinkedFileMap::Answer::Known));
        QCOMPARE(leftOut, expected < 0);
        QCOMPARE(files.size(), std::max(expected, 0));
        db.close();
    }

    // The map finds files by the last folder and name of their recorded path, or of their
    // relative path where that ends otherwise, compared folded; a part of a folder's name is
    // no ending.
    void theMapFindsFilesByTheirEnding_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QList<id>>("expected");
        QTest::newRow("last folder and name") << "album/folder.jpg" << QList<id>{30001};
        QTest::newRow("in another letter case") << "ALBUM/Folder.JPG" << QList<id>{30001};
        QTest::newRow("decomposed") << QString::fromUtf8("Cafe\xcc\x81/folder.jpg") << QList<id>{30003};
        QTest::newRow("of the relative path") << "album 2/folder.jpg" << QList<id>{30002};
        QTest::newRow("of the stale recorded path") << "place/folder.jpg" << QList<id>{30002};
        QTest::newRow("the end of a folder's name") << "bum/folder.jpg" << QList<id>{};
        QTest::newRow("another name") << "album/other.jpg" << QList<id>{};
    }
    void theMapFindsFilesByTheirEnding()
    {
        QFETCH(QString, ending);
        QFETCH(QList<id>, expected);
        const QString path = dir.filePath(QString("ending_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
        Database db;
        QVERIFY(openWithoutIndexes(db, path));
        QSqlQuery q(db.connection());
        QVERIFY(link(q, 30001, "folder.jpg", "/lib/Pics/album/folder.jpg", "Pics/album/folder.jpg"));
        QVERIFY(link(q, 30002, "folder.jpg", "/old/place/folder.jpg", "moved/album 2/folder.jpg"));
        QVERIFY(link(q, 30003, "folder.jpg", QString::fromUtf8("/lib/Caf\xc3\xa9/folder.jpg"),
                     QString::fromUtf8("Caf\xc3\xa9/folder.jpg")));
        q = QSqlQuery();

        LinkedFileMap map(db.getDBSpecifier());
        QList<id> files;
        QCOMPARE(int(map.candidates(&db, {}, {}, {}, -1, &files, -1, nullptr, {ending})),
                 int(LinkedFileMap::Answer::Known));
        QCOMPARE(files, expected);
        db.close();
    }

    // The files of a name whose path ends with the last folder and name asked, on both kinds
    // of database: "%", "_" and "!" in a folder's name stand for themselves, letter case and
    // the rest of the folder's name count.
    void filesAreFoundByNameAndEnding_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QList<id>>("expected");
        for (bool server : {false, true}) {
            const char* where = server ? "server" : "local";
            QTest::addRow("%s, a folder of %%", where) << server << "a%b/n.jpg" << QList<id>{1};
            QTest::addRow("%s, a folder of _", where) << server << "a_b/n.jpg" << QList<id>{3};
            QTest::addRow("%s, a folder of !", where) << server << "a!b/n.jpg" << QList<id>{4};
            QTest::addRow("%s, a plain folder", where) << server << "axb/n.jpg" << QList<id>{2};
            QTest::addRow("%s, another letter case", where) << server << "AXB/n.jpg" << QList<id>{};
            QTest::addRow("%s, the end of a folder's name", where) << server << "b/n.jpg" << QList<id>{};
            QTest::addRow("%s, a relative path of two parts", where) << server << "c/n.jpg" << QList<id>{5};
        }
    }
    void filesAreFoundByNameAndEnding()
    {
        QFETCH(bool, server);
        QFETCH(QString, ending);
        QFETCH(QList<id>, expected);
        std::unique_ptr<PgTestDatabase> pg;
        Database db;
        if (server) {
            pg = std::make_unique<PgTestDatabase>();
            TOVIK_REQUIRE_PG(*pg);
            QCOMPARE(db.open(pg->details()), int(Database::OpenSuccess));
        } else {
            const QString path = dir.filePath(QString("likes_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
            QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
            QCOMPARE(db.open(path), int(Database::OpenSuccess));
            db.checkAfterOpen();
        }
        {
            QSqlQuery q(db.connection());
            const QStringList folders{"a%b", "axb", "a_b", "a!b"};
            for (int k = 0; k < folders.size(); ++k)
                QVERIFY(link(q, id(k + 1), "n.jpg", "/lib/" + folders.at(k) + "/n.jpg", folders.at(k) + "/n.jpg"));
            QVERIFY(link(q, 5, "n.jpg", "/gone/n.jpg", "c/n.jpg"));
            QVERIFY(link(q, 6, "m.jpg", "/lib/axb/m.jpg", "axb/m.jpg"));
        }
        bool ok = false;
        QList<id> found;
        for (const LinkedFileLookup::Record& record :
             LinkedFileLookup::findByEnding(&db, {"n.jpg", "m.jpg"}, {ending}, 0, &ok))
            found << record.file;
        QVERIFY(ok);
        std::sort(found.begin(), found.end());
        QCOMPARE(found, expected);
        db.close();
    }

    // The ending of a path is searched through its index on both kinds of database: each
    // step of the plan is a search (the expression of the statement is the index's), none a
    // walk of a table, whatever the number of endings.
    void endingSearchesItsIndex_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("endings");
        for (bool server : {false, true}) {
            QTest::addRow("%s, one ending", server ? "server" : "local") << server << 1;
            QTest::addRow("%s, three endings", server ? "server" : "local") << server << 3;
        }
    }
    void endingSearchesItsIndex()
    {
        QFETCH(bool, server);
        QFETCH(int, endings);
        std::unique_ptr<PgTestDatabase> pg;
        Database db;
        const bool opened = openIndexed(db, server, pg, QString("endingplan_") + QTest::currentDataTag());
        if (server)
            TOVIK_REQUIRE_PG(*pg);
        QVERIFY(opened);
        QVERIFY(LinkedFileLookup::endingIndexesPresent(&db));
        // Rows enough that a walk would cost more than a search, each in a folder of its own,
        // most of them of one name.
        QVERIFY(db.beginTransaction());
        const QString rows = server ? "SELECT k, '/data/album ' || k || '/folder.jpg', 'album ' || k || '/folder.jpg' "
                                      "FROM generate_series(1, 5000) AS k"
                                    : "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<5000) "
                                      "SELECT k, '/data/album ' || k || '/folder.jpg', 'album ' || k || "
                                      "'/folder.jpg' FROM n";
        QVERIFY(!db.query("INSERT INTO file_paths (path_id, path, rel_path) " + rows + ";", false).lastError().isValid());
        const QString files = server ? "SELECT k, 'folder.jpg', 1, 0, 0, 'L' || lpad(k::text, 6, '0'), 1, k, 0, 0 FROM "
                                       "generate_series(1, 5000) AS k"
                                     : "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<5000) "
                                       "SELECT k, 'folder.jpg', 1, 0, 0, printf('L%06d', k), 1, k, 0, 0 FROM n";
        QVERIFY(!db.query("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, id_code, "
                          "load_id, storage_id, data_checksum, internal) " + files + ";",
                          false)
                     .lastError()
                     .isValid());
        QVERIFY(db.commit());
        for (const QString table : {"files", "file_paths"})
            QVERIFY(!db.query("ANALYZE " + table + ";", false).lastError().isValid());

        QVariantList values;
        QStringList asked;
        for (int i = 0; i < endings; ++i)
            asked << QString("album %1/folder.jpg").arg(100 * (i + 1));
        for (int kind = 0; kind < 2; ++kind)
            for (const QString& ending : asked)
                values << ending;
        QString statement = LinkedFileLookup::endingStatement(endings, server);
        QStringList plan;
        {
            QSqlQuery explained(db.connection());
            bool explainedOk = false;
            if (server) {
                // The server explains a statement of its own with the values (the test's own
                // texts, without quotes), not a prepared one of the driver.
                QStringList literals;
                for (const QVariant& value : values)
                    literals << (value.type() == QVariant::String ? "'" + value.toString() + "'" : value.toString());
                for (int n = 1; statement.contains('?'); ++n)
                    statement.replace(statement.indexOf('?'), 1, QString("$%1").arg(n));
                statement.chop(1); // the final ';'
                explainedOk = explained.exec("PREPARE ending_plan AS " + statement + ";")
                              && explained.exec("EXPLAIN EXECUTE ending_plan(" + literals.join(", ") + ");");
            } else {
                explainedOk = explained.prepare("EXPLAIN QUERY PLAN " + statement);
                for (const QVariant& value : values)
                    explained.addBindValue(value);
                explainedOk = explainedOk && explained.exec();
            }
            QVERIFY2(explainedOk, qPrintable(explained.lastError().text()));
            while (explained.next())
                plan << explained.value(explained.record().count() - 1).toString();
            if (server)
                QVERIFY(explained.exec("DEALLOCATE ending_plan;"));
        }
        const QString whole = plan.join(" | ");
        qInfo("The plan: %s", qPrintable(whole));
        QVERIFY2(whole.contains("file_paths_path_ending_idx") && whole.contains("file_paths_rel_path_ending_idx"),
                 qPrintable(whole));
        for (const QString& step : plan) {
            const bool walks = server ? step.contains("Seq Scan")
                                      : step.contains(QRegularExpression("^SCAN (TABLE )?(f|p|files|file_paths)\\b"))
                                            || step.contains("AUTOMATIC");
            QVERIFY2(!walks, qPrintable(whole));
            // The files are read by the paths' keys, not joined by the server's guess.
            QVERIFY2(!step.contains("files"), qPrintable(whole));
        }
        // And it finds what it looks for, by recorded path and by relative path.
        bool ok = false;
        QCOMPARE(idsOf(LinkedFileLookup::findByEnding(&db, {}, asked, 0, &ok)).size(), endings);
        QVERIFY(ok);
        db.close();
    }

    // The ending as each engine computes it for its index is the map's, and the files found
    // by an ending are the same through the index, through the statement that goes before
    // the index is built (the files of the names), and through the map: for a path of one
    // part, the root folder, "%", "_", "!" and "'" in a folder's name (no wildcards), text
    // that is not ASCII in either normalisation, and a relative path that ends otherwise
    // than the recorded one.
    void theEndingIsTheMapsOnEveryEngine_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("endings");
        QTest::addColumn<QList<id>>("expected");
        const QString composed = QString::fromUtf8("Caf\xc3\xa9/n.jpg");
        const QString decomposed = QString::fromUtf8("Cafe\xcc\x81/n.jpg");
        for (bool server : {false, true}) {
            const char* where = server ? "server" : "local";
            QTest::addRow("%s, a folder of %%", where) << server << QStringList{"a%b/n.jpg"} << QList<id>{1};
            QTest::addRow("%s, a folder of _", where) << server << QStringList{"a_b/n.jpg"} << QList<id>{2};
            QTest::addRow("%s, no wildcard", where) << server << QStringList{"axb/n.jpg"} << QList<id>{};
            QTest::addRow("%s, a folder of !", where) << server << QStringList{"a!b/n.jpg"} << QList<id>{3};
            QTest::addRow("%s, a folder of '", where) << server << QStringList{"it's/n.jpg"} << QList<id>{4};
            QTest::addRow("%s, not ASCII, in both normalisations", where)
                << server << QStringList{composed, decomposed} << QList<id>{5, 6};
            QTest::addRow("%s, the root folder", where) << server << QStringList{"/n.jpg"} << QList<id>{7};
            QTest::addRow("%s, a relative path of one part", where) << server << QStringList{"n.jpg"} << QList<id>{8};
            QTest::addRow("%s, outside the basic plane", where)
                << server << QStringList{QString::fromUtf8("\xf0\x9d\x84\x9e folder/\xf0\x9d\x84\x9e.jpg")}
                << QList<id>{9};
            QTest::addRow("%s, the relative path's ending", where) << server << QStringList{"album 2/n.jpg"} << QList<id>{10};
            QTest::addRow("%s, the end of a folder's name", where) << server << QStringList{"b/n.jpg"} << QList<id>{};
            QTest::addRow("%s, a folder's name alone", where) << server << QStringList{"lib/a%b"} << QList<id>{};
        }
    }
    void theEndingIsTheMapsOnEveryEngine()
    {
        QFETCH(bool, server);
        QFETCH(QStringList, endings);
        QFETCH(QList<id>, expected);
        std::unique_ptr<PgTestDatabase> pg;
        Database db;
        const bool opened = openIndexed(db, server, pg, QString("endingmap_") + QTest::currentDataTag());
        if (server)
            TOVIK_REQUIRE_PG(*pg);
        QVERIFY(opened);
        const QStringList names{"n.jpg", "q.jpg", QString::fromUtf8("\xf0\x9d\x84\x9e.jpg")};
        {
            QSqlQuery q(db.connection());
            const QList<QStringList> records{
                {"n.jpg", "/lib/a%b/n.jpg", "a%b/n.jpg"},
                {"n.jpg", "/lib/a_b/n.jpg", "a_b/n.jpg"},
                {"n.jpg", "/lib/a!b/n.jpg", "a!b/n.jpg"},
                {"n.jpg", "/lib/it's/n.jpg", "it's/n.jpg"},
                {"n.jpg", QString::fromUtf8("/lib/Caf\xc3\xa9/n.jpg"), QString::fromUtf8("Caf\xc3\xa9/n.jpg")},
                {"n.jpg", QString::fromUtf8("/old/Cafe\xcc\x81/n.jpg"), QString::fromUtf8("../old/Cafe\xcc\x81/n.jpg")},
                {"n.jpg", "/n.jpg", "../n.jpg"},
                {"n.jpg", "/gone/x/n.jpg", "n.jpg"},
                {names.at(2), QString::fromUtf8("/lib/\xf0\x9d\x84\x9e folder/\xf0\x9d\x84\x9e.jpg"),
                 QString::fromUtf8("\xf0\x9d\x84\x9e folder/\xf0\x9d\x84\x9e.jpg")},
                {"n.jpg", "/old/place/n.jpg", "moved/album 2/n.jpg"},
                {"q.jpg", "/lib/a%b/q.jpg", "a%b/q.jpg"},
            };
            for (int k = 0; k < records.size(); ++k)
                QVERIFY(link(q, id(k + 1), records.at(k).at(0), records.at(k).at(1), records.at(k).at(2)));
        }
        // What the engine computes is the map's ending, for every recorded path.
        {
            QSqlQuery rows = db.query(QString("SELECT path, rel_path, %1, %2 FROM file_paths;")
                                          .arg(LinkedFileLookup::endingExpression("path", server),
                                               LinkedFileLookup::endingExpression("rel_path", server)),
                                      false);
            QVERIFY2(!rows.lastError().isValid() && rows.isValid(), qPrintable(rows.lastError().text()));
            do {
                QCOMPARE(rows.value(2).toString(), LinkedFileMap::endingOf(rows.value(0).toString()));
                QCOMPARE(rows.value(3).toString(), LinkedFileMap::endingOf(rows.value(1).toString()));
            } while (rows.next());
            rows.finish();
        }
        bool ok = false;
        QCOMPARE(idsOf(LinkedFileLookup::findByEnding(&db, names, endings, 0, &ok)), expected);
        QVERIFY(ok);
        // The file asked about is left out.
        if (!expected.isEmpty())
            QCOMPARE(idsOf(LinkedFileLookup::findByEnding(&db, names, endings, expected.first(), &ok)), expected.mid(1));

        LinkedFileMap map(db.getDBSpecifier());
        QList<id> fromMap;
        QCOMPARE(int(map.candidates(&db, {}, {}, {}, -1, &fromMap, -1, nullptr, endings)),
                 int(LinkedFileMap::Answer::Known));
        std::sort(fromMap.begin(), fromMap.end());
        QCOMPARE(fromMap, expected);

        // As a database of the version before the ending indexes.
        QVERIFY(dropEndingIndexes(db));
        if (server) {
            db.close();
            QCOMPARE(db.open(pg->details()), int(Database::OpenSuccess));
        } else {
            const QString path = db.getDBSpecifier().path();
            db.close();
            QCOMPARE(db.open(path), int(Database::OpenSuccess));
        }
        QVERIFY(LinkedFileLookup::lookupIndexesPresent(&db));
        QVERIFY(!LinkedFileLookup::endingIndexesPresent(&db));
        QCOMPARE(idsOf(LinkedFileLookup::findByEnding(&db, names, endings, 0, &ok)), expected);
        QVERIFY(ok);
        if (!expected.isEmpty())
            QCOMPARE(idsOf(LinkedFileLookup::findByEnding(&db, names, endings, expected.first(), &ok)), expected.mid(1));
        db.close();
    }

    // A local database indexed by the version before (the look-up indexes without those of
    // the endings) gets the ending indexes from the builder, in the background for the
    // window's database of many files; meanwhile the question goes on through the
    // statements, without the map, and finds a file of a shared name recorded through a
    // link above its folder. The look-up indexes and every other index stay as they were.
    void theVersionBeforeGetsItsEndingIndexes_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("more files than get any index in the background") << IndexBuilder::backgroundRows + 1;
        QTest::newRow("fewer, more than get the ending indexes at once") << IndexBuilder::backgroundRows / 5 + 1;
    }
    void theVersionBeforeGetsItsEndingIndexes()
    {
        QFETCH(int, files);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir top(root.path());
        const QString path = top.filePath("before.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        // The file, recorded as pictures/album/folder.jpg through pictures -> data.
        QVERIFY(top.mkpath("data/album"));
        const QString asked = top.filePath("data/album/folder.jpg");
        QVERIFY(writeFile(asked));
        QVERIFY(QFile::link(top.filePath("data"), top.filePath("pictures")));
        QStringList indexesBefore;
        {
            Database db;
            QCOMPARE(db.open(path), int(Database::OpenSuccess));
            db.checkAfterOpen();
            QVERIFY(db.beginTransaction());
            const int many = files;
            QVERIFY(!db.query(QString("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                      "INSERT INTO file_paths (path_id, path, rel_path) SELECT k, '/lib/album ' || k || "
                                      "'/folder.jpg', '../lib/album ' || k || '/folder.jpg' FROM n;")
                                  .arg(many),
                              false)
                         .lastError()
                         .isValid());
            QVERIFY(!db.query(QString("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                      "INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                      "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                      "SELECT k, 'folder.jpg', 1, 0, 0, printf('L%06d', k), 1, k, 0, 0 FROM n;")
                                  .arg(many),
                              false)
                         .lastError()
                         .isValid());
            QVERIFY(db.commit());
            QVERIFY(link(QSqlQuery(db.connection()), 900000, "folder.jpg", top.filePath("pictures/album/folder.jpg"),
                         "pictures/album/folder.jpg"));
            QVERIFY(dropEndingIndexes(db));
            QSqlQuery names = db.query("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name;", false);
            QVERIFY(names.isValid());
            do {
                indexesBefore << names.value(0).toString();
            } while (names.next());
            names.finish();
            db.close();
        }
        for (const QString& name : LinkedFileLookup::indexNames())
            QCOMPARE(indexesBefore.contains(name), !name.contains("ending"));

        Database db;
        Database* previous = sharedDatabase;
        sharedDatabase = &db;
        struct Back {
            Database* previous;
            ~Back()
            {
                IndexBuilder::instance()->holdStatementsForTesting(false);
                sharedDatabase = previous;
            }
        } back{previous};
        QueuedSignalSpy built(IndexBuilder::instance(), &IndexBuilder::finished);
        QueuedSignalSpy held(IndexBuilder::instance(), &IndexBuilder::statementHeld);
        IndexBuilder::instance()->holdStatementsForTesting(true);
        QCOMPARE(db.open(path), int(Database::OpenSuccess));
        db.checkAfterOpen(); // as the switch of databases does: the build goes to the background
        QVERIFY(IndexBuilder::instance()->isBuilding());
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);

        // While the build holds its statement: answered at once, through the statements.
        QVERIFY(LinkedFileLookup::lookupIndexesPresent(&db));
        QVERIFY(!LinkedFileLookup::endingIndexesPresent(&db));
        QVERIFY(LinkedFileLookup::isReady(&db));
        LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Failed;
        QCOMPARE(LinkedFileLookup::at(&db, asked, 0, &outcome).file, id(900000));
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
        QCOMPARE(LinkedFileLookup::at(&db, top.filePath("data/album/free.jpg"), 0, &outcome).file, id(0));

        IndexBuilder::instance()->holdStatementsForTesting(false);
        QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 60000);
        QCOMPARE(built.first().at(0).toString(), path);
        QVERIFY(built.first().at(1).toBool());
        IndexBuilder::instance()->waitForIdle();
        QVERIFY(LinkedFileLookup::indexesPresent(&db));
        QVERIFY(LinkedFileLookup::endingIndexesPresent(&db));
        outcome = LinkedFileLookup::Outcome::Failed;
        QCOMPARE(LinkedFileLookup::at(&db, asked, 0, &outcome).file, id(900000));
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
        QStringList indexesAfter;
        {
            QSqlQuery names = db.query("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name;", false);
            QVERIFY(names.isValid());
            do {
                indexesAfter << names.value(0).toString();
            } while (names.next());
            names.finish();
        }
        QStringList expectedAfter = indexesBefore;
        for (const QString& name : LinkedFileLookup::indexNames())
            if (!expectedAfter.contains(name))
                expectedAfter << name;
        std::sort(expectedAfter.begin(), expectedAfter.end());
        QCOMPARE(indexesAfter, expectedAfter);
        db.close();

        // Opened again, as the program opens it, nothing is built, dropped or taken amiss.
        QCOMPARE(db.open(path), int(Database::OpenSuccess));
        db.checkAfterOpen();
        QVERIFY(!IndexBuilder::instance()->isBuilding());
        QVERIFY(LinkedFileLookup::indexesPresent(&db));
        QCOMPARE(LinkedFileLookup::at(&db, asked, 0, &outcome).file, id(900000));
        QSqlQuery count = db.query("SELECT COUNT(*) FROM sqlite_master WHERE type='index';", false);
        QCOMPARE(count.value(0).toInt(), expectedAfter.size());
        count.finish();
        db.close();
    }

    // The map follows the database: a file linked, renamed or unlinked after it was read,
    // here or by another connection, is never answered from the reading before.
    void theMapFollowsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<qulonglong>("expected"); // the file then found at the new path
        for (bool elsewhere : {false, true}) {
            const char* where = elsewhere ? "another connection" : "the asking connection";
            QTest::newRow(qPrintable(QString("linked, %1").arg(where))) << "link" << elsewhere << qulonglong(7);
            QTest::newRow(qPrintable(QString("renamed, %1").arg(where))) << "rename" << elsewhere << qulonglong(101);
            QTest::newRow(qPrintable(QString("unlinked, %1").arg(where))) << "unlink" << elsewhere << qulonglong(0);
        }
    }
    void theMapFollowsChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, elsewhere);
        QFETCH(qulonglong, expected);
        const QString path = dir.filePath(QString("changes_%1_%2.tov").arg(change).arg(elsewhere));
        Database db;
        QVERIFY(openWithoutIndexes(db, path));
        // The path asked about: free before the change.
        const QString asked = change == "unlink" ? dir.filePath("f102.txt") : dir.filePath(change + "_new.txt");
        QVERIFY(writeFile(asked));
        QTRY_VERIFY(LinkedFileLookup::isReady(&db));
        LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Known;
        QCOMPARE(LinkedFileLookup::at(&db, asked, 0, &outcome).file, id(change == "unlink" ? 102 : 0));
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));

        Database other;
        if (elsewhere)
            QCOMPARE(other.open(path), int(Database::OpenSuccess));
        Database& writer = elsewhere ? other : db;
        if (change == "link") {
            QVERIFY(linkIn(writer, 7, "new.txt", asked));
        } else if (change == "rename") {
            QVERIFY(!writer.query("UPDATE file_paths SET path=? WHERE path_id=101;", false, {asked}).lastError().isValid());
        } else {
            QVERIFY(!writer.query("DELETE FROM files WHERE file_id=102;", false).lastError().isValid());
        }
        other.close();

        // At once: either the new answer, or none yet; a linked file is never free.
        LinkedFileLookup::Record found = LinkedFileLookup::at(&db, asked, 0, &outcome);
        if (expected != 0)
            QVERIFY2(outcome != LinkedFileLookup::Outcome::Known || found.file == id(expected),
                     qPrintable(QString::number(found.file)));
        QTRY_VERIFY(LinkedFileLookup::isReady(&db));
        found = LinkedFileLookup::at(&db, asked, 0, &outcome);
        QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
        QCOMPARE(found.file, id(expected));
        db.close();
    }

    // A server database of an older schema gets its look-up indexes from the program, made
    // concurrently: another user's transaction that was open before goes on, and a third
    // connection writes meanwhile. An index that a failed build left invalid is made anew.
    void olderServerSchemaGetsItsIndexes_data()
    {
        QTest::addColumn<bool>("leftInvalid");
        QTest::addColumn<bool>("endingsOnly"); // the version before: the look-up indexes are there
        QTest::newRow("missing") << false << false;
        QTest::newRow("left invalid by a failed build") << true << false;
        QTest::newRow("the ending indexes missing") << false << true;
    }
    void olderServerSchemaGetsItsIndexes()
    {
        QFETCH(bool, leftInvalid);
        QFETCH(bool, endingsOnly);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        const QString tag = QString("lookup%1").arg(::getpid());
        {
            QSqlDatabase other = PgTestDatabase::addConnection(pg.details(), tag + "other");
            QSqlDatabase writer = PgTestDatabase::addConnection(pg.details(), tag + "writer");
            QVERIFY(other.isOpen() && writer.isOpen());
            for (const QString& name : LinkedFileLookup::indexNames())
                if (!endingsOnly || name.contains("ending"))
                    QCOMPARE(run(other, QString("DROP INDEX %1;").arg(name)), QString("ok"));
            QVERIFY(link(QSqlQuery(other), 1, "a.txt", "/nowhere/a.txt", "a.txt"));
            QVERIFY(link(QSqlQuery(other), 2, "b.txt", "/nowhere/a.txt", "b.txt"));
            if (leftInvalid) {
                // Two rows of one path: a unique index fails, and is left behind invalid.
                QVERIFY(run(other, "CREATE UNIQUE INDEX CONCURRENTLY file_paths_path_idx ON file_paths (path);") != "ok");
                QSqlQuery invalid(other);
                QVERIFY(invalid.exec("SELECT i.indisvalid FROM pg_index AS i JOIN pg_class AS c ON "
                                     "c.oid=i.indexrelid WHERE c.relname='file_paths_path_idx';"));
                QVERIFY(invalid.next());
                QVERIFY(!invalid.value(0).toBool());
            }
            // Another user's transaction, open before the build.
            QCOMPARE(run(other, "BEGIN;"), QString("ok"));
            QCOMPARE(run(other, "INSERT INTO file_paths (path_id, path, rel_path) VALUES (50, '/held', 'held');"),
                     QString("ok"));

            Database db;
            QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
            QueuedSignalSpy finished(ServerIndexBuilder::instance(), &ServerIndexBuilder::finished);
            db.checkAfterOpen();
            QVERIFY(ServerIndexBuilder::instance()->isBuilding());
            // The build waits for the transaction that was open before it ...
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    QSqlQuery q(writer);
                    return q.exec("SELECT COUNT(*) FROM pg_stat_activity WHERE datname=current_database() AND "
                                  "query ~ '^(CREATE|DROP) INDEX' AND wait_event_type='Lock';")
                           && q.next() && q.value(0).toInt() == 1;
                }(),
                60000);
            if (endingsOnly) {
                // Meanwhile the questions go on through the look-up indexes, without a map.
                QVERIFY(LinkedFileLookup::lookupIndexesPresent(&db));
                QVERIFY(!LinkedFileLookup::endingIndexesPresent(&db));
                QVERIFY(LinkedFileLookup::isReady(&db));
                LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Failed;
                QVERIFY(LinkedFileLookup::at(&db, "/nowhere/a.txt", 0, &outcome).file != 0);
                QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
            }
            // ... and meanwhile the table is written (a plain build would hold this back).
            QCOMPARE(run(writer, "SET lock_timeout = '20s';"), QString("ok"));
            QCOMPARE(run(writer, "INSERT INTO file_paths (path_id, path, rel_path) VALUES (51, '/written', 'w');"),
                     QString("ok"));
            QCOMPARE(run(other, "COMMIT;"), QString("ok"));

            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
            QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
            QVERIFY(LinkedFileLookup::indexesPresent(&db));
            QVERIFY(LinkedFileLookup::endingIndexesPresent(&db));
            LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Failed;
            QCOMPARE(LinkedFileLookup::at(&db, "/nowhere/a.txt", 0, &outcome).file == 0, false);
            QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
            db.close();
            other.close();
            writer.close();
        }
        QSqlDatabase::removeDatabase(tag + "other");
        QSqlDatabase::removeDatabase(tag + "writer");
    }

    // Opening another server database of an older schema stops the build of the indexes of
    // the one before without waiting for it: the statement is cancelled through the build's
    // own connection (so also where no connection more may be made), and the next build
    // starts once the one before has ended, on its own thread.
    void aStopWaitsForNoBuild_data()
    {
        QTest::addColumn<bool>("atLimit");
        QTest::newRow("connections to spare") << false;
        QTest::newRow("the database at its connection limit") << true;
    }
    void aStopWaitsForNoBuild()
    {
        QFETCH(bool, atLimit);
        PgTestDatabase first;
        TOVIK_REQUIRE_PG(first);
        PgTestDatabase second;
        TOVIK_REQUIRE_PG(second);
        const QString tag = QString("stop%1").arg(::getpid());
        {
            QSqlDatabase other = PgTestDatabase::addConnection(first.details(), tag + "other");
            QSqlDatabase watcher = PgTestDatabase::addConnection(first.details(), tag + "watcher");
            QVERIFY(other.isOpen() && watcher.isOpen());
            for (const QString& name : LinkedFileLookup::indexNames())
                QCOMPARE(run(other, QString("DROP INDEX %1;").arg(name)), QString("ok"));
            // Another user's transaction, left open: the build waits for it.
            const int otherPid = count(other, "SELECT pg_backend_pid();");
            QCOMPARE(run(other, "BEGIN;"), QString("ok"));
            QCOMPARE(run(other, "INSERT INTO file_paths (path_id, path, rel_path) VALUES (50, '/held', 'held');"),
                     QString("ok"));

            // The builds that end, in order (the signal comes from the build's thread).
            QList<QPair<bool, QString>> ended;
            struct Seen {
                QMetaObject::Connection connection;
                ~Seen() { QObject::disconnect(connection); }
            } seen{connect(ServerIndexBuilder::instance(), &ServerIndexBuilder::finished, this,
                           [&](bool ok, const QString& problem) { ended << qMakePair(ok, problem); })};
            ServerIndexBuilder::instance()->build(DBSpecifier(first.details()), LinkedFileLookup::indexes());
            QTRY_COMPARE_WITH_TIMEOUT(count(watcher, "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                                     "datname=current_database() AND query ~ '^CREATE INDEX' AND "
                                                     "wait_event_type='Lock';"),
                                      1, 60000);
            if (atLimit) {
                // No connection more: the other user's, this watcher's and the build's are all.
                QCOMPARE(run(watcher, QString("ALTER DATABASE %1 CONNECTION LIMIT 3;").arg(first.name())),
                         QString("ok"));
                {
                    QSqlDatabase more = QSqlDatabase::addDatabase("QPSQL", tag + "more");
                    const DBDetails d = first.details();
                    more.setHostName(d.host);
                    more.setPort(d.port);
                    more.setDatabaseName(d.databaseName);
                    more.setUserName(d.userName);
                    more.setPassword(d.password);
                    QVERIFY(!more.open());
                    QVERIFY2(more.lastError().text().contains("too many connections"),
                             qPrintable(more.lastError().text()));
                }
                QSqlDatabase::removeDatabase(tag + "more");
            }

            // The second database: its build starts on its own thread once the first has ended.
            QElapsedTimer held;
            held.start();
            const bool rescued = rescuedAfter(
                20000,
                [&] { ServerIndexBuilder::instance()->build(DBSpecifier(second.details()), LinkedFileLookup::indexes()); },
                [&] { terminate(second.details(), otherPid, tag + "rescue"); });
            qInfo("The calling thread was held %.3f ms by the stop of a waiting build.", held.nsecsElapsed() / 1e6);
            QVERIFY2(!rescued, "the stop waited for the build until the other user's transaction ended");

            // The first build ends, cancelled, while the other user's transaction is still open.
            QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
            QCOMPARE(ended.at(0).first, false);
            QCOMPARE(ended.at(0).second, QString("stopped"));
            QCOMPARE(count(watcher, QString("SELECT COUNT(*) FROM pg_stat_activity WHERE pid=%1 AND "
                                            "state='idle in transaction';")
                                        .arg(otherPid)),
                     1);
            // Then the second, which has its indexes.
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
            QVERIFY2(ended.at(1).first, qPrintable(ended.at(1).second));
            QCOMPARE(run(other, "COMMIT;"), QString("ok"));
            other.close();
            watcher.close();
        }
        QSqlDatabase::removeDatabase(tag + "other");
        QSqlDatabase::removeDatabase(tag + "watcher");
    }

    // Closing a database lets go of its map of linked files without waiting for the reading
    // of it, which here waits for another user's lock on the table.
    void aCloseWaitsForNoReadingOfTheMap()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        const QString tag = QString("mapclose%1").arg(::getpid());
        {
            QSqlDatabase other = PgTestDatabase::addConnection(pg.details(), tag + "other");
            QSqlDatabase watcher = PgTestDatabase::addConnection(pg.details(), tag + "watcher");
            QVERIFY(other.isOpen() && watcher.isOpen());
            for (const QString& name : LinkedFileLookup::indexNames())
                QCOMPARE(run(other, QString("DROP INDEX %1;").arg(name)), QString("ok"));
            QVERIFY(link(QSqlQuery(other), 1, "a.txt", "/nowhere/a.txt", "a.txt"));
            const int otherPid = count(other, "SELECT pg_backend_pid();");

            Database db;
            QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
            QCOMPARE(run(other, "BEGIN;"), QString("ok"));
            QCOMPARE(run(other, "LOCK TABLE file_paths IN ACCESS EXCLUSIVE MODE;"), QString("ok"));
            LinkedFileLookup::prepare(&db);
            const QString reading = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname=current_database() AND "
                                    "query ~ '^DECLARE linked_files' AND wait_event_type='Lock';";
            QTRY_COMPARE_WITH_TIMEOUT(count(watcher, reading), 1, 30000);

            QElapsedTimer held;
            held.start();
            const bool rescued =
                rescuedAfter(20000, [&] { db.close(); }, [&] { terminate(pg.details(), otherPid, tag + "rescue"); });
            qInfo("The closing thread was held %.3f ms by a reading of the map.", held.nsecsElapsed() / 1e6);
            QVERIFY2(!rescued, "the close waited for the reading of the map until the lock was gone");
            // The reading still waits: the close did not.
            QCOMPARE(count(watcher, reading), 1);

            QCOMPARE(run(other, "COMMIT;"), QString("ok"));
            // The map, let go of, ends its reading and its connection on its own.
            QTRY_COMPARE_WITH_TIMEOUT(count(watcher, QString("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                                             "datname=current_database() AND pid NOT IN (%1, "
                                                             "pg_backend_pid());")
                                                         .arg(otherPid)),
                                      0, 30000);
            other.close();
            watcher.close();
        }
        QSqlDatabase::removeDatabase(tag + "other");
        QSqlDatabase::removeDatabase(tag + "watcher");
    }

    // A user who may not make indexes (not the tables' owner) gets none, and the question
    // is still answered: through the map where the look-up indexes are missing, through them
    // where only the ending indexes are (a server database of the version before), also for
    // a file of a name of many files recorded through a link to a folder above its own.
    void aServerUserWhoMayNotMakeIndexes_data()
    {
        QTest::addColumn<bool>("endingsOnly");
        QTest::newRow("no look-up index") << false;
        QTest::newRow("the ending indexes missing") << true;
    }
    void aServerUserWhoMayNotMakeIndexes()
    {
        QFETCH(bool, endingsOnly);
        const QString role = QString("tovik_lookup_%1").arg(::getpid());
        const QString password = "lookup-pw";
        QTemporaryDir files;
        const QString linked = files.filePath("linked.txt");
        QVERIFY(writeFile(linked) && writeFile(files.filePath("free.txt")));
        // folder.jpg of an album, recorded through pictures -> data.
        const QDir top(files.path());
        QVERIFY(top.mkpath("data/album"));
        const QString shared = top.filePath("data/album/folder.jpg");
        QVERIFY(writeFile(shared));
        QVERIFY(QFile::link(top.filePath("data"), top.filePath("pictures")));
        {
            PgTestDatabase pg;
            TOVIK_REQUIRE_PG(pg);
            const QString admin = role + "admin";
            {
                QSqlDatabase owner = PgTestDatabase::addConnection(pg.details(), admin);
                QVERIFY(owner.isOpen());
                for (const QString& name : LinkedFileLookup::indexNames())
                    if (!endingsOnly || name.contains("ending"))
                        QCOMPARE(run(owner, QString("DROP INDEX %1;").arg(name)), QString("ok"));
                QVERIFY(link(QSqlQuery(owner), 1, "linked.txt", linked, "linked.txt"));
                QVERIFY(link(QSqlQuery(owner), 2, "folder.jpg", top.filePath("pictures/album/folder.jpg"),
                             "pictures/album/folder.jpg"));
                QCOMPARE(run(owner, QString("INSERT INTO file_paths (path_id, path, rel_path) SELECT k, '/lib/album ' "
                                            "|| k || '/folder.jpg', 'album ' || k || '/folder.jpg' FROM "
                                            "generate_series(100, %1) AS k;")
                                        .arg(100 + LinkedFileLookup::sharedNameFiles)),
                         QString("ok"));
                QCOMPARE(run(owner, QString("INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                            "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                            "SELECT k, 'folder.jpg', 1, 0, 0, 'S' || k, 1, k, 0, 0 FROM "
                                            "generate_series(100, %1) AS k;")
                                        .arg(100 + LinkedFileLookup::sharedNameFiles)),
                         QString("ok"));
                const QString made = run(owner, QString("CREATE ROLE %1 LOGIN PASSWORD '%2';").arg(role, password));
                if (made != "ok")
                    QSKIP(qPrintable("no role for the test: " + made));
                QCOMPARE(run(owner, QString("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1;")
                                        .arg(role)),
                         QString("ok"));
                QCOMPARE(run(owner, QString("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO %1;").arg(role)),
                         QString("ok"));
                owner.close();
            }
            QSqlDatabase::removeDatabase(admin);

            DBDetails details = pg.details();
            details.userName = role;
            details.password = password;
            Database db;
            QCOMPARE(db.open(details), int(Database::OpenSuccess));
            QVERIFY(!db.readOnly);
            QueuedSignalSpy finished(ServerIndexBuilder::instance(), &ServerIndexBuilder::finished);
            db.checkAfterOpen();
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
            QVERIFY(!finished.at(0).at(0).toBool());
            QVERIFY(!LinkedFileLookup::indexesPresent(&db));
            QCOMPARE(LinkedFileLookup::lookupIndexesPresent(&db), endingsOnly);
            QVERIFY(!LinkedFileLookup::endingIndexesPresent(&db));
            // With the look-up indexes no map is read: answered at once.
            if (endingsOnly)
                QVERIFY(LinkedFileLookup::isReady(&db));

            QTRY_VERIFY(LinkedFileLookup::isReady(&db));
            LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Failed;
            QCOMPARE(LinkedFileLookup::at(&db, linked, 0, &outcome).file, id(1));
            QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
            QCOMPARE(LinkedFileLookup::at(&db, files.filePath("free.txt"), 0, &outcome).file, id(0));
            QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
            QCOMPARE(LinkedFileLookup::at(&db, shared, 0, &outcome).file, id(2));
            QCOMPARE(int(outcome), int(LinkedFileLookup::Outcome::Known));
            QCOMPARE(LinkedFileLookup::at(&db, top.filePath("data/album/free.jpg"), 0, &outcome).file, id(0));
            db.close();
        }
        // The database is gone, and with it the role's rights.
        const QString name = role + "drop";
        {
            QSqlDatabase server =
                PgTestDatabase::addConnection(PgTestDatabase::serverDetails(qEnvironmentVariable("TOVIK_PG_ADMIN_DB")), name);
            QCOMPARE(run(server, QString("DROP ROLE %1;").arg(role)), QString("ok"));
            server.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

TOVIK_TEST_MAIN(TestLinkedFileLookup)
#include "tst_linkedfilelookup.moc"
