// The main window on real databases: menus, action states, opening, switching, the recent
// list, the connection probe and the joins between the tag side and the browsing tree.

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QImage>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <unistd.h>

#include "adding/filewriter.h"
#include "app/helpwindow.h"
#include "app/installerlauncher.h"
#include "app/mainmenus.h"
#include "app/mainwindow.h"
#include "app/updatehandler.h"
#include "app/startup.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/relationshippath.h"
#include "browsing/tbtreeview.h"
#include "browsing/trmodel.h"
#include "browsing/trview.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/queryerrorevent.h"
#include "database/versionladder.h"
#include "fileops/backgroundexport.h"
#include "databasefixture.h"
#include "ladderfixture.h"
#include "localhttpserver.h"
#include "fileops/miscoperationthread.h"
#include "files/contentsmodel.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "files/metadatabox.h"
#include "pgtestdatabase.h"
#include "scriptedfolderlinks.h"
#include "recordingexportoptions.h"
#include "modalprompter.h"
#include "recordingprompter.h"
#include "windowfixture.h"
#include "database/versions.h"
#include "tags/tag.h"
#include "tags/taggroupbar.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"
#include "testmain.h"

#include "files/filecache.h"

namespace {

// Runs one statement with its bound values and tells whether it ended without an error. The tests
// call it on a connection of their own to prepare a file, and on the window's connection to change
// rows without the models noticing.
bool run(Database* db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q = db->query(statement, true, values);
    return !q.lastError().isValid();
}

// A local database file with two tags, three files, links and one browsing node.
QString makeDatabase(const QString& folder, const QString& name, int tagCount = 2)
{
    // Every step runs only while the steps before it succeeded, and a failure anywhere gives an
    // empty path. The fixture is closed before the path is handed out, so the window or a second
    // connection opens a file that the fixture no longer holds.
    DatabaseFixture db(folder + QLatin1Char('/') + name);
    bool ok = db.ok();
    for (int t = 1; ok && t <= tagCount; ++t)
        ok = db.addTag(QStringLiteral("tag%1").arg(t), id(t)) != 0;
    // The files get their numbers from the database; comparing each result with the loop counter
    // ensures that they are 1, 2 and 3, the ids by which the tests address them.
    for (int f = 1; ok && f <= 3; ++f)
        ok = db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f);
    // File 1 is the only one with a tag, tag1, and node 1 shows tag1 at the root of the browsing
    // tree. Tests that need more links or nodes add them afterwards, starting with node 2.
    ok = ok && db.link(1, 1) && db.addNode(1, 0, 1) != 0;
    db.close();
    return ok ? db.path() : QString();
}

// Makes a database refuse every change, as one without write permission does.
bool refuseChanges(const QString& path)
{
    // Only inserts into file_tag abort. That is enough for the window to treat the database as
    // read-only, while its rows can still be read and the file itself stays writable.
    Database db(DBSpecifier(path), true);
    return run(&db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON file_tag BEGIN "
                                   "SELECT RAISE(ABORT, 'read only'); END;"));
}

// A file that is missing or cannot be read gives an empty array, like an empty file. The tests
// compare the contents taken before and after an attempt to open a database, to see that not one
// byte changed.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks only at the menus that stand in the menu bar and compares the whole text, mnemonic sign
// included: the first menu is found as "&Database", not as "Database". Without a match the result
// is null.
QMenu* menuNamed(QMainWindow* window, const QString& title)
{
    for (QAction* a : window->menuBar()->actions()) {
        if (a->menu() && a->text() == title)
            return a->menu();
    }
    return nullptr;
}

// Searches this one menu and not its submenus, so "Shell" is reached by first getting the menu of
// "Import". Asking a certain menu matters for "Delete", which the File, Tag and Node menus each
// have.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// An action of the window by its text, wherever it is shown.
QAction* actionNamed(MainWindow* window, const QString& text)
{
    // Searches everything below the window and returns the first action with the text. It suits
    // texts that occur once, such as "New Tag"; for a text that several menus share, entry() on
    // the right menu has to be used.
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Passes every installer as verified and records starts instead of running them.
class PassingLauncher : public InstallerLauncher
{
public:
    // setInstance() hands back the launcher that was in place before, and the destructor puts that
    // one back. The replacement therefore lasts exactly as long as this object, also when a
    // failing check leaves the test early.
    PassingLauncher() { previous = setInstance(this); }
    ~PassingLauncher() override { setInstance(previous); }
    Verdict verify(const QString&) override { return Verified; }
    bool launch(const QString& path) override
    {
        launched << path;
        return true;
    }
    // The installer paths handed to launch(), in order. The list stays empty as long as the user
    // has not agreed to an installation.
    QStringList launched;

private:
    InstallerLauncher* previous;
};

// The tag filter line of the "Tag Filter" tool bar.
QLineEdit* tagFilterLine(MainWindow* window)
{
    // The line is recognised by its placeholder text, which tells it from the window's other line
    // edits, such as the file search.
    for (QLineEdit* line : window->findChildren<QLineEdit*>()) {
        if (line->placeholderText() == QLatin1String("Tag Filter"))
            return line;
    }
    return nullptr;
}

// The entries of a menu that are shown (a hidden action is left out).
QStringList shownEntries(QMenu* menu)
{
    // A submenu is marked with ">", which keeps it apart from a plain action of nearly the same
    // text. Unlike entries(), this list gives separators no mark of their own, so it suits menus
    // without them.
    QStringList texts;
    for (QAction* a : menu->actions()) {
        if (!a->isVisible())
            continue;
        if (a->menu())
            texts << a->text() + QStringLiteral(">");
        else
            texts << a->text();
    }
    return texts;
}

// The browsing tree's row of the tag node named so, under the first top-level row.
QModelIndex tagNodeNamed(TBtreeView* tree, const QString& name)
{
    // Compares the text as the tree shows it, so an inverted node has to be asked for with its
    // sign, as in "- tag3". Only direct children of the first row are searched; a tag node deeper
    // down gives an invalid index.
    const QModelIndex top = tree->model()->index(0, 0);
    for (int row = 0; row < tree->model()->rowCount(top); ++row) {
        const QModelIndex child = tree->model()->index(row, 0, top);
        if (child.data().toString() == name)
            return child;
    }
    return QModelIndex();
}

QStringList entries(QMenu* menu)
{
    // Hidden actions are listed too, so the result shows how the menu is built and not what the
    // user sees at the moment. Separators become "-", submenus end in ">", and an action without a
    // text is left out.
    QStringList texts;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            texts << QStringLiteral("-");
        else if (a->menu())
            texts << a->text() + QStringLiteral(">");
        else if (!a->text().isEmpty())
            texts << a->text();
    }
    return texts;
}

} // namespace

// The usual course of a test: build a database file and close it, store settings, then construct a
// Window on the path. File dialogs are answered by the functions in the window's dialogs member,
// boxes and questions by prompter, whose answers are queued before the step that asks. Afterwards
// the test counts the boxes, so that an unexpected one is noticed.
class TestMainWindow : public WindowTestCase
{
    Q_OBJECT

private slots:
    // Compares the complete lists, so an entry that is added, renamed or moved fails here and the
    // expected list has to be changed along with the menu.
    void menusAndEntriesInOrder()
    {
        // No path is given, so the menus are those of a window without a database. "Select
        // Browsing Tree" is listed all the same, since entries() also names hidden actions; that
        // it shows only on a server is checked elsewhere.
        Window w;
        QStringList menus;
        for (QAction* a : w.window->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, (QStringList{"&Database", "File", "Tag", "Node", "View", "Edit", "Help"}));
        QCOMPARE(entries(menuNamed(w.window, "&Database")),
                 (QStringList{"Connect", "Disconnect", "Open", "New Local Database", "-", "-", "Import>", "Export>",
                              "Exit"}));
        QCOMPARE(entries(menuNamed(w.window, "File")),
                 (QStringList{"Add Files", "Locate Missing Files", "Transfer to Internal", "Extract Files",
                              "Remove from node", "Delete", "Tags>", "Link Tags to Files"}));
        QCOMPARE(entries(menuNamed(w.window, "Tag")), (QStringList{"Assign Tag Groups", "Delete", "Add", "Rename"}));
        QCOMPARE(entries(menuNamed(w.window, "Node")),
                 (QStringList{"Delete", "Tag Relationships Enabled", "Tag Node Inverted", "Auto Link To Folder"}));
        QCOMPARE(entries(menuNamed(w.window, "View")),
                 (QStringList{"Database Info", "Show All Docks", "Select Browsing Tree"}));
        QCOMPARE(entries(menuNamed(w.window, "Edit")), (QStringList{"Preferences", "Tag Groups", "Browsing Tree List"}));
        QCOMPARE(entries(menuNamed(w.window, "Help")),
                 (QStringList{"Quick Start Guide", "Manual", "License", "Nameplate"}));
        QStringList docks;
        for (QDockWidget* d : w.window->findChildren<QDockWidget*>())
            docks << d->objectName();
        // findChildren() returns the docks in the order of the object tree, which says nothing
        // about their places in the window. Sorting makes the comparison depend on the names
        // alone.
        docks.sort();
        QCOMPARE(docks, (QStringList{"externalFileDock", "metaDataDock", "tagDock", "tbTreeDock", "trDock"}));
        // Empty settings: link mode, thumbnails, no search line.
        QAction* ext = nullptr;
        for (QAction* a : w.window->findChildren<QAction*>()) {
            if (a->text() == "Ext")
                ext = a;
        }
        QVERIFY(ext && ext->isChecked());
    }

