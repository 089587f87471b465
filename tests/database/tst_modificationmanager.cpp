/*
 * Checks how changes to a shared server database are noticed: the manager keeps the latest change
 * time it has seen, and a check fails when the database holds changes it has not. A failed check
 * warns, signals a reload and takes the new state as seen, so the next one passes. Server tests
 * open sharedDatabase through shareServerDatabase, which records the starting time, then make
 * changes on that or another connection and look at answers, signals and prompts. The manager is
 * one object for the whole process and outlives each test, so tests compare its time with one read
 * beforehand.
 */
#include "testmain.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"

namespace {

// Blocks until f has returned, so a lambda may capture the caller's locals by reference and its
// results can be read on the next line. The calling thread handles no events while it waits; calls
// queued to it arrive later.
template <typename F>
void runInThread(F f)
{
    QThread* thread = QThread::create(f);
    thread->start();
    // The thread must have ended before the delete below: destroying a running QThread aborts the
    // program.
    thread->wait();
    delete thread;
}

// A change of shared data made by another user, on a connection of its own.
bool changeFromAnotherConnection(const DBDetails& details, const QString& tagName)
{
    // A local instance, so its connection lasts only for this call and the change cannot be taken
    // for one made through sharedDatabase.
    Database other(DBSpecifier(details), true);
    if (!other.isOpen())
        return false;
    QSqlQuery q = other.query(QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);"),
                              QVariantList{tagName}, true);
    return !q.lastError().isValid();
}

// Makes the server database the shared one and records its latest change time, as
// opening a server database does. Null when it cannot be opened.
DatabaseModificationManager* shareServerDatabase(const PgTestDatabase& server)
{
    // The global owns the instance from here on, also when opening fails and null is returned;
    // cleanup deletes it in both cases.
    sharedDatabase = new Database(DBSpecifier(server.details()));
    if (!sharedDatabase->isOpen())
        return nullptr;
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    // Comes after the open because the manager reads the time through sharedDatabase. Without this
    // starting point the first check would compare with a time left by an earlier test.
    manager->updateModificationData();
    return manager;
}

} // namespace

class TestModificationManager : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void oneInstanceForAllThreads();
    void withoutDatabaseNothingPasses();
    void localChecksAlwaysPass();
    void otherUsersChangeFailsTheNextCheckOnce();
    void ownChangeRecordedAfterwardsPasses();
    void connectedReceiverGetsTheWarning();
    void checkFromBackgroundThreadWarnsInGuiThread();
    void emptyChangeTableFailsEveryCheck();
    void onlyOwnChangesCountAsSeen_data();
    void onlyOwnChangesCountAsSeen();
};

void TestModificationManager::cleanup()
{
    // Qt Test calls this after each test function, also after one that failed halfway, so tests
    // need no clean-up of their own. Deleting null is harmless for tests that opened nothing.
    delete sharedDatabase;
    // The pointer must not dangle: the next test may run without a database, and the next cleanup
    // deletes whatever it finds here.
    sharedDatabase = nullptr;
}

void TestModificationManager::oneInstanceForAllThreads()
{
    DatabaseModificationManager* fromThread = nullptr;
    // Asked from a worker first, because an object made there would belong to that thread by
    // default. The comparisons below demand that it lives in the application's thread, which a
    // child of qApp must do anyway.
    runInThread([&] { fromThread = DatabaseModificationManager::instance(); });
    DatabaseModificationManager* here = DatabaseModificationManager::instance();
    QCOMPARE(fromThread, here);
    QCOMPARE(here->parent(), qApp);
    QCOMPARE(here->thread(), qApp->thread());
    QCOMPARE(here->lastModificationDate().timeSpec(), Qt::UTC);
}

void TestModificationManager::withoutDatabaseNothingPasses()
{
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    const QDateTime before = manager->lastModificationDate();
    // With no database there is nothing to compare with, and the answer is then "not up to date".
    // Recording a time in that state leaves the kept one as it was.
    QVERIFY(!manager->isLocaDataUpToDate());
    manager->updateModificationData();
    QCOMPARE(manager->lastModificationDate(), before);
}

