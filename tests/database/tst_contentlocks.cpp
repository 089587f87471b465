#include "testmain.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include "database/contentlocks.h"
#include "database/database.h"
#include "pgtestdatabase.h"

// The server's locks of contents, by bucket of size.
class TestContentLocks : public QObject
{
    Q_OBJECT

    // The locks of contents that the calling thread's connection of db holds.
    static int heldByMe(Database& db)
    {
        return db
            .query("SELECT count(*) FROM pg_locks WHERE locktype='advisory' AND objsubid=2 AND pid=pg_backend_pid() "
                   "AND classid=CAST(CAST(? AS BIGINT) AS OID);",
                   QVariantList{qlonglong(ContentLocks::lockClass)})
            .value(0)
            .toInt();
    }
    static QString lockTimeout(Database& db)
    {
        return db.query("SHOW lock_timeout;").value(0).toString();
    }

private slots:
    // Sizes that are multiples of a block size, or close together, spread over every bucket.
    void bucketsSpreadSizes_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("step");
        QTest::newRow("multiples of 4 KiB") << qint64(4096) << qint64(4096);
        QTest::newRow("multiples of 64") << qint64(64) << qint64(64);
        QTest::newRow("consecutive sizes") << qint64(1000) << qint64(1);
        QTest::newRow("multiples of 1 MiB") << qint64(1) << qint64(1048576);
    }
    void bucketsSpreadSizes()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, step);
        QSet<qint32> buckets;
        for (int k = 0; k < 1000; ++k) {
            const qint32 b = ContentLocks::bucketOf(first + k * step);
            QVERIFY(b >= 0 && b < ContentLocks::bucketCount);
            buckets.insert(b);
        }
        QCOMPARE(buckets.size(), ContentLocks::bucketCount);
    }

    // The locks of the buckets of the sizes are held until the transaction ends, one per
    // bucket however many sizes share it; the transaction's own settings are as before.
    void holdsOneLockPerBucket_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::newRow("one size") << QList<qint64>{123};
        QTest::newRow("one size twice") << QList<qint64>{123, 123};
        QList<qint64> many;
        for (qint64 s = 0; s < 5000; ++s)
            many << s * 17;
        QTest::newRow("5,000 sizes") << many;
    }
    void holdsOneLockPerBucket()
    {
        QFETCH(QList<qint64>, sizes);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        QSet<qint32> buckets;
        for (qint64 s : sizes)
            buckets.insert(ContentLocks::bucketOf(s));
        QVERIFY(db.beginTransaction());
        const QString before = lockTimeout(db);
        QString error;
        QCOMPARE(ContentLocks::hold(&db, sizes, {}, {}, &error), ContentLocks::Outcome::Held);
        QCOMPARE(error, QString());
        QCOMPARE(heldByMe(db), buckets.size());
        QCOMPARE(lockTimeout(db), before);
        QVERIFY(db.commit());
        QCOMPARE(heldByMe(db), 0);
    }

    // Stopped while another transaction holds one of the buckets: nothing is held, and the
    // caller's transaction goes on as before.
    void stopWhileWaiting()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        // A size whose bucket is above another's: the lower one is taken before the wait.
        const qint64 low = 10;
        qint64 high = low + 1;
        while (ContentLocks::bucketOf(high) <= ContentLocks::bucketOf(low))
            ++high;
        {
            QSqlDatabase other = PgTestDatabase::addConnection(pg.details(), "other");
            QVERIFY(other.transaction());
            QSqlQuery q(other);
            QVERIFY(q.prepare("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER));"));
            q.addBindValue(ContentLocks::lockClass);
            q.addBindValue(ContentLocks::bucketOf(high));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

            QVERIFY(db.beginTransaction());
            const QString before = lockTimeout(db);
            int waited = 0;
            int asked = 0;
            const ContentLocks::Outcome outcome = ContentLocks::hold(
                &db, {low, high}, [&] { return ++asked >= 3; }, [&] { ++waited; });
            QCOMPARE(outcome, ContentLocks::Outcome::Stopped);
            QCOMPARE(waited, 1);
            QCOMPARE(asked, 3);
            QCOMPARE(heldByMe(db), 0);
            QCOMPARE(lockTimeout(db), before);
            // The transaction still takes statements.
            QVERIFY(!db.query("CREATE TEMPORARY TABLE after_stop (x integer);", false).lastError().isValid());
            QVERIFY(db.rollback());
            QVERIFY(other.rollback());
            other.close();
        }
        QSqlDatabase::removeDatabase("other");
    }

    // Outside a transaction no lock could last: refused, with a reason.
    void refusedOutsideATransaction()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        QString error;
        QCOMPARE(ContentLocks::hold(&db, {1, 2, 3}, {}, {}, &error), ContentLocks::Outcome::Failed);
        QVERIFY(!error.isEmpty());
    }
};

TOVIK_TEST_MAIN(TestContentLocks)
#include "tst_contentlocks.moc"
