// The window's file commands: Add Files, system files dropped on the file views, the file
// search, the error box of operations and the updated-files notice.

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "adding/fileaddworker.h"
#include "adding/filewriter.h"
#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/listview.h"
#include "tags/tagview.h"
#include "databasefixture.h"
#include "recordingprompter.h"
#include "tags/tagmodel.h"
#include "tags/titlewidget.h"
#include "testmain.h"
#include "windowfixture.h"
#include "queuedsignalspy.h"

namespace {

// Runs the main window's file commands on a small database made for the test and checks the
// outcome in the database rows, in the models and views, and in the boxes that the prompter noted.
// A test calls makeDatabase(), opens a Window on the path, gives the command and then waits for a
// signal or polls, because adding, loading and transferring end after the call that began them.
// count() reads through sharedDatabase, so the tests call it while their Window exists. It returns
// -1 when the query stands on no row, which keeps a failed query from passing for a count of 0.
int count(const QString& statement)
{
    const QSqlQuery q = sharedDatabase->query(statement, true);
    return q.isValid() ? q.value(0).toInt() : -1;
}

// A local database with one tag, a browsing node of it, and stored rows whose names carry
// quotes and the characters of statements.
const QStringList storedNames{QStringLiteral("report.txt"), QStringLiteral("' OR 1=1;--.txt"),
                              QStringLiteral("say \"x\".txt"), QStringLiteral("star*;.txt"),
                              QStringLiteral("100% sure.txt")};

// Returns a null string when any step failed, so that a caller can tell by isEmpty(). File ids
// follow the order of storedNames from 1: "report.txt" is 1 and "100% sure.txt" is 5, and the
// tests below rely on these numbers.
QString makeDatabase(const QString& folder)
{
    // Gives each call a file name of its own, commands-1.tov, then commands-2.tov, so no call
    // meets the rows of an earlier one in the same folder.
    static int made = 0;
    DatabaseFixture db(folder + QStringLiteral("/commands-%1.tov").arg(++made));
    bool ok = db.ok() && db.addTag(QStringLiteral("holiday"), 1) && db.addNode(1, 0, 1);
    for (int f = 0; ok && f < storedNames.size(); ++f)
        ok = db.addFile(DatabaseFixture::File(storedNames.at(f)).withId(id(f + 1))) != 0;
    // Closed before the path is handed out, since the window opens the same file through its own
    // connection.
    db.close();
    return ok ? db.path() : QString();
}

// Files on disk to add, one with a blank in its name.
QStringList makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (const QString& name : {QStringLiteral("one.txt"), QStringLiteral("two words.txt"), QStringLiteral("three.txt")}) {
        // The contents are built from the name, so no two files hold the same bytes.
        QFile file(QDir(folder).filePath(name));
        // A failure gives an empty list instead of a partial one, so a check of the size catches
        // it.
        if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8() + " contents") <= 0)
            return {};
        paths << file.fileName();
    }
    return paths;
}

// Compares the whole text, so a mnemonic's '&' would count as part of it. Returns the first match,
// or null, which callers must check before use.
QAction* actionTexted(QObject* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Looks only at the direct children of the first top-level item, not deeper, and returns an
// invalid index when none has the name.
QModelIndex nodeNamed(QAbstractItemModel* model, const QString& name)
{
    const QModelIndex top = model->index(0, 0);
    for (int row = 0; row < model->rowCount(top); ++row) {
        const QModelIndex child = model->index(row, 0, top);
        if (child.data().toString() == name)
            return child;
    }
    return {};
}

} // namespace

