/*
 * Creates local SQLite databases in a temporary folder and checks them from outside, by raw
 * connections and file hashes, and from inside, by opening them through Database. The creation
 * tests compare the stored table texts with the statements the program runs, or look at what a
 * refused creation left on disk. The two tests of the opening first write their rows over a raw
 * connection, because the indexes they look for come with the opening and not with the creation.
 * The folder is shared by the whole class, so each data row works on a file of its own.
 */
#include "testmain.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include "database/versions.h"
#include "database/database.h"
#include "database/indexbuilder.h"
#include "queuedsignalspy.h"

// The schema of a new local database and what it refuses.
class TestSchema : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // An unreadable file gives an empty hash, the same for each failure, so a caller must check
    // for empty before comparing two results. Otherwise two failed reads would pass as an
    // unchanged file.
    static QByteArray fileHash(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

private slots:
    void newDatabaseHoldsExactlyTheSchema()
    {
        const QString path = dir.filePath("new.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));

        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        {
            // Every table with the text it was created with, and nothing else but the
            // indexes SQLite makes for primary keys and UNIQUE.
            QMap<QString, QString> expected;
            for (const QString& statement : Database::createTableStatements()) {
                if (!statement.startsWith("CREATE TABLE"))
                    continue;
                QString text = statement.trimmed();
                // SQLite stores the statement without its terminator, so the semicolon has to go
                // before the texts can be equal.
                text.chop(1); // the final ';'
                // Words are counted from 0: in CREATE TABLE files (...) word 2 is files. This
                // needs single spaces up to the name and a space after it.
                const QString name = text.section(' ', 2, 2);
                expected.insert(name, text.trimmed());
            }
            // The fixed number catches a table that drops out of the statement list. It would then
            // be missing from both maps, and their comparison would still pass.
            QCOMPARE(expected.size(), 21);

            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT type, name, sql FROM sqlite_master ORDER BY name;"));
            QMap<QString, QString> actual;
            while (q.next()) {
                // An index made by name fails here. The checksum and tag name indexes are
                // therefore not part of a fresh file and have to come when it is opened.
                if (q.value(0).toString() == "index") {
                    QVERIFY2(q.value(1).toString().startsWith("sqlite_autoindex_"), qPrintable(q.value(1).toString()));
                    continue;
                }
                QCOMPARE(q.value(0).toString(), QString("table"));
                actual.insert(q.value(1).toString(), q.value(2).toString().trimmed());
            }
            QCOMPARE(actual, expected);

            QVERIFY(q.exec("SELECT version FROM tovik_version;"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("4.0.0"));
            QCOMPARE(q.value(0).toString(), programVersion);
            QVERIFY(!q.next());
            QVERIFY(q.exec("SELECT version FROM scheme_version;"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("3.2.0"));
            QVERIFY(!q.next());
            for (const QString& table : actual.keys()) {
                if (table == "tovik_version" || table == "scheme_version")
                    continue;
                QVERIFY(q.exec("SELECT COUNT(*) FROM " + table + ";"));
                QVERIFY(q.next());
                QVERIFY2(q.value(0).toInt() == 0, qPrintable(table));
            }
        }
        // The query went out of scope with the block above, and the handle is emptied here,
        // because removeDatabase warns about a connection that is still in use and leaves its
        // queries unusable.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("inspect");
    }

    void secondCreationLeavesTheFileAlone()
    {
        const QString path = dir.filePath("twice.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        const QByteArray before = fileHash(path);
        QVERIFY(!before.isEmpty());
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::FileAlreadyPresent));
        QCOMPARE(fileHash(path), before);
        QCOMPARE(Database::errorText(Database::FileAlreadyPresent),
                 QString("There is already a file present at this location."));
    }

    // SQLite creates a missing file but not a missing folder, so the connection cannot open. The
    // topmost missing folder is checked too, to show that the attempt created none of the path.
    void missingFolderYieldsConnectionError()
    {
        const QString path = dir.filePath("no/such/folder/x.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::ErrorOpeningConnection));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(dir.filePath("no")));
    }

    void constraintsRefuse_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("statement");
        // Each arg call fills the lowest marker left: file id, id code, storage id, checksum,
        // internal. The first row below thus reads 1, AAAAAAA, 0, 0, 1 and breaks only the rule on
        // the storage id.
        const QString file = "INSERT INTO files VALUES (%1, 'n', 'd', 1, 1, 1, '%2', 1, %3, 0, %4, %5);";
        QTest::newRow("storage id 0") << QString() << file.arg(1).arg("AAAAAAA").arg(0).arg(0).arg(1);
        QTest::newRow("negative checksum") << QString() << file.arg(1).arg("AAAAAAA").arg(1).arg(-1).arg(1);
        QTest::newRow("internal 2") << QString() << file.arg(1).arg("AAAAAAA").arg(1).arg(0).arg(2);
        QTest::newRow("id code twice") << file.arg(1).arg("AAAAAAA").arg(1).arg(0).arg(1)
                                       << file.arg(2).arg("AAAAAAA").arg(2).arg(0).arg(1);
        QTest::newRow("node id 0") << QString() << "INSERT INTO tb_nodes VALUES (0, 1, 0, 0);";
        QTest::newRow("empty relationship path") << QString() << "INSERT INTO tag_relationships VALUES ('');";
        // Child 5 gets parent 1 and then parent 2. The pairs differ, so the refusal must come from
        // the child alone.
        QTest::newRow("second parent") << "INSERT INTO tb_node_links VALUES (1, 5);"
                                       << "INSERT INTO tb_node_links VALUES (2, 5);";
        QTest::newRow("file tag twice") << "INSERT INTO file_tag VALUES (1, 2);" << "INSERT INTO file_tag VALUES (1, 2);";
        const QString tag = "INSERT INTO tags (tag_name, creation_date) VALUES ('%1', 0);";
        QTest::newRow("tag name twice, other letter case") << tag.arg("Trips") << tag.arg("tRIPS");
        // The statement picks the tag with the greatest id. constraintsRefuse inserts Italy after
        // the setup, so that is Italy, and the update would give it the name of Trips in other
        // letters.
        QTest::newRow("tag renamed to a name in use")
            << tag.arg("Trips") << "UPDATE tags SET tag_name='TRIPS' WHERE tag_id=(SELECT max(tag_id) FROM tags);";
    }

    void constraintsRefuse()
    {
        QFETCH(QString, setup);
        QFETCH(QString, statement);
        // The data tag becomes part of the file name, so that no row meets a file left by another,
        // which creation would answer with FileAlreadyPresent.
        const QString path = dir.filePath(QString("c_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        Database db(DBSpecifier(path), true);
        QVERIFY(db.isOpen());
        if (!setup.isEmpty())
            QVERIFY(!db.query(setup, false).lastError().isValid());
        if (statement.startsWith("UPDATE"))
            QVERIFY(!db.query("INSERT INTO tags (tag_name, creation_date) VALUES ('Italy', 0);", false).lastError().isValid());
        QVERIFY(db.query(statement, false).lastError().isValid());
        // The valid form of the same kind of row is accepted, so the refusal is the constraint's.
        QVERIFY(!db.query("INSERT INTO tb_nodes VALUES (9, 1, 0, 0);", false).lastError().isValid());
    }

    // Opening a local database makes the database keep one tag per name, whatever the
    // letter case; one that already holds two tags of one name opens as before, and the
    // log says why it goes without.
    void tagNamesKeptUniqueOnOpen_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("indexed");
        // Two empty names may stand next to each other: unnamed tags do not count as duplicates,
        // so the index can still be made.
        QTest::newRow("distinct names") << QStringList{"Trips", "Italy", "", ""} << true;
        QTest::newRow("one name twice") << QStringList{"Trips", "Italy", "TRIPS"} << false;
    }
    void tagNamesKeptUniqueOnOpen()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, indexed);
        const QString path = dir.filePath(QString("names_%1.tov").arg(QTest::currentDataTag()).replace(' ', '_'));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            // The rows go in over a plain connection, before Database has opened the file. Once
            // the index exists, the second Trips could not be inserted.
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "older program");
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            for (const QString& name : names) {
                QSqlQuery q(raw);
                QVERIFY(q.prepare("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);"));
                q.addBindValue(name);
                QVERIFY(q.exec());
            }
            raw.close();
        }
        QSqlDatabase::removeDatabase("older program");
        // Registered before the opening, which is when the warning comes. A registered message
        // that never arrives fails the test, so this also checks that the reason is logged. Either
        // spelling may be named.
        if (!indexed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("more than one tag is named \"(Trips|TRIPS)\""));
        Database db(DBSpecifier(path), true);
        QVERIFY(db.isOpen());
        QCOMPARE(db.query("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='tags_lower_name_idx';")
                     .value(0)
                     .toInt(),
                 indexed ? 1 : 0);
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), names.size());
        // Italy is in both lists, so italy repeats a name in either case. With the index it is
        // refused; without it the insert goes through.
        const bool refused =
            db.query("INSERT INTO tags (tag_name, creation_date) VALUES ('italy', 0);", false).lastError().isValid();
        QCOMPARE(refused, indexed);
    }

    // The checksum index that an add's duplicate check relies on is there after the window's
    // database opens: made at once for few files, by the builder's thread for many, so that
    // the opening does not wait for it. Another instance makes it at once either way. The
    // builder's own work on the tag links' index is no other program's write: the checksum
    // index is made then too.
    void checksumIndexOnOpen_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("inBackground");
        QTest::addColumn<bool>("tagLinksBeingIndexed");
        QTest::newRow("few files") << 20 << true << false << false;
        QTest::newRow("many files") << IndexBuilder::backgroundRows + 1 << true << true << false;
        QTest::newRow("many files, not the window's") << IndexBuilder::backgroundRows + 1 << false << false << false;
        QTest::newRow("many files, tag links being indexed") << IndexBuilder::backgroundRows + 1 << true << true << true;
        // Twenty files would be indexed at once, but the builder holds the write lock at that
        // moment, so the checksum index has to be left to its thread.
        QTest::newRow("few files, tag links being indexed") << 20 << true << true << true;
    }
    void checksumIndexOnOpen()
    {
        QFETCH(int, files);
        QFETCH(bool, window);
        QFETCH(bool, inBackground);
        QFETCH(bool, tagLinksBeingIndexed);
        // Characters that are not letters, digits or underscores are replaced in the whole name,
        // the dot included: few files gives checksums_few_files_tov.
        const QString path = dir.filePath(QString("checksums_%1.tov").arg(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "older program");
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            // An index already present would make the final check pass without the opening having
            // done anything.
            QVERIFY(q.exec("DROP INDEX IF EXISTS files_data_checksum_idx;"));
            // The recursive query yields k from 1 to the number of files, and k serves as file id,
            // storage id and checksum, with id codes C000001, C000002 and so on, so the rows do
            // not collide. arg replaces only the lowest marker, %1, and leaves printf's %06d as it
            // is.
            QVERIFY2(q.exec(QString("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                    "INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                    "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                    "SELECT k, 'f', 1, 0, 0, printf('C%06d', k), 1, k, k, 1 FROM n;")
                                .arg(files)),
                     qPrintable(q.lastError().text()));
            if (tagLinksBeingIndexed)
                QVERIFY(q.exec(QString("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                       "INSERT INTO file_tag (file_id, tag_id) SELECT k, 1+k%7 FROM n;")
                                   .arg(IndexBuilder::backgroundRows + 1)));
            q.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase("older program");
        const QString indexed = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='files_data_checksum_idx';";
        QueuedSignalSpy built(IndexBuilder::instance(), &IndexBuilder::finished);
        if (tagLinksBeingIndexed) {
            // The builder holds the write lock for the tag links' index as the database opens.
            IndexBuilder::instance()->setDelaysForTesting(50, 50);
            // Holding is switched on before build, or the thread might run the statement through
            // before it can be caught.
            IndexBuilder::instance()->holdStatementsForTesting(true);
            QueuedSignalSpy held(IndexBuilder::instance(), &IndexBuilder::statementHeld);
            IndexBuilder::instance()->build(
                path, {"CREATE INDEX IF NOT EXISTS file_tag_tag_id_idx ON file_tag (tag_id, file_id);"});
            // Held once the builder's thread has run far enough to take it, which on a busy
            // machine may take a while: as long as the other waits of this test.
            QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);
        }
        Database db;
        Database* previous = sharedDatabase;
        if (window)
            sharedDatabase = &db;
        QCOMPARE(db.open(path), int(Database::OpenSuccess));
        db.checkAfterOpen(); // as the switch of databases does
        sharedDatabase = previous;
        if (tagLinksBeingIndexed) {
            // A held write lock must not make the opening fall back to read-only. The builder is
            // let go only after this check.
            QVERIFY(!db.readOnly);
            IndexBuilder::instance()->holdStatementsForTesting(false);
        }
        if (inBackground) {
            QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 30000);
            QCOMPARE(built.first().at(0).toString(), path);
            QVERIFY(built.first().at(1).toBool());
            IndexBuilder::instance()->waitForIdle();
        } else {
            IndexBuilder::instance()->waitForIdle();
            built.takeDelivered();
            QCOMPARE(built.size(), 0);
        }
        // The builder is one instance for the whole process, so the shortened delays would carry
        // over into later rows.
        IndexBuilder::instance()->setDelaysForTesting(IndexBuilder::idleDelayMs, IndexBuilder::retryDelayMs);
        QCOMPARE(db.query(indexed).value(0).toInt(), 1);
        db.close();
    }
};

TOVIK_TEST_MAIN(TestSchema)
#include "tst_schema.moc"
