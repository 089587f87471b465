/*
 * Runs the database layer against real SQLite files and compares what it returns, emits and leaves
 * on disk. Fresh databases come from one shared temporary folder; a test opens one or two
 * instances on a path, often after a setup instance in an inner scope has prepared the file and
 * closed again. Locks and folder permissions need a second process, so helper programs beside the
 * test binary provide them. Prompts and error events are collected by recorders that must exist
 * before the failing call. Work in other threads is joined before its results are checked.
 */
#include "testmain.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <unistd.h>

#include "database/database.h"
#include "database/queryerrorevent.h"
#include "database/statementstop.h"
#include "databasefixture.h"
#include "ladderfixture.h"
#include "localdatabasefolder.h"
#include "recordingprompter.h"

namespace {

// File 1 "a.jpg", a linked file whose path row is 5.
DatabaseFixture::File linkedFile()
{
    // The relocation cases add real paths to this value with at(). filePathsRepair stores it as it
    // stands and expects its internal column to read 0 afterwards.
    return DatabaseFixture::File("a.jpg", DatabaseFixture::Linked)
        .withId(1)
        .withStorage(5)
        .withCode("AAAAAAA")
        .withLoad(1)
        .withThumbnail(0);
}

// Counts QueryErrorEvents that reach the application.
class EventCatcher : public QObject
{
public:
    // Codes in order of arrival, so that one comparison checks both how many events came and what
    // they carried.
    QList<int> codes;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type has to be checked before the cast: a filter on the application object sees
        // events of all types, and static_cast verifies nothing.
        if (event->type() == QueryErrorEvent::eventType)
            codes << static_cast<QueryErrorEvent*>(event)->errorCode;
        // Returning false passes the event on to its receiver, so watching does not change how it
        // is handled.
        return false;
    }
};

// Another program that holds the write lock of a database while it lives.
class LockHolder
{
public:
    // Blocks until the helper reports its lock. If the helper does not start, or is silent for 30
    // seconds, holding stays false; callers check it first, since without the lock their test
    // would prove nothing.
    explicit LockHolder(const QString& path)
    {
        process.start(QCoreApplication::applicationDirPath() + "/helper_holdwritelock", {path});
        while (process.waitForReadyRead(30000)) {
            if (process.readAllStandardOutput().contains("locked")) {
                holding = true;
                break;
            }
        }
    }
    // Leaving the scope is therefore enough to end the lock, also when a failed check returns
    // early from the test.
    ~LockHolder() { release(); }
    void release()
    {
        // Makes a second call harmless: readOnlyFolder releases explicitly, and the destructor
        // then calls this again.
        if (process.state() == QProcess::NotRunning)
            return;
        // The helper gets a line and then the end of its input. Waiting for the process to finish
        // matters, because its locks are certainly gone only once it has exited.
        process.write("\n");
        process.closeWriteChannel();
        process.waitForFinished(30000);
    }
    // Set once the lock has been reported. release() does not reset it, so it tells whether the
    // lock was obtained, not whether it is still held.
    bool holding = false;

private:
    QProcess process;
};

// Because it waits for the thread to end, f may capture locals by reference, and what f wrote can
// be read afterwards without further synchronisation.
template <typename F>
void runInThread(F f)
{
    QThread* t = QThread::create(f);
    t->start();
    t->wait();
    delete t;
}

} // namespace

// Opening, closing, statements and error reports of local databases.
class TestDatabase : public QObject
{
    Q_OBJECT

    LocalDatabaseFolder dir;

    // The path leads to a database whose tables exist already, so tests can open it and insert
    // rows at once.
    QString newDatabase() { return dir.newDatabase(); }

private slots:
    void openResults_data()
    {
        // The kind chooses how the file is made and is also part of its name. One that starts with
        // a digit is a version handed to ladderfixture::make, so "0.5.3" yields open_0.5.3.tov.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        QTest::newRow("new database") << "new" << int(Database::OpenSuccess);
        QTest::newRow("empty file") << "empty" << int(Database::UnsupportedDatabase);
        QTest::newRow("without tovik_version") << "foreign" << int(Database::UnsupportedDatabase);
        QTest::newRow("missing path") << "missing" << int(Database::DatabaseFileNotPresent);
        // The code given here is not compared exactly for this row; it serves below to mark the
        // open as one that must fail.
        QTest::newRow("not a database") << "text" << int(Database::ErrorOpeningConnection);
        // Nothing is written to a database of a version that the program does not know, nor
        // to one of an older version that has not been upgraded.
        QTest::newRow("unknown version") << "0.1.0" << int(Database::UnsupportedDatabase);
        QTest::newRow("older version") << "0.5.3" << int(Database::UnsupportedDatabase);
    }

