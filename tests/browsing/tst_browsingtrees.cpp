/*
 * Tests the list of browsing trees on a real PostgreSQL server at three levels: the administrator,
 * the table model and the dialog. A test builds a ServerTrees, stops early through REQUIRE_TREES
 * if that failed, drives one of the levels and then compares signals, table contents and SQL
 * counts. The administrator is a singleton and works alongside the global sharedDatabase pointer,
 * so the fixture swaps the pointer in and back out around each test. Several tests change rows by
 * plain SQL behind the model's back, to see how stale selections and refused deletions are
 * handled.
 */
#include "testmain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>

#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsingtreedialog.h"
#include "browsing/browsingtreetablemodel.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"
#include "pgtestdatabase.h"
#include "modalprompter.h"
#include "recordingprompter.h"

namespace {

// A fresh server database as the shared database, with the trees 0 "Default" and, made by
// the administrator, "first" and "second"; the administrator's model exists.
struct ServerTrees {
    // Members are destroyed in reverse order, so pg, declared before db, outlives the connection
    // that was opened with its details.
    PgTestDatabase pg;
    Database db;
    // Taken by the initializer, before the constructor body replaces the pointer; the destructor
    // puts this value back.
    Database* previous = sharedDatabase;
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    // Both ids are filled in by insertBrowsingTree(). The tests use them instead of fixed numbers,
    // except for the default tree, whose id is 0.
    id first = noId;
    id second = noId;
    // Stays false on the early return and when either insert fails. A QVERIFY in the constructor
    // would only leave the constructor, not the test, so the result is kept here for
    // REQUIRE_TREES.
    bool ready = false;

    ServerTrees()
    {
        // An unusable server skips the open altogether. Returning here leaves sharedDatabase as it
        // was, which is how the destructor knows that there is nothing to undo.
        if (!pg.ok() || db.open(pg.details()) != Database::OpenSuccess)
            return;
        // The administrator is handed no database in the calls below, so the pointer has to be
        // switched before the first of them.
        sharedDatabase = &db;
        admin->updateQueriesManager();
        admin->tbTreeModel();
        // The second insert is tried only if the first succeeded, so ready means that both ids are
        // valid.
        ready = admin->insertBrowsingTree(&first, "first") && admin->insertBrowsingTree(&second, "second");
    }
    ~ServerTrees()
    {
        // True only if the constructor got as far as switching the pointer. The order matters: the
        // model is cleared while the test database is still shared and open, then the old pointer
        // returns, then the queries manager is made anew, and only after that is the connection
        // closed.
        if (sharedDatabase == &db) {
            admin->tbTreeModel()->clear();
            sharedDatabase = previous;
            admin->createQueriesManager();
        }
        db.close();
    }
    // Gives the first column of the record on which query() has left the result. Without a record
    // it gives -1, which no count(*) can yield, so a failed statement cannot pass for an expected
    // 0.
    int count(const QString& statement)
    {
        const QSqlQuery q = db.query(statement, false);
        return q.isValid() ? q.value(0).toInt() : -1;
    }
    // Runs a statement past the administrator and the models, which therefore learn of the change
    // only when they read the database again.
    bool exec(const QString& statement) { return !db.query(statement, false).lastError().isValid(); }
    // Names are taken in row order, so comparing the list checks the order of the rows as well as
    // their contents.
    QStringList names(const BrowsingTreeTableModel& model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result << model.data(model.index(row, 0)).toString();
        return result;
    }
};

// A macro and not a function, because QVERIFY returns from the function it stands in and here that
// must be the test itself. The server is checked first: without it ready is false too, and the
// plain failure would not tell why.
#define REQUIRE_TREES(s)                                                       \
    do {                                                                       \
        TOVIK_REQUIRE_PG((s).pg);                                              \
        QVERIFY((s).ready);                                                    \
    } while (false)

} // namespace

