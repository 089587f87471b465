#include "testmain.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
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

QAbstractButton* cancelOperationButton(QMessageBox* box)
{
    const QList<QAbstractButton*> buttons = box->buttons();
    for (QAbstractButton* b : buttons)
        if (b->text() == QLatin1String("Cancel Operation"))
            return b;
    return nullptr;
}

// A path of a file deep in folders: far wider than a message box shows on one line.
QString deepPath(const QString& name)
{
    return QStringLiteral("/home/someone/Pictures/Holidays in Spain 2024/Barcelona/Sagrada Familia/Towers and "
                          "Facades/Evening light/Second visit/%1")
        .arg(name);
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

    // The error box offers "Cancel Operation" only while the adding worker runs an operation
    // (it stops that operation); when the operation ends, the box that is up loses it.
    void cancelOperationOnlyWhileTheWorkerRuns()
    {
        FileAddWorker worker;
        QWidget window;
        FileOperationProgress progress(&window);
        OperationNotices notices(&worker, &progress, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        notices.showError(QStringLiteral("Error extracting file"), QStringLiteral("a reason"));
        QMessageBox* box = notices.messageBox();
        QVERIFY(box && box->isVisible());
        QAbstractButton* cancel = cancelOperationButton(box);
        QVERIFY(cancel);
        QVERIFY(cancel->isHidden());
        box->button(QMessageBox::Ok)->click();
        QVERIFY(!box->isVisible());

        // An add that waits for its choice among duplicates (run on this thread).
        const QString file = dir.filePath(QStringLiteral("waiting.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("waiting") > 0);
        f.close();
        worker.addPathsToTarget({file}, QModelIndex(), AddTarget(), FileAddWorker::Visible);
        QCOMPARE(worker.getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        notices.showError(QStringLiteral("Error adding files"), QStringLiteral("another reason"));
        QVERIFY(box->isVisible());
        QVERIFY(!cancel->isHidden());

        worker.sendStop();
        QTRY_COMPARE(worker.getState(), int(FileAddWorker::Ready));
        QTRY_VERIFY(cancel->isHidden());
        QVERIFY(box->isVisible());
        box->close();
    }

    // The paragraphs of an error that name a path on a line wider than the box shows whole
    // (such as the list of files that were not added) are shown in the box's details,
    // opened, one line to a line: a path never breaks at a slash. The box says the other
    // paragraphs, or its title when none is left. Prose and narrow texts stay in the box.
    void aWideTextIsShownWholeInTheDetails_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("details");
        const QString entries = QStringLiteral("Can't add file %1: it cannot be read.\n\nCan't add file %2: it is no "
                                               "longer there.")
                                    .arg(deepPath(QStringLiteral("IMG_0001.jpg")), deepPath(QStringLiteral("IMG_0002.jpg")));
        QTest::newRow("a list of files") << QStringLiteral("2 files or folders were not added:\n\n") + entries
                                         << QStringLiteral("2 files or folders were not added:") << entries;
        const QString one =
            QStringLiteral("The file %1 could not be opened: it is no longer there.").arg(deepPath("IMG_0003.jpg"));
        QTest::newRow("one file") << one << QStringLiteral("Error adding files") << one;
        const QString prose = QStringLiteral("The connection to the database server was lost while the list of "
                                             "duplicates was open. The files of this operation that were not listed "
                                             "were stored before the list was shown; none of the listed duplicates "
                                             "were added.");
        QTest::newRow("prose") << prose << prose << QString();
        QTest::newRow("a narrow text") << QStringLiteral("first reason\n\nsecond /reason")
                                       << QStringLiteral("first reason\n\nsecond /reason") << QString();
    }
    void aWideTextIsShownWholeInTheDetails()
    {
        QFETCH(QString, text);
        QFETCH(QString, boxText);
        QFETCH(QString, details);
        FileAddWorker worker;
        QWidget window;
        OperationNotices notices(&worker, nullptr, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        notices.showError(QStringLiteral("Error adding files"), text);
        QMessageBox* box = notices.messageBox();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), boxText);
        QTextEdit* view = notices.errorBoxDetails();
        QCOMPARE(view != nullptr, !details.isEmpty());
        if (view) {
            QVERIFY(view->isVisible());
            QCOMPARE(view->toPlainText(), details);
            QCOMPARE(view->lineWrapMode(), QTextEdit::NoWrap);
            // Every line of the text is one line on the screen.
            QTextDocument* document = view->document();
            QVERIFY(document->documentLayout()->documentSize().width() > 0);
            int lines = 0;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                lines += block.layout()->lineCount();
            QCOMPARE(lines, details.count(QLatin1Char('\n')) + 1);
        }
        box->close();
    }
};

TOVIK_TEST_MAIN(TestOperationNotices)
#include "tst_operationnotices.moc"
