#include "testmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>

#include "database/database.h"
#include "database/indexbuilder.h"
#include "queuedsignalspy.h"

namespace {

const QString tagLinkIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS file_tag_tag_id_idx ON file_tag (tag_id, file_id);");
const QString indexCount =
    QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='file_tag_tag_id_idx';");

// A connection of another program: a plain driver connection that never waits for a lock.
class OtherProgram
{
public:
    explicit OtherProgram(const QString& path)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        db.open();
    }
    ~OtherProgram()
    {
        if (holding)
            release();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Takes the write lock and writes a row; false when another connection holds the lock.
    bool hold()
    {
        QSqlQuery q(db);
        holding = q.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        if (holding)
            q.exec(QStringLiteral("INSERT INTO tags (tag_id, tag_name, creation_date) VALUES (99, 'other', 0);"));
        return holding;
    }
    void release()
    {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK;"));
        holding = false;
    }
    // Whether some other connection holds the write lock now.
    bool lockTaken()
    {
        if (!hold())
            return true;
        release();
        return false;
    }
    bool holding = false;

private:
    const QString name = QStringLiteral("other program");
    QSqlDatabase db;
};

} // namespace

// The index builder works beside the program: the program's own writes go first, a stop ends
// every wait of the build, and what was not built is tried again while the program runs.
class TestIndexBuilder : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path;
    Database* db = nullptr;
    IndexBuilder* builder = IndexBuilder::instance();

    int count(const QString& statement)
    {
        const QSqlQuery q = db->query(statement, false);
        return q.isValid() ? q.value(0).toInt() : -1;
    }

