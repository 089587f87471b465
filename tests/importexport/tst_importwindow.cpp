#include "testmain.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "app/mainwindow.h"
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
        const QString dest = dir.filePath(QString("dest-%1-%2.tov").arg(entry).arg(accept));
        QVERIFY(Database::createNewSQLiteDB(dest) == Database::OpenSuccess);
        const QByteArray contents = "shared photo";
        {
            DatabaseWriter d(dest, false);
            d.addInternalFile(1, "photo.jpg", contents);
        }
        const QString source = dir.filePath(shell ? "source.tsh" : "source.tov");
        QFile::remove(source);
        {
            DatabaseWriter s(source, true, shell);
            s.addTag(1, "Imported");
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
            QTRY_COMPARE_WITH_TIMEOUT(tagged(), 1, 30000);
            QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM files;").value(0).toInt(), shell ? 1 : 2);
        } else {
            // Nothing was started: a call queued to the worker after the dialog runs after
            // anything the window could have queued before it.
            QMetaObject::invokeMethod(window->fileAddWorker(), [] {}, Qt::BlockingQueuedConnection);
            QCOMPARE(tagged(), 0);
            QCOMPARE(window->fileAddWorker()->getState(), int(FileAddWorker::Ready));
            QVERIFY(!QSettings().contains("DCS/tags"));
        }
        QCOMPARE(prompter->count(), 0);
    }
};

TOVIK_TEST_MAIN(TestImportWindow)
#include "tst_importwindow.moc"
