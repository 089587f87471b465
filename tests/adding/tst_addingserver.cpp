#include "testmain.h"

#include <QSettings>
#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>

#include "adding/externalfileadder.h"
#include "database/contentlocks.h"
#include "addingfixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "queuedsignalspy.h"

using namespace AddingFixture;

namespace {
// Should a test end early, none of its adds is left waiting or asking.
struct StopAtEnd {
    QList<WorkerRun*> runs;
    ~StopAtEnd()
    {
        for (WorkerRun* run : runs)
            run->worker->sendStop(KeepProgress);
    }
};
} // namespace

// Adding files to a PostgreSQL server database.
class TestAddingServer : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;
    QTemporaryDir sources;

private slots:
    void init()
    {
        resetAddingSettings();
    }

    void addsWithDuplicatesAndTags()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        sharedDatabase = &db;
        BrowsingTreeAdministrator::instance()->setBrowsingTreeId(0);
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
        const QString folder = sources.filePath("Server");
        const QByteArray big = patternBytes(10000001, 3);
        QVERIFY(writeFile(folder + "/big.bin", big));
        QVERIFY(writeFile(folder + "/a.txt", "same"));
        QVERIFY(writeFile(folder + "/a copy.txt", "same"));
        QVERIFY(writeFile(folder + "/Inner/b.txt", "bee"));
        {
            WorkerRun run;
            QVERIFY(run.add({folder}));
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(run.lastDuplicates.externalContentMatches.size(), 1);
            QStringList names;
            QSqlQuery q = db.query("SELECT file_name FROM files ORDER BY file_name;");
            if (q.isValid())
                do
                    names << q.value(0).toString();
                while (q.next());
            q.finish();
            QCOMPARE(names, (QStringList{"a.txt", "b.txt", "big.bin"}));
            const id bigId = db.query("SELECT file_id FROM files WHERE file_name='big.bin';").value(0).toULongLong();
            QVERIFY(storedContents(&db, bigId) == big);
            QCOMPARE(db.query("SELECT COUNT(*) FROM file_tag, tags WHERE file_tag.tag_id=tags.tag_id AND tag_name='Inner';")
                         .value(0)
                         .toInt(),
                     1);
            QCOMPARE(storageProblems(&db), QStringList());

            // The same folder again: every file is a duplicate of a database file.
            QVERIFY(run.add({folder}));
            QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 3);
            QCOMPARE(run.lastDuplicates.contentMatches.size(), 3);
        }
        sharedDatabase = nullptr;
    }

    // Another user's add holds the contents of the file to add (it has stored a copy of
    // it and not committed yet): this add waits for it, saying so, and then finds the copy
    // as a duplicate; or it is stopped while it waits, and stores nothing.
    void waitsForAnotherAddOfTheSameContents_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the other add commits") << false;
        QTest::newRow("stopped while waiting") << true;
    }
    void waitsForAnotherAddOfTheSameContents()
    {
        QFETCH(bool, stop);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        Database& db = shared.db;
        QVERIFY(db.isOpen());
        const QByteArray bytes = "the same contents, added twice at once";
        const QString path = sources.filePath(QStringLiteral("wait%1/mine.txt").arg(stop));
        const QString theirs = sources.filePath(QStringLiteral("wait%1/theirs.txt").arg(stop));
        QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(theirs, bytes));
        {
            QSqlDatabase other = PgTestDatabase::addConnection(pg.details(), "the other add");
            QVERIFY(other.transaction());
            QSqlQuery q(other);
            QVERIFY(q.prepare("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER));"));
            q.addBindValue(ContentLocks::lockClass);
            q.addBindValue(ContentLocks::bucketOf(bytes.size()));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            QVERIFY(q.prepare("INSERT INTO file_paths VALUES (900, ?, ?);"));
            q.addBindValue(theirs);
            q.addBindValue(QStringLiteral("theirs.txt"));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            QVERIFY(q.prepare("INSERT INTO files VALUES (900, 'theirs.txt', '', ?, 0, 0, 'BBBB222', 1, 900, 0, ?, 0);"));
            q.addBindValue(bytes.size());
            q.addBindValue(qlonglong(FileWriter::checksumOf(bytes)));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

            WorkerRun run;
            bool waiting = false;
            connect(run.worker, &FileAddWorker::doingSomething, &run,
                    [&waiting](const QString& text) { waiting = waiting || text.startsWith("Another user is adding"); },
                    Qt::QueuedConnection);
            const int finishedBefore = run.finished;
            run.start({path});
            QTRY_VERIFY_WITH_TIMEOUT(waiting, 30000);
            QCOMPARE(run.duplicatesReadyCount, 0);
            if (stop) {
                run.worker->sendStop(KeepProgress);
                QTRY_VERIFY_WITH_TIMEOUT(run.finished > finishedBefore, 30000);
                QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
                QVERIFY(other.rollback());
                QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 0);
            } else {
                QVERIFY(other.commit());
                QTRY_VERIFY_WITH_TIMEOUT(run.finished > finishedBefore, 30000);
                QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
                QCOMPARE(run.lastDuplicates.contentMatches.size(), 1);
                QCOMPARE(run.lastDuplicates.contentMatches.first().second, idList{900});
                QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 1);
            }
            QCOMPARE(run.errors, QStringList());
            other.close();
        }
        QSqlDatabase::removeDatabase("the other add");
    }

    // One user leaves the list of duplicates of an add open: another user's add of other
    // contents (of the same sizes, so that they meet on the same locks of contents) runs to
    // its end meanwhile. Then the first user answers, and both adds are stored whole.
    void anAddDoesNotWaitForAnotherUsersOpenList()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        Database& db = shared.db;
        QVERIFY(db.isOpen());
        const QString stored = sources.filePath("openList/stored");
        const QString mine = sources.filePath("openList/mine");
        const QString theirs = sources.filePath("openList/theirs");
        for (int i = 1; i <= 10; ++i) {
            const QByteArray bytes = patternBytes(100 + i, quint32(i));
            QVERIFY(writeFile(stored + QStringLiteral("/s%1.bin").arg(i), bytes));
            QVERIFY(writeFile(mine + QStringLiteral("/s%1 again.bin").arg(i), bytes));
        }
        for (int i = 1; i <= 40; ++i)
            QVERIFY(writeFile(mine + QStringLiteral("/n%1.bin").arg(i), patternBytes(1000 + 7 * i, quint32(100 + i))));
        for (int i = 1; i <= 5; ++i)
            QVERIFY(writeFile(theirs + QStringLiteral("/t%1.bin").arg(i), patternBytes(1000 + 7 * i, quint32(500 + i))));
        WorkerRun first;
        QVERIFY(first.add({stored}));

        WorkerRun asking;
        asking.answerDuplicates = false; // the list stays open
        asking.start({mine});
        QTRY_COMPARE_WITH_TIMEOUT(asking.duplicatesReadyCount, 1, 60000);
        QCOMPARE(asking.lastDuplicates.contentMatches.size(), 10);

        WorkerRun other;
        StopAtEnd stopBoth{{&asking, &other}};
        QueuedSignalSpy otherFinished(other.worker, &FileAddWorker::finishedEntireOperation);
        other.start({theirs});
        QVERIFY(otherFinished.wait(60000));
        QTRY_COMPARE(other.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(asking.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        QCOMPARE(other.errors, QStringList());
        QCOMPARE(db.query("SELECT COUNT(*) FROM files WHERE file_name LIKE 't%';").value(0).toInt(), 5);

        const int finishedBefore = asking.finished;
        QMetaObject::invokeMethod(asking.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        QTRY_VERIFY_WITH_TIMEOUT(asking.finished > finishedBefore, 60000);
        QTRY_COMPARE(asking.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(asking.errors, QStringList());
        QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 55);
        QCOMPARE(db.query("SELECT COUNT(*) FROM (SELECT DISTINCT file_size, data_checksum FROM files) AS contents;")
                     .value(0)
                     .toInt(),
                 55);
        QCOMPARE(storageProblems(&db), QStringList());
    }

    // Two users add the same new files at once, and both leave their lists of duplicates
    // open (which neither keeps the other from): each content is stored once. Files held
    // back for their names and chosen by both are stored by the first to answer; for the
    // second they are files that the database holds already, and they get its tags.
    void sameFilesAddedAtOnceWithListsOpen_data()
    {
        QTest::addColumn<bool>("byName");
        QTest::newRow("new contents") << false;
        QTest::newRow("held back for their names, chosen by both") << true;
    }
    void sameFilesAddedAtOnceWithListsOpen()
    {
        QFETCH(bool, byName);
        QSettings().setValue("PreferencesDialog/checkForNameDuplicates", byName);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        Database& db = shared.db;
        QVERIFY(db.isOpen());
        const QString base = sources.filePath(QStringLiteral("atOnce%1").arg(byName));
        const QByteArray known = patternBytes(300, 1);
        QVERIFY(writeFile(base + "/stored/known.bin", known));
        for (int i = 1; i <= 3; ++i) {
            if (byName)
                QVERIFY(writeFile(base + QStringLiteral("/stored/n%1.bin").arg(i), patternBytes(400 + i, quint32(10 + i))));
            for (const char* user : {"Mine", "Theirs"})
                QVERIFY(writeFile(base + QStringLiteral("/%1/n%2.bin").arg(user).arg(i), patternBytes(500 + i, quint32(20 + i))));
        }
        for (const char* user : {"Mine", "Theirs"})
            QVERIFY(writeFile(base + QStringLiteral("/%1/known.bin").arg(user), known));
        {
            WorkerRun first;
            QVERIFY(first.add({base + "/stored"}));
        }
        const auto byNameChoice = [](const PresentableDuplicates& d) {
            idList all;
            for (const auto& group : d.nameMatches)
                for (const PresentableDuplicate& p : group.first)
                    all << p.id;
            return all;
        };
        WorkerRun a, b;
        StopAtEnd stopBoth{{&a, &b}};
        a.answerDuplicates = b.answerDuplicates = false;
        a.start({base + "/Mine"});
        b.start({base + "/Theirs"});
        QTRY_VERIFY_WITH_TIMEOUT(a.duplicatesReadyCount == 1 && b.duplicatesReadyCount == 1, 60000);
        if (byName) {
            QCOMPARE(a.lastDuplicates.nameMatches.size(), 3);
            QCOMPARE(b.lastDuplicates.nameMatches.size(), 3);
        }
        for (WorkerRun* run : {&a, &b}) {
            const int finishedBefore = run->finished;
            QMetaObject::invokeMethod(run->worker, "addDuplicates", Qt::QueuedConnection,
                                      Q_ARG(idList, byNameChoice(run->lastDuplicates)));
            QTRY_VERIFY_WITH_TIMEOUT(run->finished > finishedBefore, 60000);
            QTRY_COMPARE(run->worker->getState(), int(FileAddWorker::Ready));
            QCOMPARE(run->errors, QStringList());
        }
        QCOMPARE(db.query("SELECT COUNT(*) FROM files WHERE file_size=300;").value(0).toInt(), 1);
        for (int i = 1; i <= 3; ++i) {
            const QVariant size = 500 + i;
            QCOMPARE(db.query("SELECT COUNT(*) FROM files WHERE file_size=?;", true, {size}).value(0).toInt(), 1);
            // The stored file has the folder tags of both adds.
            QCOMPARE(db.query("SELECT COUNT(*) FROM files, file_tag, tags WHERE files.file_size=? AND "
                              "file_tag.file_id=files.file_id AND tags.tag_id=file_tag.tag_id AND "
                              "lower(tags.tag_name) IN ('mine', 'theirs');",
                              true, {size})
                         .value(0)
                         .toInt(),
                     2);
        }
        QCOMPARE(storageProblems(&db), QStringList());
    }

    // An add of thousands of files holds a bounded number of the server's locks: seen from
    // another connection while the add stores its files (the worker held at the hundredth),
    // the locks of contents in this database (the server's lock table holds those of other
    // databases too) number at most one per bucket, all of one connection. While the add
    // shows its duplicates it holds none. The add then stores every file once.
    void largeAddHoldsBoundedLocks()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        Database& db = shared.db;
        QVERIFY(db.isOpen());
        // Many more contents than buckets, of a few hundred sizes; the last file repeats the
        // first, so that the add stops at its duplicates.
        const int count = 3000;
        const QString folder = sources.filePath("large");
        for (int i = 1; i < count; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/f%1.bin").arg(i), patternBytes(1 + i % 300, quint32(i))));
        QVERIFY(writeFile(folder + QStringLiteral("/f%1.bin").arg(count), patternBytes(1 + 1 % 300, 1)));
        {
            QSqlDatabase observer = PgTestDatabase::addConnection(pg.details(), "observer");
            const auto locksOfContents = [&observer](int* connections) {
                QSqlQuery q(observer);
                if (!q.prepare("SELECT count(*), count(DISTINCT pid) FROM pg_locks WHERE locktype='advisory' "
                               "AND objsubid=2 AND classid=CAST(CAST(? AS BIGINT) AS OID) "
                               "AND database=(SELECT oid FROM pg_database WHERE datname=current_database());"))
                    return -1;
                q.addBindValue(qlonglong(ContentLocks::lockClass));
                if (!q.exec() || !q.next())
                    return -1;
                *connections = q.value(1).toInt();
                return q.value(0).toInt();
            };
            WorkerRun run;
            run.answerDuplicates = false;
            // The worker waits at the hundredth file until the locks are counted.
            QSemaphore counted;
            std::atomic_bool holding{false};
            int begun = 0;
            connect(run.worker, &FileAddWorker::doingSomething, run.worker,
                    [&](const QString& text) {
                        if (text.startsWith("Adding ") && ++begun == 100) {
                            holding = true;
                            counted.acquire();
                        }
                    },
                    Qt::DirectConnection);
            // Should the test end early, the worker is not left waiting.
            struct ReleaseAtEnd {
                QSemaphore& s;
                ~ReleaseAtEnd() { s.release(); }
            } releaseAtEnd{counted};
            const int finishedBefore = run.finished;
            run.start({folder});
            QTRY_VERIFY_WITH_TIMEOUT(holding, 300000);
            int connections = 0;
            const int held = locksOfContents(&connections);
            counted.release();
            QVERIFY2(held > 0 && held <= ContentLocks::bucketCount, qPrintable(QString::number(held)));
            QCOMPARE(connections, 1);
            QTRY_COMPARE_WITH_TIMEOUT(run.duplicatesReadyCount, 1, 300000);
            QCOMPARE(locksOfContents(&connections), 0);
            QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
            QTRY_VERIFY_WITH_TIMEOUT(run.finished > finishedBefore, 300000);
            QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), count - 1);
            observer.close();
        }
        QSqlDatabase::removeDatabase("observer");
    }

    // An add that waits for another transaction's lock of some contents holds no lock of
    // other contents meanwhile that the other transaction may come to need: the other one
    // takes it and ends, and the add then stores its files.
    void waitingAddHoldsNothingOthersNeed()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        Database& db = shared.db;
        QVERIFY(db.isOpen());
        // Two sizes whose buckets the add locks one after the other: the lower first.
        const qint64 lowSize = 10;
        qint64 highSize = lowSize + 1;
        while (ContentLocks::bucketOf(highSize) <= ContentLocks::bucketOf(lowSize))
            ++highSize;
        const QString folder = sources.filePath("order");
        QVERIFY(writeFile(folder + "/low.bin", patternBytes(lowSize, 5)));
        QVERIFY(writeFile(folder + "/high.bin", patternBytes(highSize, 6)));
        {
            QSqlDatabase other = PgTestDatabase::addConnection(pg.details(), "the other transaction");
            QVERIFY(other.transaction());
            QSqlQuery q(other);
            const auto lockBucketOf = [&q](qint64 size) {
                return q.prepare("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER));")
                    && (q.addBindValue(ContentLocks::lockClass), q.addBindValue(ContentLocks::bucketOf(size)), q.exec());
            };
            QVERIFY2(lockBucketOf(highSize), qPrintable(q.lastError().text()));

            WorkerRun run;
            bool waiting = false;
            connect(run.worker, &FileAddWorker::doingSomething, &run,
                    [&waiting](const QString& text) { waiting = waiting || text.startsWith("Another user is adding"); },
                    Qt::QueuedConnection);
            const int finishedBefore = run.finished;
            run.start({folder});
            QTRY_VERIFY_WITH_TIMEOUT(waiting, 30000);
            // The other transaction now needs the lower bucket too; an add that held it while
            // waiting would keep it from ever getting it.
            QVERIFY(q.exec("SET LOCAL lock_timeout = '20s';"));
            QVERIFY2(lockBucketOf(lowSize), qPrintable(q.lastError().text()));
            QVERIFY(other.commit());
            QTRY_VERIFY_WITH_TIMEOUT(run.finished > finishedBefore, 30000);
            QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 2);
            other.close();
        }
        QSqlDatabase::removeDatabase("the other transaction");
    }

    // A commit that the server refuses is rolled back and reported; nothing is announced.
    void refusedCommit()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        sharedDatabase = &db;
        QVERIFY(!db.query("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END; $$ "
                          "LANGUAGE plpgsql;")
                     .lastError()
                     .isValid());
        QVERIFY(!db.query("CREATE CONSTRAINT TRIGGER refuse_files AFTER INSERT ON files DEFERRABLE INITIALLY DEFERRED "
                          "FOR EACH ROW EXECUTE FUNCTION refuse();")
                     .lastError()
                     .isValid());
        QVERIFY(writeFile(sources.filePath("refused/r.txt"), "r"));
        {
            WorkerRun run;
            QVERIFY(run.add({sources.filePath("refused/r.txt")}));
            QCOMPARE(run.errors.size(), 1);
            QVERIFY(run.errors.first().startsWith("Error adding files: The files could not be stored in the database"));
            QVERIFY(run.manipulatedIds.isEmpty());
        }
        QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 0);
        QCOMPARE(db.query("SELECT COUNT(*) FROM storage;").value(0).toInt(), 0);
        sharedDatabase = nullptr;
    }

    // The server ends the add's connection while a file is written, or between two files
    // (the next file's first statement then fails before anything tells of the loss): the
    // report names the lost connection, not a full disk or a refusal, and says that none of
    // the add's files were stored; nothing of the add is stored.
    void lostConnectionIsNamed_data()
    {
        QTest::addColumn<bool>("betweenFiles");
        QTest::newRow("while a file is written") << false;
        QTest::newRow("between two files") << true;
    }
    void lostConnectionIsNamed()
    {
        QFETCH(bool, betweenFiles);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        sharedDatabase = &db;
        if (!betweenFiles) {
            // The first file row ends the connection that writes it, as a server that stops would.
            QVERIFY(!db.query("CREATE FUNCTION end_connection() RETURNS trigger AS $$ BEGIN "
                              "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(30); RETURN NEW; END; $$ "
                              "LANGUAGE plpgsql;")
                         .lastError()
                         .isValid());
            QVERIFY(!db.query("CREATE TRIGGER end_connection BEFORE INSERT ON files FOR EACH ROW EXECUTE FUNCTION "
                              "end_connection();")
                         .lastError()
                         .isValid());
        }
        const QString folder = sources.filePath(QStringLiteral("lost%1").arg(betweenFiles));
        for (int i = 0; i < 3; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i)));
        {
            WorkerRun run;
            int begun = 0;
            if (betweenFiles) {
                // When the second file begins (on the worker's thread, before its first
                // statement), the server ends the worker's connection.
                connect(run.worker, &FileAddWorker::doingSomething, run.worker,
                        [&begun, &run](const QString& text) {
                            if (text.startsWith("Adding ") && ++begun == 2)
                                run.worker->database()->query(
                                    "SELECT pg_terminate_backend(pg_backend_pid()), pg_sleep(30);", false);
                        },
                        Qt::DirectConnection);
            }
            // The add ends halted, with its error.
            run.start({folder});
            QTRY_COMPARE_WITH_TIMEOUT(run.errors.size(), 1, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(run.worker->getState() == FileAddWorker::Ready, 60000);
            const QString error = run.errors.first();
            QVERIFY2(error.contains("The connection to the database server was lost while adding"), qPrintable(error));
            QVERIFY2(error.contains("none of the files of this operation were stored"), qPrintable(error));
            QVERIFY2(!error.contains("full") && !error.contains("refused"), qPrintable(error));
            QVERIFY(run.manipulatedIds.isEmpty());
        }
        QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), 0);
        sharedDatabase = nullptr;
    }

    // The server goes away while one user's add shows its list of duplicates (the files
    // before the list stored, nothing held) and another user's add waits for a third
    // connection's storing of the same contents: the waiting add is told that the connection
    // to the server was lost (not a full disk, not an error of duplicate management) and
    // stores nothing; the asking add, answered, says that the chosen duplicates were not
    // added; stopped by the window (whose list then closes), or by any other stop, it says
    // that the files before the list were stored and the listed duplicates were not. What
    // was stored before the list stays.
    void lostServerIsNamedToAnAskingAndAWaitingAdd_data()
    {
        QTest::addColumn<bool>("userAnswers");
        QTest::addColumn<bool>("windowStops");
        QTest::newRow("the window stops the add") << false << true;
        QTest::newRow("another stop") << false << false;
        QTest::newRow("the user answers the list") << true << false;
    }
    void lostServerIsNamedToAnAskingAndAWaitingAdd()
    {
        QFETCH(bool, userAnswers);
        QFETCH(bool, windowStops);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase shared(pg.details());
        QVERIFY(shared.db.isOpen());
        const QByteArray bytes = "contents that two users add while the server goes away";
        const QString mine = sources.filePath(QStringLiteral("lostServer%1%2/mine").arg(userAnswers).arg(windowStops));
        const QString theirs = sources.filePath(QStringLiteral("lostServer%1%2/theirs.txt").arg(userAnswers).arg(windowStops));
        QVERIFY(writeFile(mine + "/a.txt", bytes));
        QVERIFY(writeFile(mine + "/a copy.txt", bytes));
        const QByteArray theirBytes = "other contents, held by a third connection";
        QVERIFY(writeFile(theirs, theirBytes));
        const QString observerName = QStringLiteral("observer");
        const QString holderName = QStringLiteral("holder");
        {
            QSqlDatabase observer = PgTestDatabase::addConnection(pg.details(), observerName);
            QVERIFY(observer.isOpen());
            const auto number = [&observer](const QString& statement) {
                QSqlQuery q(observer);
                return q.exec(statement) && q.next() ? q.value(0).toInt() : -1;
            };
            QSqlDatabase holder = PgTestDatabase::addConnection(pg.details(), holderName);
            QVERIFY(holder.transaction());
            {
                QSqlQuery q(holder);
                QVERIFY(q.prepare("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER));"));
                q.addBindValue(ContentLocks::lockClass);
                q.addBindValue(ContentLocks::bucketOf(theirBytes.size()));
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }

            WorkerRun asking;
            asking.answerDuplicates = false; // the list stays open
            QueuedSignalSpy askingEnded(asking.worker, &FileAddWorker::operationEnded);
            asking.start({mine});
            QTRY_COMPARE_WITH_TIMEOUT(asking.duplicatesReadyCount, 1, 30000);
            QCOMPARE(asking.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
            QCOMPARE(asking.lastDuplicates.externalContentMatches.size(), 1);
            const id copy = asking.lastDuplicates.externalContentMatches.first().first.first().id;

            WorkerRun waiting;
            // Should the test end early, neither add is left waiting or asking.
            struct StopBoth {
                WorkerRun& a;
                WorkerRun& b;
                ~StopBoth()
                {
                    a.worker->sendStop(KeepProgress);
                    b.worker->sendStop(KeepProgress);
                }
            } stopBoth{asking, waiting};
            bool waits = false;
            connect(waiting.worker, &FileAddWorker::doingSomething, &waiting,
                    [&waits](const QString& text) { waits = waits || text.startsWith("Another user is adding"); },
                    Qt::QueuedConnection);
            waiting.start({theirs});
            QTRY_VERIFY_WITH_TIMEOUT(waits, 30000);
            QCOMPARE(waiting.errors, QStringList());

            // The server ends every connection of the database, as a server that stops does.
            // (Those of the program: the server's own workers on the database, such as an
            // autovacuum of a busy server, are not the test role's to end.)
            QVERIFY(number("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND pid <> pg_backend_pid() AND usename = current_user;")
                    >= 2);
            if (userAnswers)
                QMetaObject::invokeMethod(asking.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList{copy}));
            else if (windowStops)
                asking.worker->stopOnLostConnection(); // as the window does
            else
                asking.worker->sendStop(KeepProgress);

            QTRY_COMPARE_WITH_TIMEOUT(waiting.errors.size(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(asking.worker->getState() == FileAddWorker::Ready, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(waiting.worker->getState() == FileAddWorker::Ready, 30000);
            QTRY_VERIFY(askingEnded.count() >= 1);
            QTRY_COMPARE(asking.errors.size(), 1);
            QStringList errors = waiting.errors + asking.errors;
            for (const QString& error : errors) {
                QVERIFY2(error.contains("The connection to the database server was lost"), qPrintable(error));
                QVERIFY2(!error.contains("full") && !error.contains("duplicate management"), qPrintable(error));
            }
            if (userAnswers) {
                QVERIFY2(asking.errors.first().contains("none of the chosen duplicates were added"),
                         qPrintable(asking.errors.first()));
            } else {
                QCOMPARE(asking.errors.first(),
                         QString("Error adding files: The connection to the database server was lost while the list "
                                 "of duplicates was open. The files of this operation that were not listed were "
                                 "stored before the list was shown; none of the listed duplicates were added."));
            }
            QVERIFY(waiting.manipulatedIds.isEmpty());
            QCOMPARE(number("SELECT count(*) FROM files;"), 1);
            QCOMPARE(number("SELECT count(*) FROM files WHERE file_name='a.txt';"), 1);
            holder.close();
            observer.close();
        }
        QSqlDatabase::removeDatabase(holderName);
        QSqlDatabase::removeDatabase(observerName);
    }
};

TOVIK_TEST_MAIN(TestAddingServer)
#include "tst_addingserver.moc"
