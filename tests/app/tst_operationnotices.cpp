#include "testmain.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "adding/duplicateprompt.h"
#include "adding/fileaddworker.h"
#include "app/operationnotices.h"
#include "database/database.h"
#include "fileops/fileoperationprogress.h"
#include "recordingprompter.h"

namespace {

PresentableDuplicate candidate(id i, const QString& text)
{
    PresentableDuplicate d;
    d.id = i;
    d.text = text;
    d.size = 10;
    d.lastModified = QDateTime::fromSecsSinceEpoch(1000000000);
    return d;
}

// Two candidates of equal contents: one was added, the other was not.
PresentableDuplicates equalCandidates()
{
    PresentableDuplicates d;
    d.externalContentMatches << qMakePair(QList<PresentableDuplicate>{candidate(2, "/new/a copy.txt")},
                                          candidate(1, "/new/a.txt"));
    return d;
}

} // namespace

// What the window tells of the adding worker's operations.
class TestOperationNotices : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        const QString path = dir.filePath(QStringLiteral("notices.tov"));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        sharedDatabase = new Database(DBSpecifier(path));
        QVERIFY(sharedDatabase->isOpen());
    }
    void cleanupTestCase()
    {
        delete sharedDatabase;
        sharedDatabase = nullptr;
    }

    // The list of duplicates of an add stays open for the user's answer while the add waits
    // for it; when the add ends without the answer (the connection to the server was lost,
    // the add was stopped), the list closes: it would go on naming files as added that
    // were never stored.
    void listOfDuplicatesClosesWhenItsAddEnds_data()
    {
        QTest::addColumn<bool>("addEnds");
        QTest::newRow("the add ends") << true;
        QTest::newRow("the user answers") << false;
    }
    void listOfDuplicatesClosesWhenItsAddEnds()
    {
        QFETCH(bool, addEnds);
        FileAddWorker worker;
        QWidget window;
        FileOperationProgress progress(&window);
        OperationNotices notices(&worker, &progress, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The list runs its own event loop; what happens while it is up runs from there.
        bool shown = false;
        bool openAfterEvents = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, &window, [&] {
            auto* list = window.findChild<DuplicatePrompt*>();
            if (!list || !list->isVisible())
                return;
            watch.stop();
            shown = true;
            // Nothing else closes it.
            QCoreApplication::processEvents();
            openAfterEvents = list->isVisible();
            if (addEnds)
                emit worker.operationEnded();
            else
                list->accept();
        });
        // Should the list stay up, it is closed here, and the test fails rather than hangs.
        bool leftOpen = false;
        QTimer lastResort;
        lastResort.setSingleShot(true);
        connect(&lastResort, &QTimer::timeout, &window, [&] {
            if (auto* list = window.findChild<DuplicatePrompt*>()) {
                leftOpen = true;
                list->reject();
            }
        });
        watch.start();
        lastResort.start(20000);
        notices.promptAboutDuplicates(equalCandidates());
        lastResort.stop();
        QVERIFY(shown);
        QVERIFY(openAfterEvents);
        QVERIFY(!leftOpen);
        QVERIFY(!window.findChild<DuplicatePrompt*>());
    }
};

TOVIK_TEST_MAIN(TestOperationNotices)
#include "tst_operationnotices.moc"
