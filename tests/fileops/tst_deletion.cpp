#include <QSignalSpy>
#include <QtTest>

#include "fileopsfixture.h"
#include "database/dbspecifier.h"
#include "fileops/fileextractor.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "files/missingfiles.h"
#include "pgtestdatabase.h"
#include "testmain.h"
#include "queuedsignalspy.h"

using namespace FileopsFixture;

// Deleting files removes their records, links, thumbnails and exactly the blocks of their
// chains: the other files still extract byte for byte.
class TestDeletion : public QObject
{
    Q_OBJECT

    static QByteArray extracted(Database* db, id file)
    {
        std::atomic_bool stop{false};
        FileExtractor extractor(db, &stop);
        const QString path = extractor.extractToTemporaryFile(file);
        return path.isEmpty() ? QByteArray("<failed>") : readFile(path);
    }

private slots:
    void middleOfThreeLocal()
    {
        LocalDatabase base;
        QVERIFY(base.open());
        Database* db = base.db();
        QList<QByteArray> bytes;
        quint64 next = 1;
        for (int i = 0; i < 3; ++i) {
            bytes << patternBytes(2500 + i, quint32(i));
            const QList<quint64> blocks = consecutiveBlocks(next, bytes.last().size(), 1000);
            next += blocks.size();
            QVERIFY(addInternal(db, id(i + 1), QString("f%1").arg(i), bytes.last(), blocks, 1000));
        }
        QVERIFY(run(db, "INSERT INTO thumbnails (thumbnail_id, thumbnail) VALUES (7, 'x');"));
        QVERIFY(run(db, "UPDATE files SET thumbnail_id=7 WHERE file_id=2;"));
        DatabaseFixture rows(db);
        QVERIFY(rows.addTag("t", 1) && rows.link(2, 1) && rows.link(1, 1));

        idList deleted;
        QVERIFY(MiscOperationThread::deleteFilesFromDatabase(db, {2}, &deleted));
        QCOMPARE(deleted, idList{2});
        QCOMPARE(count(db, "SELECT COUNT(*) FROM files;"), 2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM storage;"), 6);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM storage_info;"), 6);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM thumbnails;"), 0);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM file_tag;"), 1);
        QCOMPARE(extracted(db, 1), bytes.at(0));
        QCOMPARE(extracted(db, 3), bytes.at(2));
    }

    // A file whose chain is broken or loops is kept whole (nothing of it, and nothing of
    // any other file, is deleted); the others of the request are deleted and committed; an
    // id without a row counts as done.
    void brokenChainIsKept()
    {
        LocalDatabase base;
        QVERIFY(base.open());
        Database* db = base.db();
        const QByteArray a = patternBytes(2000, 1), b = patternBytes(2000, 2), c = patternBytes(2000, 3);
        QVERIFY(addInternal(db, 1, "a", a, {1, 2}, 1000));
        QVERIFY(addInternal(db, 2, "b", b, {3, 4}, 1000));
        QVERIFY(addInternal(db, 3, "c", c, {5, 6}, 1000));
        // File 2's chain runs into file 3's blocks, beyond its size.
        QVERIFY(run(db, "UPDATE storage_info SET continue_id=5 WHERE storage_id=4;"));
        idList deleted;
        QVERIFY(!MiscOperationThread::deleteFilesFromDatabase(db, {1, 2, 99}, &deleted));
        QCOMPARE(deleted, idList{1});
        QCOMPARE(count(db, "SELECT COUNT(*) FROM files WHERE file_id=2;"), 1);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM storage;"), 4);
        QCOMPARE(extracted(db, 3), c);
    }

    // The operation on the thread: progress per file, the deleted ids to the views, the
    // missing marks taken off, and Cancel does not interrupt it.
    void deleteOperation()
    {
        LocalDatabase base;
        QVERIFY(base.open());
        Database* db = base.db();
        for (int i = 1; i <= 3; ++i)
            QVERIFY(addInternal(db, id(i), "x", patternBytes(10, quint32(i)), {quint64(i)}, 1000));
        MissingFiles::instance()->addFiles({2, 3});
        FileOperationProgress dialog(nullptr);
        MiscOperationThread thread;
        QueuedSignalSpy removed(&thread, &MiscOperationThread::removeDeletedFiles);
        QueuedSignalSpy progress(&thread, &FileOperationThread::progress);
        QueuedSignalSpy errors(&thread, &FileOperationThread::error);
        thread.deleteFiles({1, 2, 3}, "files");
        QCOMPARE(dialog.title(), QString("Deleting files..."));
        emit dialog.canceled();
        QTRY_VERIFY(!thread.busy());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().value<idList>(), (idList{1, 2, 3}));
        QCOMPARE(progress.count(), 3);
        QCOMPARE(progress.at(1).first().toFloat(), float(100.0 / 3.0));
        QCOMPARE(errors.count(), 0);
        QVERIFY(!MissingFiles::instance()->contains(2));
        QCOMPARE(count(db, "SELECT COUNT(*) FROM files;"), 0);
        QVERIFY(dialog.isHidden());
    }

    // On a server, blocks of files written at the same time by two connections interleave:
    // deleting one file leaves the other whole.
    void interleavedBlocksOnServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        std::unique_ptr<Database> owned;
        if (!sharedDatabase) {
            owned.reset(new Database());
            sharedDatabase = owned.get();
        }
        QCOMPARE(sharedDatabase->open(pg.details()), int(Database::OpenSuccess));
        Database* first = sharedDatabase;
        Database second(DBSpecifier(pg.details()), true);
        QVERIFY(second.isOpen());

        const QByteArray a = patternBytes(3000, 11), b = patternBytes(3000, 12);
        QList<quint64> blocksA, blocksB;
        for (int i = 0; i < 3; ++i) {
            blocksA << first->query("SELECT nextval('storage_storage_id_seq');").value(0).toULongLong();
            blocksB << second.query("SELECT nextval('storage_storage_id_seq');").value(0).toULongLong();
        }
        QVERIFY(blocksB.first() < blocksA.last()); // the ranges overlap
        QVERIFY(addInternal(first, 501, "a", a, blocksA, 1000));
        QVERIFY(addInternal(&second, 502, "b", b, blocksB, 1000));

        idList deleted;
        QVERIFY(MiscOperationThread::deleteFilesFromDatabase(first, {501}, &deleted));
        QCOMPARE(deleted, idList{501});
        QCOMPARE(count(first, "SELECT COUNT(*) FROM storage;"), 3);
        QCOMPARE(extracted(first, 502), b);
        first->close();
        if (owned)
            sharedDatabase = nullptr;
    }
};

TOVIK_TEST_MAIN(TestDeletion)
#include "tst_deletion.moc"
