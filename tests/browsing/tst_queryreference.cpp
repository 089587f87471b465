#include "testmain.h"

#include "browsingfixture.h"
#include "pgtestdatabase.h"
#include "queryreference.h"

// The builder's SQL against an evaluator of our own, on random data (seed in TOVIK_SEED).
class TestQueryReference : public QObject
{
    Q_OBJECT
private slots:
    void sqlite()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        const quint32 seed = referenceSeed();
        QCOMPARE(runReferenceCases(local.db, seed, 8, 50), 400);
    }

    void postgres()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db;
        QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
        QCOMPARE(runReferenceCases(&db, referenceSeed(), 8, 50), 400);
        db.close();
    }
};

TOVIK_TEST_MAIN(TestQueryReference)
#include "tst_queryreference.moc"
