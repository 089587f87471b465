// A user of a read-only database (mostly a server role that may only read): the writing commands
// that keys reach are refused with the read-only notice, send nothing to the server and show
// nothing as done.

#include <QAbstractProxyModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "databasefixture.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/listview.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// The program's warnings that name a statement the server refused for lack of permission.
QMutex refusalsLock;
// Filled by recordRefusals and read by the test, both under refusalsLock, because Qt calls a
// message handler on whichever thread logs the message.
QStringList refusals;
// The handler in place before the key press. Messages are still passed on to it, and it is put
// back afterwards.
QtMessageHandler previousHandler = nullptr;

// Keeps each message that contains "permission denied" and passes every message on, so the normal
// log output is not lost while this handler is installed.
void recordRefusals(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("permission denied"))) {
        QMutexLocker lock(&refusalsLock);
        refusals << text;
    }
    // Outside the locked block, so the other handler never runs while refusalsLock is held.
    if (previousHandler)
        previousHandler(type, context, text);
}

// Runs the statement on a connection of its own, with the details that may write and not the
// reader's, and returns the first column of each row. A failed statement puts its error text in
// the list, so the caller's comparison fails and shows the reason.
QStringList texts(PgTestDatabase& server, const QString& statement)
{
    QSqlDatabase c = PgTestDatabase::addConnection(server.details(), QStringLiteral("readonlyuser_check"));
    QStringList values;
    {
        // The query lives in this inner block so that it is gone before the connection is removed;
        // Qt warns that a connection is still in use when a query outlives it.
        QSqlQuery q(c);
        if (!q.exec(statement))
            values << q.lastError().text();
        while (q.next())
            values << q.value(0).toString();
    }
    c.close();
    // Lets go of the last handle to the connection, which removeDatabase needs for the same
    // reason.
    c = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("readonlyuser_check"));
    return values;
}

// Searches the top-level rows by the text of column 0. A missing name gives an invalid index,
// which the test uses both to wait for a tag and to prove that one is absent.
QModelIndex rowNamed(const QAbstractItemModel* model, const QString& name)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == name)
            return model->index(row, 0);
    return QModelIndex();
}

} // namespace

