// The folder links' way to the file-adding worker: the files it hands over stay in flight
// until the worker's add of them has ended, however long the add waits.

#include "testmain.h"

#include "../adding/addingfixture.h"
#include "app/workerfolderlinks.h"
#include "browsing/addtarget.h"

using namespace AddingFixture;

class TestWorkerFolderLinks : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetAddingSettings(); }

    // Held while the add waits at its duplicate question, let go once it has ended.
    void filesStayInFlightUntilTheirAddEnds()
    {
        TestDatabase t;
        QVERIFY(t.db && t.db->isOpen());
        const QString path = t.dir.filePath("linked/arrived.txt");
        QVERIFY(writeFile(path, "arrived"));
        WorkerRun run;
        run.answerDuplicates = false;
        WorkerFolderLinks links(run.worker);
        AddTarget target;
        target.linkFiles = true;
        QCOMPARE(links.inFlight->hold(0, {path}), QStringList{path});
        links.addLinkedFiles({path}, QModelIndex(), target, true);
        QTRY_COMPARE(run.duplicatesReadyCount, 1);
        QVERIFY(links.inFlight->holds(0, path));
        QCOMPARE(links.inFlight->hold(0, {path}), QStringList());
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        QTRY_VERIFY(!links.inFlight->holds(0, path));
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files WHERE internal=0;"), 1);
        QCOMPARE(run.errors, QStringList());
    }

    // A request that the worker cannot take (it waits for the user's choice of another add)
    // lets go of its files at once, so that a later check hands them over again.
    void refusedFilesAreLetGo()
    {
        TestDatabase t;
        QVERIFY(t.db && t.db->isOpen());
        const QString other = t.dir.filePath("chosen/other.txt");
        const QString path = t.dir.filePath("linked/arrived.txt");
        QVERIFY(writeFile(other, "other"));
        QVERIFY(writeFile(path, "arrived"));
        WorkerRun run;
        run.answerDuplicates = false;
        run.start({other});
        QTRY_COMPARE(run.duplicatesReadyCount, 1);
        WorkerFolderLinks links(run.worker);
        AddTarget target;
        target.linkFiles = true;
        links.inFlight->hold(0, {path});
        links.addLinkedFiles({path}, QModelIndex(), target, true);
        QTRY_VERIFY(!links.inFlight->holds(0, path));
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(t.strings("SELECT file_name FROM files;"), QStringList{"other.txt"});
    }
};

TOVIK_TEST_MAIN(TestWorkerFolderLinks)
#include "tst_workerfolderlinks.moc"
