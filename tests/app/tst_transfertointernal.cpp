// Transfer to Internal on a server database that another user changes: the transfer is an
// edit like every other one.

#include <QSignalSpy>
#include <QtTest>

#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "databasefixture.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"
#include "queuedsignalspy.h"

class TestTransferToInternal : public WindowTestCase
{
    Q_OBJECT

private slots:
    // Another user's change since the data was read: the transfer is not made, the user is
    // told "Local data is updating." and the views reload. The next transfer is made, and
    // counts as this program's own change.
    void anotherUsersChangeIsFoundFirst()
    {
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        const QString linked = dir.filePath(QStringLiteral("linked.txt"));
        QVERIFY(DatabaseFixture::writeDiskFile(linked, "the contents of a linked file"));
        {
            DatabaseFixture db(server.details());
            QVERIFY(db.ok());
            QVERIFY(db.addTag(QStringLiteral("beach"), 1));
            QCOMPARE(db.addFile(QStringLiteral("linked.txt"), DatabaseFixture::Linked, linked), id(1));
            QVERIFY(db.link(1, 1) && db.addNode(1, 0, 1));
            db.close();
        }
        const auto internal = [&server] {
            DatabaseFixture db(server.details());
            const QVariant value = db.value(QStringLiteral("SELECT internal FROM files WHERE file_id = 1;"));
            db.close();
            return value.toInt();
        };

        Window w;
        MainWindow* window = w.window;
        QVERIFY(window->openRemoteDatabase(server.details()));
        ContentsModel* contents = window->contentsModel();
        TBtreeModel* tree = TBtreeModel::instance;
        QTRY_VERIFY_WITH_TIMEOUT(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid(), 30000);
        window->browsingTreeView()->openNode(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5));
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(1), 30000);

        DatabaseModificationManager* changes = DatabaseModificationManager::instance();
        QSignalSpy warnings(changes, &DatabaseModificationManager::showWarning);
        QSignalSpy reloads(changes, &DatabaseModificationManager::updateData);
        {
            DatabaseFixture other(server.details());
            QVERIFY(other.exec(QStringLiteral("UPDATE tags SET tag_description = 'theirs' WHERE tag_id = 1;")));
            other.close();
        }
        const auto fileRow = [contents] { return QModelIndexList{contents->index(contents->rowIds().indexOf(id(1)), 0)}; };
        QVERIFY(!contents->internaliseFiles(fileRow()));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().at(1).toString(), QStringLiteral("Local data is updating."));
        QCOMPARE(reloads.size(), 1);
        QCOMPARE(internal(), 0);

        // Now up to date: the transfer is made, and the others' next check is not failed by it.
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(1), 30000);
        QueuedSignalSpy finished(window->fileAddWorker(), &FileAddWorker::finishedEntireOperation);
        QVERIFY(contents->internaliseFiles(fileRow()));
        QVERIFY(finished.wait(30000));
        QCOMPARE(internal(), 1);
        QVERIFY(changes->isLocaDataUpToDate());
        QCOMPARE(warnings.size(), 1);
    }
};

TOVIK_TEST_MAIN(TestTransferToInternal)
#include "tst_transfertointernal.moc"
