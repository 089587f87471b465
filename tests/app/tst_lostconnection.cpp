// The window loses its database server while the user reads the list of duplicates of an
// add: besides the lost connection, the user learns what became of the add.

#include <QMessageBox>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include "adding/duplicateprompt.h"
#include "adding/fileaddworker.h"
#include "app/mainwindow.h"
#include "database/database.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

class TestLostConnection : public WindowTestCase
{
    Q_OBJECT

    static bool waitUntilReady(FileAddWorker* worker)
    {
        return QTest::qWaitFor([worker] { return worker->getState() == FileAddWorker::Ready; }, 60000);
    }

private slots:
    // The server ends every connection while the list is open: the window says it could
    // not connect, the list closes, and the error box says that the files before the list
    // were stored and the listed duplicates were not. They were.
    void theListClosesWithWhatWasStored()
    {
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        QVERIFY(DatabaseFixture::writeDiskFile(dir.filePath(QStringLiteral("stored/a.txt")), "same"));
        QVERIFY(DatabaseFixture::writeDiskFile(dir.filePath(QStringLiteral("mine/a again.txt")), "same"));
        QVERIFY(DatabaseFixture::writeDiskFile(dir.filePath(QStringLiteral("mine/b.txt")), "bee"));

        Window w;
        MainWindow* window = w.window;
        QVERIFY(window->openRemoteDatabase(server.details()));
        FileAddWorker* worker = window->fileAddWorker();
        const auto add = [worker](const QString& folder) {
            QMetaObject::invokeMethod(worker, "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, {folder}),
                                      Q_ARG(QModelIndex, QModelIndex()), Q_ARG(AddTarget, AddTarget()),
                                      Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
        };
        add(dir.filePath(QStringLiteral("stored")));
        QTRY_VERIFY_WITH_TIMEOUT(worker->getState() != FileAddWorker::Ready, 30000);
        QVERIFY(waitUntilReady(worker));
        prompter->clear();

        // While the list is up (it runs its own event loop), the server ends every connection
        // of the database, as a server that stops does.
        bool listShown = false;
        int ended = -1;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, window, [&] {
            auto* list = window->findChild<DuplicatePrompt*>();
            if (!list || !list->isVisible())
                return;
            watch.stop();
            listShown = true;
            const QString name = QStringLiteral("server end");
            {
                QSqlDatabase admin = PgTestDatabase::addConnection(server.details(), name);
                QSqlQuery q(admin);
                if (q.exec(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                          "datname = current_database() AND pid <> pg_backend_pid() AND usename = current_user;"))
                    && q.next())
                    ended = q.value(0).toInt();
                q = QSqlQuery();
                admin.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        // Should the list stay up, it is closed here, and the test fails rather than hangs.
        bool leftOpen = false;
        QTimer lastResort;
        lastResort.setSingleShot(true);
        connect(&lastResort, &QTimer::timeout, window, [&] {
            if (auto* list = window->findChild<DuplicatePrompt*>()) {
                leftOpen = true;
                list->reject();
            }
        });
        watch.start();
        lastResort.start(60000);
        add(dir.filePath(QStringLiteral("mine")));
        QTRY_VERIFY_WITH_TIMEOUT(listShown, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<DuplicatePrompt*>(), 60000);
        lastResort.stop();
        QVERIFY(!leftOpen);
        QVERIFY(ended >= 2);
        QVERIFY(waitUntilReady(worker));

        bool connectionNamed = false;
        for (const RecordingPrompter::Shown& shown : prompter->all())
            connectionNamed = connectionNamed || shown.text == QLatin1String("Could not connect to the database.");
        QVERIFY(connectionNamed);
        QTRY_VERIFY_WITH_TIMEOUT(window->backgroundErrorMessageBox() && window->backgroundErrorMessageBox()->isVisible(),
                                 30000);
        QMessageBox* box = window->backgroundErrorMessageBox();
        QCOMPARE(box->windowTitle(), QStringLiteral("Error adding files"));
        QCOMPARE(box->text(), QStringLiteral("The connection to the database server was lost while the list of "
                                             "duplicates was open. The files of this operation that were not listed "
                                             "were stored before the list was shown; none of the listed duplicates "
                                             "were added."));
        box->close();

        DatabaseFixture check(server.details());
        QVERIFY(check.ok());
        QCOMPARE(check.value(QStringLiteral("SELECT string_agg(file_name, ',' ORDER BY file_name) FROM files;")).toString(),
                 QStringLiteral("a.txt,b.txt"));
        check.close();
    }
};

TOVIK_TEST_MAIN(TestLostConnection)
#include "tst_lostconnection.moc"