private slots:
    void init()
    {
        static int number = 0;
        path = dir.filePath(QStringLiteral("index%1.tov").arg(++number));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        db = new Database();
        QCOMPARE(db->open(path), int(Database::OpenSuccess));
        QVERIFY(!db->query(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1) "
                                          "INSERT INTO file_tag (file_id, tag_id) SELECT x, 1+x%7 FROM n;")
                               .arg(IndexBuilder::backgroundRows + 1))
                     .lastError()
                     .isValid());
        QVERIFY(!db->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, creation_date) VALUES (1, 'a', 0);"))
                     .lastError()
                     .isValid());
        builder->setDelaysForTesting(50, 50);
    }
    void cleanup()
    {
        builder->holdStatementsForTesting(false);
        builder->stop();
        builder->setDelaysForTesting(IndexBuilder::idleDelayMs, IndexBuilder::retryDelayMs);
        delete db;
        db = nullptr;
    }

    // A write of the program that meets a running build goes through at once, on whichever
    // of the program's connections it runs, and is never taken for another program's; the
    // build gives way and is made once the program is idle.
    void ownWriteGoesFirst_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("edit of the window") << "edit";
        QTest::newRow("prepared row of an add") << "prepared";
        QTest::newRow("write transaction of another thread") << "transaction";
        QTest::newRow("write probe of an opening") << "probe";
    }
    void ownWriteGoesFirst()
    {
        QFETCH(QString, write);
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        OtherProgram other(path);
        // The build that gave way waits on until the write is through, however late the
        // writing thread is scheduled again.
        builder->setDelaysForTesting(24 * 3600 * 1000, 50);
        builder->holdStatementsForTesting(true);
        builder->build(path, {tagLinkIndex});
        QTRY_VERIFY(other.lockTaken());

        if (write == "edit") {
            const QSqlQuery q = db->query(QStringLiteral("UPDATE tags SET tag_name='b' WHERE tag_id=1;"), false);
            QVERIFY2(!q.lastError().isValid(), qPrintable(q.lastError().text()));
        } else if (write == "prepared") {
            QVERIFY(db->execPrepared(QStringLiteral("UPDATE tags SET tag_name=? WHERE tag_id=?;"), {"b", 1}));
        } else if (write == "transaction") {
            std::atomic_bool announced{false};
            Database::WriteStart started = Database::WriteStart::Failed;
            bool committed = false;
            QThread* adder = QThread::create([&] {
                // Another program would be waited for until a stop: here the announcement stops.
                started = db->beginWriteTransaction([&] { return announced.load(); }, [&] { announced = true; });
                if (started == Database::WriteStart::Began) {
                    db->query(QStringLiteral("UPDATE tags SET tag_name='b' WHERE tag_id=1;"));
                    committed = db->commit();
                }
            });
            adder->start();
            adder->wait();
            delete adder;
            QVERIFY(!announced);
            QCOMPARE(int(started), int(Database::WriteStart::Began));
            QVERIFY(committed);
        } else {
            Database opening;
            QCOMPARE(opening.open(path), int(Database::OpenSuccess));
            QCOMPARE(int(opening.probeWriteAccess()), int(Database::WriteAccess::Writable));
            QVERIFY(!opening.readOnly);
            QVERIFY(!opening.query(QStringLiteral("UPDATE tags SET tag_name='b' WHERE tag_id=1;"), false)
                         .lastError()
                         .isValid());
        }
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag_name='b';")), 1);
        QVERIFY(builder->isBuilding());

        builder->setDelaysForTesting(50, 50);
        builder->holdStatementsForTesting(false);
        QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 30000);
        QCOMPARE(built.first().at(1).toBool(), true);
        QCOMPARE(count(indexCount), 1);
    }

    // A write that gives way waits for the statement of the build that it interrupted, and
    // for no other: the build may start its next statement before the writing thread is
    // scheduled again (at once when the program need not be idle first), and that one may
    // run long (here: until it is let go).
    void giveWayWaitsOnlyForTheInterruptedStatement_data()
    {
        QTest::addColumn<int>("idleMs");
        QTest::newRow("build waits for the program to be idle") << 50;
        QTest::newRow("build goes on before the writer is scheduled") << 0;
    }
    void giveWayWaitsOnlyForTheInterruptedStatement()
    {
        QFETCH(int, idleMs);
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        OtherProgram other(path);
        builder->setDelaysForTesting(idleMs, 50);
        builder->holdStatementsForTesting(true);
        builder->build(path, {tagLinkIndex});
        QTRY_VERIFY(other.lockTaken());

        std::atomic_int gaveWay{-1};
        QThread* writer = QThread::create([&] { gaveWay = IndexBuilder::giveWay() ? 1 : 0; });
        // A writer still waiting when the test ends is let go by the stop of the build.
        struct Joined {
            IndexBuilder* builder;
            QThread* thread;
            ~Joined()
            {
                builder->holdStatementsForTesting(false);
                builder->stop();
                thread->wait();
                delete thread;
            }
        } joined{builder, writer};
        writer->start();
        QTRY_VERIFY_WITH_TIMEOUT(gaveWay.load() != -1, 30000);
        QCOMPARE(gaveWay.load(), 1);

        // The build goes on with the statement it gave up, and makes the index once let go.
        QVERIFY(builder->isBuilding());
        QTRY_VERIFY(other.lockTaken());
        builder->holdStatementsForTesting(false);
        QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 30000);
        QCOMPARE(built.first().at(1).toBool(), true);
        QCOMPARE(count(indexCount), 1);
    }

    // A stop ends the build while it waits: for another program's write lock, or for the
    // program to be idle after it gave way. The thread has ended when the stop returns, the
    // index is not made, and the other program still holds its transaction.
    void stopEndsEveryWait_data()
    {
        QTest::addColumn<bool>("otherProgramWrites");
        QTest::newRow("for another program's lock") << true;
        QTest::newRow("for the program to be idle") << false;
    }
    void stopEndsEveryWait()
    {
        QFETCH(bool, otherProgramWrites);
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        OtherProgram other(path);
        if (otherProgramWrites) {
            QVERIFY(other.hold());
            builder->build(path, {tagLinkIndex});
            QTRY_VERIFY(builder->isWaitingForLock());
        } else {
            builder->setDelaysForTesting(24 * 3600 * 1000, 50);
            builder->holdStatementsForTesting(true);
            builder->build(path, {tagLinkIndex});
            QTRY_VERIFY(other.lockTaken());
            QVERIFY(!db->query(QStringLiteral("UPDATE tags SET tag_name='b' WHERE tag_id=1;"), false)
                         .lastError()
                         .isValid());
            QVERIFY(!other.lockTaken());
        }
        QVERIFY(builder->isBuilding());
        builder->stop();
        QVERIFY(!builder->isBuilding());
        QTRY_COMPARE(built.size(), 1);
        QCOMPARE(built.first().at(1).toBool(), false);
        if (otherProgramWrites) {
            QVERIFY(other.holding);
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag_id=99;")), 0);
            other.release();
        }
        QCOMPARE(count(indexCount), 0);
        QVERIFY(!db->query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (0, 9);"), false)
                     .lastError()
                     .isValid());
    }

    // A statement of the build that fails is tried again while the program runs, and the
    // index is there once the cause has gone.
    void failedBuildIsTriedAgain()
    {
        // Two tags of one description: a unique index of descriptions cannot be made yet.
        QVERIFY(!db->query(QStringLiteral("UPDATE tags SET tag_description='d' WHERE tag_id=1;")).lastError().isValid());
        QVERIFY(!db->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                                          "VALUES (2, 'z', 'd', 0);"))
                     .lastError()
                     .isValid());
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        std::atomic_int failures{0};
        QObject counting;
        connect(builder, &IndexBuilder::attemptFailed, &counting, [&] { ++failures; }, Qt::DirectConnection);
        builder->build(path, {QStringLiteral("CREATE UNIQUE INDEX tags_once ON tags (tag_description);")});
        QTRY_VERIFY(failures.load() >= 1);
        QVERIFY(builder->isBuilding());
        QVERIFY(!db->query(QStringLiteral("UPDATE tags SET tag_description='e' WHERE tag_id=2;")).lastError().isValid());
        QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 30000);
        QCOMPARE(built.first().at(1).toBool(), true);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='tags_once';")), 1);
    }
};

TOVIK_TEST_MAIN(TestIndexBuilder)
#include "tst_indexbuilder.moc"