// The folder and the prompter come from WindowTestCase. sharedDatabase, FileCache and
// TBtreeModel::currentNodeShown are reached without going through a window, so each test keeps to
// one Window at a time.
class TestFileCommands : public WindowTestCase
{
    Q_OBJECT

private slots:
    void addFilesSendsTheChosenFilesInOneCall()
    {
        const QString path = makeDatabase(dir.path());
        QVERIFY(!path.isEmpty());
        const QString folder = dir.filePath(QStringLiteral("to add"));
        const QStringList paths = makeFiles(folder);
        QCOMPARE(paths.size(), 3);
        QString startFolder;
        QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), true);
        Window w(path);
        // Stands in for the file dialog: it returns the chosen paths at once and notes the folder
        // the window wanted to start in.
        w.dialogs.files = [&](QWidget*, const QString&, const QString& from) {
            startFolder = from;
            return paths;
        };
        // Both spies exist before addFiles(), so that a quick worker cannot signal before anyone
        // listens.
        QueuedSignalSpy started(w.window->fileAddWorker(), &FileAddWorker::operationStarting);
        QueuedSignalSpy finished(w.window->fileAddWorker(), &FileAddWorker::finishedEntireOperation);
        w.window->addFiles();
        QVERIFY(finished.wait(30000));
        // One start for three files: a call for each file would give 3.
        QCOMPARE(started.size(), 1);
        // Nothing was remembered before, so the dialog starts at the home folder; afterwards the
        // folder of the chosen files is kept for the next time.
        QCOMPARE(startFolder, QDir::homePath());
        QCOMPARE(QSettings().value(QStringLiteral("MainWindow/lastFileAddDir")).toString(), folder);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_name IN "
                                      "('one.txt', 'two words.txt', 'three.txt');")),
                 3);
        QCOMPARE(prompter->count(), 0);
    }

    // Dropped system files go to the node whose files are shown, else to the required tags.
    void droppedFilesGoToTheShownNode_data()
    {
        QTest::addColumn<bool>("nodeShown");
        QTest::newRow("tag node shown") << true;
        QTest::newRow("no node shown") << false;
    }
    void droppedFilesGoToTheShownNode()
    {
        QFETCH(bool, nodeShown);
        const QString path = makeDatabase(dir.path());
        const QStringList paths = makeFiles(dir.filePath(nodeShown ? QStringLiteral("dropped on node")
                                                                   : QStringLiteral("dropped after search")));
        QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), true);
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        const QModelIndex node = nodeNamed(tree->model(), QStringLiteral("holiday"));
        QVERIFY(node.isValid());
        // The node is opened in both rows. In the second the search then takes its place, so that
        // row tests that an earlier node is really left behind.
        tree->openNode(node);
        if (!nodeShown) {
            w.window->fileSearchLine()->setText(QStringLiteral("report"));
            w.window->fileSearch();
        }
        QByteArray uriList;
        // The form of a text/uri-list: one encoded URL a line, each ended by CR LF. Encoding turns
        // "two words.txt" into "two%20words.txt".
        for (const QString& p : paths)
            uriList += QUrl::fromLocalFile(p).toEncoded() + "\r\n";
        QueuedSignalSpy finished(w.window->fileAddWorker(), &FileAddWorker::finishedEntireOperation);
        // Emitting the model's signal takes the place of a real drop on a view and starts at the
        // point where the window takes over.
        emit w.window->contentsModel()->addFilesUnderCurrent(uriList);
        QVERIFY(finished.wait(30000));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_name IN "
                                      "('one.txt', 'two words.txt', 'three.txt');")),
                 3);
        // The stored files have no tags at first, so the count covers the added files alone: 3
        // with the node shown, 0 without.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1;")), nodeShown ? 3 : 0);
    }

    // The window hands its contents model the browsing tree and the tag side: file ids
    // dropped on the views while the tag node is open get the node's tag, removing files
    // from the open node takes its tag away, and the tags that the title bar asks for are
    // shown through the tree's query builder.
    void theFileViewsReachTheBrowsingTreeAndTheTags()
    {
        const QString path = makeDatabase(dir.path());
        Window w(path);
        ContentsModel* contents = w.window->contentsModel();
        TBtreeView* tree = w.window->browsingTreeView();
        const QModelIndex node = nodeNamed(tree->model(), QStringLiteral("holiday"));
        QVERIFY(node.isValid());
        tree->openNode(node);

        QMimeData dropped;
        dropped.setData(ContentsModel::fileIdsMimeType, ContentsModel::encodeFileIds({1, 2}));
        // Row and column -1 with an invalid parent mean a drop on the view as a whole and not on
        // or between items.
        QVERIFY(contents->dropMimeData(&dropped, Qt::CopyAction, -1, -1, QModelIndex()));
        // Read without waiting, so the tags must be written by the time dropMimeData() returns.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1;")), 2);

        // The files of the tag, with their records, before the removal.
        const auto shown = [contents] {
            // Sorted because the order of the rows does not matter to these checks.
            idList ids = contents->rowIds();
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        contents->showTagContentsWithLogicalOperator(idList{1}, idList{});
        QTRY_COMPARE(shown(), (idList{1, 2}));
        // The rows can be there before their records; file 1 is the one removed next, so its
        // record is awaited.
        QTRY_VERIFY(FileCache::sharedFileAt(1));
        contents->deleteFileIds(idList{1}, 0);
        // The count falls from 2 to 1, and the next line makes sure that the tag left is that of
        // file 2 and not of the removed file.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1;")), 1);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1 AND file_id = 2;")), 1);

        // Every file without the tag.
        contents->showTagContents(listPair(idList{}, idList{1}), listPair());
        // Of the files 1 to 5 only file 2 still has the tag; file 1 is back among the others
        // because it has just lost it.
        QTRY_COMPARE(shown(), (idList{1, 3, 4, 5}));
        QCOMPARE(prompter->count(), 0);
    }

    // Every record that an add hands over is kept by the file cache, which owns it: none is
    // left without an owner.
    void addedRecordsGoToTheFileCache()
    {
        const QString path = makeDatabase(dir.path());
        const QStringList paths = makeFiles(dir.filePath(QStringLiteral("records")));
        QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), true);
        Window w(path);
        QList<File*> handed;
        QMutex mutex;
        // The direct connection runs the lambda in the thread that emits, at the moment the
        // records are handed over; that may be the worker's thread, hence the mutex around the
        // list.
        connect(w.window->fileAddWorker(), &FileAddWorker::manipulatedFiles, this,
                [&](const idList&, const QList<File*>& records) {
                    QMutexLocker lock(&mutex);
                    handed << records;
                },
                Qt::DirectConnection);
        QByteArray uriList;
        for (const QString& p : paths)
            uriList += QUrl::fromLocalFile(p).toEncoded() + "\r\n";
        QueuedSignalSpy finished(w.window->fileAddWorker(), &FileAddWorker::finishedEntireOperation);
        emit w.window->contentsModel()->addFilesUnderCurrent(uriList);
        QVERIFY(finished.wait(30000));
        // Lets slots still queued for this thread run, so that the records have reached the cache
        // before it is asked.
        QCoreApplication::processEvents();
        QMutexLocker lock(&mutex);
        QCOMPARE(handed.size(), paths.size());
        for (File* record : handed)
            QCOMPARE(FileCache::sharedFileAt(record->id).data(), record);
    }

    void theSearchTextIsMatchedLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("quote and comment") << "' OR 1=1;--" << QStringList{storedNames.at(1)};
        QTest::newRow("double quotes") << "\"x\"" << QStringList{storedNames.at(2)};
        QTest::newRow("star and semicolon") << "*;" << QStringList{storedNames.at(3)};
        // The name holds "0% s" with a blank, so "0%s" is not in it literally; it matches because
        // '%' stands for the "% " between the 0 and the s.
        QTest::newRow("percent is a wildcard") << "0%s" << QStringList{storedNames.at(4)};
        QTest::newRow("nothing") << "no such file" << QStringList();
    }
    void theSearchTextIsMatchedLiterally()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        Window w(makeDatabase(dir.path()));
        ContentsModel* contents = w.window->contentsModel();
        // The window first lists all five files; searching before that is done would mix the two
        // loads.
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), storedNames.size(), 30000);
        // Opens a tag so that the search has something to close, which the check on openedTags()
        // below needs to mean anything.
        w.window->tagModel()->openTagsAt({w.window->tagModel()->index(0, 0)});
        QSignalSpy stopped(contents, &ContentsModel::threadStopped);
        QSignalSpy empty(contents, &ContentsModel::emptyResults);
        w.window->fileSearchLine()->setText(text);
        // Goes the way of the Enter key, through the line edit's signal, instead of calling
        // fileSearch() directly.
        emit w.window->fileSearchLine()->returnPressed();
        // The row count alone could be right in passing, for instance 0 while the model is being
        // refilled, so the end of the load or the word of an empty result is required as well.
        QTRY_VERIFY_WITH_TIMEOUT(contents->rowCount() == found.size() && (!stopped.isEmpty() || !empty.isEmpty()),
                                 30000);
        QStringList shown;
        for (const id file : contents->rowIds()) {
            const QSqlQuery q =
                sharedDatabase->query(QStringLiteral("SELECT file_name FROM files WHERE file_id = ?;"), QVariantList{file});
            shown << q.value(0).toString();
        }
        // Both lists are sorted, which leaves the order of the results out of the comparison.
        shown.sort();
        found.sort();
        QCOMPARE(shown, found);
        QVERIFY(w.window->tagModel()->openedTags().isEmpty());
        QVERIFY(!TBtreeModel::currentNodeShown);
        // All five rows are still there, so the quotes and semicolons of the text did not act as
        // statements.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM files;")), storedNames.size());
    }

    void anEmptySearchChangesNothing()
    {
        Window w(makeDatabase(dir.path()));
        ContentsModel* contents = w.window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), storedNames.size(), 30000);
        // Made after the first load, whose own resets would otherwise be counted.
        QSignalSpy reset(contents, &QAbstractItemModel::modelReset);
        QSignalSpy removed(contents, &QAbstractItemModel::rowsRemoved);
        w.window->fileSearchLine()->clear();
        w.window->fileSearch();
        // Neither a reset nor a removal may happen; an unchanged row count alone would not show
        // that the list was loaded again.
        QCOMPARE(reset.size() + removed.size(), 0);
        QCOMPARE(contents->rowCount(), storedNames.size());
    }

    void linkTagsToFilesLinksTheSelectedTagsToTheSelectedFiles()
    {
        Window w(makeDatabase(dir.path()));
        ContentsModel* contents = w.window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), storedNames.size(), 30000);
        QAction* link = actionTexted(w.window, QStringLiteral("Link Tags to Files"));
        QVERIFY(link);
        QVERIFY(!link->isEnabled());
        ListView* list = w.window->fileListView();
        // The list shows the contents through a proxy, so rows of the contents model have to be
        // mapped before they are selected.
        auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
        QVERIFY(shown);
        const idList chosen{contents->rowIds().at(0), contents->rowIds().at(1)};
        for (const id file : chosen) {
            QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(file), 30000);
            // The row is looked up after the wait, because the event loop ran meanwhile and an
            // earlier row number could be out of date.
            const QModelIndex row = shown->mapFromSource(contents->index(contents->rowIds().indexOf(file), 0));
            // Select without Clear adds to the selection, so the second file joins the first.
            list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Files alone are not enough; a tag makes the command available.
        QVERIFY(!link->isEnabled());
        TagView* tagList = w.window->tagView();
        // Row 0 is the database's only tag, "holiday" with id 1, which the counts below ask for.
        tagList->selectionModel()->select(tagList->model()->index(0, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(link->isEnabled());
        link->trigger();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1;")), 2);
        // Together with the total of 2 above, this shows that the chosen files got the tag and no
        // others did.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1 AND file_id IN (%1, %2);")
                           .arg(chosen.at(0))
                           .arg(chosen.at(1))),
                 2);
        QCOMPARE(prompter->count(), 0);
    }

    // Transfer to Internal is offered while the selected files are all linked; it copies
    // them into the database through the worker.
    void transferToInternalFollowsTheSelection()
    {
        const QString path = makeDatabase(dir.path());
        const QString linked = QDir(dir.path()).filePath("linked.txt");
        const QByteArray bytes("the contents of a linked file");
        {
            // The braces close the file before its date is read below; bytes written later could
            // change that date and part the record from the file.
            QFile file(linked);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            // Id 20 lies clear of the ids 1 to 5 that makeDatabase() gives. Size, date and
            // checksum are taken from the file on disk, so the record agrees with it.
            QVERIFY(db.addFile(DatabaseFixture::File(QStringLiteral("linked.txt"))
                                   .at(linked, QStringLiteral("linked.txt"))
                                   .withId(20)
                                   .withStorage(50)
                                   .withCode(QStringLiteral("L000020"))
                                   .withSize(bytes.size())
                                   .withDates(0, QFileInfo(linked).lastModified().toSecsSinceEpoch())
                                   .withChecksum(FileWriter::checksumOf(bytes))));
            db.close();
        }
        Window w(path);
        ContentsModel* contents = w.window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), storedNames.size() + 1, 30000);
        QAction* transfer = actionTexted(w.window, QStringLiteral("Transfer to Internal"));
        QVERIFY(transfer);
        QVERIFY(!transfer->isEnabled());
        ListView* list = w.window->fileListView();
        auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
        QVERIFY(shown);
        // Unlike the selection in the test above, this one replaces what was selected, so the
        // command is judged by one file alone.
        auto selectOnly = [&](id file) {
            const QModelIndex row = shown->mapFromSource(contents->index(contents->rowOf(file), 0));
            list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        selectOnly(1);
        QVERIFY(!transfer->isEnabled());
        // The menu's state is worked out once per turn of the event loop.
        selectOnly(20);
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isEnabled(), 30000);
        transfer->trigger();
        // The transfer runs after trigger() has returned, so the database is polled until the file
        // is marked internal.
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT internal FROM files WHERE file_id = 20;")), 1, 30000);
        QByteArray stored;
        // The storage id is read only now, after the transfer, and leads to the blocks that hold
        // the contents.
        QVERIFY(sharedDatabase->readBlockChain(
            sharedDatabase->query(QStringLiteral("SELECT storage_id FROM files WHERE file_id = 20;")).value(0).toULongLong(),
            bytes.size(), &stored));
        QCOMPARE(stored, bytes);
        // Only the linked file had a path, so none may be left once it is internal.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_paths;")), 0);
        // The row is read again: the file is internal now, and the command goes.
        QTRY_VERIFY_WITH_TIMEOUT(!transfer->isEnabled(), 30000);
        QCOMPARE(prompter->count(), 0);
    }

    // Errors arriving while the box is up join it; Cancel Operation stops the worker.
    void errorsShareOneBoxWithCancelOperation()
    {
        Window w(makeDatabase(dir.path()));
        w.window->showError(QStringLiteral("Error extracting file"), QStringLiteral("first reason"));
        // The same box serves all the errors below: the pointer taken here stays in use after the
        // box is dismissed and shown again.
        QMessageBox* box = w.window->backgroundErrorMessageBox();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Error extracting file"));
        w.window->showError(QStringLiteral("Error deleting files"), QStringLiteral("second reason"));
        QVERIFY(box->text().contains(QLatin1String("first reason")));
        QVERIFY(box->text().contains(QLatin1String("second reason")));
        QPushButton* cancel = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QLatin1String("Cancel Operation"))
                cancel = qobject_cast<QPushButton*>(b);
        }
        QVERIFY(cancel);
        QCOMPARE(box->buttonRole(cancel), QMessageBox::DestructiveRole);
        box->button(QMessageBox::Ok)->click();
        QVERIFY(!box->isVisible());
        w.window->showError(QStringLiteral("Error opening file"), QStringLiteral("third <b>reason</b>"));
        QVERIFY(box->isVisible());
        // The whole text is compared: once the box was dismissed, the next error starts afresh and
        // does not join the two before it.
        QCOMPARE(box->text(), QStringLiteral("third <b>reason</b>"));
        // With the default format Qt would take the tags for rich text and show the word in bold;
        // plain text keeps them readable as they came.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->close();
        QVERIFY(!box->isVisible());
    }

    // A second notice closes the first, which is deleted only after its own run returned.
    void aNewNoticeReplacesTheOneOnScreen()
    {
        Window w(makeDatabase(dir.path()));
        QPointer<FileModificationDialog> first;
        QPointer<FileModificationDialog> second;
        bool firstClosedWhileSecondUp = false;
        // notifyOfUpdatedFiles() returns only when its notice closes, so the checks have to run
        // from timers inside it. This timer fires in the first notice's loop and opens the second;
        // the inner timer then fires in the second's loop while both calls are still under way.
        QTimer::singleShot(0, [&] {
            first = w.window->updatedFilesNotice();
            QTimer::singleShot(0, [&] {
                second = w.window->updatedFilesNotice();
                firstClosedWhileSecondUp = first && !first->isVisible() && second && second != first
                                           && second->isVisible();
                // Closing the second notice lets its call return, and after it the first one's;
                // left open, it would hang the test.
                if (second)
                    second->close();
            });
            w.window->notifyOfUpdatedFiles(idList{2}, DeletedFileRepresentations());
        });
        // Returns after both notices are done, so the flag is settled when the next line reads it.
        w.window->notifyOfUpdatedFiles(idList{1}, DeletedFileRepresentations());
        QVERIFY(firstClosedWhileSecondUp);
        // The deletion may need another turn of the event loop, which QTRY_VERIFY provides.
        QTRY_VERIFY(first.isNull());
        // The closed second notice is kept as the current one; its address is the mark for the
        // checks below.
        QCOMPARE(w.window->updatedFilesNotice(), second.data());
        // An empty notice and a switched-off notice show nothing.
        w.window->notifyOfUpdatedFiles(idList(), DeletedFileRepresentations());
        // Changed while the window is open, so the setting must be read at each notice and not
        // just at the start.
        QSettings().setValue(QStringLiteral("PreferencesDialog/adviseOfModifiedFiles"), false);
        w.window->notifyOfUpdatedFiles(idList{3}, DeletedFileRepresentations());
        // Still the same address, so neither call made a new dialog; one that was shown would also
        // have blocked its call.
        QCOMPARE(w.window->updatedFilesNotice(), second.data());
    }
};

// The class has Q_OBJECT but is defined in this source file, so its moc output is included below;
// without it the program would not link.
TOVIK_TEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