    // Which actions and menus are enabled (and which browsing-tree entries shown) in each
    // database state and selection.
    void actionsFollowTheDatabaseState_data()
    {
        // Both strings steer the function below: the first decides which database is made and
        // opened, the second which node, file or tag is chosen before the states are read. A new
        // value needs its own branch there.
        QTest::addColumn<QString>("which");     // closed, local, readonly, server
        QTest::addColumn<QString>("selection"); // none, file, tag, file+tag, tag node, fixed node, linked file
        QTest::addColumn<QStringList>("enabled");

        // The File menu holds Extract Files, which reads: it is open in a read-only database too,
        // its writing commands greyed one by one.
        const QStringList open{"Disconnect", "Database Info", "File menu", "Edit menu", "File Search", "search line",
                               "tag filter"};
        // The lists build on one another: whatever is open with any database, then what needs a
        // writable one, then what only a local one offers. A server database gets the second list
        // and the tree entries, but not the Import and Export menus.
        const QStringList writable = open
                                     + QStringList{"Tag menu", "Add Files", "Tag Groups", "New Tag", "Edit Mode"};
        const QStringList local = writable + QStringList{"Import menu", "Export menu"};
        // What a selected file adds in a writable database. In a read-only one only "Extract
        // Files" is left of these, as it writes to a folder and not to the database.
        const QStringList files{"Extract Files", "Delete", "File Tags", "Browsing Tree Tags"};
        const QStringList tags{"Assign Tag Groups", "Delete tag", "Rename"};
        const QStringList trees{"Select Browsing Tree shown", "Browsing Tree List shown"};

        QTest::newRow("closed") << "closed" << "none" << QStringList();
        QTest::newRow("local") << "local" << "none" << local;
        QTest::newRow("local, file") << "local" << "file" << local + files;
        QTest::newRow("local, tag") << "local" << "tag" << local + tags;
        QTest::newRow("local, file and tag")
            << "local" << "file+tag" << local + files + tags + QStringList{"Link Tags to Files"};
        // Only a tag node allows "Remove from node" and opens the Node menu. The next row selects
        // the same file under a fixed node, where both stay off.
        QTest::newRow("local, tag node open, file")
            << "local" << "tag node" << local + files + QStringList{"Remove from node", "Node menu"};
        QTest::newRow("local, fixed node open, file") << "local" << "fixed node" << local + files;
        // Opening a node shows other rows: the selection of the rows before goes, and with it the commands.
        QTest::newRow("local, file, then a node opened") << "local" << "file, then node" << local;
        // "Transfer to Internal" follows the thumbnail view's report on the selected files: on
        // while every one of them is linked and the database may be changed.
        QTest::newRow("local, linked file")
            << "local" << "linked file" << local + files + QStringList{"Transfer to Internal"};
        QTest::newRow("read-only") << "readonly" << "none" << open;
        QTest::newRow("read-only, file and tag") << "readonly" << "file+tag" << open + QStringList{"Extract Files"};
        QTest::newRow("read-only, linked file") << "readonly" << "linked file" << open + QStringList{"Extract Files"};
        // Locating missing files stores their new paths: offered where the database may be changed.
        QTest::newRow("local, missing linked file")
            << "local" << "missing file" << local + files + QStringList{"Locate Missing Files", "Transfer to Internal"};
        QTest::newRow("read-only, missing linked file")
            << "readonly" << "missing file" << open + QStringList{"Extract Files"};
        QTest::newRow("server") << "server" << "none" << writable + trees;
    }
    // The steps follow a fixed order: make the file, open the window, open a node, select a file,
    // then tags. Opening a node drops the selection of files, so the node has to come first,
    // except in the row that checks just this loss.
    void actionsFollowTheDatabaseState()
    {
        QFETCH(QString, which);
        QFETCH(QString, selection);
        QFETCH(QStringList, enabled);
        QString path;
        // Declared before the window, so that it is destroyed after it: the window lets go of its
        // connections while the server database still exists.
        std::unique_ptr<PgTestDatabase> server;
        if (which == "server") {
            server.reset(new PgTestDatabase);
            if (!server->ok())
                QSKIP(qPrintable(server->whyNot()));
        }
        // Edit mode is stored as switched on, so the later check proves that a read-only database
        // overrules the setting. Without this line edit mode would be off anyway and the check
        // would tell nothing.
        if (which == "readonly")
            QSettings().setValue(QStringLiteral("MainWindow/editModeActivated"), true);
        if (which == "local" || which == "readonly") {
            // Each row gets a file of its own: the row "local, file" works on
            // "local-local,_file.tov". No row then finds the changes that another one made.
            path = makeDatabase(dir.path(), which + "-" + QString(QTest::currentDataTag()).replace(' ', '_') + ".tov");
            Database db(DBSpecifier(path), true);
            if (which == "readonly") {
                // A database that refuses every change, as one without write permission does.
                QVERIFY(run(&db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON file_tag BEGIN "
                                                "SELECT RAISE(ABORT, 'read only'); END;")));
            }
            if (selection == "linked file" || selection == "missing file") {
                // File 1 becomes a linked file whose original is on disk and unchanged (or,
                // for a missing file, is no longer on disk).
                QFile original(dir.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + "-linked.txt"));
                QVERIFY(original.open(QIODevice::WriteOnly) && original.write("x") == 1);
                original.close();
                const QFileInfo info(original.fileName());
                if (selection == "missing file")
                    QVERIFY(original.remove());
                QVERIFY(run(&db, QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (1, ?, ?);"),
                            {info.absoluteFilePath(), info.fileName()}));
                QVERIFY(run(&db, QStringLiteral("UPDATE files SET internal = 0, file_name = 'linked.txt', "
                                                "modification_date = ? WHERE file_id = 1;"),
                            {info.lastModified().toSecsSinceEpoch()}));
            }
            // The preparing connection is closed before the window opens the same file, so that
            // the window starts on finished contents.
            db.close();
        }
        // The path is still empty in the rows "closed" and "server", and the window then starts
        // without a database.
        Window w(path);
        if (which == "server")
            QVERIFY(w.window->openRemoteDatabase(server->details()));
        QCOMPARE(w.window->connectionState(), which == "closed" ? Database::CLOSED : Database::OPEN);

        // A node is searched by the text it shows under the top row. "tag1" stands for a node that
        // has a tag, "All Internal Files" for one that the program itself provides and that cannot
        // be changed through the Node menu.
        if (selection == "tag node" || selection == "fixed node") {
            TBtreeView* tree = w.window->browsingTreeView();
            const QModelIndex top = tree->model()->index(0, 0);
            const QString name = selection == "tag node" ? QStringLiteral("tag1") : QStringLiteral("All Internal Files");
            QModelIndex node;
            for (int row = 0; row < tree->model()->rowCount(top); ++row) {
                if (tree->model()->index(row, 0, top).data().toString() == name)
                    node = tree->model()->index(row, 0, top);
            }
            QVERIFY2(node.isValid(), qPrintable(name));
            // Both calls are needed: the current row is the node that the view's commands act on,
            // while the opened node decides which files are shown.
            tree->setCurrentIndex(node);
            tree->openNode(node);
        }
        ContentsModel* contents = w.window->contentsModel();
        if (selection != "none" && selection != "tag") {
            // File 1 carries tag1, so every node opened here shows it.
            QTRY_VERIFY_WITH_TIMEOUT(contents->rowIds().contains(id(1)) && FileCache::sharedFileAt(id(1)), 30000);
            // The list view shows a proxy of the contents model, so its rows may stand in another
            // order. The row found in the contents model has to be mapped before it can be
            // selected.
            auto* shown = qobject_cast<QAbstractProxyModel*>(w.window->fileListView()->model());
            // The spy has to be in place before the selection changes; it would miss a report sent
            // in between, and the wait below would run into its limit.
            QSignalSpy told(w.window->thumbnailView(), &IconView::fileActionsToBeShown);
            w.window->fileListView()->selectionModel()->select(
                shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(1)), 0)),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // The File menu's state of the selected files is worked out at the next turn.
            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 30000);
        }
        if (selection == "missing file") {
            // What the missing-files list tells the menus once the file is found missing (the
            // program joins the two at start-up).
            w.window->mainMenus()->showLocateFiles(true);
        }
        if (selection == "file, then node") {
            TBtreeView* tree = w.window->browsingTreeView();
            // The top row shows all files, so file 1 is in the list again. The missing selection
            // is therefore the effect of the change of rows and not of the file having left the
            // list.
            const QModelIndex top = tree->model()->index(0, 0);
            tree->setCurrentIndex(top);
            tree->openNode(top);
            QTRY_VERIFY_WITH_TIMEOUT(contents->rowIds().contains(id(1)), 30000);
            QVERIFY(!w.window->fileListView()->selectionModel()->hasSelection());
        }
        // With "file+tag" this comes in addition to the file selected above; only the two
        // selections together enable "Link Tags to Files".
        if (selection == "tag" || selection == "file+tag") {
            TagView* tags = w.window->tagView();
            tags->selectionModel()->select(tags->model()->index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }

        QMenu* database = menuNamed(w.window, "&Database");
        QMenu* file = menuNamed(w.window, "File");
        QMenu* tag = menuNamed(w.window, "Tag");
        QMenu* fileTags = entry(file, "Tags")->menu();
        // Pairs the names used in the data rows with the states of the real actions. The last two
        // entries ask for visibility instead, because the tree entries are hidden without a server
        // and not greyed.
        const QList<QPair<QString, bool>> observed{
            {"Disconnect", entry(database, "Disconnect")->isEnabled()},
            {"Database Info", entry(menuNamed(w.window, "View"), "Database Info")->isEnabled()},
            {"Import menu", entry(database, "Import")->menu()->isEnabled()},
            {"Export menu", entry(database, "Export")->menu()->isEnabled()},
            {"File menu", file->isEnabled()},
            {"Tag menu", tag->isEnabled()},
            {"Edit menu", menuNamed(w.window, "Edit")->isEnabled()},
            {"Node menu", menuNamed(w.window, "Node")->isEnabled()},
            {"Add Files", entry(file, "Add Files")->isEnabled()},
            {"Locate Missing Files", entry(file, "Locate Missing Files")->isEnabled()},
            {"Transfer to Internal", entry(file, "Transfer to Internal")->isEnabled()},
            {"Extract Files", entry(file, "Extract Files")->isEnabled()},
            {"Remove from node", entry(file, "Remove from node")->isEnabled()},
            {"Delete", entry(file, "Delete")->isEnabled()},
            {"File Tags", entry(fileTags, "File Tags")->isEnabled()},
            {"Browsing Tree Tags", entry(fileTags, "Browsing Tree Tags")->isEnabled()},
            {"Link Tags to Files", entry(file, "Link Tags to Files")->isEnabled()},
            {"Assign Tag Groups", entry(tag, "Assign Tag Groups")->isEnabled()},
            {"Delete tag", entry(tag, "Delete")->isEnabled()},
            {"Rename", entry(tag, "Rename")->isEnabled()},
            {"Tag Groups", entry(menuNamed(w.window, "Edit"), "Tag Groups")->isEnabled()},
            {"New Tag", actionNamed(w.window, "New Tag")->isEnabled()},
            {"Edit Mode", actionNamed(w.window, "Edit Mode")->isEnabled()},
            {"File Search", actionNamed(w.window, "File Search")->isEnabled()},
            {"search line", w.window->fileSearchLine()->isEnabled()},
            {"tag filter", tagFilterLine(w.window)->isEnabled()},
            {"Select Browsing Tree shown", entry(menuNamed(w.window, "View"), "Select Browsing Tree")->isVisible()},
            {"Browsing Tree List shown", entry(menuNamed(w.window, "Edit"), "Browsing Tree List")->isVisible()},
        };
        // The names expected are collected in the order of the observed list as well, not in the
        // order of the data row. The joined strings can then be compared directly, and a failure
        // shows both lists in full.
        QStringList actual;
        for (const auto& state : observed) {
            if (state.second)
                actual << state.first;
        }
        QStringList expected;
        for (const auto& state : observed) {
            if (enabled.contains(state.first))
                expected << state.first;
        }
        QCOMPARE(expected.size(), enabled.size()); // every expected name is one that is looked at
        QCOMPARE(actual.join(", "), expected.join(", "));
        // A read-only database cannot be edited: edit mode is off there.
        if (which == "readonly")
            QVERIFY(!actionNamed(w.window, "Edit Mode")->isChecked());

        // Entries that do not depend on the database.
        QVERIFY(entry(database, "Open")->isEnabled());
        QVERIFY(entry(database, "Connect")->isEnabled());
        QVERIFY(entry(database, "New Local Database")->isEnabled());
        QVERIFY(entry(entry(database, "Import")->menu(), "Database")->isEnabled());
        QVERIFY(entry(entry(database, "Import")->menu(), "Shell")->isEnabled());
        QVERIFY(actionNamed(w.window, "Send feedback")->isEnabled());
        // The tag view is usable in a read-only database too, since opening tags only reads; it is
        // off only while nothing is open.
        QCOMPARE(w.window->tagView()->isEnabled(), which != "closed");
        QVERIFY(entry(menuNamed(w.window, "Help"), "Quick Start Guide")->isEnabled());
        QVERIFY(entry(menuNamed(w.window, "Help"), "Manual")->isEnabled());
        QVERIFY(entry(menuNamed(w.window, "Help"), "License")->isEnabled());
        // Only the plain rows "local" and "read-only" go on to the box. The rows with a selection
        // would merely repeat it, and the server row has no expected text here.
        if (selection != "none" || which == "server" || which == "closed")
            return;

        // "Database Info" tells the version of the creating program and the permissions.
        QAction* info = entry(menuNamed(w.window, "View"), "Database Info");
        // Forgets boxes that opening may have produced, so that the count below is that of the
        // triggered action alone.
        prompter->clear();
        info->trigger();
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Database Info"));
        // makeDatabase() has just created the file with the running program, so the version stored
        // in it has to be the program's own.
        const QString version = programVersion;
        const QString permissions = which == "local" ? QStringLiteral("writable") : QStringLiteral("read-only");
        QCOMPARE(prompter->all().first().text,
                 QStringLiteral("Version of Tovik used to create the currently open database: %1\n"
                                "Database permissions: %2")
                     .arg(version, permissions));
    }

    // Each help entry opens a further reading window of its page; none blocks the main window.
    void helpEntriesOpenTheirWindows_data()
    {
        // The mode is carried as a plain int, because the enumeration is converted in each row and
        // compared in this form with what the opened window reports.
        QTest::addColumn<QString>("entryText");
        QTest::addColumn<int>("mode");
        QTest::newRow("manual") << "Manual" << int(HelpWindow::Manual);
        QTest::newRow("quick start") << "Quick Start Guide" << int(HelpWindow::QuickStartGuide);
        QTest::newRow("licence") << "License" << int(HelpWindow::License);
    }
    void helpEntriesOpenTheirWindows()
    {
        QFETCH(QString, entryText);
        QFETCH(int, mode);
        Window w;
        QAction* action = entry(menuNamed(w.window, "Help"), entryText);
        QVERIFY(action->isEnabled());
        // Triggered twice on purpose: two windows have to be there afterwards, which shows that an
        // entry opens a new window each time and does not bring the first one back.
        action->trigger();
        action->trigger();
        QList<HelpWindow*> opened;
        // The help windows are searched among the top-level widgets of the application, not among
        // the children of the main window. Asking for visible ones leaves out a window that is
        // closed but not yet deleted.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* help = dynamic_cast<HelpWindow*>(widget); help && help->isVisible())
                opened << help;
        QCOMPARE(opened.size(), 2);
        for (HelpWindow* help : opened) {
            QCOMPARE(help->mode(), mode);
            QVERIFY(!help->browser()->toPlainText().isEmpty());
        }
        // A modal help window would keep the user from working in the main window while reading.
        QVERIFY(!QApplication::activeModalWidget());
        for (HelpWindow* help : opened)
            help->close();
        // Carries out deletions that the closing may have put off to the event loop, so that the
        // windows of this row are gone before the next row counts its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The version table stays in place but loses its row. The text then has nothing after
    // "database: ", while its second line still tells the permissions.
    void databaseInfoOfAnEmptyVersionTable()
    {
        const QString path = makeDatabase(dir.path(), "noversion.tov");
        {
            Database db(DBSpecifier(path), true);
            QVERIFY(run(&db, QStringLiteral("DELETE FROM tovik_version;")));
            db.close();
        }
        Window w(path);
        QCOMPARE(w.window->databaseVersionText(),
                 QStringLiteral("Version of Tovik used to create the currently open database: \n"
                                "Database permissions: writable"));
    }

    // Follows an update from the check at start-up to the question before the installation. At
    // each stage exactly the fitting action is offered: first the download, then the installation,
    // with the cancel action gone again once the download has ended.
    void aNewVersionIsOfferedDownloadedAndItsInstallationCanBeDeclined()
    {
        LocalHttpServer server;
        QVERIFY(server.listenAsMakerServer());
        // The version stands between two markers in the page. From "4.1.0" follows the name of the
        // file to fetch, "/TovikSetup-410.exe", with the dots left out, so the two answers have to
        // be changed together.
        server.respond("/CurrentVersionWIN.php", {200, (UpdateHandler::leadingMarker + "4.1.0" + UpdateHandler::trailingMarker).toLatin1()});
        server.respond("/TovikSetup-410.exe", {200, QByteArray(5000, 'x')});
        // Has to be stored before the window exists, since the check for a new version belongs to
        // its start.
        QSettings().setValue(QStringLiteral("PreferencesDialog/checkForUpdates"), true);
        // Replaces the real launcher for the whole life of the window, so that no installer is
        // ever run by the test.
        PassingLauncher launcher;
        Window w;
        QAction* download = actionNamed(w.window, "Download New Version");
        QAction* install = actionNamed(w.window, "Install New Version");
        QAction* cancel = actionNamed(w.window, "Cancel Download");
        QVERIFY(download && install && cancel);
        // The action appears only after the version page has been fetched over the network, here
        // from the local server, and has named a version newer than the running one.
        QTRY_VERIFY_WITH_TIMEOUT(download->isVisible(), 10000);
        QVERIFY(!install->isVisible());

        download->trigger();
        QVERIFY(!download->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), 10000);
        QVERIFY(!cancel->isVisible());

        prompter->clear();
        // The answer has to be waiting in the queue before the action is triggered, because the
        // question comes up inside trigger().
        prompter->standardAnswers.enqueue(QMessageBox::Cancel);
        install->trigger();
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Update"));
        QVERIFY(launcher.launched.isEmpty());
    }

    // The Export menu follows the focused view and its commands reach that view's export, which
    // runs on the operation thread; the open database is never a target.
    void exportsFollowTheFocusedView()
    {
        const QString path = makeDatabase(dir.path(), "exports.tov");
        {
            // File 1 gets its one byte of contents.
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.storeBlocks("A", {1}));
            db.close();
        }
        Window w(path);
        QMenu* exports = nullptr;
        for (QAction* a : menuNamed(w.window, "&Database")->actions())
            if (a->menu() && a->text() == "Export")
                exports = a->menu();
        QVERIFY(exports);
        TagView* tags = w.window->tagView();
        // The window is not shown, so no view gets the keyboard focus by itself. The view that
        // counts as focused last is therefore set by hand.
        w.window->interactionState()->setLastFocusedView(tags);
        tags->selectionModel()->select(tags->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // With the tag view focused only the export to a database is offered; the other two
        // targets are greyed although the menu is open.
        QVERIFY(exports->isEnabled());
        QVERIFY(entry(exports, "Database")->isEnabled());
        QVERIFY(!entry(exports, "Shell")->isEnabled());
        QVERIFY(!entry(exports, "CSV File")->isEnabled());

        RecordingExportOptions options;
        // The answer to the save dialog reads this variable by reference: the first export gets
        // the path of the open database, and a later assignment is enough to give the second one
        // another target.
        QString target = path;
        prompter->saveAnswer = [&](const QString&, const QString&, const QString&) { return target; };
        entry(exports, "Database")->trigger();
        // The options were asked once although the target is then refused, so the refusal comes
        // after the options and not before them.
        QCOMPARE(options.fileAsked, 1);
        QCOMPARE(prompter->all().value(0).text, QStringLiteral("Cannot export to currently open database!"));

        w.window->tagView()->openTags(idList{1});
        // Given without an ending; the export adds ".tov" itself, which is why the test waits for
        // the longer name.
        target = dir.filePath("exported");
        entry(exports, "Database")->trigger();
        QTRY_VERIFY(QFile::exists(target + ".tov"));
        // The answer refers to local variables of this test and is taken away so that it cannot be
        // called after they are gone.
        prompter->saveAnswer = nullptr;
        {
            Database exported(DBSpecifier(target + ".tov"), true);
            QCOMPARE(exported.open(DBSpecifier(target + ".tov")), int(Database::OpenSuccess));
            // Only file 1 carries the opened tag, so one of the three files has been exported. All
            // three would mean that the export had ignored the opened tag.
            QCOMPARE(exported.listResults(QStringLiteral("SELECT file_id FROM files")), idList{1});
            exported.close();
        }
        // Still the single box from the refused target: the second export brought none.
        QCOMPARE(prompter->count(), 1);
    }

    void relationshipTreeAndNodeMenuAreReachable()
    {
        const QString path = makeDatabase(dir.path(), "relations.tov");
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            // The paths {1} and {1, 2} give one top row for tag1 with one row for tag2 below it,
            // which is what the two row counts check.
            QVERIFY(db.addRelationship(idsToRelationshipPath(idList{1})));
            QVERIFY(db.addRelationship(idsToRelationshipPath(idList{1, 2})));
            db.close();
        }
        Window w(path);
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        auto* trDock = w.window->findChild<QDockWidget*>(QStringLiteral("trDock"));
        QVERIFY(trDock);
        // QCOMPARE needs the same type on both sides, hence the cast of the view to the base class
        // that the dock returns.
        QCOMPARE(trDock->widget(), static_cast<QWidget*>(w.window->relationshipView()));
        TRmodel* model = w.window->relationshipModel();
        QCOMPARE(w.window->relationshipView()->model(), static_cast<QAbstractItemModel*>(model));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->rowCount(model->index(0, 0)), 1);

        // Closing empties the tree.
        w.window->disconnectFromDatabase();
        QCOMPARE(model->rowCount(), 0);
        // Closing the database closes the node as well, and the Node menu has nothing left to act
        // on.
        QVERIFY(!menuNamed(w.window, "Node")->isEnabled());
        QVERIFY(w.window->openDatabase(DBSpecifier(path)));
        QCOMPARE(model->rowCount(), 1);

        // The node menu works on the opened tag node and stores what it sets.
        QMenu* nodes = menuNamed(w.window, "Node");
        // Opening the database again opens no tag node by itself: the menu stays off until the
        // test opens one.
        QVERIFY(!nodes->isEnabled());
        TBtreeView* tree = w.window->browsingTreeView();
        QModelIndex tagNode;
        const QModelIndex top = tree->model()->index(0, 0);
        for (int row = 0; row < tree->model()->rowCount(top); ++row) {
            const QModelIndex child = tree->model()->index(row, 0, top);
            if (child.data().toString() == QLatin1String("tag1"))
                tagNode = child;
        }
        QVERIFY(tagNode.isValid());
        tree->setCurrentIndex(tagNode);
        tree->openNode(tagNode);
        QVERIFY(nodes->isEnabled());
        QVERIFY(entry(nodes, "Delete")->isEnabled());
        QVERIFY(entry(nodes, "Auto Link To Folder")->isEnabled());
        QAction* inverted = entry(nodes, "Tag Node Inverted");
        QVERIFY(inverted->isEnabled());
        inverted->trigger();
        // Asks the tree and not the menu, so that it is the stored option of the node that is
        // checked and not merely the mark of the action.
        QVERIFY(tree->isInverted(tagNode));

        // Deleting the open node takes the menu with it.
        TBtreeModel::instance->deleteNodes({tagNode});
        // The open node disappears with its deletion. currentTBnode() may give null only a little
        // later, hence the wait; the menu has to follow.
        QTRY_VERIFY(!TBtreeModel::currentTBnode());
        QVERIFY(!nodes->isEnabled());
    }

    void tagGroupBarSitsUnderTheTagViewAndFollowsTheDatabase()
    {
        const QString path = makeDatabase(dir.path(), "groups.tov");
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.addGroup(QStringLiteral("Animals"), {}, 7));
            // The order in which the groups stand is stored apart from the groups themselves, so
            // the new group has to be entered there too.
            TagGroupBar::storeOrder(db.database(), {7});
            db.close();
        }
        const QString other = makeDatabase(dir.path(), "nogroups.tov");
        Window w(path);
        TagGroupBar* bar = w.window->tagGroupBar();
        QVERIFY(bar);
        QCOMPARE(bar->objectName(), QStringLiteral("solitaryTabBar"));
        auto* tagDock = w.window->findChild<QDockWidget*>(QStringLiteral("tagDock"));
        QVERIFY(tagDock && tagDock->widget()->layout());
        QLayout* layout = tagDock->widget()->layout();
        // Index 0 and 1 of the layout mean that the bar comes directly after the tag view, with
        // nothing between them.
        QCOMPARE(layout->indexOf(w.window->tagView()), 0);
        QCOMPARE(layout->indexOf(bar), 1);
        // The group is the only one added, and it stands at position 2: the two tabs before it
        // belong to the bar itself and not to a stored group.
        QCOMPARE(bar->positionOfGroup(7), 2);
        QCOMPARE(bar->tabText(2), QStringLiteral("Animals"));
        QVERIFY(entry(menuNamed(w.window, "Edit"), "Tag Groups")->isEnabled());

        // Another database shows its own groups; coming back brings the group again.
        QVERIFY(w.window->openDatabase(DBSpecifier(other)));
        // -1 says that the bar has no tab for the group. The tag groups of the database closed
        // before must not linger in the next one.
        QCOMPARE(bar->positionOfGroup(7), -1);
        QVERIFY(w.window->openDatabase(DBSpecifier(path)));
        QCOMPARE(bar->positionOfGroup(7), 2);
    }

    void metaDataBoxShowsTheCurrentFile()
    {
        const QString path = makeDatabase(dir.path(), "metadata.tov");
        Window w(path);
        MetaDataBox* box = w.window->metaDataBox();
        auto* dock = w.window->findChild<QDockWidget*>(QStringLiteral("metaDataDock"));
        QVERIFY(box && dock);
        QCOMPARE(dock->widget(), static_cast<QWidget*>(box));
        // Before any node or tag is opened the window shows all files, here the three that
        // makeDatabase() made.
        QTRY_COMPARE_WITH_TIMEOUT(w.window->contentsModel()->rowCount(), 3, 30000);
        ListView* list = w.window->fileListView();
        auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
        QVERIFY(shown);
        ContentsModel* contents = w.window->contentsModel();
        // The position in rowIds() is the row in the contents model; it has to be mapped to the
        // proxy before the list view can use it.
        const int row = contents->rowIds().indexOf(id(1));
        QVERIFY(row >= 0);
        // Records load in the background; the views act only on rows whose record is there.
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(id(1)) && FileCache::sharedFileAt(id(2)), 30000);
        const QModelIndex tagged = shown->mapFromSource(contents->index(row, 1));
        QVERIFY(tagged.isValid());
        list->selectionModel()->setCurrentIndex(tagged, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(box->file(), id(1));
        // The box knows its file at once, but the tags may arrive a little later, hence the
        // repeated check of the text.
        QTRY_VERIFY2(box->text().contains(QLatin1String("tag1")), qPrintable(box->text()));
        // A file no longer selected is no longer shown.
        list->selectionModel()->clearSelection();
        QCOMPARE(box->file(), id(0));
        QCOMPARE(box->text(), QStringLiteral("No file selected."));
        // A picture shown in the preview takes the box.
        emit w.window->thumbnailView()->previewingFile(2);
        // File 2 is not selected in the list, so the box follows the report of the preview here
        // and not the selection.
        QCOMPARE(box->file(), id(2));
        w.window->disconnectFromDatabase();
        QVERIFY(!box->text().contains(QLatin1String("tag1")));
    }

    // Another program's change reloads every view: the branches open in the browsing tree
    // stay open, and the metadata box lets go of a file that may be gone.
    void aReloadAfterAnotherProgramsChangeKeepsTheOpenBranches()
    {
        const QString path = makeDatabase(dir.path(), "branches.tov");
        {
            // Nodes (node, tag, parent): 2 of tag 2 under 1, 3 of 1 under 2, 4 of 2 at the root,
            // 5 of 1 under 4.
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.addNode(2, 1, 2) && db.addNode(1, 2, 3) && db.addNode(2, 0, 4) && db.addNode(1, 4, 5));
            db.close();
        }
        Window w(path);
        TBtreeView* view = w.window->browsingTreeView();
        QAbstractItemModel* model = view->model();
        // Looks the node up again at each call. A reload builds the tree anew, and an index taken
        // before it could no longer be used.
        const auto nodeIndex = [&](id node) { return TBtreeModel::indexOfNodeId(model, node, model->index(0, 0), 5); };
        QVERIFY(nodeIndex(1).isValid() && nodeIndex(2).isValid() && nodeIndex(4).isValid());
        // Nodes 1 and 2 are opened while node 4, which has a child too, stays closed. That way the
        // test also notices a reload that simply opens every branch.
        view->expand(nodeIndex(1));
        view->expand(nodeIndex(2));

        MetaDataBox* box = w.window->metaDataBox();
        // The box is set directly, since only its behaviour at the reload matters here and no
        // selection is needed for that.
        box->setFile(1);
        QVERIFY(box->text().contains(QLatin1String("file1.txt")));
        {
            // A second connection plays the other program: the window's models learn nothing of
            // what it deletes.
            Database other(DBSpecifier(path), true);
            // The link goes before the file it refers to, so that no row of file_tag points to a
            // missing file in between.
            QVERIFY(run(&other, QStringLiteral("DELETE FROM file_tag WHERE file_id = 1;")));
            QVERIFY(run(&other, QStringLiteral("DELETE FROM files WHERE file_id = 1;")));
            other.close();
        }
        // The signal is sent by hand in place of the check that would find the change. All views
        // that listen to it reload.
        emit DatabaseModificationManager::instance()->updateData(true);

        QTRY_VERIFY(!box->text().contains(QLatin1String("file1.txt")));
        QVERIFY(view->isExpanded(nodeIndex(1)));
        QVERIFY(view->isExpanded(nodeIndex(2)));
        // Closed before the reload and closed after it.
        QVERIFY(!view->isExpanded(nodeIndex(4)));
    }

    // Inverting a node changes the files of the open node when it is that node or lies below
    // it; the title says so at once, in the words that opening the node again gives.
    void theTitleFollowsAnInvertedNode_data()
    {
        QTest::addColumn<int>("openNode");
        QTest::addColumn<int>("invertedNode");
        QTest::newRow("the open node") << 2 << 2;
        QTest::newRow("the node above the open one") << 2 << 1;
    }
    void theTitleFollowsAnInvertedNode()
    {
        QFETCH(int, openNode);
        QFETCH(int, invertedNode);
        // The two rows invert different nodes, so the node's number is enough to give each its own
        // file.
        const QString path = makeDatabase(dir.path(), QStringLiteral("inverted-%1.tov").arg(invertedNode));
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            // Puts node 2, for tag2, below node 1, for tag1. The files of node 2 thus depend on
            // both nodes, and inverting either has to change its title.
            QVERIFY(db.addNode(2, 1, 2));
            db.close();
        }
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        QAbstractItemModel* model = tree->model();
        const auto nodeIndex = [&](id node) { return TBtreeModel::indexOfNodeId(model, node, model->index(0, 0), 5); };
        tree->openNode(nodeIndex(openNode));
        const QString before = w.window->titleBar()->text();
        QVERIFY(before.contains(QLatin1String("tag2")));

        // Only the current row moves; the opened node stays as it is. In the second row the
        // command therefore acts on node 1 while the files of node 2 are shown.
        tree->setCurrentIndex(nodeIndex(invertedNode));
        QAction* inverted = entry(menuNamed(w.window, "Node"), "Tag Node Inverted");
        QVERIFY(inverted->isEnabled());
        inverted->trigger();
        QVERIFY(tree->isInverted(nodeIndex(invertedNode)));
        const QString after = w.window->titleBar()->text();
        QVERIFY2(after != before, qPrintable(after));

        // Opening the node again works out its title from scratch. Comparing the two catches a
        // title that was changed at once but in other words.
        tree->openNode(nodeIndex(openNode));
        QCOMPARE(after, w.window->titleBar()->text());
    }

    // A tag renamed in place (what F2 stores) while its node's files, or files of tags that
    // include it, are shown: the title names it anew at once, as the tree does.
    void theTitleFollowsATagRenamedInPlace_data()
    {
        QTest::addColumn<bool>("byNode");
        QTest::newRow("the open node's tag") << true;
        QTest::newRow("tags opened by hand") << false;
    }
    void theTitleFollowsATagRenamedInPlace()
    {
        QFETCH(bool, byNode);
        // A bool fills the placeholder with a number, so the two rows use "renamed-1.tov" and
        // "renamed-0.tov".
        const QString path = makeDatabase(dir.path(), QStringLiteral("renamed-%1.tov").arg(byNode));
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.addNode(2, 1, 2));
            db.close();
        }
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        QAbstractItemModel* model = tree->model();
        // Both ways lead to a title with tag1 and tag2: the open node 2 requires its own tag and
        // that of the node above it, and the other row opens both tags directly.
        if (byNode)
            tree->openNode(TBtreeModel::indexOfNodeId(model, 2, model->index(0, 0), 5));
        else
            w.window->tagView()->openTags(idList{1, 2});
        TitleWidget* title = w.window->titleBar();
        QVERIFY2(title->text().contains(QLatin1String("tag2")), qPrintable(title->text()));
        // Counts the reports of changed requirements. A new name changes no requirement, so none
        // may come; otherwise the files would be read again for nothing.
        QSignalSpy changes(title, &TitleWidget::tagRequirementsChanged);

        TagModel* tags = w.window->tagModel();
        // The model may need a moment until it knows the row of the tag, so the test waits before
        // it takes the index.
        QTRY_COMPARE(tags->indexesOfTags(idList{2}).size(), 1);
        const QModelIndex tag2 = tags->indexesOfTags(idList{2}).first();
        // The name holds an ampersand and tags of HTML on purpose: the title is rich text, and an
        // unescaped name would turn the word bold instead of showing what was typed.
        QVERIFY(tags->setData(tags->index(tag2.row(), 0), QStringLiteral("Holidays & <b>sun</b>")));

        // The escaped form has to stand in the title, here "&amp;" for the ampersand and
        // "&lt;b&gt;" for the opening tag.
        QVERIFY2(title->text().contains(QLatin1String("Holidays &amp; &lt;b&gt;sun&lt;/b&gt;")), qPrintable(title->text()));
        QVERIFY(!title->text().contains(QLatin1String("tag2")));
        QVERIFY(title->text().contains(QLatin1String("tag1")));
        // The requirements are kept as ids, so they are the same before and after the new name.
        QCOMPARE(title->required(), (idList{1, 2}));
        QCOMPARE(changes.count(), 0);
        // A description typed for the tag changes no name: the title stays as it is.
        const QString shown = title->text();
        // Column 1 holds the description and column 0 the name, so this edit must not reach the
        // title.
        QVERIFY(tags->setData(tags->index(tag2.row(), 1), QStringLiteral("summer")));
        QCOMPARE(title->text(), shown);
    }

    // Deleting nodes while a node's files are shown: a deleted open node leaves "All files"
    // shown, not its files and title; an open node that moves up (its parent deleted) now
    // requires less, and the title and files say so; the deletion of another node leaves
    // the open one as it is.
    void theTitleFollowsTheDeletionOfNodes_data()
    {
        // The last two columns tell what is left on screen after the deletion: the exact text of
        // the title and the number of files listed.
        QTest::addColumn<int>("openNode");
        QTest::addColumn<int>("deletedNode");
        QTest::addColumn<bool>("withSubtree");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("files");
        QTest::newRow("the open node") << 2 << 2 << false << "All files" << 3;
        QTest::newRow("the open node's subtree") << 2 << 1 << true << "All files" << 3;
        // Node 2 stood below node 1 and moves to the root when node 1 goes alone. Before, a file
        // needed tag1 and tag2, which none has; now tag2 is enough, and file 2 has it, so one file
        // is listed.
        QTest::newRow("the node above the open one") << 2 << 1 << false << " tag2" << 1;
        QTest::newRow("a node below the open one") << 1 << 2 << false << " tag1" << 1;
    }
    void theTitleFollowsTheDeletionOfNodes()
    {
        QFETCH(int, openNode);
        QFETCH(int, deletedNode);
        QFETCH(bool, withSubtree);
        QFETCH(QString, title);
        QFETCH(int, files);
        const QString path = makeDatabase(dir.path(), QStringLiteral("deleted-%1.tov").arg(QTest::currentDataTag()));
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            // tag1 has file 1; tag2 has file 2.
            QVERIFY(db.addNode(2, 1, 2) && db.link(2, 2));
            db.close();
        }
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        QAbstractItemModel* model = tree->model();
        // The indexes change with every deletion, so a node is looked up by its id each time. A
        // deleted node then gives an invalid index, which is checked below.
        const auto nodeIndex = [&](id node) { return TBtreeModel::indexOfNodeId(model, node, model->index(0, 0), 5); };
        tree->openNode(nodeIndex(openNode));
        ContentsModel* contents = w.window->contentsModel();
        // Node 2 requires both tags, but file 1 has only tag1 and file 2 only tag2, hence 0 rows.
        // Node 1 requires tag1 alone and shows file 1.
        QTRY_COMPARE(contents->rowCount(), openNode == 2 ? 0 : 1);

        tree->setCurrentIndex(nodeIndex(deletedNode));
        // The two commands differ in what happens to the children: the first deletes them along
        // with the node, the second lets them move up to its parent.
        if (withSubtree)
            tree->deleteSubtreeOfSelected();
        else
            tree->deleteSelected();
        QVERIFY(!nodeIndex(deletedNode).isValid());

        QCOMPARE(w.window->titleBar()->text(), title);
        if (title == "All files") {
            // The current index is kept in another type than model->index() returns, and QCOMPARE
            // needs equal types, hence the conversion.
            QCOMPARE(QModelIndex(TBtreeModel::currentIndex), model->index(0, 0));
        } else {
            QCOMPARE(w.window->titleBar()->caption(), QStringLiteral("Tag Requirements:"));
            // The index itself may have changed with the rows; the id proves that it is still the
            // node opened at the beginning.
            QCOMPARE(TBtreeModel::tbNodeAt(TBtreeModel::currentIndex)->nodeId(), id(openNode));
        }
        QTRY_COMPARE(contents->rowCount(), files);
        QCOMPARE(prompter->count(), withSubtree ? 1 : 0); // the question before a subtree goes
    }

    // A filter left over from one tab would hide tags of the next one without an apparent reason,
    // so the line is emptied when the tab changes.
    void changingTheTagGroupTabEmptiesTheTagFilter()
    {
        const QString path = makeDatabase(dir.path(), "filter.tov");
        Window w(path);
        QLineEdit* filter = tagFilterLine(w.window);
        QVERIFY(filter);
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(w.window->tagView()->model());
        QVERIFY(proxy);
        QTRY_COMPARE(proxy->rowCount(), 2);
        filter->setText(QStringLiteral("tag1"));
        QCOMPARE(proxy->rowCount(), 1);
        TagGroupBar* bar = w.window->tagGroupBar();
        // The database has no groups of its own, yet the bar has at least two tabs, so there is
        // one to change to.
        QVERIFY(bar->count() >= 2);
        bar->setCurrentIndex(bar->currentIndex() == 0 ? 1 : 0);
        QVERIFY(filter->text().isEmpty());
        // Back on the first tab both tags are listed again: the filter was really lifted and not
        // only its text removed.
        bar->setCurrentIndex(0);
        QCOMPARE(proxy->rowCount(), 2);
    }

    void extractFilesWritesTheSelectedFileIntoTheChosenFolder()
    {
        const QString path = makeDatabase(dir.path(), "extract.tov");
        const QByteArray bytes("stored contents of file one");
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.storeBlocks(bytes, {1}));
            // The contents just stored have another length than makeDatabase() noted for the file.
            // Size and checksum are set to match them, so that the row describes the bytes that
            // are extracted.
            QVERIFY(db.exec(QStringLiteral("UPDATE files SET file_size = ?, data_checksum = ? WHERE file_id = 1;"),
                            {bytes.size(), FileWriter::checksumOf(bytes)}));
            db.close();
        }
        QTemporaryDir target;
        QString asked;
        Window w(path);
        // Answers the folder dialog with the temporary folder and keeps its title, which shows
        // later that it was this command that asked.
        w.dialogs.folder = [&](QWidget*, const QString& caption, const QString&) {
            asked = caption;
            return target.path();
        };
        QTRY_COMPARE_WITH_TIMEOUT(w.window->contentsModel()->rowCount(), 3, 30000);
        ListView* list = w.window->fileListView();
        auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
        ContentsModel* contents = w.window->contentsModel();
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(id(1)), 30000);
        const QModelIndex first = shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(1)), 1));
        QVERIFY(first.isValid());
        list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QAction* extract = entry(menuNamed(w.window, "File"), "Extract Files");
        QVERIFY(extract->isEnabled());
        extract->trigger();
        QCOMPARE(asked, QStringLiteral("Extract to Directory"));
        const QString written = target.filePath(QStringLiteral("file1.txt"));
        // The file can exist before all of its bytes are written, so the test waits for the full
        // size and not for the name alone.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(written).size() == bytes.size(), 30000);
        // Waits until the operation thread has nothing left to do; only then is the folder in its
        // final state.
        QTRY_VERIFY_WITH_TIMEOUT(!w.window->operationThread()->busy(), 30000);
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // Exactly one file may be there: neither the two unselected files nor anything the
        // extraction used on its way.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("file1.txt")});
    }

    void startsOnTheDatabaseAndShowsItsFiles()
    {
        const QString path = makeDatabase(dir.path(), "start.tov");
        // The path given to the window stands for the database chosen at start-up. The test looks
        // at each part that has to follow it: state, title, tags, files and the recent list.
        Window w(path);
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(path));
        QCOMPARE(w.window->tagModel()->rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(w.window->contentsModel()->rowCount(), 3, 30000);
        QCOMPARE(w.window->recentDatabaseList().size(), 1);
        QCOMPARE(w.window->recentDatabaseList().head().path(), path);
    }

    // Opening an SQLite database creates a missing file by default, so a mistyped path would leave
    // an empty database behind. The window has to stay closed instead and keep the path out of the
    // recent list.
    void aMissingStartPathIsNotCreatedNorRecorded()
    {
        const QString path = dir.filePath("nothing-here.tov");
        Window w(path);
        QCOMPARE(w.window->connectionState(), Database::CLOSED);
        QVERIFY(!QFile::exists(path));
        QVERIFY(w.window->recentDatabaseList().isEmpty());
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - "));
    }

    void openingANodeClearsTheOpenedTagMarks()
    {
        Window w(makeDatabase(dir.path(), "marks.tov"));
        TagModel* tags = w.window->tagModel();
        w.window->tagView()->openTags(idList{1});
        // Opening by hand marks the tag as opened. The mark has to vanish with the node, because
        // the files shown then no longer come from the tag.
        QCOMPARE(tags->openedTags(), idList{1});
        TBtreeView* tree = w.window->browsingTreeView();
        tree->openNode(tree->model()->index(0, 0));
        QVERIFY(tags->openedTags().isEmpty());
    }

    void theFilesCountFollowsNewLinks()
    {
        const QString path = makeDatabase(dir.path(), "counts.tov");
        Window w(path);
        TagModel* tags = w.window->tagModel();
        const int column = 3; // Name, Description, Created, Files
        QModelIndex tag1;
        // The rows may be sorted in any way, so tag1 is found by its id; the index taken is the
        // one of its Files column.
        for (int r = 0; r < tags->rowCount(); ++r) {
            if (tags->tagAt(tags->index(r, 0))->id() == 1)
                tag1 = tags->index(r, column);
        }
        QCOMPARE(tags->data(tag1).toULongLong(), 1ull);
        // The link is written past the models: the count still stands at 1 until somebody reports
        // the change.
        run(sharedDatabase, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (2, 1);"));
        // Set up between the insertion and the report, so that what it records can only come from
        // the report.
        QSignalSpy changed(tags, &QAbstractItemModel::dataChanged);
        // The worker's report of an operation that touched links.
        emit w.window->fileAddWorker()->manipulatedFiles(idList{2}, {});
        // The new count may come a little after the report, so the test waits for the change
        // before it reads the value 2.
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(tags->data(tag1).toULongLong(), 2ull);
    }

    void aTagCreationDateIsShownInLocalTime()
    {
        Tag tag(1, QStringLiteral("t"), QString(), 1000000);
        // Shown in local time but still the same moment: the seconds since the epoch have to stay
        // as they were stored.
        QCOMPARE(tag.data(Tag::CreationDate).toDateTime().timeSpec(), Qt::LocalTime);
        QCOMPARE(tag.data(Tag::CreationDate).toDateTime().toSecsSinceEpoch(), 1000000);
    }

    void switchingBetweenLocalDatabases()
    {
        // The two databases differ in their number of tags, 2 and 4, so the row count of the tag
        // model tells which one is loaded.
        const QString a = makeDatabase(dir.path(), "a.tov", 2);
        const QString b = makeDatabase(dir.path(), "b.tov", 4);
        Window w(a);
        QThread* workerThread = w.window->fileAddWorkerThread();
        QVERIFY(workerThread->isRunning());
        // Tag 2 current in A is restored when A is opened again.
        TagView* view = w.window->tagView();
        // The tag is found by its name, as the order of the rows in the view is not taken for
        // granted.
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            if (view->model()->index(r, 0).data().toString() == "tag2")
                view->setCurrentIndex(view->model()->index(r, 0));
        }
        // Every file dialog of the window now answers with the second database, and the command
        // takes it as the user's choice.
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return b; };
        QVERIFY(w.window->openLocalDatabaseWithPrompt());
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(b));
        QCOMPARE(QSettings().value("databasePath").toString(), b);
        QCOMPARE(w.window->tagModel()->rowCount(), 4);
        // Leaving the first database stored its current tag under a key that contains its path, so
        // each database remembers a tag of its own.
        QCOMPARE(QSettings().value(QStringLiteral("MainWindow/selectedTag_'%1'").arg(a)).toULongLong(), 2ull);
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return a; };
        QVERIFY(w.window->openLocalDatabaseWithPrompt());
        QCOMPARE(w.window->tagModel()->rowCount(), 2);
        QCOMPARE(w.window->tagModel()->openedTags(), idList{2});
        // Three openings give two entries: opening the first database again moves its entry to the
        // front instead of adding another.
        QCOMPARE(w.window->recentDatabaseList().size(), 2);
        QCOMPARE(w.window->recentDatabaseList().head().path(), a);
        QCOMPARE(prompter->count(), 0);
    }

    void theRecentListKeepsFiveAndDropsMissingFiles()
    {
        QStringList paths;
        // Six databases, one more than the list holds, so the oldest has to drop out.
        for (int i = 0; i < 6; ++i)
            paths << makeDatabase(dir.path(), QStringLiteral("r%1.tov").arg(i));
        {
            Window w(paths.first());
            for (int i = 1; i < 6; ++i) {
                // The counter is copied into the function while the rest is taken by reference; it
                // names the database for this round.
                w.dialogs.file = [&, i](QWidget*, const QString&, const QString&, const QString&, bool) {
                    return paths.at(i);
                };
                QVERIFY(w.window->openLocalDatabaseWithPrompt());
            }
            // The window keeps a fixed set of actions for the list and hides those without an
            // entry, so only visible ones are counted.
            int shown = 0;
            for (QAction* a : w.window->recentDatabaseActions())
                shown += a->isVisible() ? 1 : 0;
            QCOMPARE(shown, 5);
            // The newest entry comes first, and the sign before the number makes 1 its key in the
            // menu.
            QCOMPARE(w.window->recentDatabaseActions().first()->text(), QStringLiteral("&1 r5.tov"));
            // Five at most also while the program runs: the list is stored as it changes.
            QCOMPARE(w.window->recentDatabaseList().size(), 5);
        }
        // The next start keeps the five newest; a file gone drops out while a local one is open.
        QFile::remove(paths.at(4));
        Window w(paths.at(5));
        // From r5, r4, r3, r2 and r1, the five kept by the first window, r4 is missing on disk and
        // drops out. r0 does not come back, as it had already left the list.
        QStringList names;
        for (const DBSpecifierLackingPassword& e : w.window->recentDatabaseList())
            names << QFileInfo(e.path()).fileName();
        QCOMPARE(names, (QStringList{"r5.tov", "r3.tov", "r2.tov", "r1.tov"}));
    }

    // The entries of the recent list tell apart databases of one name in two folders: such
    // entries name their folder too, and every entry's tip names the whole path. An "&" of a
    // name is shown as it is.
    void theRecentListTellsApartDatabasesOfOneName()
    {
        QVERIFY(QDir(dir.path()).mkpath("one") && QDir(dir.path()).mkpath("two"));
        const QString first = makeDatabase(dir.filePath("one"), "same.tov");
        const QString second = makeDatabase(dir.filePath("two"), "same.tov");
        const QString other = makeDatabase(dir.filePath("two"), "t&c.tov");
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !other.isEmpty());
        Window w(first);
        // Opened in this order after the first one, so the list reads from the last opened back to
        // the first.
        for (const QString& path : {second, other}) {
            w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return path; };
            QVERIFY(w.window->openLocalDatabaseWithPrompt());
        }
        QStringList texts;
        QStringList tips;
        QStringList statusTips;
        for (QAction* a : w.window->recentDatabaseActions())
            if (a->isVisible()) {
                texts << a->text();
                tips << a->toolTip();
                statusTips << a->statusTip();
            }
        // Only the two entries named "same.tov" get their folder added. In "t&&c.tov" the sign is
        // doubled, because a single one in the text of an action would mark a key and not be
        // shown.
        QCOMPARE(texts, (QStringList{"&1 t&&c.tov",
                                     QStringLiteral("&2 same.tov (in %1)").arg(dir.filePath("two")),
                                     QStringLiteral("&3 same.tov (in %1)").arg(dir.filePath("one"))}));
        // The tips hold the plain paths, the ampersand not doubled, in the same order as the
        // entries.
        QCOMPARE(tips, (QStringList{other, second, first}));
        QCOMPARE(statusTips, tips);
    }

    void anOlderDatabaseOpensAfterTheUpgradePrompt_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("agree");
        for (const QString& v : ladderfixture::olderVersions())
            QTest::newRow(qPrintable(v)) << v << true;
        QTest::newRow("declined") << "0.5.3" << false;
    }
    // Declining must leave everything as it was: no connection and no backup. Agreeing opens the
    // database, leaves a backup beside it and brings a second box that reports the success.
    void anOlderDatabaseOpensAfterTheUpgradePrompt()
    {
        QFETCH(QString, version);
        QFETCH(bool, agree);
        const QString path = dir.filePath(QStringLiteral("old-%1-%2.tov").arg(version).arg(agree));
        QVERIFY(ladderfixture::make(path, version));
        Window w;
        // Queued before the opening starts, because the question comes up within the call.
        prompter->standardAnswers.enqueue(agree ? QMessageBox::Ok : QMessageBox::Cancel);
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return path; };
        QCOMPARE(w.window->openLocalDatabaseWithPrompt(), agree);
        QCOMPARE(prompter->all().first().text,
                 QStringLiteral("The database was created with an earlier version of Tovik.\nThe file will be "
                                "upgraded to the current version but will not be backward compatible."));
        QCOMPARE(w.window->connectionState(), agree ? Database::OPEN : Database::CLOSED);
        // The backup exists exactly when the upgrade was carried out, so that the old file can
        // still be had after a change that earlier versions cannot read.
        QCOMPARE(QFile::exists(DataBaseUpdater::backupPath(path)), agree);
        if (agree)
            QCOMPARE(prompter->all().at(1).text, QStringLiteral("File upgraded successfully."));
    }

    // The commands of the window after each way of opening a database: the one opened at
    // start (the newest of the recent list), the command line, "Open" and the recent list.
    // "Open" and the recent list start from a database of the other kind, so that nothing of
    // the database before decides. A database that is not opened (its upgrade declined, or
    // of a version that is not supported) leaves the window closed, nothing open that a
    // command could change, and the file exactly as it was.
    void theCommandsFollowTheDatabaseOpened_data()
    {
        QTest::addColumn<QString>("kind"); // writable, read-only, declined, unsupported
        QTest::addColumn<QString>("way");
        // Four ways with three kinds each give twelve rows.
        for (const QString way : {"start-up", "File > Open", "Recent", "command line"}) {
            QTest::newRow(qPrintable("open writable, " + way)) << "writable" << way;
            QTest::newRow(qPrintable("open read-only, " + way)) << "read-only" << way;
            // The two reasons for staying closed are divided among the ways: the start and the
            // recent list get a declined upgrade, the other two an unsupported version. Both are
            // then covered without doubling the rows.
            const bool declined = way == QLatin1String("start-up") || way == QLatin1String("Recent");
            QTest::newRow(qPrintable(QStringLiteral("closed (%1), ").arg(declined ? "upgrade declined" : "unsupported")
                                     + way))
                << (declined ? "declined" : "unsupported") << way;
        }
    }
    void theCommandsFollowTheDatabaseOpened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, way);
        // Everything but small letters becomes an underscore, capitals included: "closed
        // (unsupported), File > Open" gives "closed_unsupported_ile_pen". The names only have to
        // differ from row to row.
        const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "_");
        const bool opens = kind == "writable" || kind == "read-only";
        QString target;
        if (opens) {
            target = makeDatabase(dir.path(), name + ".tov");
            if (kind == "read-only")
                QVERIFY(refuseChanges(target));
        } else {
            target = dir.filePath(name + ".tov");
            // The version decides the kind: 0.5.3 is old enough to need an upgrade, which can be
            // declined, while 0.1.0 is refused outright.
            QVERIFY(ladderfixture::make(target, kind == "declined" ? "0.5.3" : "0.1.0"));
        }
        // Taken after the target is complete and before any window sees it, for the comparison at
        // the end.
        const QByteArray before = bytesOf(target);
        QString start;
        // The database open beforehand is of the opposite kind: it refuses changes when the target
        // is writable and accepts them when the target is read-only. For a target that stays
        // closed there is none, and the window starts empty.
        if ((way == "File > Open" || way == "Recent") && opens) {
            start = makeDatabase(dir.path(), name + "-before.tov");
            if (kind == "writable")
                QVERIFY(refuseChanges(start));
        }
        QSettings settings;
        QQueue<DBSpecifierLackingPassword> recent;
        // Only these two ways find the target through the list. For the others the list is stored
        // empty, so that nothing left from an earlier row takes part.
        if (way == "start-up" || way == "Recent")
            recent.enqueue(DBSpecifierLackingPassword(target));
        settings.setValue(Startup::recentDatabasesKey, QVariant::fromValue(recent));
        if (way == "start-up" || way == "command line") {
            // Asks the start-up code which database it would open, from the command line or from
            // the stored list, and hands the answer to the window as the program would.
            const DBSpecifier chosen = Startup::chooseFirstDatabase(
                way == "command line" ? QStringList{target} : QStringList(), false,
                Startup::storedRecentDatabases(settings), dir.path());
            QCOMPARE(chosen.path(), target);
            start = chosen.path();
        }
        // Needed before the window is made: at start-up the question already comes while the
        // window opens its database.
        if (kind == "declined")
            prompter->standardAnswers.enqueue(QMessageBox::Cancel);

        Window w(start);
        if (way == "File > Open") {
            w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) {
                return target;
            };
            QCOMPARE(w.window->openLocalDatabaseWithPrompt(), opens);
        } else if (way == "Recent") {
            QAction* recentEntry = nullptr;
            // The entry is recognised by the path stored with it and not by its text, which is
            // shortened to the file name.
            for (QAction* a : w.window->recentDatabaseActions()) {
                if (a->isVisible() && a->data().value<DBSpecifierLackingPassword>().path() == target)
                    recentEntry = a;
            }
            QVERIFY(recentEntry);
            recentEntry->trigger();
        }

        QCOMPARE(w.window->connectionState(), opens ? Database::OPEN : Database::CLOSED);
        // The shared connection is checked besides the window's state: a window that calls itself
        // closed over an open database would still let commands write to it.
        QCOMPARE(sharedDatabase->isOpen(), opens);
        if (opens)
            QCOMPARE(sharedDatabase->getDBSpecifier().path(), target);
        QMenu* file = menuNamed(w.window, "File");
        // A selection of commands that together tell the three cases apart: those that write,
        // those that only read, and the one that closes.
        const QList<QPair<QString, bool>> observed{
            {"File menu", file->isEnabled()},
            {"Add Files", entry(file, "Add Files")->isEnabled()},
            {"Tag menu", menuNamed(w.window, "Tag")->isEnabled()},
            {"New Tag", actionNamed(w.window, "New Tag")->isEnabled()},
            {"Tag Groups", entry(menuNamed(w.window, "Edit"), "Tag Groups")->isEnabled()},
            {"Edit Mode", actionNamed(w.window, "Edit Mode")->isEnabled()},
            {"Import menu", entry(menuNamed(w.window, "&Database"), "Import")->menu()->isEnabled()},
            {"Disconnect", entry(menuNamed(w.window, "&Database"), "Disconnect")->isEnabled()},
        };
        QStringList enabled;
        for (const auto& command : observed) {
            if (command.second)
                enabled << command.first;
        }
        // In a read-only database the File menu opens while "Add Files" in it stays off, and
        // "Disconnect" is the only other one left. In the closed case the string is empty, so no
        // command at all may be enabled.
        const QString expected = kind == "writable"
                                     ? "File menu, Add Files, Tag menu, New Tag, Tag Groups, Edit Mode, Import menu, "
                                       "Disconnect"
                                     : kind == "read-only" ? "File menu, Disconnect" : "";
        QCOMPARE(enabled.join(", "), expected);

        if (kind == "declined") {
            QCOMPARE(prompter->count(), 1);
            QCOMPARE(prompter->all().first().title, QStringLiteral("Upgrade database"));
        } else if (kind == "unsupported") {
            QCOMPARE(prompter->count(), 1);
            QCOMPARE(prompter->all().first().text, QStringLiteral("The database version is not supported"));
        } else {
            QCOMPARE(prompter->count(), 0);
        }
        // Looking at a database without opening it for good must not touch it: the bytes are the
        // same, and no write-ahead log of SQLite is left beside the file.
        if (!opens) {
            QCOMPARE(bytesOf(target), before);
            QVERIFY(!QFileInfo::exists(target + "-wal"));
            QVERIFY(w.window->recentDatabaseList().isEmpty() || way == "Recent" || way == "start-up");
        }
    }

    // A file that cannot be opened gets one box that says what is wrong with it, and the
    // database that was open stays open.
    void aBadFileGetsOneBoxAndTheOpenDatabaseStays_data()
    {
        // The reason is the part of the message that the box has to contain; the text around it
        // may change without failing the test.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString notOurs = QStringLiteral("The file is not a Tovik database.");
        QTest::newRow("picture") << "picture" << notOurs;
        QTest::newRow("empty file") << "empty" << notOurs;
        QTest::newRow("another program's database") << "foreign" << notOurs;
        QTest::newRow("unsupported version") << "0.1.0" << "The database version is not supported";
    }
    // A database is open before the bad file is chosen, so the test can see that the window
    // examines a file before it lets go of the current one.
    void aBadFileGetsOneBoxAndTheOpenDatabaseStays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString open = makeDatabase(dir.path(), "stays-" + kind + ".tov");
        const QString bad = dir.filePath("bad-" + kind + ".tov");
        if (kind == "picture") {
            QImage picture(16, 16, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(bad, "PNG"));
        } else if (kind == "empty") {
            QFile empty(bad);
            // Opening for writing is enough to create the file with no bytes; the object closes it
            // when the block ends.
            QVERIFY(empty.open(QIODevice::WriteOnly));
        } else if (kind == "foreign") {
            // A real SQLite file, but without the tables of this program: it can be opened, so the
            // refusal has to come from its contents.
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "foreign");
            other.setDatabaseName(bad);
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec("CREATE TABLE notes (text TEXT);"));
            other.close();
            // Qt expects no object to use a connection when it is removed, so the handle is
            // emptied first.
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase("foreign");
        } else {
            // In this row the kind is itself the version number and is passed on to make the
            // database.
            QVERIFY(ladderfixture::make(bad, kind));
        }
        const QByteArray before = bytesOf(bad);
        Window w(open);
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return bad; };
        QVERIFY(!w.window->openLocalDatabaseWithPrompt());
        // One box and no more: the different stages of the opening must not each report the same
        // failure.
        QCOMPARE(prompter->count(), 1);
        QVERIFY2(prompter->all().first().text.contains(reason), qPrintable(prompter->all().first().text));
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        // State, path, title and tags are all looked at, because each could have changed before
        // the failure was noticed.
        QVERIFY(sharedDatabase->isOpen());
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), open);
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(open));
        QCOMPARE(w.window->tagModel()->rowCount(), 2);
        QCOMPARE(bytesOf(bad), before);
    }

    // File permissions, as an ordinary user (the tests may run as the superuser, for whom
    // they do not hold: the window then runs in a helper as the user "nobody"). A database in
    // a folder that the user cannot write opens read-only through "Open" as it does through
    // the database layer; a file that the user cannot read gets one box saying so, and the
    // database open before stays open.
    void permissionsDecideAsTheyDoForTheUser_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // the helper's lines; %1 the start, %2 the target
        QTest::newRow("folder not writable")
            << "folder" << "opened 1\nstate 1\nreadonly 1\ndatabase %2";
        QTest::newRow("file not readable")
            << "unreadable"
            << "opened 0\nstate 1\nreadonly 0\ndatabase %1\nbox The selected database could not be opened "
               "successfully.  The file cannot be read: Permission denied";
    }
    void permissionsDecideAsTheyDoForTheUser()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // The superuser may read and write everything, so the permissions set below would decide
        // nothing. In that case the helper is started under another user, for which the command
        // setpriv is needed.
        const bool root = ::geteuid() == 0;
        if (root && QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("Running as the superuser without setpriv: file permissions cannot be tried.");
        // Folders that the user "nobody" may enter: its home, the start database's folder
        // (its own) and the target's folder (not its own, not writable).
        QTemporaryDir base(QDir::rootPath() + "tmp/tovik-permissions-XXXXXX");
        QVERIFY(base.isValid());
        // Everyone may read and enter but nobody may write. The owner's right to write is added
        // where the test itself still has to create something.
        const QFile::Permissions enterable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                             | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(base.path(), enterable | QFile::WriteOwner));
        QDir folders(base.path());
        QVERIFY(folders.mkdir("home") && folders.mkdir("own") && folders.mkdir("other"));
        const QString start = makeDatabase(folders.filePath("own"), "start.tov");
        const QString target = makeDatabase(folders.filePath("other"), "target.tov");
        QVERIFY(!start.isEmpty() && !target.isEmpty());
        // A log or shared-memory file left beside the target would let the helper find more than
        // the plain file, and the count of files at the end would be wrong.
        QVERIFY(!QFileInfo::exists(target + "-shm") && !QFileInfo::exists(target + "-wal"));
        // The helper has to be able to write its settings and its start database, so these change
        // hands. The target and its folder keep their owner on purpose.
        if (root) {
            for (const QString& path : {folders.filePath("home"), folders.filePath("own"), start})
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        QVERIFY(QFile::setPermissions(folders.filePath("other"), enterable));
        // The folder was closed for writing only after the database had been made in it. The
        // target itself is readable by all in the first row and has no permission at all in the
        // second.
        QVERIFY(QFile::setPermissions(target, kind == "unreadable" ? QFile::Permissions()
                                                                   : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QStringList command{QCoreApplication::applicationDirPath() + "/helper_openwindow", folders.filePath("home"),
                            start, target};
        // The options of setpriv go in front of the helper's own command line. The id is the same
        // one that owns the folders handed over above.
        if (root)
            command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        QProcess helper;
        // Without the change of user the first element is the program itself. takeFirst() removes
        // it from the list, and as start() receives the list by reference, it sees only the
        // arguments that are left.
        helper.start(root ? QStringLiteral("setpriv") : command.takeFirst(), command);
        QVERIFY(helper.waitForFinished(120000));
        const QString output = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
        // The permissions are given back before the first check that can end the test, so that the
        // temporary folder can be removed in any case.
        QFile::setPermissions(folders.filePath("other"), enterable | QFile::WriteOwner);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(helper.exitCode(), 0);
        // The two placeholders stand for paths known only now. They are put in with replace(),
        // each wherever it occurs; a row uses the one that names the database open at the end.
        QCOMPARE(output, QString(expected).replace("%1", start).replace("%2", target));
        // Nothing was made beside the target.
        QCOMPARE(QDir(folders.filePath("other")).entryList(QDir::Files), QStringList{"target.tov"});
    }

    // Disconnecting while an export runs: the window is closed at once and stays responsive,
    // the export is asked to stop, and the connections close once it has stopped, never under it.
    void aDisconnectDuringAnExportDoesNotWaitForIt()
    {
        // An export that stops halfway and waits for the test. It runs on the operation thread
        // while the test runs on the window's, so they meet only through semaphores and atomic
        // flags, which belong to the test and are reached by pointers.
        struct HeldExport : BackgroundExport {
            QSemaphore* started;
            QSemaphore* release;
            std::atomic_bool* stopSeen;
            std::atomic_bool* databaseOpen;
            int run(Database* database, const std::atomic_bool* stopFlag) override
            {
                // Tells the test that the export is under way, which it waits for before it
                // disconnects.
                started->release();
                // Held until the test lets it go on (bounded, so that a window that waits for
                // it is seen failing instead of hanging).
                release->tryAcquire(1, 20000);
                *stopSeen = stopFlag->load();
                *databaseOpen = database->query(QStringLiteral("SELECT COUNT(*) FROM files;")).isValid();
                return 0;
            }
        };
        Window w(makeDatabase(dir.path(), "exporting.tov"));
        QSemaphore started, release;
        std::atomic_bool stopSeen{false}, databaseOpen{false};
        auto* request = new HeldExport;
        request->started = &started;
        request->release = &release;
        request->stopSeen = &stopSeen;
        request->databaseOpen = &databaseOpen;
        MiscOperationThread* thread = w.window->operationThread();
        thread->startExport(request);
        // Disconnecting earlier could reach the thread before the export has begun, and nothing
        // would be held then.
        QTRY_VERIFY_WITH_TIMEOUT(started.available() > 0, 30000);

        // Returns while the export is still waiting for its semaphore. A disconnect that waited
        // for the thread would stay here until the export gives up after 20 seconds.
        w.window->disconnectFromDatabase();
        // Read before the export is let go on; afterwards it could end at any moment and the
        // answer would be a matter of luck.
        const bool stillRunning = thread->isRunning();
        // Comes before the first check. A failing check returns from the test and destroys the
        // semaphores, which must not happen while the export still waits for one.
        release.release();
        QVERIFY(stillRunning);
        QCOMPARE(w.window->connectionState(), Database::CLOSED);
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - "));
        QTRY_VERIFY_WITH_TIMEOUT(!thread->isRunning(), 30000);
        // The connection closes only after the thread has ended, so this needs a wait of its own
        // although the window has long counted as closed.
        QTRY_VERIFY_WITH_TIMEOUT(!sharedDatabase->isOpen(), 30000);
        // When the export went on, the request to stop had already been made, and its query still
        // worked, so the database had not been closed under it.
        QVERIFY(stopSeen);
        QVERIFY(databaseOpen);
        QCOMPARE(w.window->tagModel()->rowCount(), 0);
    }

    // The check of every linked folder at launch runs when the preference asks for it, or else
    // when folders are linked continuously (files may have come while the program was
    // closed); an absent preference (a fresh installation) reads false.
    void linkedFoldersAreCheckedAtLaunchOnlyWhenAsked_data()
    {
        // An invalid QVariant stands for a setting that was never stored, which is something else
        // than one stored as false.
        QTest::addColumn<QVariant>("atLaunch");
        QTest::addColumn<QVariant>("continuously");
        QTest::addColumn<bool>("checked");
        QTest::newRow("both absent") << QVariant() << QVariant() << false;
        QTest::newRow("at launch off, continuously off") << QVariant(false) << QVariant(false) << false;
        QTest::newRow("at launch on, continuously off") << QVariant(true) << QVariant(false) << true;
        QTest::newRow("at launch off, continuously on") << QVariant(false) << QVariant(true) << true;
        QTest::newRow("at launch on, continuously on") << QVariant(true) << QVariant(true) << true;
        QTest::newRow("at launch absent, continuously on") << QVariant() << QVariant(true) << true;
    }
    void linkedFoldersAreCheckedAtLaunchOnlyWhenAsked()
    {
        QFETCH(QVariant, atLaunch);
        QFETCH(QVariant, continuously);
        QFETCH(bool, checked);
        // Turns the name of the row into a part of a file name: "at launch on, continuously off"
        // becomes "at-launch-on-continuously-off".
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[ ,]+"), "-");
        const QString path = makeDatabase(dir.path(), "links-" + tag + ".tov");
        QDir folder(dir.filePath("linked-" + tag));
        QVERIFY(folder.mkpath("."));
        // The file is put into the folder before the window starts, as if it had come while the
        // program was closed. Only a check at launch can find it.
        QFile added(folder.filePath("new.txt"));
        QVERIFY(added.open(QIODevice::WriteOnly) && added.write("new") == 3);
        added.close();
        {
            Database db(DBSpecifier(path), true);
            // One row describes the folder, with its absolute path and the one relative to the
            // database, and a second row ties that link to node 1. Both are needed for the node to
            // have a linked folder.
            QVERIFY(run(&db, "INSERT INTO tb_autolinks (link_id, link_abs_path, link_rel_path) VALUES ('L1', ?, ?);",
                        {folder.absolutePath(), QFileInfo(path).dir().relativeFilePath(folder.absolutePath())}));
            QVERIFY(run(&db, "INSERT INTO tb_nodes_autolinks (link_id, node_id) VALUES ('L1', 1);"));
        }
        // Stored only where the row gives a value, so that the absent case really is absent. It
        // has to happen before the window is made, which reads it at launch.
        if (atLaunch.isValid())
            QSettings().setValue("PreferencesDialog/checkAutoLinkWhenLaunched", atLaunch);
        if (continuously.isValid())
            QSettings().setValue("PreferencesDialog/autoLinkContinuously", continuously);
        Window w(path);
        // Whatever the launch gave the adding worker has been done once it answers twice; the
        // checks of linked folders hand it their files once they are done on their thread.
        for (int i = 0; i < 2; ++i) {
            // The check of a folder runs on a thread of its own and hands over its files when it
            // is done, so it has to end before the worker is asked.
            QTRY_VERIFY_WITH_TIMEOUT(!TBtreeView::browsingTreeView->folderChecksRunning(), 10000);
            // An empty function called in the worker's thread with blocking: it returns only when
            // the worker has reached it in its queue, that is, after the work given to it before.
            QVERIFY(QMetaObject::invokeMethod(w.window->fileAddWorker(), [] {}, Qt::BlockingQueuedConnection));
            QCoreApplication::processEvents();
        }
        const auto linked = [] {
            // Counts the row in the database and not the rows shown, so that the result does not
            // depend on which node is open.
            return sharedDatabase->query("SELECT COUNT(*) FROM files WHERE file_name = 'new.txt';").value(0).toInt();
        };
        QCOMPARE(linked(), checked ? 1 : 0);
    }

    // New Local Database never asks whether to replace a file it will not replace: a name
    // that is taken (also one typed without its ending) is refused in words at once, naming the
    // file, and the name is asked again from there; nothing changes. An ending typed in
    // capitals is the ending.
    void aNewDatabaseOnAnExistingPathIsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("the name of a file that is there") << "existing.tov";
        QTest::newRow("the same without its ending") << "existing";
    }
    // Two rounds in one window: first a name that is taken, which changes nothing, then a free one
    // in capitals, which makes and opens the database.
    void aNewDatabaseOnAnExistingPathIsRefused()
    {
        QFETCH(QString, typed);
        const QDir folder(dir.filePath(QString(QTest::currentDataTag()).replace(' ', '_')));
        QVERIFY(folder.mkpath("."));
        const QString existing = makeDatabase(folder.path(), "existing.tov");
        const QString open = makeDatabase(folder.path(), "open.tov");
        // Read in a function called at once, so that the file is closed again before the window
        // starts.
        const QByteArray before = [&] {
            QFile file(existing);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!before.isEmpty());
        Window w(open);
        QStringList starts;
        // The first dialog gets the taken name, any later one an empty answer, as when the user
        // cancels. The places where the dialogs start are noted for the checks below.
        w.dialogs.file = [&](QWidget*, const QString&, const QString& start, const QString&, bool saving) {
            starts << start;
            return saving && starts.size() == 1 ? folder.filePath(typed) : QString();
        };
        w.window->newDatabase();
        // Two dialogs: the refused name leads back to the question, and cancelling that one ends
        // the command.
        QCOMPARE(starts.size(), 2);
        // The second dialog starts at the full name of the file, also when it was typed without
        // its ending. The check for an existing file therefore looks at the completed name.
        QCOMPARE(starts.at(1), existing);
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().text,
                 QStringLiteral("\"existing.tov\" already exists in %1.\nA new database is never made over a file "
                                "that is there: choose another name.")
                     .arg(QDir::toNativeSeparators(folder.path())));
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(open));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        const QString fresh = folder.filePath("FRESH.TOV");
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return fresh; };
        w.window->newDatabase();
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(fresh));
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        // An ending that was not recognised in capitals would have been added once more, giving
        // "FRESH.TOV.tov".
        QVERIFY(!QFile::exists(fresh + ".tov"));
    }

    void disconnectingSavesTheStateFirstAndClosesEverything()
    {
        const QString path = makeDatabase(dir.path(), "disc.tov");
        Window w(path);
        TagView* view = w.window->tagView();
        view->setCurrentIndex(view->model()->index(0, 0));
        // The view may sort the tags in any way, so the id expected is taken from the name that
        // stands in the first row.
        const id current = view->model()->index(0, 0).data().toString() == "tag1" ? 1 : 2;
        w.window->disconnectFromDatabase();
        QCOMPARE(w.window->connectionState(), Database::CLOSED);
        QVERIFY(!sharedDatabase->isOpen());
        QCOMPARE(w.window->tagModel()->rowCount(), 0);
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - "));
        // The current tag is known only while the tags are loaded. That it is stored shows that
        // saving comes before the models are emptied.
        QCOMPARE(QSettings().value(QStringLiteral("MainWindow/selectedTag_'%1'").arg(path)).toULongLong(),
                 quint64(current));
        // A second disconnect does nothing.
        w.window->disconnectFromDatabase();
        QCOMPARE(prompter->count(), 0);
    }

    void aDiskErrorOffersAnotherDatabaseOrExit()
    {
        Window w(makeDatabase(dir.path(), "err.tov"));
        const QString other = makeDatabase(dir.path(), "other.tov");
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return other; };
        // The answer is the position of the button: 0 is the first one, which opens another
        // database.
        prompter->choiceAnswers.enqueue(0);
        QueryErrorEvent event(10, QStringLiteral("disk I/O error"));
        // sendEvent() delivers the event directly and returns after it has been handled, so the
        // box and the newly opened database can be checked without waiting.
        QCoreApplication::sendEvent(qApp, &event);
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().buttons, (QStringList{"Open another database", "Exit application"}));
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(other));
    }

    // Needs two separate processes, as the state has to pass through the stored settings alone.
    // Both get the same home folder and database: the first changes the window, the second starts
    // afresh and prints what it finds.
    void windowStateAndPreferencesSurviveARestart()
    {
        const QString path = makeDatabase(dir.path(), "restart.tov");
        QTemporaryDir home;
        const QString helper = QCoreApplication::applicationDirPath() + "/helper_windowstate";
        QProcess first;
        first.start(helper, {home.path(), path, "change"});
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QProcess second;
        second.start(helper, {home.path(), path, "report"});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(second.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // One printed line for each thing that was changed, in the order in which the helper
        // writes them.
        QCOMPARE(lines, (QStringList{"page 0", "search 1", "external 0", "size 900x640", "slideshow 42", "recent 1"}));
    }

    // The window is hidden when the program ends after its close: the External Files dock
    // counts as it was shown at that moment.
    void theExternalFilesDockIsKeptAsItWasAtTheClose_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("stored");
        QTest::newRow("shown") << "closeshown" << "externalFileDockShown true";
        QTest::newRow("hidden") << "closehidden" << "externalFileDockShown false";
    }
    // The first run closes the window with the dock in the state named by the mode, the second
    // only prints what was stored. They share a temporary home folder and nothing else.
    void theExternalFilesDockIsKeptAsItWasAtTheClose()
    {
        QFETCH(QString, mode);
        QFETCH(QString, stored);
        const QString path = makeDatabase(dir.path(), QStringLiteral("dock-%1.tov").arg(mode));
        QVERIFY(!path.isEmpty());
        QTemporaryDir home;
        const QString helper = QCoreApplication::applicationDirPath() + "/helper_windowstate";
        QProcess first;
        first.start(helper, {home.path(), path, mode});
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QProcess second;
        second.start(helper, {home.path(), path, "stored"});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()).trimmed(), stored);
    }

    // Closing the main window ends the program even while help windows are open: no window
    // that keeps the program running is left (the condition of the application's quit).
    void theHelpWindowsCloseWithTheMainWindow()
    {
        Window w(makeDatabase(dir.path(), "help.tov"));
        w.window->show();
        // Only windows really on screen count below, so the main window has to be shown before its
        // entries are used.
        QVERIFY(QTest::qWaitForWindowExposed(w.window));
        entry(menuNamed(w.window, "Help"), "Manual")->trigger();
        entry(menuNamed(w.window, "Help"), "Quick Start Guide")->trigger();
        // These are the windows that keep a Qt program from quitting when the last one closes:
        // visible, without a parent, and marked as deciding about the end.
        const auto keepingTheProgram = [] {
            QList<QWidget*> windows;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && !widget->parentWidget() && widget->testAttribute(Qt::WA_QuitOnClose))
                    windows << widget;
            return windows;
        };
        // The main window and the two help windows. The number shows that the help windows would
        // indeed hold the program back if they stayed open.
        QCOMPARE(keepingTheProgram().size(), 3);
        QVERIFY(w.window->close());
        QCOMPARE(keepingTheProgram(), QList<QWidget*>());
        // The cast gives null for everything that is not a help window; hidden ones would be found
        // too, so they have to be deleted and not only closed.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!dynamic_cast<HelpWindow*>(widget));
        // The place of the help window was stored although it was closed along with the main
        // window and not by the user.
        QVERIFY(!QSettings().value(QStringLiteral("ManualWindow/geometry")).toByteArray().isEmpty());
    }

    void aServerConnectionKilledGivesOneBoxAndTheClosedState()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        Window w;
        const DBDetails details = server.details();
        QVERIFY(w.window->openRemoteDatabase(details));
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        QVERIFY(w.window->windowTitle().contains(details.databaseName));
        QVERIFY(!w.window->windowTitle().contains(details.password) || details.password.isEmpty());
        // The window remembers a server that it has reached in this run. The test looks again at
        // the end, when the lost connection has to have ended that.
        QVERIFY(w.window->isServerConnectedThisRun(details));
        {
            QSqlDatabase admin = PgTestDatabase::addConnection(PgTestDatabase::serverDetails(details.databaseName),
                                                               QStringLiteral("killer"));
            QSqlQuery kill(admin);
            // Ends all sessions of this user on the database except the one that asks, so the
            // window loses its connections without having done anything.
            QVERIFY(kill.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                                             "current_database() AND pid <> pg_backend_pid() AND usename = current_user;")));
            admin.close();
        }
        // Placed after the block, when the connection and its query are destroyed; Qt requires
        // that nothing uses a connection when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("killer"));
        // Nobody uses the window here: the loss is noticed by the probe that it runs at intervals.
        QTRY_COMPARE_WITH_TIMEOUT(w.window->connectionState(), Database::CLOSED, 10000);
        QTest::qWait(2500); // further probe ticks show nothing
        // Counts only boxes with this title, since other messages are not what is checked here.
        int boxes = 0;
        for (const auto& shown : prompter->all())
            boxes += shown.title == "Connection problem" ? 1 : 0;
        QCOMPARE(boxes, 1);
        QVERIFY(!w.window->isServerConnectedThisRun(details));
    }

    // The browsing-tree dialog is offered while a server database is open.
    void browsingTreeEntriesShowOnAServer()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        Window w;
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        // The entries are hidden and not greyed without a server, so visibility is what is
        // checked, before and after the disconnect.
        QVERIFY(entry(menuNamed(w.window, "View"), "Select Browsing Tree")->isVisible());
        QVERIFY(entry(menuNamed(w.window, "Edit"), "Browsing Tree List")->isVisible());
        w.window->disconnectFromDatabase();
        QVERIFY(!entry(menuNamed(w.window, "View"), "Select Browsing Tree")->isVisible());
    }

    // Another user deleted the browsing tree shown here: the reload after that change says so
    // and shows the default tree.
    void aReloadFallsBackFromADeletedBrowsingTree()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        Window w;
        const DBDetails details = server.details();
        QVERIFY(w.window->openRemoteDatabase(details));
        BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
        id second = 0;
        // The new tree is made current in this window only; the other user deletes it afterwards
        // behind its back.
        QVERIFY(trees->insertBrowsingTree(&second, QStringLiteral("Second")));
        trees->setBrowsingTreeId(second);
        QCOMPARE(trees->currentBrowsingTreeId(), second);
        {
            // A connection of its own plays the other user. It goes out of scope with its query
            // before it is removed by name below.
            QSqlDatabase other = PgTestDatabase::addConnection(details, QStringLiteral("otherUser"));
            QSqlQuery remove(other);
            QVERIFY(remove.exec(QStringLiteral("DELETE FROM browsing_trees WHERE tree_id = %1;").arg(second)));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("otherUser"));
        prompter->clear();
        emit DatabaseModificationManager::instance()->updateData(true);
        // The fallback happens during the reload, so the test waits for it and only then counts
        // the boxes.
        QTRY_COMPARE(trees->currentBrowsingTreeId(), BrowsingTreeAdministrator::defaultBrowsingTreeId());
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Browsing tree error"));
        QCOMPARE(prompter->all().first().text,
                 QStringLiteral("Selected browsing tree no longer exists.\nSelected default browsing tree."));
        auto* dock = w.window->findChild<QDockWidget*>(QStringLiteral("tbTreeDock"));
        // The title of the dock names the current tree on a server, so the deleted one must not be
        // left there.
        QVERIFY(dock && !dock->windowTitle().contains(QLatin1String("Second")));
    }

    // Another user changed the server database and deleted the tree shown here. A rename typed
    // in the tag list finds the change from inside the editor's commit: the rename is dropped
    // and the views reload once the editor has closed, so the reload's box never opens while
    // the editor is still there; the list goes on working.
    void aRenameOnStaleServerDataReloadsOnceTheEditorHasClosed()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        const DBDetails details = server.details();
        // Carries out one statement over a connection that lives only for it. The inner block
        // makes sure that connection and query are gone before the name is removed, so the same
        // name can be used for each call.
        const auto changeAsAnotherUser = [&details](const QString& statement) {
            bool ok = false;
            {
                QSqlDatabase other = PgTestDatabase::addConnection(details, QStringLiteral("otherUser"));
                ok = QSqlQuery(other).exec(statement);
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("otherUser"));
            return ok;
        };
        // Inserted before the window connects, so that the tag belongs to what the window has read
        // and can be renamed there.
        QVERIFY(changeAsAnotherUser(QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES ('mine', 0);")));
        ModalPrompter modal;
        Window w;
        QVERIFY(w.window->openRemoteDatabase(details));
        BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
        id second = 0;
        QVERIFY(trees->insertBrowsingTree(&second, QStringLiteral("Second")));
        trees->setBrowsingTreeId(second);
        // Takes the state reached by the window's own insertion as known. Only the two changes
        // that follow then make its data out of date.
        DatabaseModificationManager::instance()->updateModificationData();
        QVERIFY(changeAsAnotherUser(QStringLiteral("DELETE FROM browsing_trees WHERE tree_id = %1;").arg(second)));
        QVERIFY(changeAsAnotherUser(QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES ('theirs', 0);")));

        TagView* view = w.window->findChild<TagView*>();
        QVERIFY(view);
        // The reload replaces the rows, so the helper searches by name each time. The persistent
        // index it returns follows its row while others move, and it is invalid when no row has
        // the name.
        const auto rowNamed = [view](const QString& name) {
            QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == name)
                    return QPersistentModelIndex(model->index(row, 0));
            }
            return QPersistentModelIndex();
        };
        // The editor is whatever line edit has the focus inside the tag list. Null means that no
        // name is being edited at the moment.
        const auto openEditor = [view]() -> QLineEdit* {
            return qobject_cast<QLineEdit*>(QApplication::focusWidget()) && view->isAncestorOf(QApplication::focusWidget())
                       ? static_cast<QLineEdit*>(QApplication::focusWidget())
                       : nullptr;
        };
        // Set while a box is up and kept from then on. It becomes true if the list still holds an
        // editor at any such moment.
        bool editorAtTheBox = false;
        modal.whileShown = [&] { editorAtTheBox = editorAtTheBox || view->viewport()->findChild<QLineEdit*>(); };
        w.window->show();
        w.window->activateWindow();
        // Key presses reach the list and its editor only while the window is active, so the test
        // waits for that.
        QVERIFY(QTest::qWaitForWindowActive(w.window));
        const QPersistentModelIndex mine = rowNamed(QStringLiteral("mine"));
        QVERIFY(mine.isValid());
        view->setFocus();
        view->setCurrentIndex(mine);
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        // The assignment inside the check is repeated until an editor has opened, so the pointer
        // is set when the test goes on.
        QTRY_VERIFY((editor = openEditor()));
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("renamed"));
        QTest::keyClick(editor, Qt::Key_Return);

        // The commit finds the foreign change, and the reload that follows reports the deleted
        // tree; this one box is all that the user sees of it.
        QTRY_COMPARE(modal.count(), 1);
        QCOMPARE(modal.all().first().title, QStringLiteral("Browsing tree error"));
        QVERIFY(!editorAtTheBox);
        // The other user's new tag proves that the list was read again. The own tag keeps its old
        // name, so the rename was dropped and not stored over the foreign change.
        QTRY_VERIFY(rowNamed(QStringLiteral("theirs")).isValid());
        QVERIFY(rowNamed(QStringLiteral("mine")).isValid());
        QVERIFY(!rowNamed(QStringLiteral("renamed")).isValid());
        QCOMPARE(trees->currentBrowsingTreeId(), BrowsingTreeAdministrator::defaultBrowsingTreeId());

        // Now up to date, the same rename is stored (back in the window: the short notice of
        // the reload took the activation).
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window));
        view->setFocus();
        view->setCurrentIndex(rowNamed(QStringLiteral("mine")));
        QTest::keyClick(view, Qt::Key_F2);
        QTRY_VERIFY((editor = openEditor()));
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("renamed"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(rowNamed(QStringLiteral("renamed")).isValid());
        // Still the box from before: the second rename went through without another one.
        QCOMPARE(modal.count(), 1);
    }

    void aFailedServerConnectLeavesTheOpenDatabase()
    {
        const QString path = makeDatabase(dir.path(), "keep.tov");
        Window w(path);
        // A server that cannot be reached, so the attempt fails at the connection and never gets
        // as far as the user name.
        DBDetails nowhere(QStringLiteral("127.0.0.1"), 1, QStringLiteral("none"), QStringLiteral("nobody"),
                          QStringLiteral("secret-password"));
        QVERIFY(!w.window->openRemoteDatabase(nowhere));
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        // The title still names the local file: the window gives up the open database only when
        // the new one is there.
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(path));
        QCOMPARE(prompter->all().last().title, QStringLiteral("Failed to Connect to Database"));
    }

    void aServerEntryNeverHoldsThePassword()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        const DBDetails details = server.details();
        // An empty password would be found in every file, and the search below would tell nothing.
        QVERIFY(!details.password.isEmpty());
        {
            Window w;
            QVERIFY(w.window->openRemoteDatabase(details));
            QVERIFY(w.window->recentDatabaseList().head().details().password.isEmpty());
        }
        QSettings settings;
        // Reads in what the window wrote through its own settings object, so that this one does
        // not answer from an older state.
        settings.sync();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the settings file, so the password would be found under any
        // key and not only in the list of databases.
        QVERIFY(!file.readAll().contains(details.password.toUtf8()));
        const QQueue<DBSpecifierLackingPassword> stored = Startup::storedRecentDatabases(settings);
        QCOMPARE(stored.size(), 1);
        // The rest of the entry is kept: without the name of the database it would be of no use
        // for connecting again.
        QCOMPARE(stored.head().details().databaseName, details.databaseName);
    }

    // "New Tag" makes its row in the tag list: a Tags dock that the user closed comes back.
    void aNewTagShowsAHiddenTagsDock_data()
    {
        // A dock can be out of sight in two ways: closed, or in a group of tabs with another one
        // in front. In the second case showing it is not enough, it also has to come forward.
        QTest::addColumn<bool>("behindATab");
        QTest::newRow("closed") << false;
        QTest::newRow("behind another dock's tab") << true;
    }

    void aNewTagShowsAHiddenTagsDock()
    {
        QFETCH(bool, behindATab);
        Window w(makeDatabase(dir.path(), behindATab ? "newtag-tab.tov" : "newtag.tov"));
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window));
        auto* dock = w.window->findChild<QDockWidget*>(QStringLiteral("tagDock"));
        QVERIFY(dock);
        if (behindATab) {
            auto* other = w.window->findChild<QDockWidget*>(QStringLiteral("metaDataDock"));
            QVERIFY(other);
            w.window->tabifyDockWidget(dock, other);
            // Brings the other dock to the front. The empty visible region then proves that no
            // part of the tag list can be seen.
            other->raise();
            QTRY_VERIFY(w.window->tagView()->visibleRegion().isEmpty());
        } else {
            dock->close();
            QVERIFY(!w.window->tagView()->isVisible());
        }
        actionNamed(w.window, "New Tag")->trigger();
        QVERIFY(dock->isVisible());
        // A visible dock may still be covered by another tab; a visible region of the list shows
        // that the user really sees the new row.
        QTRY_VERIFY(!w.window->tagView()->visibleRegion().isEmpty());
        QCOMPARE(w.window->tagModel()->rowCount(), 3); // the new row, being named
    }

    // The Browsing Tree dock names the tree shown on a server database, which holds several;
    // a local database holds one, and the title is the plain one.
    void theBrowsingTreeDockNamesTheTreeShown()
    {
        Window w(makeDatabase(dir.path(), "treetitle.tov"));
        auto* dock = w.window->findChild<QDockWidget*>(QStringLiteral("tbTreeDock"));
        QVERIFY(dock);
        // The local part comes first, so it is also checked on a machine where the server part is
        // skipped.
        QCOMPARE(dock->windowTitle(), QStringLiteral("Browsing Tree"));
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
        QVERIFY(!trees->browsingTreeName().isEmpty());
        QCOMPARE(dock->windowTitle(), QStringLiteral("Browsing Tree: ") + trees->browsingTreeName());
        id second = 0;
        QVERIFY(trees->insertBrowsingTree(&second, QStringLiteral("Second - of two")));
        trees->setBrowsingTreeId(second);
        // The name contains a dash with spaces and has to appear unchanged after the colon.
        QCOMPARE(dock->windowTitle(), QStringLiteral("Browsing Tree: Second - of two"));
        w.window->disconnectFromDatabase();
        // Closing the server database takes the name away again, as there is no tree left to name.
        QCOMPARE(dock->windowTitle(), QStringLiteral("Browsing Tree"));
    }

    // The end of a loading pass takes away the contents model's own "Querying..." only; any
    // other text of the status bar stays, also one that ends in dots.
    void theEndOfALoadClearsOnlyTheQueryingNotice_data()
    {
        // The rows come close to the notice in different ways: the same beginning with more behind
        // it, and the same ending after another word. Only the exact text may be cleared.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("querying") << "Querying..." << true;
        QTest::newRow("begins with querying") << "Querying... 40 files" << false;
        QTest::newRow("other dots") << "Loading..." << false;
        QTest::newRow("file count") << "3 of 3" << false;
    }
    void theEndOfALoadClearsOnlyTheQueryingNotice()
    {
        QFETCH(QString, message);
        QFETCH(bool, cleared);
        Window w;
        w.window->statusBar()->showMessage(message);
        // The signal is sent by hand, without a load, so nothing but the end of a pass can have
        // changed the status bar.
        emit w.window->contentsModel()->threadStopped();
        QCOMPARE(w.window->statusBar()->currentMessage(), cleared ? QString() : message);
    }

    // Closing the database disables the views that show it and opening one enables them.
    void theViewsFollowTheDatabaseState_data()
    {
        QTest::addColumn<QString>("view");
        // One row for each view, so a failure names the view and the others are still tested.
        for (const char* view : {"relationship view", "browsing-tree view", "tag view", "thumbnail view", "list view",
                                 "tag-group bar"})
            QTest::newRow(view) << QString::fromLatin1(view);
    }
    void theViewsFollowTheDatabaseState()
    {
        QFETCH(QString, view);
        const QString path = makeDatabase(dir.path(), "views-" + QString(view).replace(' ', '-') + ".tov");
        Window w(path);
        const QMap<QString, QWidget*> views{
            {"relationship view", w.window->relationshipView()}, {"browsing-tree view", w.window->browsingTreeView()},
            {"tag view", w.window->tagView()},                   {"thumbnail view", w.window->thumbnailView()},
            {"list view", w.window->fileListView()},             {"tag-group bar", w.window->tagGroupBar()}};
        QWidget* widget = views.value(view);
        QVERIFY(widget);
        // Enabling may come a little after the opening, hence the wait here and at the end.
        // Disabling has to be done when disconnectFromDatabase() returns.
        QTRY_VERIFY(widget->isEnabled());
        w.window->disconnectFromDatabase();
        QVERIFY(!widget->isEnabled());
        QVERIFY(w.window->openDatabase(DBSpecifier(path)));
        QTRY_VERIFY(widget->isEnabled());
    }

    // The Node menu offers a folder link to an open tag node without one, and the link's path
    // and its removal to a node with one; each entry does what it says, and the menu follows.
    void theNodeMenuOffersWhatTheNodesFolderLinkAllows_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("node without a folder link") << false;
        QTest::newRow("node with a folder link") << true;
    }
    void theNodeMenuOffersWhatTheNodesFolderLinkAllows()
    {
        QFETCH(bool, linked);
        const QString path = makeDatabase(dir.path(), linked ? "linked.tov" : "unlinked.tov");
        QDir folder(dir.filePath(linked ? "linked-folder" : "unlinked-folder"));
        QVERIFY(folder.mkpath("."));
        if (linked) {
            Database db(DBSpecifier(path), true);
            QVERIFY(run(&db, "INSERT INTO tb_autolinks (link_id, link_abs_path, link_rel_path) VALUES ('L1', ?, ?);",
                        {folder.absolutePath(), QFileInfo(path).dir().relativeFilePath(folder.absolutePath())}));
            QVERIFY(run(&db, "INSERT INTO tb_nodes_autolinks (link_id, node_id) VALUES ('L1', 1);"));
        }
        ScriptedFolderLinks folderLinks;
        QStringList chosen, shownPaths;
        // Answers the question for a folder and notes that it was asked, so the test can see that
        // one command asks exactly once.
        folderLinks.folder = [&](QWidget*, const QString&, const QString&) {
            chosen << folder.absolutePath();
            return folder.absolutePath();
        };
        folderLinks.paths = [&](const QString& absolute, const QString&) { shownPaths << absolute; };
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        // From here on the view asks this object instead of opening dialogs of its own, both for
        // choosing a folder and for showing its path.
        tree->setFolderLinkHost(&folderLinks);
        const QModelIndex tagNode = tagNodeNamed(tree, "tag1");
        QVERIFY(tagNode.isValid());
        tree->setCurrentIndex(tagNode);
        tree->openNode(tagNode);
        QMenu* nodes = menuNamed(w.window, "Node");
        QVERIFY(nodes->isEnabled());
        const QStringList options{"Delete", "Tag Relationships Enabled", "Tag Node Inverted"};
        // The two entries differ in one letter besides the mark: "To" is the command that makes a
        // link, "to" the submenu for an existing one.
        const QStringList unlinkedEntries = options + QStringList{"Auto Link To Folder"};
        const QStringList linkedEntries = options + QStringList{"Auto Link to Folder>"};
        // Looked up at each call, because the submenu comes and goes with the link; a pointer kept
        // from before could be out of date.
        auto linkMenu = [&] {
            QAction* sub = entry(nodes, "Auto Link to Folder");
            return sub ? sub->menu() : nullptr;
        };

        // The menu fits its entries to the node just before it is shown. The test sends that
        // signal itself and so needs no menu on screen.
        emit nodes->aboutToShow();
        QCOMPARE(shownEntries(nodes), linked ? linkedEntries : unlinkedEntries);
        if (linked) {
            QVERIFY(linkMenu());
            QCOMPARE(entries(linkMenu()), (QStringList{"View Path", "Remove"}));
            entry(linkMenu(), "View Path")->trigger();
            QCOMPARE(shownPaths, QStringList{folder.absolutePath()});
            entry(linkMenu(), "Remove")->trigger();
            QVERIFY(TBtreeModel::currentTBnode()->autoLinks().isEmpty());
            // The node has no link now: the submenu goes, linking is offered again.
            emit nodes->aboutToShow();
            QCOMPARE(shownEntries(nodes), unlinkedEntries);
            QVERIFY(!linkMenu());
        } else {
            QVERIFY(!linkMenu());
            entry(nodes, "Auto Link To Folder")->trigger();
            QCOMPARE(chosen.size(), 1);
            // The link is counted at the node, before the menu is asked, so a failure tells which
            // of the two went wrong.
            QCOMPARE(TBtreeModel::currentTBnode()->autoLinks().size(), 1);
            emit nodes->aboutToShow();
            QCOMPARE(shownEntries(nodes), linkedEntries);
            QCOMPARE(entries(linkMenu()), (QStringList{"View Path", "Remove"}));
            // Shown again, the menu keeps one submenu.
            emit nodes->aboutToShow();
            QCOMPARE(shownEntries(nodes), linkedEntries);
        }
        // The host is a local object of this test, so the view lets go of it before it is
        // destroyed.
        tree->setFolderLinkHost(nullptr);
    }

    // The Node menu's check marks show the open node's options when it is opened and when the
    // menu shows, also after its context menu changed them; setting them writes nothing.
    void theNodeMenuMarksFollowTheOpenNode()
    {
        const QString path = makeDatabase(dir.path(), "nodemarks.tov");
        {
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.addTag("tag3", 3) != 0);
            // Node 3 stands at the root for tag3, with both of its options switched on; node 1
            // from makeDatabase() has neither. The two give opposite check marks.
            QVERIFY(db.addNode(3, 0, 3, 1, true) != 0);
            db.close();
        }
        Window w(path);
        TBtreeView* tree = w.window->browsingTreeView();
        QMenu* nodes = menuNamed(w.window, "Node");
        QAction* relationships = entry(nodes, "Tag Relationships Enabled");
        QAction* inverted = entry(nodes, "Tag Node Inverted");
        const QModelIndex plain = tagNodeNamed(tree, "tag1");
        const QModelIndex marked = tagNodeNamed(tree, "- tag3"); // an inverted node
        QVERIFY(plain.isValid() && marked.isValid());
        // The order matters for what follows: this row stays the current one while another node is
        // opened, so the two roles fall on different nodes.
        tree->setCurrentIndex(marked);
        tree->openNode(marked);
        QVERIFY(relationships->isChecked() && inverted->isChecked());
        // The marks go off for the other node; the node the view's commands act on keeps its
        // options.
        tree->openNode(plain);
        QVERIFY(!relationships->isChecked() && !inverted->isChecked());
        QVERIFY(tree->isInverted(marked) && tree->tagRelationshipsEnabled(marked));
        // Changed elsewhere, as the tree's own context menu does.
        tree->setCurrentIndex(plain);
        tree->setInverted(true);
        // The change went past the menu, which still shows the old state. It reads the node's
        // options again only when it is about to be shown.
        QVERIFY(!inverted->isChecked());
        emit nodes->aboutToShow();
        QVERIFY(inverted->isChecked());
        QVERIFY(!relationships->isChecked());
        // Asks the stored options at the end: the relationships of the plain node are still off,
        // so bringing the marks up to date wrote nothing back.
        QVERIFY(tree->isInverted(plain) && !tree->tagRelationshipsEnabled(plain));
    }

    // "Show All Docks" takes every dock out and places it again, as at the first start, and
    // shows them all.
    void showAllDocksPlacesAndShowsEveryDock()
    {
        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window));
        QMap<QString, QDockWidget*> docks;
        for (QDockWidget* d : w.window->findChildren<QDockWidget*>())
            docks.insert(d->objectName(), d);
        QCOMPARE(docks.size(), 5);
        // The first start: the MetaData dock in the right area.
        QCOMPARE(w.window->dockWidgetArea(docks["metaDataDock"]), Qt::RightDockWidgetArea);
        // Two docks are moved away from their first places and then all are closed, so the test
        // can tell showing a dock apart from placing it again.
        w.window->addDockWidget(Qt::RightDockWidgetArea, docks["tagDock"]);
        w.window->addDockWidget(Qt::TopDockWidgetArea, docks["externalFileDock"]);
        for (QDockWidget* d : docks)
            d->close();
        // Shown again where they are.
        w.window->restoreDocks();
        for (QDockWidget* d : docks)
            QVERIFY2(!d->isHidden(), qPrintable(d->objectName()));
        // The tag dock is still where it was moved: restoreDocks() shows the docks but leaves
        // their places alone.
        QCOMPARE(w.window->dockWidgetArea(docks["tagDock"]), Qt::RightDockWidgetArea);
        for (QDockWidget* d : docks)
            d->close();

        entry(menuNamed(w.window, "View"), "Show All Docks")->trigger();
        for (QDockWidget* d : docks)
            QVERIFY2(!d->isHidden(), qPrintable(d->objectName()));
        QCOMPARE(w.window->dockWidgetArea(docks["tagDock"]), Qt::LeftDockWidgetArea);
        QCOMPARE(w.window->dockWidgetArea(docks["trDock"]), Qt::LeftDockWidgetArea);
        QCOMPARE(w.window->dockWidgetArea(docks["metaDataDock"]), Qt::LeftDockWidgetArea);
        QCOMPARE(w.window->dockWidgetArea(docks["tbTreeDock"]), Qt::LeftDockWidgetArea);
        QCOMPARE(w.window->dockWidgetArea(docks["externalFileDock"]), Qt::BottomDockWidgetArea);
        // The relationships and the browsing tree share one place as tabs, and no third dock is
        // among them.
        QCOMPARE(w.window->tabifiedDockWidgets(docks["trDock"]), QList<QDockWidget*>{docks["tbTreeDock"]});
        // Side by side: the tags left of the relationships' tab (the browsing tree in front),
        // the metadata under them.
        const QRect tab = docks["tbTreeDock"]->geometry();
        // Geometry is compared only with the dock in front, because the one behind its tab is not
        // laid out on screen.
        QVERIFY(docks["tagDock"]->geometry().right() < tab.left());
        QVERIFY(tab.bottom() < docks["metaDataDock"]->geometry().top());
    }

    void anIllegalTagRelationshipIsRefusedWithAWarning()
    {
        Window w(makeDatabase(dir.path(), "illegal.tov"));
        prompter->clear();
        // The signal is sent directly, as only the window's answer to it is checked here, not the
        // rule that decides what is illegal.
        emit w.window->relationshipView()->tagRelationshipNotAllowed();
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().icon, QMessageBox::Warning);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Error creating tag relationship"));
        QCOMPARE(prompter->all().first().text, QStringLiteral("This is an illegal tag relationship."));
    }

    // The two tag-opening commands of "Tag tools" show the files having all of the selected
    // tags, or at least one of them.
    void theTagOpeningCommandsShowAllOrAnyOfTheTags_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<idList>("shown");
        // File 1 has both tags and file 2 only the second. Requiring both leaves file 1; requiring
        // one of them gives files 1 and 2, and file 3 never appears.
        QTest::newRow("all") << "Show files having all of the selected tags (Tab)" << idList{1};
        QTest::newRow("at least one") << "Show files having at least one of the selected tags (Ctrl+=)"
                                      << idList{1, 2};
    }
    void theTagOpeningCommandsShowAllOrAnyOfTheTags()
    {
        QFETCH(QString, command);
        QFETCH(idList, shown);
        const QString path = makeDatabase(dir.path(), "opening-" + QString::number(shown.size()) + ".tov");
        {
            // File 1 carries both tags, file 2 only the second, file 3 none.
            DatabaseFixture db(path, DatabaseFixture::OpenExisting);
            QVERIFY(db.link(1, 2) && db.link(2, 2));
            db.close();
        }
        Window w(path);
        ContentsModel* contents = w.window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        QAction* action = actionNamed(w.window, command);
        // Off as long as no tag is selected, since there would be nothing to open.
        QVERIFY(action && !action->isEnabled());
        TagView* tags = w.window->tagView();
        // Rows 0 and 1 are the only two tags, so the range selects both, whichever comes first.
        tags->selectionModel()->select(QItemSelection(tags->model()->index(0, 0), tags->model()->index(1, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(action->isEnabled());
        action->trigger();
        // Sorted before the comparison: it matters which files are shown, not the order in which
        // they were loaded.
        const auto shownIds = [contents] {
            idList ids = contents->rowIds();
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(), shown, 30000);
    }
};

// The test class is declared in this source file and uses Q_OBJECT, so the output of moc has to be
// included after it, as the next line does.
TOVIK_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