void TestModificationManager::localChecksAlwaysPass()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("local.tov");
    QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
    sharedDatabase = new Database(DBSpecifier(path));
    QVERIFY(sharedDatabase->isOpen());

    RecordingPrompter prompter;
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
    const QDateTime before = manager->lastModificationDate();

    // A local database has no tables_modification_date: a statement on it would fail, so
    // passing checks also show that nothing is read.
    for (int i = 0; i < 3; ++i) {
        // Each round checks, changes the data and records the change. On a server the insert would
        // move the change time; here the three rounds give no reload, no prompt and the same kept
        // time.
        QVERIFY(manager->ensureLocalDataUpToDate());
        QVERIFY(sharedDatabase->query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);",
                                      QVariantList{QString("t%1").arg(i)}).lastError().type() == QSqlError::NoError);
        manager->updateModificationData();
    }
    QCOMPARE(reloads.count(), 0);
    QCOMPARE(prompter.count(), 0);
    QCOMPARE(manager->lastModificationDate(), before);
}

void TestModificationManager::otherUsersChangeFailsTheNextCheckOnce()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);

    RecordingPrompter prompter;
    QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
    QVERIFY(manager->ensureLocalDataUpToDate()); // equal times are up to date
    QCOMPARE(prompter.count(), 0);

    const QDateTime seen = manager->lastModificationDate();
    QVERIFY(changeFromAnotherConnection(server.details(), "theirs"));
    // This only asks: it neither warns nor moves the kept time. If it took the change as seen, the
    // next line would pass, and the prompt count of 1 shows that it stayed silent.
    QVERIFY(!manager->isLocaDataUpToDate());
    QVERIFY(!manager->ensureLocalDataUpToDate());
    QCOMPARE(prompter.count(), 1);
    QCOMPARE(prompter.all().at(0).title, QString("Warning"));
    QCOMPARE(prompter.all().at(0).text, QString("Local data is updating."));
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(reloads.at(0).at(0).toBool(), true);
    // The failed check has moved the kept time forward to the other user's change, which is why
    // the two checks below pass without a second prompt or reload.
    QVERIFY(manager->lastModificationDate() > seen);
    QCOMPARE(manager->lastModificationDate().timeSpec(), Qt::UTC);

    QVERIFY(manager->ensureLocalDataUpToDate());
    QVERIFY(manager->ensureLocalDataUpToDate());
    QCOMPARE(prompter.count(), 1);
    QCOMPARE(reloads.count(), 1);
}

void TestModificationManager::ownChangeRecordedAfterwardsPasses()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);

    RecordingPrompter prompter;
    QVERIFY(manager->ensureLocalDataUpToDate());
    QVERIFY(sharedDatabase->query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);",
                                  QVariantList{QString("mine")}).lastError().type() == QSqlError::NoError);
    QVERIFY(!manager->isLocaDataUpToDate()); // not yet recorded: it looks like anyone's change
    // Takes the state after the insert as seen, so the same change that failed the line above
    // passes the next one.
    manager->updateModificationData();
    QVERIFY(manager->ensureLocalDataUpToDate());
    QCOMPARE(prompter.count(), 0);
}

void TestModificationManager::connectedReceiverGetsTheWarning()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);

    RecordingPrompter prompter;
    // The spy is itself a receiver connected to showWarning, and that alone sends the warning to
    // it instead of the prompter. The other tests connect nothing to this signal and so count
    // prompts.
    QSignalSpy warnings(manager, &DatabaseModificationManager::showWarning);
    QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
    QVERIFY(changeFromAnotherConnection(server.details(), "theirs"));
    QVERIFY(!manager->ensureLocalDataUpToDate());
    QCOMPARE(warnings.count(), 1);
    QCOMPARE(warnings.at(0).at(0).toString(), QString("Warning"));
    QCOMPARE(warnings.at(0).at(1).toString(), QString("Local data is updating."));
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(prompter.count(), 0); // the receiver shows it, not a box
}

