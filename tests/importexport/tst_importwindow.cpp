/*
 * Drives the Import entries of the main window from the menu to the stored result. Each test opens
 * a Window on a new database, replaces the file dialog with a lambda that returns a prepared path,
 * and triggers the menu action. The options dialog is modal and blocks that trigger, so a zero
 * timer that answers it must be set beforehand. The worker then imports on its own, and the tests
 * poll the database, the worker's state and the progress window until they settle. Besides the
 * normal path they cover a refused import, one cancelled while it waits for a lock, and a progress
 * window left open after its operation has ended.
 */
#include "testmain.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QMessageBox>
#include <QTimer>

#include "adding/fileaddworker.h"
#include "app/mainwindow.h"
#include "fileops/fileoperationprogress.h"
#include "importfixture.h"
#include "recordingprompter.h"
#include "windowfixture.h"

using namespace ImportFixture;

// The window's Import entries: a file is chosen, the options dialog runs, and the worker
// imports what was chosen; a cancelled dialog starts nothing.
class TestImportWindow : public WindowTestCase
{
    Q_OBJECT

private slots:
    void importEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("accept");
        QTest::newRow("database, OK") << "Database" << true;
        QTest::newRow("database, Cancel") << "Database" << false;
        QTest::newRow("shell, OK") << "Shell" << true;
        QTest::newRow("shell, Cancel") << "Shell" << false;
    }
    void importEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, accept);
        const bool shell = entry == "Shell";
        // The entry and the answer are both part of the name, so each row creates a database of
        // its own.
        const QString dest = dir.filePath(QString("dest-%1-%2.tov").arg(entry).arg(accept));
        QVERIFY(Database::createNewSQLiteDB(dest) == Database::OpenSuccess);
        const QByteArray contents = "shared photo";
        {
            DatabaseWriter d(dest, false);
            d.addInternalFile(1, "photo.jpg", contents);
        }
        const QString source = dir.filePath(shell ? "source.tsh" : "source.tov");
        // The OK and Cancel rows of one entry use the same source name, so the file of the earlier
        // row is removed first.
        QFile::remove(source);
        {
            DatabaseWriter s(source, true, shell);
            s.addTag(1, "Imported");
            // A shell can only tag files that are already here, so its row repeats the contents of
            // photo.jpg. The full database brings a file of its own. This is why the file count
            // after the import is 1 for the shell and 2 for the database.
            if (shell)
                s.addFileRow(1, "p.jpg", "", contents.size(), FileWriter::checksumOf(contents), 5, true);
            else
                s.addInternalFile(1, "new.jpg", "new photo");
            s.tagFile(1, 1);
        }

        Window w(dest);
        MainWindow* window = w.window;
        QVERIFY(window->isSetUp());
        QString filter;
        // Stands in for the file dialog. It keeps the filter the window asked for, which is
        // checked after the trigger, and answers with the source at once.
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString& f, bool) {
            filter = f;
            return source;
        };
        QMenu* import = nullptr;
        for (QAction* a : window->menuBar()->actions())
            if (a->menu() && a->text() == "&Database")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "Import")
                        import = b->menu();
        QVERIFY(import);
        QAction* action = nullptr;
        for (QAction* a : import->actions())
            if (a->text() == entry)
                action = a;
        QVERIFY(action && action->isEnabled());
        bool dialogSeen = false;
        // Set before the trigger, because trigger() does not return while the modal dialog is
        // open. The timer fires inside the dialog's own event loop, checks the title and closes
        // it. The lambda holds references to locals, which is sound only because it runs before
        // trigger() returns.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            dialogSeen = dialog && dialog->windowTitle() == "Import Options";
            if (dialog)
                accept ? dialog->accept() : dialog->reject();
        });
        action->trigger();
        QVERIFY(dialogSeen);
        QCOMPARE(filter, QString(shell ? "*.tsh" : "*.tov"));
        auto tagged = [] {
            return sharedDatabase->query("SELECT COUNT(*) FROM file_tag NATURAL JOIN tags WHERE tag_name='Imported';")
                .value(0)
                .toInt();
        };
        if (accept) {
            // The import runs in the worker after trigger() has returned, so the result is polled
            // for up to 30 seconds. The source has exactly one link, so 1 means it has arrived.
            QTRY_COMPARE_WITH_TIMEOUT(tagged(), 1, 30000);
            QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM files;").value(0).toInt(), shell ? 1 : 2);
        } else {
            // Nothing was started: a call queued to the worker after the dialog runs after
            // anything the window could have queued before it.
            QMetaObject::invokeMethod(window->fileAddWorker(), [] {}, Qt::BlockingQueuedConnection);
            QCOMPARE(tagged(), 0);
            QCOMPARE(window->fileAddWorker()->getState(), int(FileAddWorker::Ready));
            // Cancelling must not store the dialog's choices either.
            QVERIFY(!QSettings().contains("DCS/tags"));
        }
        if (shell && accept) {
            // The window tells what the shell import took over.
            QTRY_COMPARE_WITH_TIMEOUT(prompter->count(), 1, 30000);
            const RecordingPrompter::Shown told = prompter->all().first();
            QCOMPARE(told.icon, QMessageBox::Information);
            QCOMPARE(told.title, QString("Import Finished"));
            QVERIFY2(told.text.startsWith("Imported from source.tsh:"), qPrintable(told.text));
            QVERIFY2(told.text.contains("1 tag link(s) to these files."), qPrintable(told.text));
        } else {
            // Only an accepted shell import tells its result this way; a database import and a
            // cancelled dialog show nothing.
            QCOMPARE(prompter->count(), 0);
        }
    }

    // A database that cannot be imported (here the open database itself) is refused with its
    // reason; the progress window of the refused import goes away, and the next import of
    // another database, in the same window, runs to its end.
    void refusedImportLeavesTheNextOneReady()
    {
        const QString dest = dir.filePath("refusal-dest.tov");
        QVERIFY(Database::createNewSQLiteDB(dest) == Database::OpenSuccess);
        const QString source = dir.filePath("refusal-source.tov");
        {
            DatabaseWriter s(source, true);
            s.addTag(1, "Imported");
            s.addInternalFile(1, "new.jpg", "new photo");
            s.tagFile(1, 1);
        }
        Window w(dest);
        MainWindow* window = w.window;
        QVERIFY(window->isSetUp());
        // Captured by reference below, so assigning another path later changes what the same file
        // dialog answers.
        QString chosen = dest;
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return chosen; };
        QAction* action = importEntry(window, "Database");
        QVERIFY(action);
        FileOperationProgress* progress = sharedFileOperationProgress;
        QVERIFY(progress);

        acceptNextDialog();
        action->trigger();
        // The refusal is told, with its reason, and ends the import.
        QTRY_VERIFY_WITH_TIMEOUT(errorBox(window) && errorBox(window)->isVisible(), 30000);
        // A paragraph that names a long path is shown whole in the box's details.
        const QString told = errorBox(window)->text() + "\n" + errorBox(window)->detailedText();
        QVERIFY2(told.contains("it is the open database itself"), qPrintable(told));
        // The worker must be Ready and the progress window gone before the box is closed and the
        // next import starts; otherwise the second half could not tell its own progress window
        // from the one left by the refusal.
        QTRY_COMPARE(window->fileAddWorker()->getState(), int(FileAddWorker::Ready));
        QTRY_VERIFY(!progress->isVisible());
        errorBox(window)->accept();

        chosen = source;
        acceptNextDialog();
        action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(taggedImported(), 1, 30000);
        QTRY_COMPARE(window->fileAddWorker()->getState(), int(FileAddWorker::Ready));
        QTRY_VERIFY(!progress->isVisible());
        // The destination began without files, so the one file is that of the second import and
        // the refused one added nothing.
        QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM files;").value(0).toInt(), 1);
    }

    // An import that waits for another program's write ends with the progress window's
    // Cancel: the window goes, nothing is imported and no error is told; the next import
    // runs once the other program is done.
    void cancelEndsAWaitingImport()
    {
        const QString dest = dir.filePath("waiting-dest.tov");
        QVERIFY(Database::createNewSQLiteDB(dest) == Database::OpenSuccess);
        const QString source = dir.filePath("waiting-source.tov");
        {
            DatabaseWriter s(source, true);
            s.addTag(1, "Imported");
            s.addInternalFile(1, "new.jpg", "new photo");
            s.tagFile(1, 1);
        }
        Window w(dest);
        MainWindow* window = w.window;
        QVERIFY(window->isSetUp());
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return source; };
        QAction* action = importEntry(window, "Database");
        QVERIFY(action);
        FileOperationProgress* progress = sharedFileOperationProgress;
        QVERIFY(progress);
        // The button is looked up in the progress window's button box, so the test goes the same
        // way as a user's click.
        auto* cancel = progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
        QVERIFY(cancel);

        const QString holderName = QStringLiteral("otherProgram");
        {
            // A named connection is separate from the one the window uses, so SQLite treats it as
            // another party with its own lock on the same file.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
            other.setDatabaseName(dest);
            QVERIFY(other.open());
            // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write. Others may still
            // read, which lets taggedImported() below work while the lock is held, but the import
            // cannot write and has to wait.
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE;")));

            acceptNextDialog();
            action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible() && progress->labelText().contains("Another program is writing"),
                                     30000);
            // The import is waiting, not finished: the worker is still busy when Cancel is
            // clicked.
            QCOMPARE(window->fileAddWorker()->getState(), int(FileAddWorker::Processing));
            cancel->click();
            QTRY_COMPARE_WITH_TIMEOUT(window->fileAddWorker()->getState(), int(FileAddWorker::Ready), 30000);
            QTRY_VERIFY(!progress->isVisible());
            // Everything the worker sent has arrived: no error was told for the user's stop.
            QMetaObject::invokeMethod(window->fileAddWorker(), [] {}, Qt::BlockingQueuedConnection);
            QCoreApplication::processEvents();
            QVERIFY2(!errorBox(window), qPrintable(errorBox(window) ? errorBox(window)->text() : QString()));
            QVERIFY(!progress->isVisible());
            // The same worker runs the next import, so the stop request must not be left standing.
            QVERIFY(!window->fileAddWorker()->getStopFlag());
            QCOMPARE(taggedImported(), 0);
            // Gives the lock back, so that the second import can write.
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("ROLLBACK;")));
            other.close();
        }
        // Qt requires that no QSqlDatabase object of a connection is left when it is removed. The
        // inner block sees to that by ending the life of other first.
        QSqlDatabase::removeDatabase(holderName);

        acceptNextDialog();
        action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(taggedImported(), 1, 30000);
        QTRY_VERIFY(!progress->isVisible());
    }

    // Cancel in a progress window whose operation has ended closes the window.
    void cancelClosesTheWindowOfAnEndedImport()
    {
        const QString dest = dir.filePath("ended-dest.tov");
        QVERIFY(Database::createNewSQLiteDB(dest) == Database::OpenSuccess);
        Window w(dest);
        QVERIFY(w.window->isSetUp());
        FileOperationProgress* progress = sharedFileOperationProgress;
        QVERIFY(progress);
        // As the window shows an import that the worker then ends without a word.
        QMetaObject::invokeMethod(w.window->fileAddWorker(), "operationStarting", Qt::DirectConnection,
                                  Q_ARG(QString, QString("Importing files...")),
                                  Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
        QTRY_VERIFY(progress->isVisible());
        // Only the signal was sent and no import was started, so there is no running operation
        // whose end could close the window. Cancel has to do it by itself.
        QCOMPARE(w.window->fileAddWorker()->getState(), int(FileAddWorker::Ready));
        progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        // Checked without waiting: the window must already be hidden when click() returns.
        QVERIFY(!progress->isVisible());
    }

private:
    // Walks from the menu bar through "&Database" and "Import" to the entry, comparing the visible
    // texts, so renaming a menu breaks the lookup. Returns null when nothing fits, which callers
    // check before they trigger.
    static QAction* importEntry(MainWindow* window, const QString& entry)
    {
        for (QAction* a : window->menuBar()->actions())
            if (a->menu() && a->text() == "&Database")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "Import" && b->menu())
                        for (QAction* c : b->menu()->actions())
                            if (c->text() == entry)
                                return c;
        return nullptr;
    }
    // Accepts the options dialog that the next import shows.
    static void acceptNextDialog()
    {
        // Call this right before the trigger. The timer fires once, in the event loop of the modal
        // dialog; if no dialog is open at that moment, nothing is accepted and a dialog shown
        // later would stay open.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
    }
    // Returns the first message box of the window that is visible, or null. Boxes that were closed
    // but still exist are passed over, so an earlier error does not count as a new one.
    static QMessageBox* errorBox(MainWindow* window)
    {
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // Counts links rather than tags, so the result is 0 until a file really carries "Imported".
    // Each source here has one such link, which makes 1 the sign of a finished import.
    static int taggedImported()
    {
        return sharedDatabase->query("SELECT COUNT(*) FROM file_tag NATURAL JOIN tags WHERE tag_name='Imported';")
            .value(0)
            .toInt();
    }
};

// As the class with Q_OBJECT is defined in this .cpp file, its moc output is included after it.
TOVIK_TEST_MAIN(TestImportWindow)
#include "tst_importwindow.moc"