// Each test fills a database through a fixture that may write, opens it in a window as read-only,
// presses a key in a view, and then compares the prompts, the stored data and the views.
class TestReadOnlyUser : public WindowTestCase
{
    Q_OBJECT

private slots:
    // The command text selects the branch in writingKeysAreTold. "delete node" has no comparison
    // of its own there: it is the final else, so a new command needs its own branch before that.
    void writingKeysAreTold_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("rename a tag (F2, Enter)") << "rename tag";
        QTest::newRow("delete a tag (Delete)") << "delete tag";
        QTest::newRow("remove a file from the node (Delete)") << "remove file";
        QTest::newRow("delete a file (Shift+Delete)") << "delete file";
        QTest::newRow("delete a node (Delete)") << "delete node";
    }
    void writingKeysAreTold()
    {
        QFETCH(QString, command);
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        const DBDetails reader = server.readerDetails();
        if (reader.isNull)
            QSKIP("the server has no role that may only read (TOVIK_PG_READER_USER)");
        {
            // The fixture connects with the writing details and is closed before the window opens
            // the same database as the reader.
            DatabaseFixture db(server.details());
            bool ok = db.ok() && db.addTag(QStringLiteral("beach"), 1) && db.addTag(QStringLiteral("draft"), 2);
            // All three files get tag 1, the tag of node 1, so the opened node must list 3 rows.
            // The loop stops at the first failure, and ok carries that to the check below.
            for (int f = 1; ok && f <= 3; ++f)
                ok = db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f)
                     && db.link(f, 1);
            ok = ok && db.addNode(1, 0, 1);
            db.close();
            QVERIFY(ok);
        }
        // Sums up the database in one string: tag names by id, then the numbers of links, files
        // and nodes. At the start it is "beach,draft 3 3 1"; a rename to sea would give "sea,draft
        // 3 3 1", and one file taken off the node "beach,draft 2 3 1".
        const auto stored = [&server] {
            return texts(server, QStringLiteral("SELECT (SELECT string_agg(tag_name, ',' ORDER BY tag_id) FROM tags) "
                                                "|| ' ' || (SELECT count(*) FROM file_tag) || ' ' || "
                                                "(SELECT count(*) FROM files) || ' ' || (SELECT count(*) FROM tb_nodes)"));
        };
        const QStringList before = stored();
        QCOMPARE(before, QStringList{"beach,draft 3 3 1"});

        Window w;
        MainWindow* window = w.window;
        QVERIFY(window->openRemoteDatabase(reader));
        // The program finds out by itself that this user may not write.
        QVERIFY(sharedDatabase->readOnly);
        ContentsModel* contents = window->contentsModel();
        TagView* tagView = window->tagView();
        TBtreeModel* tree = TBtreeModel::instance;
        // The index is looked up again after this wait, because the wait only proves that the node
        // has arrived in the tree.
        QTRY_VERIFY_WITH_TIMEOUT(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid(), 30000);
        const QModelIndex node = TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5);
        window->browsingTreeView()->openNode(node);
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        // The row count alone does not show that the record of file 1 is in the cache, so that is
        // awaited separately.
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(1), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tagView->model(), "beach").isValid(), 30000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Drops prompts raised while the database was opened, so the count of one below belongs to
        // the key press alone.
        prompter->clear();
        {
            QMutexLocker lock(&refusalsLock);
            refusals.clear();
        }
        // Installed only now, so that statements refused during opening, such as a trial write,
        // are not counted against the command.
        previousHandler = qInstallMessageHandler(recordRefusals);

        if (command == "rename tag" || command == "delete tag") {
            const QModelIndex beach = rowNamed(tagView->model(), "beach");
            tagView->setFocus();
            // F2 in a Qt item view works on the current index, which is separate from the
            // selection, so both are set.
            tagView->setCurrentIndex(beach);
            tagView->selectionModel()->select(beach, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (command == "rename tag") {
                QTest::keyClick(tagView, Qt::Key_F2);
                // Had an editor opened, the new name is typed and confirmed.
                if (auto* editor = tagView->findChild<QLineEdit*>()) {
                    // A hidden line edit is not an open editor. Typing into a visible one carries
                    // the rename to its end, so the checks for "sea" and for the stored names can
                    // catch it.
                    if (editor->isVisible()) {
                        editor->selectAll();
                        QTest::keyClicks(editor, "sea");
                        QTest::keyClick(editor, Qt::Key_Return);
                    }
                }
            } else {
                QTest::keyClick(tagView, Qt::Key_Delete);
            }
        } else if (command == "remove file" || command == "delete file") {
            ListView* list = window->fileListView();
            auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
            QVERIFY(shown);
            list->setFocus();
            // A position in rowIds is a row of the contents model; the view shows a proxy over it,
            // so the index must be mapped before it is selected.
            list->selectionModel()->select(shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(1)), 0)),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Both file commands use the same key; Shift alone turns removal from the node into
            // deletion of the file.
            QTest::keyClick(list, Qt::Key_Delete, command == "delete file" ? Qt::ShiftModifier : Qt::NoModifier);
        } else {
            TBtreeView* view = window->browsingTreeView();
            view->setFocus();
            view->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            QTest::keyClick(view, Qt::Key_Delete);
        }
        // Events queued by the key press run while the handler is still installed, so a refusal
        // logged from them is recorded too.
        QCoreApplication::processEvents();
        // Put back before the checks, because a failing QCOMPARE returns at once and would leave
        // the handler installed for later tests.
        qInstallMessageHandler(previousHandler);

        // Told once, with the notice of a read-only database; asked nothing.
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Read-only Database"));
        QCOMPARE(prompter->all().first().text, QStringLiteral("This database is read-only."));
        // Nothing was sent for the server to refuse, and nothing changed there.
        {
            QMutexLocker lock(&refusalsLock);
            QCOMPARE(refusals, QStringList());
        }
        QCOMPARE(stored(), before);
        // And nothing is shown as done.
        QVERIFY(rowNamed(tagView->model(), "beach").isValid());
        // A view that showed the rename without storing it would pass the database check but fail
        // here.
        QVERIFY(!rowNamed(tagView->model(), "sea").isValid());
        QCOMPARE(contents->rowCount(), 3);
        QVERIFY(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid());
    }

    // F2 on a file of a read-only database (a local file that refuses changes, or a server
    // role that may only read) tells so, as Delete does, instead of doing nothing; no editor
    // opens and the name stays.
    void renamingAFileIsTold_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    void renamingAFileIsTold()
    {
        QFETCH(bool, onServer);
        // Declared before the window, so it is destroyed after it: the test database outlives the
        // window that has it open.
        std::unique_ptr<PgTestDatabase> server;
        std::unique_ptr<Window> w;
        QTemporaryDir folder;
        // Closes the fixture whether or not filling worked. The file must get id 1, since the test
        // looks it up by that number.
        const auto fill = [](DatabaseFixture& db) {
            const bool ok = db.ok() && db.addTag(QStringLiteral("beach"), 1)
                            && db.addFile(QStringLiteral("file1.txt"), DatabaseFixture::Internal, QString(), 1) == id(1)
                            && db.link(1, 1);
            db.close();
            return ok;
        };
        if (onServer) {
            // Created in this branch only, so the local row runs without a server.
            server = std::make_unique<PgTestDatabase>();
            TOVIK_REQUIRE_PG(*server);
            const DBDetails reader = server->readerDetails();
            if (reader.isNull)
                QSKIP("the server has no role that may only read (TOVIK_PG_READER_USER)");
            DatabaseFixture db(server->details());
            QVERIFY(fill(db));
            w = std::make_unique<Window>();
            QVERIFY(w->window->openRemoteDatabase(reader));
        } else {
            const QString path = folder.filePath(QStringLiteral("readonly.tov"));
            {
                DatabaseFixture db(path);
                QVERIFY(fill(db));
            }
            {
                // A database that refuses every change, as one without write permission does.
                Database db(DBSpecifier(path), true);
                // The trigger aborts inserts into file_tag only; reading still works. It has to
                // come after fill, which itself inserts a link. The readOnly check below proves
                // that this one refusal is enough for the program to treat the database as
                // read-only.
                QVERIFY(!db.query(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON file_tag BEGIN "
                                                 "SELECT RAISE(ABORT, 'read only'); END;"),
                                  true)
                             .lastError()
                             .isValid());
                db.close();
            }
            w = std::make_unique<Window>(path);
        }
        QVERIFY(sharedDatabase->readOnly);
        MainWindow* window = w->window;
        ContentsModel* contents = window->contentsModel();
        QTRY_VERIFY_WITH_TIMEOUT(contents->rowIds().contains(id(1)) && FileCache::sharedFileAt(1), 30000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ListView* list = window->fileListView();
        auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
        QVERIFY(shown);
        // The column matters here, unlike for Delete: F2 edits the current cell, so it must be the
        // one with the name.
        const QModelIndex name = shown->mapFromSource(contents->index(contents->rowOf(1), contents->columnOf(File::NameKind)));
        list->setFocus();
        list->setCurrentIndex(name);
        prompter->clear();
        QTest::keyClick(list, Qt::Key_F2);
        QCoreApplication::processEvents();
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Read-only Database"));
        QCOMPARE(prompter->all().first().text, QStringLiteral("This database is read-only."));
        // An editor that exists but is hidden passes; only a visible one means that renaming had
        // begun.
        const QLineEdit* editor = list->findChild<QLineEdit*>();
        QVERIFY(!editor || !editor->isVisible());
        QCOMPARE(FileCache::sharedFileAt(1)->name, QStringLiteral("file1.txt"));
    }
};

TOVIK_TEST_MAIN(TestReadOnlyUser)
#include "tst_readonlyuser.moc"