void TestModificationManager::checkFromBackgroundThreadWarnsInGuiThread()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);

    RecordingPrompter prompter;
    QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
    QVERIFY(changeFromAnotherConnection(server.details(), "theirs"));
    // Starts as the opposite of the expected answer, so a check that never ran could not pass;
    // "again" below does the same with false.
    bool answer = true;
    runInThread([&] { answer = manager->ensureLocalDataUpToDate(); });
    QVERIFY(!answer);
    // The warning has to be shown in the GUI thread, which was blocked in runInThread, so this
    // waits with events being handled until the prompt arrives.
    QTRY_COMPARE(prompter.count(), 1);
    QCOMPARE(reloads.count(), 1);
    bool again = false;
    runInThread([&] { again = manager->ensureLocalDataUpToDate(); });
    QVERIFY(again);
}

void TestModificationManager::emptyChangeTableFailsEveryCheck()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);
    const QDateTime seen = manager->lastModificationDate();
    // Without a row there is no time to take as seen. The kept time stays, so the second check
    // fails and warns just like the first, giving two prompts.
    QVERIFY(!sharedDatabase->query("DELETE FROM tables_modification_date;").lastError().isValid());

    RecordingPrompter prompter;
    QVERIFY(!manager->ensureLocalDataUpToDate());
    QVERIFY(!manager->ensureLocalDataUpToDate());
    QCOMPARE(prompter.count(), 2);
    QCOMPARE(manager->lastModificationDate(), seen);
}

void TestModificationManager::onlyOwnChangesCountAsSeen_data()
{
    // Changes committed after the database was opened, in order: "own" by this program,
    // "theirs" by another program; then this program records its edit.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("upToDate");
    QTest::newRow("own") << QStringList{"own"} << true;
    QTest::newRow("own, own") << QStringList{"own", "own"} << true;
    QTest::newRow("theirs") << QStringList{"theirs"} << false;
    QTest::newRow("own, theirs") << QStringList{"own", "theirs"} << false;
    // The newest change is our own, yet the check must fail: looking only at who changed last, or
    // taking the latest time as seen when recording, would hide the earlier foreign change.
    QTest::newRow("theirs, own") << QStringList{"theirs", "own"} << false;
    QTest::newRow("own, theirs, own") << QStringList{"own", "theirs", "own"} << false;
}

void TestModificationManager::onlyOwnChangesCountAsSeen()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, upToDate);
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    DatabaseModificationManager* manager = shareServerDatabase(server);
    QVERIFY(manager);
    RecordingPrompter prompter;
    {
        // Another program: a connection that is not this program's.
        QSqlDatabase theirs = PgTestDatabase::addConnection(server.details(), "theirs");
        QVERIFY(theirs.isOpen());
        int n = 0;
        for (const QString& change : changes) {
            // The running number keeps names apart within a row: "own, theirs, own" inserts "own
            // 1", "theirs 2" and "own 3".
            const QString name = QStringLiteral("%1 %2").arg(change).arg(++n);
            if (change == "own") {
                QVERIFY(!sharedDatabase->query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);", {name})
                             .lastError()
                             .isValid());
            } else {
                // Lives only in this branch, so no query on the connection is left when it is
                // removed below.
                QSqlQuery q(theirs);
                QVERIFY(q.prepare("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);"));
                q.addBindValue(name);
                QVERIFY(q.exec());
            }
        }
        theirs.close();
    }
    // Outside the block on purpose: QSqlDatabase::removeDatabase needs every handle and query of
    // the connection to be gone first.
    QSqlDatabase::removeDatabase("theirs");
    // Records this program's edit once, after all changes. It may cover our own changes but must
    // not swallow those of the other connection.
    manager->updateModificationData();
    QCOMPARE(manager->isLocaDataUpToDate(), upToDate);
    // A failed check reloads and takes everything as seen.
    QCOMPARE(manager->ensureLocalDataUpToDate(), upToDate);
    QVERIFY(manager->ensureLocalDataUpToDate());
    QCOMPARE(prompter.count(), upToDate ? 0 : 1);
}

TOVIK_TEST_MAIN(TestModificationManager)
#include "tst_modificationmanager.moc"
