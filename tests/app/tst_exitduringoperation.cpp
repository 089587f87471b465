// Closing the main window (or Database > Exit) while a long operation runs: the operation
// stops at its next safe point, what it finished stays whole, and the window closes once it
// has ended. Each operation is held by the test at a unit of work of its own thread (through
// a signal it emits there, connected directly), closed on, and let go.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QShortcutEvent>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "adding/databasecontentschoice.h"
#include "adding/fileaddworker.h"
#include "app/mainwindow.h"
#include "app/operationgate.h"
#include "database/database.h"
#include "databasefixture.h"
#include "fileops/blockchain.h"
#include "fileops/fileextractor.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "importexport/exportinfo.h"
#include "importexport/exportoperation.h"
#include "importexport/sqliteimporter.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Holds the thread that calls reach() the n-th time until the test lets it go.
struct Hold {
    int at = 1;
    std::atomic_int count{0};
    QSemaphore reached;
    QSemaphore released;
    void reach()
    {
        if (++count != at)
            return;
        reached.release();
        // Bounded, so that a window that waits for the thread is seen failing, not hanging.
        released.tryAcquire(1, 60000);
    }
};

QByteArray contentsOf(int i)
{
    return QByteArray("contents of file number ") + QByteArray::number(i) + QByteArray(2000 + i, char('a' + i % 26));
}

// A local database with count stored files, file<i>.bin holding contentsOf(i).
QString storedFilesDatabase(const QString& path, int count)
{
    DatabaseFixture db(path);
    bool ok = db.ok();
    for (int i = 1; ok && i <= count; ++i)
        ok = db.addFile(QStringLiteral("file%1.bin").arg(i), DatabaseFixture::Internal, QString(), -1, contentsOf(i))
             == id(i);
    db.close();
    return ok ? path : QString();
}

// The stored contents of a file, read through its chain; null when the chain is not whole.
QByteArray storedContents(Database* db, id file)
{
    QSqlQuery row = db->query(QStringLiteral("SELECT storage_id, file_size FROM files WHERE file_id=%1 AND internal=1;")
                                  .arg(file));
    if (!row.isValid())
        return QByteArray();
    const quint64 first = row.value(0).toULongLong();
    const qint64 size = row.value(1).toLongLong();
    row.finish();
    idList blocks;
    if (!BlockChain::blocksOf(db, first, size, blocks))
        return QByteArray();
    QByteArray bytes;
    for (id block : qAsConst(blocks))
        bytes.append(db->query(QStringLiteral("SELECT data FROM storage WHERE storage_id=%1;").arg(block)).value(0).toByteArray());
    return bytes.size() == size ? bytes : QByteArray();
}

// An export held before it starts; the export itself then runs as the program runs it.
struct HeldExport : BackgroundExport {
    HeldExport(const ExportInfo& info, Hold* hold) : real(info), hold(hold) {}
    int run(Database* database, const std::atomic_bool* stopFlag) override
    {
        hold->reach();
        return real.run(database, stopFlag);
    }
    ExportOperation real;
    Hold* hold;
};

} // namespace

class TestExitDuringOperation : public WindowTestCase
{
    Q_OBJECT

    // Closes the window while the operation is held: the close waits, the window stays and
    // takes its events; once let go, the operation ends and the window closes.
    void closeWhileHeld(MainWindow* window, Hold& hold)
    {
        QTRY_VERIFY_WITH_TIMEOUT(hold.reached.available() > 0, 60000);
        QVERIFY(window->operationRunning());
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(window->isClosingAfterOperations());
        hold.released.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 60000);
        QVERIFY(!window->operationRunning());
        QVERIFY(!window->operationProgress()->isVisible());
    }

