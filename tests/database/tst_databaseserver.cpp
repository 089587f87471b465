/*
 * Runs Database and SavepointGuard against a PostgreSQL server and, where the engines differ in
 * how they treat transactions, against a local SQLite file too. The test methods create their own
 * PgTestDatabase, open a Database from its details and judge the outcome by return values and by
 * reading the tables back. The transaction tests build on one another's rules: begin, savepoint
 * and guard first, then a commit that must be reported as failed. The two tests with a "server"
 * column run the same steps on both engines, and only the way to provoke a failure differs.
 */
#include "testmain.h"

#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include "database/database.h"
#include "database/savepointguard.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"

// The database layer against a real PostgreSQL server, and the failure paths of commits
// on both engines.
class TestDatabaseServer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void openResults()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        DBDetails wrong = pg.details();
        // The suffix makes the password differ from the real one even if that is empty.
        wrong.password = wrong.password + "-wrong";
        Database db(DBSpecifier(), true);
        QCOMPARE(db.open(wrong), int(Database::ErrorOpeningConnection));
        QVERIFY(!db.isOpen());

        // The spy is attached after the refused open, so the count of 1 belongs to the successful
        // open alone.
        QSignalSpy spy(&db, &Database::stateChanged);
        QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
        QCOMPARE(spy.count(), 1);
        QVERIFY(db.isServer());
        const QString name = db.connectionName();
        // Opening by details on an open instance changes nothing.
        QCOMPARE(db.open(pg.details()), int(Database::ErrorOpeningConnection));
        // The refused second open must leave the first connection in place, which the unchanged
        // name and the working connection show.
        QCOMPARE(db.connectionName(), name);
        QVERIFY(db.testConnection());

        // A server database without the version table is not one of ours.
        db.query("DROP TABLE tovik_version;");
        // A second instance is needed: db is still open and would refuse with
        // ErrorOpeningConnection before the missing table could matter.
        Database other(DBSpecifier(), true);
        QCOMPARE(other.open(pg.details()), int(Database::UnsupportedDatabase));
    }

    void sslModeSetting_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("expected");
        // The test server offers no TLS: a connection that requires it must be refused.
        QTest::newRow("default prefer") << QString() << int(Database::OpenSuccess);
        QTest::newRow("disable") << "disable" << int(Database::OpenSuccess);
        QTest::newRow("require") << "require" << int(Database::ErrorOpeningConnection);
        QTest::newRow("verify-full") << "verify-full" << int(Database::ErrorOpeningConnection);
    }

    // The mode has to be in the settings before open() is called, as the details passed to it are
    // the same for all rows and only the setting makes the results differ.
    void sslModeSetting()
    {
        QFETCH(QString, mode);
        QFETCH(int, expected);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        QSettings settings;
        // An empty mode stands for an absent setting. The key is removed and not written as an
        // empty text, so a value stored earlier cannot decide the result of the default row.
        if (mode.isEmpty())
            settings.remove("Database/sslmode");
        else
            settings.setValue("Database/sslmode", mode);
        Database db(DBSpecifier(), true);
        QCOMPARE(db.open(pg.details()), expected);
        settings.remove("Database/sslmode");
    }

    // The check decides between writable and read-only by whether an insert into file_tag works.
    // The first half runs it on a normal table, the second after a trigger has made inserts fail
    // while reads still work.
    void checkAfterOpenOnServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()), true);
        QVERIFY(db.isOpen());
        db.checkAfterOpen();
        QVERIFY(!db.readOnly);
        // The table starts empty, so a row left behind by the check would be counted here.
        QCOMPARE(db.query("SELECT COUNT(*) FROM file_tag;").value(0).toInt(), 0);

        QVERIFY(!db.query("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'read only'; END $$ LANGUAGE plpgsql;")
                     .lastError()
                     .isValid());
        QVERIFY(!db.query("CREATE TRIGGER refuse BEFORE INSERT ON file_tag FOR EACH ROW EXECUTE FUNCTION refuse();")
                     .lastError()
                     .isValid());
        db.checkAfterOpen();
        QVERIFY(db.readOnly);
        // In PostgreSQL a failed insert blocks an open transaction for further statements. That
        // this count still answers shows the check has also cleaned up after the refused insert.
        QCOMPARE(db.query("SELECT COUNT(*) FROM file_tag;").value(0).toInt(), 0);
        QVERIFY(Database::isReadOnly(db.connection()));
    }

    void sequencesAndLinks()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()), true);
        const id first = db.nextPathId();
        QVERIFY(first > 0);
        QCOMPARE(db.nextPathId(), first + 1);

        // Inside a transaction, a link that exists already must not abort the others.
        db.query("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, id_code, "
                 "load_id, storage_id, data_checksum, internal) VALUES (4, 'four', 1, 0, 0, 'L000004', 1, 4, 0, 0);");
        for (const id tag : {3, 5, 6})
            db.query(QString("INSERT INTO tags VALUES (%1, ?, '', 0, '');").arg(tag), true, {QString("tag %1").arg(tag)});
        // This link exists before linkFileToTag() is asked for tags 3, 5 and 6, so the first of
        // the three is a duplicate.
        db.query("INSERT INTO file_tag VALUES (4, 3);");
        QVERIFY(db.beginTransaction());
        db.linkFileToTag(4, {3, 5, 6});
        // PostgreSQL refuses statements in a transaction after an error, so this insert is stored
        // only if the duplicate link raised none.
        db.query("INSERT INTO tags VALUES (8, ?, '', 0, '');", true, {"after the links"});
        QVERIFY(db.commit());
        QCOMPARE(db.listResults("SELECT tag_id FROM file_tag WHERE file_id=4 ORDER BY tag_id;"), idList({3, 5, 6}));
        QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=8;").value(0).toString(), QString("after the links"));
    }

    void savepointGuard_data()
    {
        QTest::addColumn<bool>("commitIt");
        QTest::addColumn<bool>("failInside");
        QTest::newRow("commit keeps the work") << true << false;
        QTest::newRow("leaving without commit undoes") << false << false;
        QTest::newRow("a failed statement inside is undone") << false << true;
    }

    // Tag 1 is written before the savepoint, tag 2 under the guard and tag 3 after it. Tags 1 and
    // 3 must be stored in all rows, tag 2 only where the guard was committed.
    void savepointGuard()
    {
        QFETCH(bool, commitIt);
        QFETCH(bool, failInside);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()), true);
        QVERIFY(db.beginTransaction());
        db.query("INSERT INTO tags VALUES (1, 'outer', '', 0, '');");
        {
            SavepointGuard guard(&db, QString(), "s1");
            QVERIFY(guard.isValid());
            db.query("INSERT INTO tags VALUES (2, 'inner', '', 0, '');");
            // Tag 2 is already there, so the second insert breaks the primary key and leaves the
            // PostgreSQL transaction aborted. Only going back to the savepoint, which the guard
            // does when it goes out of scope uncommitted, makes it usable again.
            if (failInside)
                QVERIFY(db.query("INSERT INTO tags VALUES (2, 'twice', '', 0, '');", false).lastError().isValid());
            if (commitIt)
                QVERIFY(guard.commit());
        }
        // The aborted part was undone to the savepoint: the transaction goes on.
        QVERIFY(!db.query("INSERT INTO tags VALUES (3, 'after', '', 0, '');").lastError().isValid());
        QVERIFY(db.commit());
        QCOMPARE(db.listResults("SELECT tag_id FROM tags ORDER BY tag_id;"), commitIt ? idList({1, 2, 3}) : idList({1, 3}));
    }

    void nestedWork_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }

    // A named guard nests in the caller's transaction and never ends it; where no transaction
    // is open it runs in one of its own. A savepoint is never sent outside a transaction, nor
    // a second BEGIN inside one (which PostgreSQL would take, so that an early commit would
    // end the caller's work).
    void nestedWork()
    {
        QFETCH(bool, server);
        // Declared before db and therefore destroyed after it, so the Database object is gone
        // before the test database is.
        PgTestDatabase pg;
        QString path;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
        } else {
            path = dir.filePath("nested.tov");
            QFile::remove(path);
            QCOMPARE(Database::createNewSQLiteDB(path), 1);
        }
        Database db(server ? DBSpecifier(pg.details()) : DBSpecifier(path), true);
        QVERIFY(db.isOpen());
        // This reads over the same connection and would also see uncommitted rows, so the list
        // counts as stored work only after inTransaction() has returned false.
        const auto tags = [&db] { return db.listResults("SELECT tag_id FROM tags ORDER BY tag_id;"); };

        QVERIFY(!db.inTransaction());
        // SQLite by itself would take a SAVEPOINT here and start a transaction with it, so the
        // refusal has to come from Database.
        QVERIFY(!db.savepoint("outside"));
        QVERIFY(!db.releaseSavepoint("outside"));
        {
            SavepointGuard own(&db, QString(), "ownWork");
            QVERIFY(own.isValid());
            QVERIFY(own.ownsTransaction());
            QVERIFY(db.inTransaction());
            db.query("INSERT INTO tags VALUES (1, 'own', '', 0, '');");
            QVERIFY(own.commit());
        }
        QVERIFY(!db.inTransaction());
        {
            // Left without a commit, a guard that owns its transaction rolls all of it back and
            // closes it; tag 2 must not appear.
            SavepointGuard undone(&db, QString(), "undoneWork");
            QVERIFY(undone.ownsTransaction());
            db.query("INSERT INTO tags VALUES (2, 'undone', '', 0, '');");
        }
        QVERIFY(!db.inTransaction());
        QCOMPARE(tags(), idList({1}));

        QVERIFY(db.beginTransaction());
        // The refused second begin returns false and leaves the first transaction open for the
        // inserts that follow.
        QVERIFY(!db.beginTransaction());
        db.query("INSERT INTO tags VALUES (3, 'caller', '', 0, '');");
        {
            SavepointGuard nested(&db, QString(), "nestedWork");
            QVERIFY(nested.isValid());
            QVERIFY(!nested.ownsTransaction());
            db.query("INSERT INTO tags VALUES (4, 'nested', '', 0, '');");
            // Committing a nested guard only gives its work to the caller's transaction. The later
            // rollback therefore removes tags 3 and 4 together, and only tag 1 from the first
            // guard remains.
            QVERIFY(nested.commit());
        }
        // The caller's transaction is still open: its rollback takes the nested work too.
        QVERIFY(db.inTransaction());
        QVERIFY(db.rollback());
        QVERIFY(!db.inTransaction());
        QCOMPARE(tags(), idList({1}));
    }

    void failedCommitIsSeen_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }

    void failedCommitIsSeen()
    {
        QFETCH(bool, server);
        PgTestDatabase pg;
        QString path;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
        } else {
            path = dir.filePath("commit.tov");
            QFile::remove(path);
            QCOMPARE(Database::createNewSQLiteDB(path), 1);
        }
        Database db(server ? DBSpecifier(pg.details()) : DBSpecifier(path), true);
        QVERIFY(db.isOpen());
        if (!server) {
            db.query("PRAGMA foreign_keys=ON;"); // has no effect inside a transaction
            // Temporary tables belong to this connection, so the schema of the database file stays
            // as it was created.
            QVERIFY(!db.query("CREATE TEMP TABLE parent (x INTEGER PRIMARY KEY);").lastError().isValid());
            // The deferred reference lets an insert of 7 pass although parent is empty; SQLite
            // looks for the missing row only at COMMIT.
            QVERIFY(!db.query("CREATE TEMP TABLE child (y INTEGER REFERENCES parent(x) DEFERRABLE INITIALLY DEFERRED);")
                         .lastError()
                         .isValid());
        }
        QVERIFY(db.beginTransaction());
        db.query("INSERT INTO tags VALUES (1, 'lost', '', 0, '');");
        if (server) {
            // A failed statement aborts the whole transaction; its commit must not pass.
            QVERIFY(db.query("SELEKT;", false).lastError().isValid());
        } else {
            // A deferred constraint makes the commit itself fail.
            QVERIFY(!db.query("INSERT INTO child VALUES (7);").lastError().isValid());
        }
        // PostgreSQL answers the COMMIT of an aborted transaction with a rollback and no error, so
        // commit() must not take the absence of an error for success.
        QVERIFY(!db.commit());
        // Nothing of the transaction is stored, and the connection is usable again.
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 0);
        // SQLite keeps the transaction open when a deferred constraint stops its COMMIT. As
        // beginTransaction() refuses inside an open transaction, its success here shows that the
        // failed commit() has ended the old one.
        QVERIFY(db.beginTransaction());
        QVERIFY(db.commit());

        // A guard with an empty name governs the transaction and reports the failed commit.
        QVERIFY(db.beginTransaction());
        {
            SavepointGuard guard(&db, QString(), QString());
            db.query("INSERT INTO tags VALUES (2, 'lost too', '', 0, '');");
            if (server)
                db.query("SELEKT;", false);
            else
                db.query("INSERT INTO child VALUES (8);");
            // The guard must pass on the failure of the real commit and must not count itself as
            // committed afterwards.
            QVERIFY(!guard.commit());
            QVERIFY(!guard.isCommitted());
        }
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 0);
    }

    // The record's absolute path leads to a real file and its relative path to none. Relocation
    // must succeed while the file exists, without adapting the relative path, and must fail once
    // the file is removed.
    void serverPathsAreNotRewritten()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        QTemporaryDir files;
        const QString absolute = files.filePath("kept.txt");
        // An empty file is enough, as only its presence at the absolute path matters.
        QFile f(absolute);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Database db(DBSpecifier(pg.details()), true);
        DatabaseFixture(&db).addFile(DatabaseFixture::File("kept.txt")
                                         .at(absolute, "no/such/kept.txt")
                                         .withId(1)
                                         .withStorage(5)
                                         .withCode("AAAAAAA")
                                         .withLoad(1)
                                         .withThumbnail(0));
        QVERIFY(db.relocateFilePaths(1));
        QCOMPARE(db.getRelativeFilePath(1), QString("no/such/kept.txt"));
        QFile::remove(absolute);
        QVERIFY(!db.relocateFilePaths(1));
    }
};

TOVIK_TEST_MAIN(TestDatabaseServer)
#include "tst_databaseserver.moc"