// Qt Test runs each private slot as a test, apart from init(), which it calls before every test
// and every data row, and the slots ending in _data, which fill the table that the slot of the
// same name reads with QFETCH.
class TestBrowsingTrees : public QObject
{
    Q_OBJECT
private slots:
    // Dropping the singleton keeps the node sorters of one test from reaching the next.
    void init() { NodeSorterManager::destroyInstance(); }

    void selectionIsStoredPerDatabaseAndHost()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        const DBDetails details = s.pg.details();
        // The expected key is put together by hand, so a change of its format shows up here:
        // database "a" on host "h" gives "BrowsingTree/Selection/a_h". Such a change would orphan
        // the selections users have already stored.
        const QString key = "BrowsingTree/Selection/" + details.databaseName + "_" + details.host;
        QCOMPARE(s.admin->selectionSettingsKey(), key);
        s.admin->setBrowsingTreeId(s.second);
        QCOMPARE(QSettings().value(key).toLongLong(), qint64(s.second));
        QCOMPARE(s.admin->currentBrowsingTreeId(), s.second);
        QCOMPARE(s.admin->browsingTreeName(), QStringLiteral("second"));
        QCOMPARE(s.admin->restoreSelection(), s.second);
    }

    // The stored selection names a tree that was deleted since: the default tree takes over.
    void deletedTreeFallsBackToTheDefault()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        s.admin->setBrowsingTreeId(s.first);
        // Makes another tree current before the deletion. This also stores 0 as the selection,
        // which is why the deleted id has to be written back into the settings by hand further
        // down.
        s.admin->setBrowsingTreeId(0);
        QVERIFY(s.admin->deleteBrowsingTree(s.first));
        QSettings().setValue(s.admin->selectionSettingsKey(), qint64(s.first));
        QCOMPARE(s.admin->restoreSelection(), id(0));
        QCOMPARE(s.admin->currentBrowsingTreeId(), id(0));
        // The fallback is stored as well, so the id of the deleted tree does not come back at the
        // next restore.
        QCOMPARE(QSettings().value(s.admin->selectionSettingsKey()).toLongLong(), qint64(0));
        // Starts as true so that a call which never sets it fails the test. The return value tells
        // whether the check could be made, the flag what it found.
        bool exists = true;
        QVERIFY(s.admin->isBrowsingTreeExists(s.first, &exists));
        QVERIFY(!exists);
    }

    // Two trees share the node rows but never each other's links.
    void treesNeverSeeEachOthersNodes()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        QVERIFY(s.exec("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (1, 'a', '', 0);"));
        s.admin->setBrowsingTreeId(s.first);
        TBtreeModel* model = s.admin->tbTreeModel();
        const QModelIndex all = model->index(0, 0);
        const QModelIndex created = model->createChildNode(all, 1);
        QVERIFY(created.isValid());
        // A tree without nodes of its own shows 5 rows below the top one, and the created node
        // makes 6. The top index is fetched anew each time, since a QModelIndex must not be kept
        // across changes of the model.
        QCOMPARE(model->rowCount(model->index(0, 0)), 6);
        s.admin->setBrowsingTreeId(s.second);
        QCOMPARE(model->rowCount(model->index(0, 0)), 5);
        s.admin->setBrowsingTreeId(s.first);
        QCOMPARE(model->rowCount(model->index(0, 0)), 6);
        // Deleting the second tree leaves the first tree's node and links alone.
        s.admin->setBrowsingTreeId(0);
        QVERIFY(s.admin->deleteBrowsingTree(s.second));
        QCOMPARE(s.count(QStringLiteral("SELECT count(*) FROM tb_node_links WHERE browsing_tree_id=%1;").arg(s.first)), 1);
        QCOMPARE(s.count("SELECT count(*) FROM tb_nodes;"), 1);
    }

    // Deleting a tree removes its row and all its links, or nothing at all.
    void treeDeletionIsWhole_data()
    {
        // The fault is put in place just before the deletion; "deleted" is both the expected
        // return value and whether the row and its link are gone afterwards.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("no fault") << QString() << true;
        QTest::newRow("the links cannot be deleted") << "links" << false;
        QTest::newRow("the commit fails") << "commit" << false;
    }
    void treeDeletionIsWhole()
    {
        QFETCH(QString, fault);
        QFETCH(bool, deleted);
        ServerTrees s;
        REQUIRE_TREES(s);
        // Not used by name below: while it exists, messages go to it instead of a box that would
        // wait for a user.
        RecordingPrompter prompter;
        QVERIFY(s.exec("INSERT INTO tb_nodes VALUES (7, 1, 1, 0);"));
        // One node, 7, and one link to it in the first tree, so that the link count can tell a
        // whole deletion (0) from an undone one (1).
        QVERIFY(s.exec(QStringLiteral("INSERT INTO tb_node_links VALUES (0, 7, %1);").arg(s.first)));
        if (fault == "links") {
            QVERIFY(s.exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END; "
                           "$$ LANGUAGE plpgsql;"));
            // A row trigger fires only for rows that are really deleted, so this fault depends on
            // the link inserted above.
            QVERIFY(s.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON tb_node_links FOR EACH ROW "
                           "EXECUTE FUNCTION refuse();"));
        } else if (fault == "commit") {
            // Here the deletes themselves succeed and only the commit is refused, so the counts
            // below show whether they were taken back.
            s.db.setNextCommitFailsForTesting();
        }
        QCOMPARE(s.admin->deleteBrowsingTree(s.first), deleted);
        // These counts run on the connection that saw the fault. If the failed transaction were
        // still open after the refused delete, PostgreSQL would reject them and count() would give
        // -1 instead of 1.
        const int trees = s.count(QStringLiteral("SELECT count(*) FROM browsing_trees WHERE tree_id=%1;").arg(s.first));
        const int links = s.count(QStringLiteral("SELECT count(*) FROM tb_node_links WHERE browsing_tree_id=%1;").arg(s.first));
        QCOMPARE(trees, deleted ? 0 : 1);
        QCOMPARE(links, deleted ? 0 : 1);
        QCOMPARE(s.count("SELECT count(*) FROM tb_nodes;"), 1); // the nodes stay
    }

    void defaultTreeIsTheFirstRow()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        // An update moves the default row behind the others in the engine's order.
        QVERIFY(s.exec("UPDATE browsing_trees SET tree_name='Default' WHERE tree_id=0;"));
        QList<BrowsingTreeEntry> stored;
        QVERIFY(s.admin->browsingTrees(&stored));
        // Makes sure that the stored order really does not begin with the default tree; otherwise
        // the model's order below would prove nothing.
        QVERIFY(stored.first().treeId != 0);
        BrowsingTreeTableModel model;
        model.reload();
        QCOMPARE(s.names(model), (QStringList{"Default", "first", "second"}));
        QCOMPARE(model.data(model.index(0, 0), BrowsingTreeTableModel::TreeIdRole).toLongLong(), 0);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Browsing tree name"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Select"));
    }

    // What a typed name does to a new row and to a stored one.
    void typedNames_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::addColumn<QString>("name");
        // The value setData() returns, which is not the same as "a name was stored": a new row
        // whose name is blank or taken is dropped, yet the call returns true, while a refused
        // rename returns false.
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("messages");
        const QString dup = "There is already a browsing tree with this name.";
        QTest::newRow("new: fresh name") << true << "third" << true << QStringList{"Default", "first", "second", "third"} << 0;
        QTest::newRow("new: blank name") << true << "  " << true << QStringList{"Default", "first", "second"} << 0;
        QTest::newRow("new: existing name") << true << "first" << true << QStringList{"Default", "first", "second"} << 1;
        // Names are compared without regard to letter case, so "First" collides with "first".
        QTest::newRow("new: other letter case") << true << "First" << true
                                                << QStringList{"Default", "first", "second"} << 1;
        QTest::newRow("rename: fresh name") << false << "renamed" << true << QStringList{"Default", "renamed", "second"} << 0;
        // A tree's unchanged name counts as taken too: the rename is refused with the message.
        QTest::newRow("rename: its own name") << false << "first" << false << QStringList{"Default", "first", "second"} << 1;
        QTest::newRow("rename: another tree's name") << false << "second" << false
                                                     << QStringList{"Default", "first", "second"} << 1;
        // A blank name refuses the rename silently and the old name stays.
        QTest::newRow("rename: blank name") << false << "" << false << QStringList{"Default", "first", "second"} << 0;
    }
    void typedNames()
    {
        QFETCH(bool, newRow);
        QFETCH(QString, name);
        QFETCH(bool, result);
        QFETCH(QStringList, names);
        QFETCH(int, messages);
        ServerTrees s;
        REQUIRE_TREES(s);
        BrowsingTreeTableModel model;
        model.reload();
        QSignalSpy errors(&model, &BrowsingTreeTableModel::showError);
        // After the reload the rows are Default, first, second, so row 1 is the tree "first".
        const QModelIndex cell = newRow ? model.addNewRow() : model.index(1, 0);
        QCOMPARE(model.setData(cell, name, Qt::EditRole), result);
        QCOMPARE(s.names(model), names);
        QCOMPARE(errors.count(), messages);
        if (messages)
            QCOMPARE(errors.first().at(1).toString(), QStringLiteral("There is already a browsing tree with this name."));
        // What the table shows is what is stored (in the engine's order after the default).
        BrowsingTreeTableModel stored;
        // A second model, loaded from the database, shows that the change was written and not
        // merely kept in the first model.
        stored.reload();
        QStringList storedNames = s.names(stored);
        // Sorting starts after the first entry, so the comparison still demands that the default
        // tree comes first while leaving the order of the others open.
        std::sort(storedNames.begin() + 1, storedNames.end());
        std::sort(names.begin() + 1, names.end());
        QCOMPARE(storedNames, names);
    }

    void addingTwiceKeepsOneNewRow()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        BrowsingTreeDialog dialog;
        dialog.addNewBrowsingTree();
        dialog.addNewBrowsingTree();
        BrowsingTreeTableModel* model = dialog.tableModel();
        // Three stored trees and one unsaved row. The second call must not add another row; the
        // unsaved one carries the id -1 and has its line edit open.
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->data(model->index(3, 0), BrowsingTreeTableModel::TreeIdRole).toLongLong(), -1);
        QVERIFY(qobject_cast<QLineEdit*>(dialog.table()->indexWidget(model->index(3, 0))));
    }

    // A user who may only read the database cannot start a change of the tree list: + and
    // the deletion are disabled, names cannot be edited, and the tree to show can still be
    // chosen. A user who may write can do all of it.
    void writingCommandsFollowWriteAccess_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only user") << true;
        QTest::newRow("writing user") << false;
    }
    void writingCommandsFollowWriteAccess()
    {
        QFETCH(bool, readOnly);
        ServerTrees s;
        REQUIRE_TREES(s);
        // Set after the fixture has written its trees and before the dialog is built, so the
        // dialog sees the access right from the start.
        s.db.readOnly = readOnly;
        BrowsingTreeDialog dialog;
        dialog.setSelectedBrowsingTree(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* add = dialog.findChild<QPushButton*>(QStringLiteral("btnAddBrowsingTree"));
        auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("btnDeleteBrowsingTree"));
        QVERIFY(add && remove);
        QCOMPARE(add->isEnabled(), !readOnly);
        QCOMPARE(remove->isEnabled(), !readOnly);
        QCOMPARE(dialog.table()->editTriggers() != QAbstractItemView::NoEditTriggers, !readOnly);

        BrowsingTreeTableModel* model = dialog.tableModel();
        // A disabled button ignores the click, so a read-only user keeps the 3 stored rows, while
        // a writing user gets a fourth, unsaved one.
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(model->rowCount(), readOnly ? 3 : 4);
        if (readOnly) {
            // Should the command still be reached, it changes nothing.
            dialog.addNewBrowsingTree();
            QCOMPARE(model->rowCount(), 3);
            QVERIFY(!dialog.table()->indexWidget(model->index(2, 0)) ||
                    !qobject_cast<QLineEdit*>(dialog.table()->indexWidget(model->index(2, 0))));
        }
        // Choosing the tree to show is no change of the database.
        QRadioButton* third = nullptr;
        // The radio buttons may appear only after events have been processed, so the lookup is
        // repeated until it finds one. The assignment sits inside the condition to be part of each
        // attempt.
        QTRY_VERIFY((third = qobject_cast<QRadioButton*>(dialog.table()->indexWidget(model->index(2, 1)))));
        QVERIFY(third->isEnabled());
        third->click();
        QCOMPARE(model->selectedTreeId(), s.second);
        // The count is 3 for the writing user as well: the new row has no name yet, so nothing has
        // been stored for it.
        QCOMPARE(s.count("SELECT count(*) FROM browsing_trees;"), 3);
        dialog.hide();
    }

    // Cancel and the close button go back to the tree of the opening; OK takes the marked one.
    void dialogEnds_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("markedTreeDeleted");
        QTest::addColumn<QString>("emitted"); // "previous", "marked" or "default"
        QTest::addColumn<QString>("message");
        QTest::newRow("cancel") << "cancel" << false << "previous" << QString();
        QTest::newRow("close button") << "close" << false << "previous" << QString();
        QTest::newRow("ok") << "ok" << false << "marked" << QString();
        QTest::newRow("ok on a deleted tree") << "ok" << true << "default"
                                              << "Selected browsing tree no longer exists.";
    }
    void dialogEnds()
    {
        QFETCH(QString, end);
        QFETCH(bool, markedTreeDeleted);
        QFETCH(QString, emitted);
        QFETCH(QString, message);
        ServerTrees s;
        REQUIRE_TREES(s);
        BrowsingTreeDialog dialog;
        dialog.setSelectedBrowsingTree(s.first);
        QSignalSpy selected(&dialog, &BrowsingTreeDialog::browsingTreeSelected);
        QSignalSpy errors(&dialog, &BrowsingTreeDialog::showError);
        dialog.show();
        BrowsingTreeTableModel* model = dialog.tableModel();
        QCOMPARE(model->selectedTreeId(), s.first);
        // Marks the second tree through the model, the same state a click on its radio button
        // leads to.
        model->setData(model->index(2, 1), qint64(s.second), BrowsingTreeTableModel::SelectedTreeRole);
        QCOMPARE(model->data(model->index(2, 1)).toBool(), true);
        // Deleted by SQL after the dialog was filled, so the table still lists the tree and OK has
        // to find out that it is gone.
        if (markedTreeDeleted)
            QVERIFY(s.exec(QStringLiteral("DELETE FROM browsing_trees WHERE tree_id=%1;").arg(s.second)));
        if (end == "cancel")
            dialog.cancelPressed();
        else if (end == "close")
            dialog.close();
        else
            dialog.okPressed();
        const id expected = emitted == "previous" ? s.first : emitted == "marked" ? s.second : id(0);
        QVERIFY(!selected.isEmpty());
        // Only the last signal counts, as it decides which tree stays shown; whether marking a
        // tree emits one as well is left open.
        QCOMPARE(selected.last().at(0).value<id>(), expected);
        QCOMPARE(model->selectedTreeId(), expected);
        QCOMPARE(errors.isEmpty() ? QString() : errors.first().at(1).toString(), message);
        QCOMPARE(dialog.isVisible(), markedTreeDeleted); // a failed OK keeps the dialog open
    }

    // The Select column's radio buttons mark one tree at a time.
    void radioButtonsMarkOneTree()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        BrowsingTreeDialog dialog;
        dialog.setSelectedBrowsingTree(0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        BrowsingTreeTableModel* model = dialog.tableModel();
        QRadioButton* third = nullptr;
        QTRY_VERIFY((third = qobject_cast<QRadioButton*>(dialog.table()->indexWidget(model->index(2, 1)))));
        auto* first = qobject_cast<QRadioButton*>(dialog.table()->indexWidget(model->index(0, 1)));
        // Row 0 holds the default tree, which was set as the selection before the dialog was
        // shown.
        QVERIFY(first && first->isChecked());
        QVERIFY(!third->isChecked());
        third->click();
        QCOMPARE(model->selectedTreeId(), s.second);
        QVERIFY(!first->isChecked());
        dialog.hide();
    }

    // The dialog opens on the default tree when the selected one was deleted meanwhile.
    void showingSkipsADeletedSelection()
    {
        ServerTrees s;
        REQUIRE_TREES(s);
        BrowsingTreeDialog dialog;
        dialog.setSelectedBrowsingTree(s.second);
        // The tree is selected while it still exists and deleted before show(), so showing has to
        // read the list again: 2 rows remain of 3.
        QVERIFY(s.exec(QStringLiteral("DELETE FROM browsing_trees WHERE tree_id=%1;").arg(s.second)));
        dialog.show();
        QCOMPARE(dialog.tableModel()->selectedTreeId(), id(0));
        QCOMPARE(dialog.tableModel()->rowCount(), 2);
        dialog.hide();
    }

    // A name typed into the dialog's table and Enter pressed: a name that a tree has is told
    // once, after the editor is closed (the real box runs its own event loop, and the table
    // may change under it), and the table goes on working.
    void typedNamesInTheDialog_data()
    {
        QTest::addColumn<bool>("newRow");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("new: existing name") << true << "first" << true << QStringList{"Default", "first", "second"};
        QTest::newRow("new: other letter case") << true << "SECOND" << true << QStringList{"Default", "first", "second"};
        QTest::newRow("new: fresh name") << true << "third" << false
                                         << QStringList{"Default", "first", "second", "third"};
        QTest::newRow("rename: another tree's name") << false << "second" << true
                                                     << QStringList{"Default", "first", "second"};
        // The row renamed is "first", so "Second" collides with the other tree and not with its
        // own name.
        QTest::newRow("rename: other letter case") << false << "Second" << true
                                                   << QStringList{"Default", "first", "second"};
        QTest::newRow("rename: fresh name") << false << "renamed" << false
                                            << QStringList{"Default", "renamed", "second"};
    }
    void typedNamesInTheDialog()
    {
        QFETCH(bool, newRow);
        QFETCH(QString, name);
        QFETCH(bool, warned);
        QFETCH(QStringList, names);
        ServerTrees s;
        REQUIRE_TREES(s);
        // The lambda in whileShown runs while a message is up, which lets the test look at the
        // table at that very moment.
        ModalPrompter prompter;
        BrowsingTreeDialog dialog;
        // As the main window shows the dialog's messages.
        connect(&dialog, &BrowsingTreeDialog::showError, &dialog,
                [](const QString& title, const QString& text) { Prompter::instance()->warning(title, text); });
        dialog.setSelectedBrowsingTree(s.first);
        dialog.show();
        // Key events and QApplication::focusWidget() need an active window, so being exposed is
        // not enough here.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTableView* table = dialog.table();
        BrowsingTreeTableModel* model = dialog.tableModel();
        bool editorHeldUnderBox = false;
        prompter.whileShown = [&] { editorHeldUnderBox = table->findChild<QLineEdit*>() != nullptr; };
        // Types a name as a user would, either into a new row or over the name in row 1. A QVERIFY
        // that fails in here records the failure but returns only from the lambda.
        const auto type = [&](bool inNewRow, const QString& text) {
            QVERIFY(dialog.isVisible()); // Enter in a name editor does not press OK
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            if (inNewRow) {
                dialog.addNewBrowsingTree();
            } else {
                table->setFocus();
                table->setCurrentIndex(model->index(1, 0));
                table->edit(model->index(1, 0));
            }
            QLineEdit* editor = nullptr;
            // A new row and a rename open their editors in different ways; looking for the focused
            // line edit covers both.
            QTRY_VERIFY((editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())));
            // Selecting everything makes the typed text replace the old name instead of being
            // added to it.
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            // The editor may be deleted only once control is back in the event loop, so its
            // disappearance is waited for.
            QTRY_VERIFY(!table->findChild<QLineEdit*>());
        };
        type(newRow, name);
        QTRY_COMPARE(prompter.count(), warned ? 1 : 0);
        // The wait above ends as soon as the count fits, at once if no message is expected. One
        // more round of events gives a late or second message the chance to show before the count
        // is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(prompter.count(), warned ? 1 : 0);
        QVERIFY(!editorHeldUnderBox);
        if (warned)
            QCOMPARE(prompter.all().first().text, QStringLiteral("There is already a browsing tree with this name."));
        QCOMPARE(s.names(*model), names);
        QCOMPARE(s.count("SELECT count(*) FROM browsing_trees;"), names.size());

        // The table goes on working: a fresh name in a new row.
        type(true, QStringLiteral("fourth"));
        // Runs after every data row, so an editor or an unsaved row left behind by a refused name
        // would be noticed here.
        QTRY_COMPARE(s.names(*model), names + QStringList{"fourth"});
        QCOMPARE(prompter.count(), warned ? 1 : 0);
        dialog.hide();
    }

    void deletingFromTheDialog_data()
    {
        QTest::addColumn<int>("row");
        // Passed as int, which Qt Test can store without a registered meta type, and turned back
        // into a button below.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("trees");
        QTest::newRow("the default tree") << 0 << int(QMessageBox::Ok) << "Default browsing tree can not be deleted." << 3;
        QTest::newRow("the selected tree") << 1 << int(QMessageBox::Ok) << "Selected browsing tree can not be deleted."
                                           << 3;
        QTest::newRow("another tree, cancelled") << 2 << int(QMessageBox::Cancel) << QString() << 3;
        QTest::newRow("another tree") << 2 << int(QMessageBox::Ok) << QString() << 2;
    }
    void deletingFromTheDialog()
    {
        QFETCH(int, row);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(int, trees);
        ServerTrees s;
        REQUIRE_TREES(s);
        RecordingPrompter prompter;
        // Queued before the deletion because the question is asked inside that call. For the
        // default and the selected tree no question comes and the answer is never taken.
        prompter.standardAnswers.enqueue(QMessageBox::StandardButton(answer));
        BrowsingTreeDialog dialog;
        dialog.setSelectedBrowsingTree(s.first);
        // The dialog is not shown in this test, so the rows are loaded explicitly before one of
        // them is made current.
        dialog.tableModel()->reload();
        QSignalSpy errors(&dialog, &BrowsingTreeDialog::showError);
        dialog.table()->setCurrentIndex(dialog.tableModel()->index(row, 0));
        dialog.deleteBrowsingTree();
        QCOMPARE(errors.isEmpty() ? QString() : errors.first().at(1).toString(), message);
        // A deletion ends in either a refusal or a question, never both: with an error message no
        // question may have been asked, without one exactly one.
        QCOMPARE(prompter.count(), message.isEmpty() ? 1 : 0);
        if (message.isEmpty())
            QCOMPARE(prompter.all().first().text, QStringLiteral("The following Browsing Tree will be deleted: second."));
        // Database and table have to agree: 2 trees after a confirmed deletion, 3 after a refusal
        // or Cancel.
        QCOMPARE(s.count("SELECT count(*) FROM browsing_trees;"), trees);
        QCOMPARE(dialog.tableModel()->rowCount(), trees);
    }
};

// Q_OBJECT stands in a .cpp file here, so the code moc generates for the class has to be included
// after its definition.
TOVIK_TEST_MAIN(TestBrowsingTrees)
#include "tst_browsingtrees.moc"
