#include "testmain.h"

#include "browsingfixture.h"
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
        const int run = runReferenceCases(local.db, seed, 8, 50, [](id f) {
            return QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, "
                                  "id_code, load_id, storage_id, data_checksum, internal) "
                                  "VALUES (%1, 'f', 1, 0, 0, 'c%1', 0, %1, 0, 0);")
                .arg(f);
        });
        QCOMPARE(run, 400);
    }
};

TOVIK_TEST_MAIN(TestQueryReference)
#include "tst_queryreference.moc"