private slots:
    // While the progress dialog shows, no modal window blocks the main window: the window
    // system's close request and the Database menu reach it.
    void theProgressLeavesTheWindowItsClose()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("reach.tov")), 3);
        QVERIFY(!path.isEmpty());
        Window w(path);
        w.window->show();
        Hold hold;
        ExportInfo info;
        info.path = dir.filePath(QStringLiteral("reach-export.tov"));
        info.fileIds = {1, 2, 3};
        w.window->operationThread()->startExport(new HeldExport(info, &hold));
        QTRY_VERIFY_WITH_TIMEOUT(hold.reached.available() > 0, 60000);
        QVERIFY(w.window->operationProgress()->isVisible());
        QCOMPARE(QGuiApplication::modalWindow(), static_cast<QWindow*>(nullptr));
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
        QVERIFY(w.window->operationGate()->isClosed());
        hold.released.release();
        QTRY_VERIFY_WITH_TIMEOUT(!w.window->operationThread()->busy(), 60000);
        QVERIFY(!w.window->operationGate()->isClosed());
        QVERIFY(QFile::exists(info.path));
    }

    // While the dialog shows, the window's other input is held back: only the dialog, the
    // menu bar, Exit and its close get through. Once the dialog has gone, all is let through.
    void theGateLetsOnlyTheWayOutThrough_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("held");
        QTest::newRow("click on the file list") << "list" << "click" << true;
        QTest::newRow("key on the file list") << "list" << "key" << true;
        QTest::newRow("drop on the thumbnails") << "thumbnails" << "drop" << true;
        QTest::newRow("context menu of the thumbnails") << "thumbnails" << "context" << true;
        QTest::newRow("shortcut of Delete") << "delete" << "shortcut" << true;
        QTest::newRow("shortcut of Open") << "open" << "shortcut" << true;
        QTest::newRow("shortcut of Exit") << "exit" << "shortcut" << false;
        QTest::newRow("click on the menu bar") << "menubar" << "click" << false;
        QTest::newRow("click on Cancel") << "cancel" << "click" << false;
        QTest::newRow("key on Cancel") << "cancel" << "key" << false;
    }
    void theGateLetsOnlyTheWayOutThrough()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, input);
        QFETCH(bool, held);
        Window w;
        MainWindow* window = w.window;
        window->show();
        QObject* target = nullptr;
        auto action = [window](const QString& text) -> QObject* {
            for (QAction* a : window->findChildren<QAction*>())
                if (a->text() == text)
                    return a;
            return nullptr;
        };
        if (receiver == "list")
            target = window->fileListView()->viewport();
        else if (receiver == "thumbnails")
            target = window->thumbnailView()->viewport();
        else if (receiver == "delete")
            target = action(QStringLiteral("Delete"));
        else if (receiver == "open")
            target = action(QStringLiteral("Open"));
        else if (receiver == "exit")
            target = action(QStringLiteral("Exit"));
        else if (receiver == "menubar")
            target = window->menuBar();
        else if (receiver == "cancel")
            target = window->operationProgress()->findChild<QPushButton*>();
        QVERIFY2(target, qPrintable(receiver));

        std::unique_ptr<QEvent> event;
        if (input == "click")
            event = std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, QPointF(2, 2), Qt::LeftButton,
                                                  Qt::NoButton, Qt::NoModifier);
        else if (input == "key")
            event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        else if (input == "drop")
            event = std::make_unique<QDropEvent>(QPointF(2, 2), Qt::CopyAction, new QMimeData, Qt::LeftButton,
                                                 Qt::NoModifier);
        else if (input == "context")
            event = std::make_unique<QContextMenuEvent>(QContextMenuEvent::Mouse, QPoint(2, 2));
        else
            event = std::make_unique<QShortcutEvent>(QKeySequence(), 0);

        OperationGate* gate = window->operationGate();
        QVERIFY(!gate->holdsBack(target, event.get()));
        window->operationProgress()->setTitle(QStringLiteral("Exporting..."), true);
        QCOMPARE(gate->holdsBack(target, event.get()), held);
        window->operationProgress()->hide();
        QVERIFY(!gate->holdsBack(target, event.get()));
        if (input == "drop")
            delete static_cast<QDropEvent*>(event.get())->mimeData();
    }

    // In the open Database menu, only Exit can be chosen while the dialog shows: a click
    // released on another entry, or a Return on it, is held back.
    void onlyExitIsChosenInTheMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("held");
        QTest::newRow("click on Exit") << "Exit" << false << false;
        QTest::newRow("click on Open") << "Open" << false << true;
        QTest::newRow("Return on Exit") << "Exit" << true << false;
        QTest::newRow("Return on Open") << "Open" << true << true;
    }
    void onlyExitIsChosenInTheMenu()
    {
        QFETCH(QString, entry);
        QFETCH(bool, byKey);
        QFETCH(bool, held);
        Window w;
        MainWindow* window = w.window;
        window->show();
        QMenu* database = nullptr;
        for (QAction* a : window->menuBar()->actions())
            if (a->menu() && a->text() == QLatin1String("&Database"))
                database = a->menu();
        QVERIFY(database);
        QAction* chosen = nullptr;
        for (QAction* a : database->actions())
            if (a->text() == entry)
                chosen = a;
        QVERIFY(chosen);
        window->operationProgress()->setTitle(QStringLiteral("Exporting..."), true);
        database->popup(window->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY_WITH_TIMEOUT(database->isVisible(), 30000);
        database->setActiveAction(chosen);
        const QPoint at = database->actionGeometry(chosen).center();
        QMouseEvent click(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QEvent* event = byKey ? static_cast<QEvent*>(&key) : static_cast<QEvent*>(&click);
        QCOMPARE(window->operationGate()->holdsBack(database, event), held);
        // Moving through the menu is never held back.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QVERIFY(!window->operationGate()->holdsBack(database, &down));
        database->hide();
        window->operationProgress()->hide();
    }

    // A shortcut sent to an action goes through the application, as the window system's
    // does: held back for a command, let through for Exit, which closes the window.
    void exitIsChosenWhileOtherCommandsAreHeld()
    {
        Window w;
        MainWindow* window = w.window;
        window->show();
        QAction* exit = nullptr;
        QAction* open = nullptr;
        for (QAction* a : window->findChildren<QAction*>()) {
            if (a->text() == QLatin1String("Exit"))
                exit = a;
            else if (a->text() == QLatin1String("Open"))
                open = a;
        }
        QVERIFY(exit && open);
        QVERIFY(open->isEnabled());
        QSignalSpy opened(open, &QAction::triggered);
        window->operationProgress()->setTitle(QStringLiteral("Exporting..."), true);
        QShortcutEvent toOpen(QKeySequence(), 0);
        QCoreApplication::sendEvent(open, &toOpen);
        QCOMPARE(opened.size(), 0);
        QVERIFY(window->isVisible());
        QShortcutEvent toExit(QKeySequence(), 0);
        QCoreApplication::sendEvent(exit, &toExit);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
    }

    // Extraction: the files written before the stop are there whole, the others are not
    // begun, and no temporary file is left.
    void closingStopsAnExtraction()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("extract.tov")), 5);
        QVERIFY(!path.isEmpty());
        QTemporaryDir target;
        Window w(path);
        w.window->show();
        MiscOperationThread* thread = w.window->operationThread();
        Hold hold;
        connect(thread->extractor(), &FileExtractor::progress, thread, [&hold] { hold.reach(); }, Qt::DirectConnection);
        thread->extractFiles({1, 2, 3, 4, 5}, target.path());
        closeWhileHeld(w.window, hold);
        const QStringList written = QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(written, QStringList{QStringLiteral("file1.bin")});
        QFile first(target.filePath(QStringLiteral("file1.bin")));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), contentsOf(1));
    }

    // Deletion: the files deleted before the stop are gone, committed; the others are kept
    // with all their contents.
    void closingStopsADeletion()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("delete.tov")), 5);
        QVERIFY(!path.isEmpty());
        Window w(path);
        w.window->show();
        MiscOperationThread* thread = w.window->operationThread();
        Hold hold;
        connect(thread, &FileOperationThread::progress, thread, [&hold] { hold.reach(); }, Qt::DirectConnection);
        thread->deleteFiles({1, 2, 3, 4, 5}, QStringLiteral("Delete"));
        closeWhileHeld(w.window, hold);
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id = 1;")).toInt(), 0);
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM files;")).toInt(), 4);
        for (int i = 2; i <= 5; ++i)
            QCOMPARE(storedContents(db.database(), id(i)), contentsOf(i));
    }

    // Export: a stopped export writes nothing under the target's name.
    void closingStopsAnExport()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("export.tov")), 3);
        QVERIFY(!path.isEmpty());
        QTemporaryDir target;
        Window w(path);
        w.window->show();
        Hold hold;
        ExportInfo info;
        info.path = target.filePath(QStringLiteral("exported.tov"));
        info.fileIds = {1, 2, 3};
        w.window->operationThread()->startExport(new HeldExport(info, &hold));
        closeWhileHeld(w.window, hold);
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    // Add: the files stored before the stop stay, each whole; the add does not run on to its end.
    void closingStopsAnAdd()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("add.tov")), 0);
        QVERIFY(!path.isEmpty());
        QTemporaryDir source;
        const int count = 30;
        for (int i = 1; i <= count; ++i)
            QVERIFY(DatabaseFixture::writeDiskFile(source.filePath(QStringLiteral("new%1.bin").arg(i)), contentsOf(i)));
        Window w(path);
        w.window->show();
        FileAddWorker* worker = w.window->fileAddWorker();
        Hold hold;
        hold.at = 12; // eleven files are stored, past the savepoint of the tenth
        connect(worker, &FileAddWorker::doingSomething, worker, [&hold](const QString& text) {
            if (text.startsWith(QLatin1String("Adding ")))
                hold.reach();
        }, Qt::DirectConnection);
        // Copied into the database: the copies are what must be whole.
        FileAddWorker::setLinkToFiles(false);
        const QStringList paths{source.path()};
        QMetaObject::invokeMethod(worker, [worker, paths] { worker->addFiles(paths, QModelIndex(), nullptr); },
                                  Qt::QueuedConnection);
        closeWhileHeld(w.window, hold);
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        const int stored = db.value(QStringLiteral("SELECT COUNT(*) FROM files;")).toInt();
        QVERIFY2(stored >= 10 && stored < count, qPrintable(QString::number(stored)));
        QSqlQuery rows = db.database()->query(QStringLiteral("SELECT file_id, file_name FROM files;"));
        QList<QPair<id, QString>> files;
        while (rows.isValid()) {
            files << qMakePair(id(rows.value(0).toULongLong()), rows.value(1).toString());
            rows.next();
        }
        rows.finish();
        QCOMPARE(files.size(), stored);
        for (const auto& file : qAsConst(files)) {
            const int i = file.second.mid(3).chopped(4).toInt();
            QCOMPARE(storedContents(db.database(), file.first), contentsOf(i));
        }
    }

    // The window's end (its event loop left otherwise than by a close, after the error box's
    // "Exit application", say) while an add runs: what the add stored is committed, whole.
    void theWindowsEndKeepsWhatAnAddStored()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("end.tov")), 0);
        QVERIFY(!path.isEmpty());
        QTemporaryDir source;
        // Large enough that the add still runs when the window goes.
        const QByteArray large(1 << 20, 'z');
        const int count = 40;
        for (int i = 1; i <= count; ++i)
            QVERIFY(DatabaseFixture::writeDiskFile(source.filePath(QStringLiteral("new%1.bin").arg(i)),
                                                   contentsOf(i) + large));
        {
            Window w(path);
            FileAddWorker* worker = w.window->fileAddWorker();
            Hold hold;
            hold.at = 12;
            connect(worker, &FileAddWorker::doingSomething, worker, [&hold](const QString& text) {
                if (text.startsWith(QLatin1String("Adding ")))
                    hold.reach();
            }, Qt::DirectConnection);
            FileAddWorker::setLinkToFiles(false);
            const QStringList paths{source.path()};
            QMetaObject::invokeMethod(worker, [worker, paths] { worker->addFiles(paths, QModelIndex(), nullptr); },
                                      Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(hold.reached.available() > 0, 60000);
            hold.released.release();
            // The window goes at once: the add is stopped by its end wherever it is by then.
        }
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        const int stored = db.value(QStringLiteral("SELECT COUNT(*) FROM files;")).toInt();
        QVERIFY2(stored >= 10, qPrintable(QString::number(stored)));
        QSqlQuery rows = db.database()->query(QStringLiteral("SELECT file_id, file_name FROM files;"));
        QList<QPair<id, QString>> files;
        while (rows.isValid()) {
            files << qMakePair(id(rows.value(0).toULongLong()), rows.value(1).toString());
            rows.next();
        }
        rows.finish();
        QCOMPARE(files.size(), stored);
        for (const auto& file : qAsConst(files)) {
            const int i = file.second.mid(3).chopped(4).toInt();
            QCOMPARE(storedContents(db.database(), file.first), contentsOf(i) + large);
        }
    }

    // Import: the files imported before the stop stay, each whole.
    void closingStopsAnImport()
    {
        SQLiteImporter::registerWithWorker();
        const int count = 30;
        const QString source = storedFilesDatabase(dir.filePath(QStringLiteral("source.tov")), count);
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("import.tov")), 0);
        QVERIFY(!source.isEmpty() && !path.isEmpty());
        Window w(path);
        w.window->show();
        FileAddWorker* worker = w.window->fileAddWorker();
        Hold hold;
        hold.at = 12;
        connect(worker, &FileAddWorker::progress, worker, [&hold] { hold.reach(); }, Qt::DirectConnection);
        DatabaseContentsChoice choice;
        choice.source = QFileInfo(source);
        choice.files = choice.tags = choice.tagToFile = true;
        QMetaObject::invokeMethod(worker, "importSQLiteDB", Qt::QueuedConnection, Q_ARG(DatabaseContentsChoice, choice));
        closeWhileHeld(w.window, hold);
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        const int stored = db.value(QStringLiteral("SELECT COUNT(*) FROM files;")).toInt();
        QVERIFY2(stored < count, qPrintable(QString::number(stored)));
        QSqlQuery rows = db.database()->query(QStringLiteral("SELECT file_id, file_name FROM files;"));
        QList<QPair<id, QString>> files;
        while (rows.isValid()) {
            files << qMakePair(id(rows.value(0).toULongLong()), rows.value(1).toString());
            rows.next();
        }
        rows.finish();
        QCOMPARE(files.size(), stored);
        for (const auto& file : qAsConst(files)) {
            const int i = file.second.mid(4).chopped(4).toInt();
            QCOMPARE(storedContents(db.database(), file.first), contentsOf(i));
        }
    }

    // Transfer to Internal: the files transferred before the stop are internal and whole;
    // the others stay linked to their files on disk.
    void closingStopsATransferToInternal()
    {
        const int count = 5;
        QTemporaryDir disk;
        const QString path = dir.filePath(QStringLiteral("transfer.tov"));
        {
            DatabaseFixture db(path);
            QVERIFY(db.ok());
            for (int i = 1; i <= count; ++i) {
                const QString file = disk.filePath(QStringLiteral("linked%1.bin").arg(i));
                QVERIFY(DatabaseFixture::writeDiskFile(file, contentsOf(i)));
                QCOMPARE(db.addFile(QStringLiteral("linked%1.bin").arg(i), DatabaseFixture::Linked, file,
                                    contentsOf(i).size()),
                         id(i));
            }
            db.close();
        }
        Window w(path);
        w.window->show();
        FileAddWorker* worker = w.window->fileAddWorker();
        Hold hold;
        connect(worker, &FileAddWorker::progress, worker, [&hold] { hold.reach(); }, Qt::DirectConnection);
        QMetaObject::invokeMethod(worker, "internaliseFiles", Qt::QueuedConnection, Q_ARG(idList, idList({1, 2, 3, 4, 5})));
        closeWhileHeld(w.window, hold);
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        const int internal = db.value(QStringLiteral("SELECT COUNT(*) FROM files WHERE internal = 1;")).toInt();
        QVERIFY2(internal >= 1 && internal < count, qPrintable(QString::number(internal)));
        QCOMPARE(storedContents(db.database(), 1), contentsOf(1));
        for (int i = 2; i <= count; ++i) {
            if (db.value(QStringLiteral("SELECT internal FROM files WHERE file_id = ?;"), {i}).toInt() == 1)
                QCOMPARE(storedContents(db.database(), id(i)), contentsOf(i));
            else
                QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM file_paths p JOIN files f ON f.storage_id = "
                                                 "p.path_id WHERE f.file_id = ?;"),
                                  {i})
                             .toInt(),
                         1);
        }
    }

    // The modification check: a check that runs is stopped and its results are dropped; the
    // records stay as they were.
    void closingStopsAModificationCheck()
    {
        const int count = 3;
        QTemporaryDir disk;
        const QString path = dir.filePath(QStringLiteral("check.tov"));
        {
            DatabaseFixture db(path);
            QVERIFY(db.ok());
            for (int i = 1; i <= count; ++i) {
                const QString file = disk.filePath(QStringLiteral("changed%1.bin").arg(i));
                // Recorded smaller than the file on disk is: changed since.
                QVERIFY(DatabaseFixture::writeDiskFile(file, contentsOf(i)));
                QCOMPARE(db.addFile(QStringLiteral("changed%1.bin").arg(i), DatabaseFixture::Linked, file, 10), id(i));
            }
            db.close();
        }
        Window w(path);
        w.window->show();
        FileModificationChecker* checker = FileModificationChecker::create(w.window);
        Hold hold;
        checker->setRecordHookForTesting([&hold](int) { hold.reach(); });
        QSignalSpy modified(checker, &FileModificationChecker::modified);
        checker->checkFiles({1, 2, 3});
        closeWhileHeld(w.window, hold);
        QCOMPARE(modified.size(), 0);
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_size = 10;")).toInt(), count);
    }

    // The program itself (started as main starts it, in a helper) ends on Exit while an
    // operation runs, or while the add's list of duplicates is open: the files the add stored
    // before it asked stay, whole.
    void exitEndsTheProgramDuringAnOperation_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("while an export runs") << "export";
        QTest::newRow("while the list of duplicates is open") << "duplicates";
    }
    void exitEndsTheProgramDuringAnOperation()
    {
        QFETCH(QString, moment);
        const QString base = dir.filePath(moment);
        const QString path = storedFilesDatabase(base + QStringLiteral("/x.tov"), 1);
        QVERIFY(!path.isEmpty());
        const QString adding = base + QStringLiteral("/home/adding");
        QVERIFY(QDir().mkpath(adding));
        // Two files of one content make the list of duplicates; the third is added before it.
        QVERIFY(DatabaseFixture::writeDiskFile(adding + QStringLiteral("/twin-a.bin"), contentsOf(7)));
        QVERIFY(DatabaseFixture::writeDiskFile(adding + QStringLiteral("/twin-b.bin"), contentsOf(7)));
        QVERIFY(DatabaseFixture::writeDiskFile(adding + QStringLiteral("/single.bin"), contentsOf(8)));
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/helper_exit"),
                     {base + QStringLiteral("/home"), path, moment});
        QVERIFY(helper.waitForStarted());
        const bool ended = helper.waitForFinished(120000);
        if (!ended) {
            helper.kill();
            helper.waitForFinished();
        }
        QVERIFY2(ended, "the program went on after Exit");
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray("ended 0"));
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        QCOMPARE(storedContents(db.database(), 1), contentsOf(1));
        if (moment == QLatin1String("duplicates")) {
            const id single = db.value(QStringLiteral("SELECT file_id FROM files WHERE file_name = 'single.bin';")).toULongLong();
            QVERIFY(single != 0);
            QCOMPARE(storedContents(db.database(), single), contentsOf(8));
            // One twin is stored with the others; the one listed waited for a choice that the
            // end did not make.
            QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_name LIKE 'twin%';")).toInt(), 1);
            const id twin = db.value(QStringLiteral("SELECT file_id FROM files WHERE file_name LIKE 'twin%';")).toULongLong();
            QCOMPARE(storedContents(db.database(), twin), contentsOf(7));
        }
    }

    // A request that comes once the close has begun (the answer of a question that the end
    // closed, say) starts nothing.
    void nothingStartsOnceClosing()
    {
        const QString path = storedFilesDatabase(dir.filePath(QStringLiteral("late.tov")), 2);
        QVERIFY(!path.isEmpty());
        QTemporaryDir target;
        Window w(path);
        w.window->show();
        QVERIFY(w.window->close());
        MiscOperationThread* thread = w.window->operationThread();
        thread->extractFiles({1, 2}, target.path());
        QVERIFY(!thread->busy());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        // Nor does an add that the worker takes after the close.
        QTemporaryDir source;
        QVERIFY(DatabaseFixture::writeDiskFile(source.filePath(QStringLiteral("late.bin")), contentsOf(1)));
        FileAddWorker* worker = w.window->fileAddWorker();
        QSignalSpy starting(worker, &FileAddWorker::operationStarting);
        const QStringList paths{source.path()};
        QMetaObject::invokeMethod(worker, [worker, paths] { worker->addFiles(paths, QModelIndex(), nullptr); },
                                  Qt::BlockingQueuedConnection);
        QCOMPARE(starting.size(), 0);
        QCOMPARE(worker->getState(), int(FileAddWorker::Ready));
        DatabaseFixture db(path, DatabaseFixture::OpenExisting);
        QCOMPARE(db.value(QStringLiteral("SELECT COUNT(*) FROM files;")).toInt(), 2);
    }
};

TOVIK_TEST_MAIN(TestExitDuringOperation)
#include "tst_exitduringoperation.moc"