    void openResults()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        QString path = dir.filePath(QString("open_%1.tov").arg(kind));
        if (kind == "new") {
            QCOMPARE(Database::createNewSQLiteDB(path), 1);
        } else if (kind == "empty") {
            // Opening for writing is enough to create a file of zero bytes. It is closed at the
            // end of this branch, before the content is read for comparison.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "foreign") {
            // Uses Qt directly rather than Database, so that the file becomes a valid SQLite
            // database with none of the program's tables.
            QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "foreign");
            raw.setDatabaseName(path);
            QVERIFY(raw.open());
            QSqlQuery(raw).exec("CREATE TABLE other (x INTEGER);");
            raw.close();
            // The handle must let go of the connection before removeDatabase(), or Qt warns that
            // the connection is still in use.
            raw = QSqlDatabase();
            QSqlDatabase::removeDatabase("foreign");
        } else if (kind == "text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        } else if (kind.at(0).isDigit()) {
            QVERIFY(ladderfixture::make(path, kind));
        }
        QFile file(path);
        // For the missing path this open fails and before stays empty. The later readAll() on the
        // unopened file is empty as well, so the same comparison covers that case.
        const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        // Starting without a database lets the spy be attached before the open under test, so the
        // one expected signal belongs to that open.
        Database db(DBSpecifier(), true);
        QSignalSpy spy(&db, &Database::stateChanged);
        const int result = db.open(path);
        // A file that is no database may be refused by the driver or by the table check.
        if (kind == "text")
            QVERIFY(result == Database::ErrorOpeningConnection || result == Database::UnsupportedDatabase);
        else
            QCOMPARE(result, expected);
        // A successful open announces itself exactly once; a refused one emits nothing and leaves
        // the instance closed.
        QCOMPARE(db.isOpen(), expected == Database::OpenSuccess);
        QCOMPARE(spy.count(), expected == Database::OpenSuccess ? 1 : 0);
        if (kind == "missing")
            QVERIFY(!QFileInfo::exists(path));
        if (expected == Database::OpenSuccess) {
            QCOMPARE(db.getDBSpecifier().path(), path);
            QCOMPARE(spy.at(0).at(0).value<Database::ConnectionState>(), Database::OPEN);
        } else {
            // After a refusal the instance must not keep the refused path, and query() must hand
            // back an inactive result instead of running on a half-opened connection.
            QVERIFY(db.getDBSpecifier().isNull);
            QVERIFY(!db.query("SELECT 1;").isActive());
            // A refused file is left exactly as it was, with nothing beside it.
            QVERIFY(file.open(QIODevice::ReadOnly) || kind == "missing");
            QCOMPARE(file.readAll(), before);
            // A -wal file here would show that the refused database had already been switched to
            // write-ahead logging.
            QVERIFY(!QFileInfo::exists(path + "-wal"));
        }
    }

    // The result differs from the DatabaseFileNotPresent that a missing path gives in openResults,
    // so a null specifier is not treated as a path without a file.
    void nullSpecifierTakesTheServerWayAndFails()
    {
        Database db(DBSpecifier(), true);
        QCOMPARE(db.open(DBSpecifier()), int(Database::ErrorOpeningConnection));
        QVERIFY(!db.isOpen());
    }

    void errorTexts()
    {
        // Plain numbers pin the values of the codes as well as their texts. A successful open
        // returns 1, and it has no message.
        QCOMPARE(Database::errorText(1), QString());
        QCOMPARE(Database::errorText(2), QString());
        QCOMPARE(Database::errorText(8), QString());
        QCOMPARE(Database::errorText(3), QString("Error opening connection."));
        QCOMPARE(Database::errorText(5), QString("Database file is not present."));
        QCOMPARE(Database::errorText(7), QString("Error creating tables in database."));
        // Only the beginning is compared, so the rest of the message can be reworded without
        // changing this test.
        QVERIFY(Database::errorText(4).startsWith("Database is unsupported;"));
    }

    void connectionNamesAreNeverReused()
    {
        const QString path = newDatabase();
        // Gathers two names per round, one from this thread and one from a helper thread, so ten
        // different names after five rounds although the path stays the same.
        QSet<QString> names;
        Database db(DBSpecifier(), true);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(db.open(DBSpecifier(path)), 1);
            const QString name = db.connectionName();
            QVERIFY2(name.startsWith("dbNo"), qPrintable(name));
            // Closing releases the connection but must not free its name for the next open: a
            // thread may still hold something that belongs to the old name.
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
            // Another thread's connection has a name of its own, too.
            QString other;
            // connectionName() answers for the calling thread, so it has to be called inside the
            // other thread to see that thread's name.
            runInThread([&] { other = db.connectionName(); });
            QVERIFY(!other.isEmpty());
            QVERIFY(!names.contains(other));
            names << other;
            db.close();
        }
    }

    void closeAnnouncesOnce()
    {
        Database db(DBSpecifier(newDatabase()), true);
        QVERIFY(db.isOpen());
        QSignalSpy spy(&db, &Database::stateChanged);
        db.close();
        // The second close finds nothing open and must stay silent; the count of 1 below depends
        // on that.
        db.close();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Database::ConnectionState>(), Database::CLOSED);
        QVERIFY(!db.isOpen());
        // The specifier of the last open stays.
        QVERIFY(!db.getDBSpecifier().isNull);
    }

    void listedInstances()
    {
        // Counts are compared with this starting value, so instances that are alive for other
        // reasons do not disturb the test.
        const int before = Database::instances.size();
        {
            Database listed(DBSpecifier(newDatabase()), false);
            Database unlisted(DBSpecifier(newDatabase()), true);
            // Two instances were built but the list grew by one: passing true as the second
            // argument keeps an instance off the list and so out of reach of closeAll().
            QCOMPARE(Database::instances.size(), before + 1);
            QVERIFY(Database::instances.contains(&listed));
            Database::closeAll();
            QVERIFY(!listed.isOpen());
            QVERIFY(unlisted.isOpen());
        }
        // The end of the block destroyed the listed instance, and its destructor must have taken
        // it off the list; otherwise closeAll() would later follow a dangling pointer.
        QCOMPARE(Database::instances.size(), before);
    }

    void localConnectionsUseTheWriteAheadLog()
    {
        Database db(DBSpecifier(newDatabase()), true);
        QCOMPARE(db.query("PRAGMA journal_mode;").value(0).toString(), QString("wal"));
        QString inThread;
        // The query runs on the other thread's own connection, so this checks that connections
        // made for further threads use the log too.
        runInThread([&] { inThread = db.query("PRAGMA journal_mode;").value(0).toString(); });
        QCOMPARE(inThread, QString("wal"));
    }

    void readersGoOnWhileAnotherConnectionWrites()
    {
        const QString path = newDatabase();
        Database reader(DBSpecifier(path), true);
        Database writer(DBSpecifier(path), true);
        // The transaction stays open across all the inserts and the read that follows, so the
        // reader meets a large uncommitted write.
        QVERIFY(writer.beginTransaction());
        for (int i = 1; i <= 2000; ++i)
            QVERIFY(!writer.query(QString("INSERT INTO tags VALUES (%1, ?, '', 0, '');").arg(i), true, {QString("t%1").arg(i)})
                         .lastError()
                         .isValid());
        {
            // A result holds its read snapshot until it is let go.
            const QSqlQuery r = reader.query("SELECT COUNT(*) FROM tags;");
            QVERIFY(!r.lastError().isValid());
            // With write-ahead logging a reader sees the last committed state: 0 rows, and no
            // error about a locked database.
            QCOMPARE(r.value(0).toInt(), 0);
        }
        QVERIFY(writer.commit());
        // This is a new statement with a new snapshot, taken after the commit, so it sees all 2000
        // rows.
        QCOMPARE(reader.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 2000);
    }

    void quoteRewriting()
    {
        // Text in single quotes is already standard SQL and has to come through unchanged.
        QCOMPARE(Database::rewriteQuotes("SELECT nextval('file_paths_path_id_seq');"),
                 QString("SELECT nextval('file_paths_path_id_seq');"));
        // Double quotes become single ones, and an apostrophe inside must be doubled, or it would
        // end the literal after the O.
        QCOMPARE(Database::rewriteQuotes("SELECT \"O'Brien\";"), QString("SELECT 'O''Brien';"));

        Database db(DBSpecifier(newDatabase()), true);
        // The same rewriting seen from query(): the name is stored with one apostrophe, and each
        // pair of empty double quotes becomes an empty string.
        QVERIFY(!db.query("INSERT INTO tags VALUES (1, \"O'Brien\", \"\", 0, \"\");").lastError().isValid());
        QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=1;").value(0).toString(), QString("O'Brien"));
        // Bound values are stored exactly as passed, double quotes included.
        const QString odd = "say \"hi\" to O'Brien; DROP TABLE tags; --";
        // Rewriting applies to the statement text, not to the bound value. The value holds both
        // kinds of quote and a semicolon, so pasting it into the text would change the statement.
        QVERIFY(!db.query("INSERT INTO tags VALUES (2, ?, \"\", 0, \"\");", true, {odd}).lastError().isValid());
        QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=2;").value(0).toString(), odd);
        // Two rows show that the table still exists and that the text inside the bound value was
        // not executed.
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 2);
    }

    void resultStandsOnFirstRow()
    {
        Database db(DBSpecifier(newDatabase()), true);
        // arg() replaces both occurrences of %1, so the pass with i = 2 inserts tag 2 named n2.
        for (int i = 1; i <= 3; ++i)
            db.query(QString("INSERT INTO tags VALUES (%1, 'n%1', '', 0, '');").arg(i));
        QSqlQuery q = db.query("SELECT tag_id FROM tags ORDER BY tag_id;");
        QVERIFY(q.isValid());
        QList<int> ids;
        // query() has already moved to the first row, so the loop must read before calling next().
        // A plain while (q.next()) would collect 2 and 3 and lose 1.
        do {
            ids << q.value(0).toInt();
        } while (q.next());
        QCOMPARE(ids, QList<int>({1, 2, 3}));
        // With no rows there is no first row to stand on, so isValid() doubles as the test for an
        // empty result.
        QVERIFY(!db.query("SELECT tag_id FROM tags WHERE tag_id > 10;").isValid());
    }

    void closedInstanceRunsNothing()
    {
        RecordingPrompter prompter;
        Database db(DBSpecifier(newDatabase()), true);
        db.close();
        // The table does not exist, so running the statement would produce an error. An inactive
        // result without a prompt shows that it did not reach SQLite.
        const QSqlQuery q = db.query("SELECT * FROM nonsense;", true);
        QVERIFY(!q.isActive());
        QCOMPARE(prompter.count(), 0);
        QVERIFY(!db.beginTransaction());
        QVERIFY(!db.testConnection());
        QCOMPARE(db.getAbsoluteFilePath(1), QString());
    }

    void errorRouting()
    {
        RecordingPrompter prompter;
        Database db(DBSpecifier(newDatabase()), true);

        // An SQL error is only logged.
        QVERIFY(db.query("SELEKT 1;").lastError().isValid());
        QCOMPARE(prompter.count(), 0);

        // A write refused as read-only (SQLite 8) shows one box in the GUI thread ...
        db.query("PRAGMA query_only=ON;");
        const QSqlQuery refused = db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');");
        QVERIFY(refused.lastError().isValid());
        QCOMPARE(refused.lastError().nativeErrorCode(), QString("8"));
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().at(0).title, QString("Error Accessing Database"));
        QCOMPARE(prompter.all().at(0).text,
                 QString("An error has occurred accessing the database. This may be a result of the permissions of the database file."));

        // ... none without error reports ...
        db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');", false);
        // The count is cumulative: it stays at the one box shown above through the remaining
        // steps, so each of these checks proves that its step added none.
        QCOMPARE(prompter.count(), 1);

        // ... none from another thread ...
        bool failedInThread = false;
        runInThread([&] {
            db.query("PRAGMA query_only=ON;");
            failedInThread = db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');").lastError().isValid();
        });
        QVERIFY(failedInThread);
        QCOMPARE(prompter.count(), 1);

        // ... and none on a read-only instance.
        db.readOnly = true;
        // The insert still fails because query_only is still on for this thread's connection; the
        // readOnly flag only decides that no box is shown.
        QVERIFY(db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');").lastError().isValid());
        QCOMPARE(prompter.count(), 1);
        db.readOnly = false;

        // A disk I/O error becomes an application event before query() returns.
        EventCatcher catcher;
        qApp->installEventFilter(&catcher);
        // SELECT 1 would succeed by itself. The number set here makes the next query report error
        // 10, which is SQLite's code for a disk I/O error.
        db.setNextErrorNumberForTesting(10);
        db.query("SELECT 1;");
        qApp->removeEventFilter(&catcher);
        // No event loop runs between the query and this line, so the code can be in the list only
        // if the event was delivered directly rather than queued.
        QCOMPARE(catcher.codes, QList<int>({10}));
        QCOMPARE(prompter.count(), 1);
    }

    void listResultsAndSqlLists()
    {
        Database db(DBSpecifier(newDatabase()), true);
        // max() over an empty table still returns one row, holding NULL. That row must not turn
        // into an id, and the first path id handed out is 1.
        QVERIFY(db.listResults("SELECT max(path_id) FROM file_paths;").isEmpty());
        QCOMPARE(db.nextPathId(), id(1));
        db.query("INSERT INTO file_paths VALUES (1, 'a', 'a');");
        db.query("INSERT INTO file_paths VALUES (7, 'b', 'b');");
        // The next id is the highest one plus one: with rows 1 and 7 it is 8, and the gap from 2
        // to 6 is not filled.
        QCOMPARE(db.nextPathId(), id(8));
        QCOMPARE(db.listResults("SELECT path_id FROM file_paths ORDER BY path_id;"), idList({1, 7}));

        QCOMPARE(Database::toSqlList({}), QString("()"));
        const QString list = Database::toSqlList({5, 7, 5});
        // The repeated 5 appears once. The order of the list is not fixed, so both orders are
        // accepted.
        QVERIFY2(list == "(5, 7)" || list == "(7, 5)", qPrintable(list));
        // This is the largest unsigned 64-bit number; a conversion through a signed type would
        // print -1 instead.
        QCOMPARE(Database::toSqlList({18446744073709551615ull}), QString("(18446744073709551615)"));
    }

    void fileRowsAndTags()
    {
        Database db(DBSpecifier(newDatabase()), true);
        DatabaseFixture rows(&db);
        // An internal file, whose bytes lie in the database. The quote in its name checks that
        // names survive storing and reading unchanged.
        rows.addFile(DatabaseFixture::File("a\"b.txt")
                         .withId(4)
                         .withSize(3)
                         .withCode("ABCDEFG")
                         .withLoad(1)
                         .withStorage(9)
                         .withThumbnail(0)
                         .withChecksum(26499));
        rows.addTag("three", 3, "", 0, "");
        rows.addTag("four", 4, "", 0, "");
        QCOMPARE(db.getFileName(4), QString("a\"b.txt"));
        QVERIFY(db.isInternal(4));
        QVERIFY(db.containsFile(4));
        QVERIFY(!db.containsFile(5));
        QCOMPARE(db.getFileSize(4), quint64(3));
        QCOMPARE(db.getDataChecksum(4), quint32(26499));
        // An internal file has no place on disk, so its path is empty.
        QCOMPARE(db.getAbsoluteFilePath(4), QString());
        QVERIFY(db.relocateFilePaths(4)); // internal: nothing to check

        db.linkFileToTag(4, {3});
        QVERIFY(db.beginTransaction());
        // Tag 3 is linked already. Linking it again must neither fail nor add a second row, and
        // the call has to work inside a transaction that the caller opened.
        db.linkFileToTag(4, {3, 4});
        QVERIFY(db.commit());
        QStringList names = db.getTagNames(4);
        // The order in which names are returned is not relied on, so they are sorted before the
        // comparison.
        names.sort();
        QCOMPARE(names, QStringList({"four", "three"}));
        QCOMPARE(db.query("SELECT COUNT(*) FROM file_tag;").value(0).toInt(), 2);
        QVERIFY(db.getTagNames(5).isEmpty());
    }

    void insertBlockChains()
    {
        Database db(DBSpecifier(newDatabase()), true);
        // The length of last is given explicitly because its first byte is zero; read as a C
        // string it would be empty.
        const QByteArray first(1000, 'a'), last("\0\1\2", 3);
        // The third argument is stored as continue_id: block 1 points to block 2, and 0 in block 2
        // ends the chain.
        QVERIFY(db.insertBlock(first, 1, 2, true));
        QVERIFY(db.insertBlock(last, 2, 0, false));
        QCOMPARE(db.query("SELECT continue_id FROM storage_info WHERE storage_id=1;").value(0).toInt(), 2);
        QCOMPARE(db.query("SELECT continue_id FROM storage_info WHERE storage_id=2;").value(0).toInt(), 0);
        // Comparing the whole array shows that the leading zero byte did not cut the data short.
        QCOMPARE(db.query("SELECT data FROM storage WHERE storage_id=2;").value(0).toByteArray(), last);
        // A storage row that exists already is refused.
        QVERIFY(!db.insertBlock(first, 2, 0, false));
    }

    // A chain written in blocks reads back whole; a chain that is broken, cyclic or longer
    // than the file is refused, and deleting it touches no block.
    void blockChainsFollowed()
    {
        Database db(DBSpecifier(newDatabase()), true);
        QByteArray bytes;
        // The pattern repeats every 256 bytes, which does not divide 1000, so the blocks differ:
        // they begin with 0, 88 and 176. Blocks read in the wrong order would therefore show.
        for (int i = 0; i < 2500; ++i)
            bytes.append(char(i * 7));
        // 2500 bytes in blocks of 1000 give lengths 1000, 1000 and 500, stored under consecutive
        // ids from 10 on.
        QVERIFY(db.writeBlockChain(bytes, 10, 1000)); // blocks 10, 11, 12
        QCOMPARE(db.query("SELECT continue_id FROM storage_info WHERE storage_id=11;").value(0).toInt(), 12);
        QByteArray read;
        QVERIFY(db.readBlockChain(10, bytes.size(), &read));
        QVERIFY(read == bytes);
        // The given size must match exactly: 2499 and 2501 are both refused. A refusal also clears
        // the buffer, so a caller cannot use a partial read by mistake.
        QVERIFY(!db.readBlockChain(10, bytes.size() - 1, &read)); // longer than the file
        QVERIFY(read.isEmpty());
        QVERIFY(!db.readBlockChain(10, bytes.size() + 1, &read)); // shorter than the file

        QVERIFY(db.insertBlock("ab", 20, 21, true)); // 21 missing
        QVERIFY(db.insertBlock("cd", 30, 31, true));
        // Blocks 30 and 31 now point to each other, so following them without a limit would not
        // end.
        QVERIFY(db.insertBlock("ef", 31, 30, true)); // back to 30
        QVERIFY(!db.readBlockChain(20, 4, &read));
        // The two blocks hold 4 bytes, far fewer than the 100 asked for, so the size is not
        // reached on the first round and the walk must still come to an end.
        QVERIFY(!db.readBlockChain(30, 100, &read));
        QVERIFY(!db.deleteBlockChain(20, 4));
        QVERIFY(!db.deleteBlockChain(30, 100));
        // The six rows are blocks 10 to 12, 20, 30 and 31: the refused deletions removed nothing,
        // not even the blocks that could be reached.
        QCOMPARE(db.query("SELECT COUNT(*) FROM storage;").value(0).toInt(), 6);

        QVERIFY(db.deleteBlockChain(10, bytes.size()));
        QCOMPARE(db.query("SELECT COUNT(*) FROM storage_info WHERE storage_id BETWEEN 10 AND 12;").value(0).toInt(), 0);
        // Blocks 20, 30 and 31 remain; deleting one chain leaves the others alone.
        QCOMPARE(db.query("SELECT COUNT(*) FROM storage;").value(0).toInt(), 3);
    }

    // Defined below the class, after the include of savepointguard.h that the test body needs.
    void savepointGuard_data();
    void savepointGuard();

    // A stop ends a statement that would run for ever; the read stopped inside a transaction
    // leaves the transaction usable, and a statement after the stop runs as before.
    void stopEndsARunningStatement()
    {
        Database db(DBSpecifier(newDatabase()), true);
        // These three flags are shared while both threads run, hence atomic: this thread sets
        // stop, the worker sets running and done.
        std::atomic_bool stop{false};
        std::atomic_bool running{false};
        std::atomic_bool done{false};
        QString error;
        int committedRows = -1;
        QThread* thread = QThread::create([&] {
            {
                // Made inside the worker because connections belong to threads. The inner block
                // ends it before the commit: stop is still true then, and the commit and the count
                // must run undisturbed.
                StatementStop stopper(&db, [&] { return stop.load(); });
                QVERIFY(stopper.active());
                QVERIFY(db.beginTransaction());
                QVERIFY(!db.query("INSERT INTO tags VALUES (1, 'kept', '', 0, '');").lastError().isValid());
                // Raised after the insert has finished, so the stop cannot hit the insert whose
                // row is checked at the end.
                running = true;
                // The recursion has no end condition, so COUNT(*) never gets to produce a row and
                // only an interruption can end the statement.
                const QSqlQuery endless = db.query(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n;", false);
                error = endless.lastError().text();
                QVERIFY(stopper.interrupted());
            }
            QVERIFY(db.commit());
            committedRows = db.query("SELECT COUNT(*) FROM tags;").value(0).toInt();
            done = true;
        });
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(running.load(), 10000);
        stop = true;
        // The two seconds bound how long the stop may take to have effect, including the commit
        // and the count that follow it.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 2000);
        delete thread;
        // A failed QVERIFY in the worker merely returns from the lambda. This flag shows that it
        // ran to its end.
        QVERIFY(done.load());
        QVERIFY2(error.contains("interrupt"), qPrintable(error));
        // The row inserted before the interruption was committed, so ending the read did not roll
        // the transaction back.
        QCOMPARE(committedRows, 1);
    }

    void checkAfterOpenProbeRefused()
    {
        const QString path = newDatabase();
        {
            // The trigger makes inserts into file_tag fail although the file itself is writable,
            // which lets the test reach the refused branch without touching permissions.
            Database setup(DBSpecifier(path), true);
            QVERIFY(!setup.query("CREATE TRIGGER refuse BEFORE INSERT ON file_tag BEGIN SELECT RAISE(ABORT, 'no'); END;")
                         .lastError()
                         .isValid());
        }
        Database db(DBSpecifier(path), true);
        db.checkAfterOpen();
        QVERIFY(db.readOnly);
        QCOMPARE(db.query("SELECT COUNT(*) FROM file_tag;").value(0).toInt(), 0);
        // The flag can also be looked up from a bare connection, and both ways must agree.
        QVERIFY(Database::isReadOnly(db.connection()));

        Database plain(DBSpecifier(newDatabase()), true);
        plain.checkAfterOpen();
        QVERIFY(!plain.readOnly);
        QVERIFY(!Database::isReadOnly(plain.connection()));
        // The write test must leave no trace when it succeeds either: no row stays behind in
        // file_tag.
        QCOMPARE(plain.query("SELECT COUNT(*) FROM file_tag;").value(0).toInt(), 0);
    }

    void checkAfterOpenRepairsFilePaths()
    {
        const QString path = newDatabase();
        {
            Database setup(DBSpecifier(path), true);
            setup.query("DROP TABLE file_paths;");
            setup.query("CREATE TABLE files2 AS SELECT file_id FROM files;");
            setup.query("DROP TABLE files;");
            // Builds the older layout: files has no internal column, and file_paths was dropped
            // above. The repair has to supply both.
            setup.query("CREATE TABLE files ( file_id INTEGER PRIMARY KEY, file_name TEXT, storage_id INTEGER );");
            setup.query("INSERT INTO files VALUES (1, 'old', 1);");
        }
        Database db(DBSpecifier(path), true);
        db.checkAfterOpen();
        QVERIFY(!db.readOnly);
        QVERIFY(!db.query("SELECT COUNT(*) FROM file_paths;").lastError().isValid());
        // Rows from before the column existed count as internal, so the old file must read 1 and
        // not NULL.
        QCOMPARE(db.query("SELECT internal FROM files WHERE file_id=1;").value(0).toInt(), 1);
    }

    // Another program adding files holds the write lock: the database is not taken for
    // read-only, and an edit made meanwhile is refused with a word to the user.
    void lockOfAnotherProgram()
    {
        const QString path = newDatabase();
        Database db(DBSpecifier(path), true);
        db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');");
        RecordingPrompter prompter;
        {
            LockHolder other(path);
            QVERIFY(other.holding);
            // A lock is temporary, so it has its own answer, distinct from a database that cannot
            // be written.
            QCOMPARE(db.probeWriteAccess(), Database::WriteAccess::Busy);
            // Opened while the lock is held, so that checkAfterOpen() itself meets the busy
            // database.
            Database opened(DBSpecifier(path), true);
            opened.checkAfterOpen();
            QVERIFY(!opened.readOnly);
            QVERIFY(!Database::isReadOnly(opened.connection()));

            const QSqlQuery edit = db.query("UPDATE tags SET tag_name='b' WHERE tag_id=1;");
            QVERIFY(edit.lastError().isValid());
            QCOMPARE(prompter.count(), 1);
            QCOMPARE(prompter.all().first().title, QString("Error Accessing Database"));
            // The text must speak of a busy database, unlike the box about file permissions that
            // errorRouting expects for code 8.
            QVERIFY2(prompter.all().first().text.contains("busy"), qPrintable(prompter.all().first().text));
            QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=1;").value(0).toString(), QString("a"));
        }
        // Once the other program is done, the same edit goes through.
        QVERIFY(!db.query("UPDATE tags SET tag_name='b' WHERE tag_id=1;").lastError().isValid());
        QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=1;").value(0).toString(), QString("b"));
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 1);
        QCOMPARE(db.probeWriteAccess(), Database::WriteAccess::Writable);
    }

    // Opening a local database gives it the index that the duplicate check looks files up by.
    void checksumIndexOnOpen()
    {
        const QString path = newDatabase();
        Database db(DBSpecifier(path), true);
        const QString count = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='files_data_checksum_idx';";
        // Merely opening the instance does not add the index; checkAfterOpen() does.
        QCOMPARE(db.query(count).value(0).toInt(), 0);
        db.checkAfterOpen();
        QCOMPARE(db.query(count).value(0).toInt(), 1);
        // Column 3 of the query plan is its description, which names the index used. This shows
        // that SQLite picks the index for such a lookup, not just that it exists.
        QVERIFY(db.query("EXPLAIN QUERY PLAN SELECT file_id FROM files WHERE data_checksum=7;")
                    .value(3).toString().contains("files_data_checksum_idx"));
    }

    // The repair of older databases adds what is missing of the paths table and the
    // internal column; a repair whose commit fails changes nothing and is reported.
    void filePathsRepair_data()
    {
        QTest::addColumn<bool>("dropTable");
        QTest::addColumn<bool>("dropColumn");
        QTest::addColumn<bool>("commitFails");
        QTest::newRow("table missing") << true << false << false;
        QTest::newRow("column missing") << false << true << false;
        QTest::newRow("both missing") << true << true << false;
        // Uses the case where both parts are missing, so the failed commit has to take back two
        // changes.
        QTest::newRow("commit fails") << true << true << true;
    }

    void filePathsRepair()
    {
        QFETCH(bool, dropTable);
        QFETCH(bool, dropColumn);
        QFETCH(bool, commitFails);
        const QString path = newDatabase();
        {
            Database setup(DBSpecifier(path), true);
            if (dropTable)
                QVERIFY(!setup.query("DROP TABLE file_paths;").lastError().isValid());
            // Either way the database holds a file with id 1: the row named old in the rebuilt
            // table, or the linked file in the current one.
            if (dropColumn) {
                setup.query("DROP TABLE files;");
                setup.query("CREATE TABLE files ( file_id INTEGER PRIMARY KEY, file_name TEXT, storage_id INTEGER );");
            } else {
                DatabaseFixture(&setup).addFile(linkedFile());
            }
            if (dropColumn)
                setup.query("INSERT INTO files VALUES (1, 'old', 1);");
        }
        RecordingPrompter prompter;
        Database db(DBSpecifier(path), true);
        // Set before checkAfterOpen(), so the commit that fails is the one of the repair.
        if (commitFails)
            db.setNextCommitFailsForTesting();
        db.checkAfterOpen();
        QVERIFY(!db.readOnly);
        // These two queries are expected to fail in one case. Error reports are off so that they
        // cannot add to the prompts counted below.
        const bool tableThere = !db.query("SELECT COUNT(*) FROM file_paths;", false).lastError().isValid();
        const QSqlQuery internal = db.query("SELECT internal FROM files WHERE file_id=1;", false);
        // The repair is all or nothing: after a failed commit neither the table nor the column may
        // be there.
        QCOMPARE(tableThere, !commitFails);
        QCOMPARE(!internal.lastError().isValid(), !commitFails);
        // An added column marks the old row as internal with 1. Where the column existed, the
        // linked file must keep its 0, so the repair may not overwrite known values.
        if (!commitFails)
            QCOMPARE(internal.value(0).toInt(), dropColumn ? 1 : 0);
        QCOMPARE(prompter.count(), commitFails ? 1 : 0);
        if (commitFails)
            QCOMPARE(prompter.all().first().title, QString("Error Accessing Database"));
    }

    // Server opens and database creations in other threads never take one connection name
    // twice (a taken name would replace the other thread's connection).
    void connectionNamesAreTakenOnce()
    {
        // Static because the message handler is a plain function pointer, so its lambda cannot
        // capture locals. It is reset in a separate statement because a static is initialised only
        // once.
        static QAtomicInt duplicates;
        duplicates = 0;
        // Qt reports a name taken twice as a warning rather than an error, so the log is where a
        // clash can be seen.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains("duplicate connection name"))
                duplicates.ref();
        });
        const QString folder = dir.filePath("names");
        QVERIFY(QDir().mkpath(folder));
        std::atomic_bool creating{true};
        QThread* opener = QThread::create([&creating] {
            // Keeps taking names for as long as the creator works on its 100 files, so that the
            // two threads overlap.
            while (creating) {
                Database server;
                server.open(DBDetails()); // no details: the open fails after taking its name
            }
        });
        QThread* creator = QThread::create([folder, &creating] {
            for (int i = 0; i < 100; ++i)
                Database::createNewSQLiteDB(folder + QString("/n%1.tov").arg(i));
            // Ends the opener's loop; without it the wait for the opener below would not return.
            creating = false;
        });
        opener->start();
        creator->start();
        opener->wait();
        creator->wait();
        delete opener;
        delete creator;
        // Put back only after both threads have ended, so that no late warning escapes the count.
        qInstallMessageHandler(previous);
        QCOMPARE(int(duplicates), 0);
    }

    // A database in a folder that the user cannot write opens read-only, and leaves no
    // -wal or -shm file behind; also while another program writes to it.
    void readOnlyFolder_data()
    {
        QTest::addColumn<bool>("otherProgram");
        QTest::newRow("nothing else writes it") << false;
        QTest::newRow("another program writes it") << true;
    }

    void readOnlyFolder()
    {
        QFETCH(bool, otherProgram);
        // Under /tmp, so that the user who runs the check can reach it.
        QTemporaryDir folder(QDir::rootPath() + "tmp/tovik-ro-XXXXXX");
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("r.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            // The row is committed and the instance closed before write permission is taken away.
            Database setup(DBSpecifier(path), true);
            setup.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');");
        }
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        // A directory needs the execute bits to be entered; the database file itself gets only the
        // read bits.
        const QFile::Permissions enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder.path(), enterable));
        QVERIFY(QFile::setPermissions(path, readable));

        // The program comes first, its arguments after it. For the superuser, options for setpriv
        // are put in front and the whole list becomes arguments; otherwise the first entry is
        // taken off and started.
        QStringList command = {QCoreApplication::applicationDirPath() + "/helper_openreadonly", path};
        // Permissions do not hold for the superuser: open as an ordinary user then.
        if (::geteuid() == 0)
            command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The helper may run as another user, so it gets a temporary folder that this user can
        // normally write to.
        env.insert("TMPDIR", QDir::rootPath() + "tmp");
        helper.setProcessEnvironment(env);
        // Owned by a scoped pointer, so a failed check further down still ends the other program.
        QScopedPointer<LockHolder> other;
        if (otherProgram) {
            // The lock holder has to write, so the owner gets write permission back; group and
            // others still have none.
            QVERIFY(QFile::setPermissions(folder.path(), enterable | QFile::WriteOwner));
            QVERIFY(QFile::setPermissions(path, readable | QFile::WriteOwner));
            other.reset(new LockHolder(path));
            QVERIFY(other->holding);
        }
        helper.start(::geteuid() == 0 ? QString("setpriv") : command.takeFirst(), command);
        QVERIFY(helper.waitForFinished(60000));
        const QString output = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
        // Read-only, with the committed rows only.
        QCOMPARE(output, QString("open 1 readonly 1 tags 1"));
        // The other program must be gone before the folder is listed, since files of its own open
        // connection would appear there too.
        if (other)
            other->release();
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"r.tov"});
        // With write permission back, the temporary folder can be removed with its content when
        // the test ends.
        QFile::setPermissions(folder.path(), enterable | QFile::WriteOwner);
        QFile::setPermissions(path, readable | QFile::WriteOwner);
    }

    void relocation_data()
    {
        QTest::addColumn<bool>("absoluteThere");
        QTest::addColumn<bool>("besideDatabase");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("pathAfter");    // "moved" = the file beside the database, "stored" = unchanged
        QTest::addColumn<QString>("relPathAfter"); // "new" = relative to the database, "stored" = unchanged
        // The stored paths are changed only when one fails and the other still works: the valid
        // one then corrects the other. If both work or both fail, nothing is rewritten.
        QTest::newRow("both valid") << true << true << true << "stored" << "stored";
        QTest::newRow("database moved with its files") << false << true << true << "moved" << "stored";
        QTest::newRow("database moved, files stayed") << true << false << true << "stored" << "new";
        QTest::newRow("both lost") << false << false << false << "stored" << "stored";
    }

    void relocation()
    {
        QFETCH(bool, absoluteThere);
        QFETCH(bool, besideDatabase);
        QFETCH(bool, found);
        QFETCH(QString, pathAfter);
        QFETCH(QString, relPathAfter);

        QTemporaryDir root;
        QDir(root.path()).mkpath("db/pics");
        QDir(root.path()).mkpath("elsewhere");
        const QString dbPath = root.filePath("db/files.tov");
        QCOMPARE(Database::createNewSQLiteDB(dbPath), 1);
        // The space and both kinds of quote check that paths pass through the SQL statements
        // unchanged.
        const QString storedAbsolute = root.filePath("elsewhere/a b'\".jpg");
        const QString storedRelative = "pics/a b'\".jpg";
        const QString besidePath = root.filePath("db/pics/a b'\".jpg");
        // Only the existence of the files matters here, so empty ones are enough.
        if (absoluteThere) {
            QFile f(storedAbsolute);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (besideDatabase) {
            QFile f(besidePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Database db(DBSpecifier(dbPath), true);
        DatabaseFixture(&db).addFile(linkedFile().at(storedAbsolute, storedRelative));
        QCOMPARE(db.getAbsoluteFilePath(1), storedAbsolute);
        QCOMPARE(db.getRelativeFilePath(1), storedRelative);

        QCOMPARE(db.relocateFilePaths(1), found);
        // In the moved case the stored relative path is resolved against the folder db, giving
        // db/pics under the root, and this becomes the new absolute path.
        QCOMPARE(db.getAbsoluteFilePath(1), pathAfter == "moved" ? QFileInfo(besidePath).absoluteFilePath() : storedAbsolute);
        // In the new case the path leads from the folder db one level up and into elsewhere.
        QCOMPARE(db.getRelativeFilePath(1), relPathAfter == "new" ? QString("../elsewhere/a b'\".jpg") : storedRelative);
    }

    void importSourceRelocation()
    {
        QTemporaryDir root;
        QDir(root.path()).mkpath("db/pics");
        const QString dbPath = root.filePath("db/files.tov");
        QCOMPARE(Database::createNewSQLiteDB(dbPath), 1);
        QFile f(root.filePath("db/pics/x.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Database db(DBSpecifier(dbPath), true);
        // A temporary table belongs to one connection, so it must be made and used through the
        // same instance in the same thread.
        QVERIFY(!db.query("CREATE TEMP TABLE fileSource_files (file_id INTEGER, file_name TEXT, file_path TEXT, "
                          "file_rel_path TEXT, size INTEGER, data_checksum INTEGER);")
                     .lastError()
                     .isValid());
        // The absolute path leads nowhere, while the relative one finds the file beside the
        // database, so file_path has to be rewritten.
        db.query("INSERT INTO fileSource_files VALUES (3, 'x.png', '/nowhere/x.png', 'pics/x.png', 0, 0);");
        QVERIFY(db.relocateImportSourcePaths(3));
        QCOMPARE(db.query("SELECT file_path FROM fileSource_files WHERE file_id=3;").value(0).toString(),
                 QFileInfo(f.fileName()).absoluteFilePath());
        QVERIFY(!db.relocateImportSourcePaths(4) == false); // unknown id: nothing to check
    }

    void threadsRunWhileTheInstanceCloses()
    {
        const QString path = newDatabase();
        Database db(DBSpecifier(path), true);
        db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');");
        std::atomic_bool stop{false};
        // Counts finished passes of all threads, whether their statements succeeded or met a
        // closed instance. The loop below uses it to see that the threads still move.
        std::atomic_int statements{0};
        QList<QThread*> threads;
        for (int t = 0; t < 6; ++t) {
            // The loop variable is copied because it changes while the threads run. The rest is
            // captured by reference and outlives the threads, which are joined below.
            threads << QThread::create([&, t] {
                int i = 0;
                while (!stop) {
                    // Error reports are off because statements that meet the instance while it is
                    // closed are expected to fail.
                    QSqlQuery q = db.query("SELECT tag_name FROM tags;", false);
                    if (q.isValid())
                        q.value(0).toString();
                    // Threads 0, 2 and 4 write, each to its own 50 ids: thread 2 uses 200 to 249.
                    // Replacing rows keeps the table small however long the test runs.
                    if (t % 2 == 0)
                        db.query(QString("INSERT OR REPLACE INTO tags VALUES (%1, 'x', '', 0, '');").arg(100 * t + (i++ % 50)), false);
                    ++statements;
                }
            });
            threads.last()->start();
        }
        // Results are checked after the threads are joined, so that no failure leaves
        // them running on this function's locals.
        QVector<int> openResults;
        bool progressed = true;
        for (int round = 0; round < 200 && progressed; ++round) {
            // Ties each round to progress: round 10 waits for more than 200 passes. If the threads
            // hang, the wait ends after 10 seconds and the loop stops.
            progressed = QTest::qWaitFor([&] { return statements > round * 20; }, 10000);
            db.close();
            openResults << db.open(DBSpecifier(path));
        }
        // Closed once more while the threads still run, so their last statements meet a closed
        // instance.
        db.close();
        stop = true;
        for (QThread* t : threads) {
            t->wait();
            delete t;
        }
        QVERIFY(progressed);
        // The expected list has as many entries as there were rounds, each 1 for success, so one
        // failed reopening is enough to fail the test.
        QCOMPARE(openResults, QVector<int>(openResults.size(), 1));
        QCOMPARE(db.open(DBSpecifier(path)), 1);
        // The first row may have been replaced by thread 0, but replacing keeps its id, so at
        // least one row must remain.
        QVERIFY(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt() >= 1);
    }
};

// The three ways to leave the guard's scope: after a commit, without one, and through an
// exception.
void TestDatabase::savepointGuard_data()
{
    QTest::addColumn<bool>("commitIt");
    QTest::addColumn<bool>("throwIt");
    QTest::newRow("commit keeps the work") << true << false;
    QTest::newRow("leaving without commit undoes") << false << false;
    QTest::newRow("exception undoes") << false << true;
}

#include "database/savepointguard.h"

void TestDatabase::savepointGuard()
{
    QFETCH(bool, commitIt);
    QFETCH(bool, throwIt);
    Database db(DBSpecifier(newDatabase()), true);
    // The savepoint is nested in this transaction, so undoing it must not touch row 1.
    QVERIFY(db.beginTransaction());
    db.query("INSERT INTO tags VALUES (1, 'outer', '', 0, '');");
    try {
        // Row 99 is expected in all three cases, so the statement passed here must take effect
        // even when the work inside the savepoint is undone.
        SavepointGuard guard(&db, "INSERT INTO tags VALUES (99, 'cleanup', '', 0, '');", "s1");
        QVERIFY(guard.isValid());
        db.query("INSERT INTO tags VALUES (2, 'inner', '', 0, '');");
        // Unwinding destroys the guard before the catch block runs, so the undo is complete when
        // row 3 is inserted.
        if (throwIt)
            throw std::runtime_error("stopped");
        if (commitIt)
            QVERIFY(guard.commit());
    } catch (const std::runtime_error&) {
    }
    // The outer transaction goes on after the savepoint.
    db.query("INSERT INTO tags VALUES (3, 'after', '', 0, '');");
    QVERIFY(db.commit());
    // Row 2 is the only difference: it was inserted under the guard and stays only if the guard
    // committed. Rows 1 and 3 belong to the outer transaction.
    QCOMPARE(db.listResults("SELECT tag_id FROM tags ORDER BY tag_id;"),
             commitIt ? idList({1, 2, 3, 99}) : idList({1, 3, 99}));
}

// The moc file is included after this because a class with Q_OBJECT is declared in a .cpp file,
// and its generated code needs to see that class.
TOVIK_TEST_MAIN(TestDatabase)
#include "tst_database.moc"
