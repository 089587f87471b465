// "Browsing Tree Tags": the tags of the browsing tree's nodes offered for the selected files,
// from the File menu and from the context menus of both file views.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/mainwindow.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "pgtestdatabase.h"
#include "databasefixture.h"
#include "recordingprompter.h"
#include "tags/tagremovaldialog.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Reports success by the absence of an error on the returned query, so callers can wrap a setup
// statement in QVERIFY.
bool run(Database* db, const QString& statement)
{
    QSqlQuery q = db->query(statement, true);
    return !q.lastError().isValid();
}

// Tags beach (1) and city (2) have nodes in the tree, draft (3) has none. File 1 carries
// beach and draft, file 2 city, file 3 nothing.
QString makeDatabase(const QString& folder, bool withNodes)
{
    // The counter lives as long as the process: the first call writes treetags-1.tov, the second
    // treetags-2.tov. No two data rows share a file, even in one folder.
    static int made = 0;
    DatabaseFixture db(folder + QStringLiteral("/treetags-%1.tov").arg(++made));
    // Each step runs only if the ones before it succeeded. After a failure the rest is skipped and
    // the returned path is empty.
    bool ok = db.ok() && db.addTag(QStringLiteral("beach"), 1) && db.addTag(QStringLiteral("city"), 2)
              && db.addTag(QStringLiteral("draft"), 3);
    // The ids handed out must be 1, 2 and 3, because the links below and the data rows name the
    // files by these numbers.
    for (int f = 1; ok && f <= 3; ++f)
        ok = db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f);
    // These three links, written 1-1 1-3 2-2 as file and tag, are the starting point for each
    // expected linksAfter.
    ok = ok && db.link(1, 1) && db.link(1, 3) && db.link(2, 2);
    if (withNodes)
        ok = ok && db.addNode(1, 0, 1) && db.addNode(2, 0, 2);
    // Closed before the path is handed out, so the caller opens the file afresh.
    db.close();
    return ok ? db.path() : QString();
}

// Reads through sharedDatabase, so a window must have its database open. The query comes back
// already standing on its first row, and -1 for no row keeps a failed query apart from a real
// count of 0.
int count(const QString& statement)
{
    const QSqlQuery q = sharedDatabase->query(statement, true);
    return q.isValid() ? q.value(0).toInt() : -1;
}

// What the dialog showed: its title, its label and each box as "name=state".
struct Shown {
    // Stays false when no dialog came up, which is what the tests without an offer look for.
    bool shown = false;
    QString title;
    QString label;
    QStringList boxes;
};

// Runs trigger and answers the dialog it opens with answer (which closes it).
Shown answering(const std::function<void()>& trigger, const std::function<void(TagRemovalDialog*)>& answer)
{
    Shown seen;
    QTimer poll;
    poll.setInterval(10);
    // A modal dialog keeps trigger() from returning until it is closed, so it can only be read and
    // answered from its own event loop. The timer fires there. Capturing by reference works
    // because the timer is stopped before the locals go.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null until a TagRemovalDialog is the active modal widget; the next tick then looks
        // again.
        auto* dialog = qobject_cast<TagRemovalDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the answer is given, so that a further tick cannot answer the same dialog
        // twice.
        poll.stop();
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.label = dialog->labelText();
        for (const TagRemovalDialog::BoxEntry& entry : dialog->boxes())
            seen.boxes << entry.box->text() + QLatin1Char('=') + QString::number(int(entry.box->checkState()));
        answer(dialog);
    });
    poll.start();
    trigger();
    // Needed when no dialog opened and the handler above never stopped the timer.
    poll.stop();
    return seen;
}

// Replaces the selection with the given files. Each must already have a row in the contents model:
// indexOf gives -1 for a missing one, and nothing would be selected for it.
void selectFiles(MainWindow* window, const QList<int>& files)
{
    ContentsModel* contents = window->contentsModel();
    ListView* list = window->fileListView();
    auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
    list->selectionModel()->clearSelection();
    for (const int file : files) {
        // The view works on a proxy model, so a row goes from file id to its place in rowIds, to a
        // source index, and then to the index the view knows.
        const QModelIndex row = shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(file)), 0));
        // Select without Clear adds to the selection, so with files 1 and 2 both rows end up
        // selected.
        list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

const QString oneFile = QStringLiteral("Check or uncheck boxes to link or unlink the following tags from this file:");
const QString moreFiles = QStringLiteral("Check or uncheck boxes to link or unlink the following tags from these files:");
// The states are compared as the numbers of Qt::CheckState: 2 for checked, 1 for partly and 0 for
// unchecked. A box for beach that is checked reads "beach=2".
const QString checked = QString::number(int(Qt::Checked));
const QString partly = QString::number(int(Qt::PartiallyChecked));
const QString unchecked = QString::number(int(Qt::Unchecked));

} // namespace

// Each test builds a small database, opens it in a real window, waits until the rows and cached
// files have arrived, selects files and then starts the command through answering(). What the
// dialog showed, the boxes the prompter recorded and the links left in file_tag are then compared
// with the expected values.
class TestTreeTags : public WindowTestCase
{
    Q_OBJECT

private slots:
    // The dialog lists the tree's tags only, marked by the selected files, and stores what
    // was changed; each way of starting it takes the one selection of the file views.
    void theTreeTagsAreOfferedForTheSelectedFiles_data()
    {
        QTest::addColumn<QString>("from"); // "menu", "list" or "thumbnails"
        QTest::addColumn<QList<int>>("files");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("change"); // "tag=state" set before Ok; empty: Cancel
        QTest::addColumn<QString>("linksAfter");

        // File 1 also carries draft, but draft has no node and gets no box. Checking city adds 1-2
        // and leaves the rest alone.
        QTest::newRow("one file, menu, city given")
            << "menu" << QList<int>{1} << oneFile << QStringList{"beach=" + checked, "city=" + unchecked}
            << "city=" + checked << "1-1 1-2 1-3 2-2";
        // Each tag is on one of the two files, so both boxes are partly checked. Unchecking beach
        // removes 1-1. City is left partly checked, and its link 2-2 stays as it was.
        QTest::newRow("two files, list view, beach taken")
            << "list" << QList<int>{1, 2} << moreFiles << QStringList{"beach=" + partly, "city=" + partly}
            << "beach=" + unchecked << "1-3 2-2";
        // Beach is on neither file and is added to both as 2-1 and 3-1. City stays partly checked,
        // so file 3 does not get it.
        QTest::newRow("tagged and untagged file, thumbnails, beach to both")
            << "thumbnails" << QList<int>{2, 3} << moreFiles << QStringList{"beach=" + unchecked, "city=" + partly}
            << "beach=" + checked << "1-1 1-3 2-1 2-2 3-1";
        QTest::newRow("cancel changes nothing")
            << "menu" << QList<int>{2} << oneFile << QStringList{"beach=" + unchecked, "city=" + checked} << ""
            << "1-1 1-3 2-2";
    }
    void theTreeTagsAreOfferedForTheSelectedFiles()
    {
        QFETCH(QString, from);
        QFETCH(QList<int>, files);
        QFETCH(QString, label);
        QFETCH(QStringList, boxes);
        QFETCH(QString, change);
        QFETCH(QString, linksAfter);

        Window w(makeDatabase(dir.path(), true));
        MainWindow* window = w.window;
        ContentsModel* contents = window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        // Rows can be present before the cache holds their files, so the selected files are waited
        // for separately.
        for (const int file : files)
            QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(id(file)), 30000);
        // Both views show one selection, so either view's command sees what the user selected.
        QCOMPARE(window->thumbnailView()->selectionModel(), window->fileListView()->selectionModel());
        selectFiles(window, files);

        QAction* action = nullptr;
        for (QAction* a : window->findChildren<QAction*>()) {
            if (a->text() == QLatin1String("Browsing Tree Tags"))
                action = a;
        }
        // A disabled action ignores trigger(), so without this check the failure would only show
        // up later as a missing dialog.
        QVERIFY(action && action->isEnabled());
        // For the two views the signal is emitted directly, which takes the place of choosing the
        // entry in their context menus.
        const std::function<void()> trigger = from == "menu" ? std::function<void()>([action] { action->trigger(); })
                                              : from == "list"
                                                  ? std::function<void()>([window] { emit window->fileListView()->openFileTagTree(); })
                                                  : std::function<void()>([window] { emit window->thumbnailView()->openFileTagTree(); });
        const Shown seen = answering(trigger, [&change](TagRemovalDialog* dialog) {
            if (change.isEmpty()) {
                dialog->reject();
                return;
            }
            // "city=2" gives the box name city and the state 2, which is Qt::Checked. Boxes with
            // other names keep the state they were shown with.
            const QStringList parts = change.split(QLatin1Char('='));
            for (const TagRemovalDialog::BoxEntry& entry : dialog->boxes()) {
                if (entry.box->text() == parts.at(0))
                    entry.box->setCheckState(Qt::CheckState(parts.at(1).toInt()));
            }
            dialog->accept();
        });
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Browsing Tree Tags"));
        QCOMPARE(seen.label, label);
        QCOMPARE(seen.boxes, boxes);

        QStringList links;
        QSqlQuery q = sharedDatabase->query(
            QStringLiteral("SELECT file_id || '-' || tag_id FROM file_tag ORDER BY file_id, tag_id;"), true);
        // The query already stands on its first row, so the loop reads before it calls next().
        // Calling next() first would drop one link.
        for (bool more = q.isValid(); more; more = q.next())
            links << q.value(0).toString();
        QCOMPARE(links.join(QLatin1Char(' ')), linksAfter);
        QCOMPARE(prompter->count(), 0);
    }

    // Nothing to offer: no selection, files without tags, a tree without tag nodes.
    void nothingIsOfferedWithoutTaggedFilesOrTreeTags_data()
    {
        QTest::addColumn<bool>("nodes");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QList<int>>("files");
        QTest::addColumn<QString>("box"); // the information shown instead, if any

        QTest::newRow("no selection") << true << false << QList<int>{} << "";
        // The tree has tags here, but file 3 carries none, and that alone keeps the dialog away,
        // without a message.
        QTest::newRow("only an untagged file") << true << false << QList<int>{3} << "";
        QTest::newRow("a tree without tag nodes") << false << false << QList<int>{1}
                                                  << "No node of the browsing tree shows a tag.";
        QTest::newRow("a read-only database") << true << true << QList<int>{1, 2} << "";
    }
    void nothingIsOfferedWithoutTaggedFilesOrTreeTags()
    {
        QFETCH(bool, nodes);
        QFETCH(bool, readOnly);
        QFETCH(QList<int>, files);
        QFETCH(QString, box);

        const QString path = makeDatabase(dir.path(), nodes);
        if (readOnly) {
            // A database that refuses every change, as one without write permission does.
            Database db(DBSpecifier(path), true);
            // The trigger fires on inserts into file_tag alone. That is enough for the window's
            // database to count as read-only, which is checked right after opening.
            QVERIFY(run(&db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON file_tag BEGIN "
                                            "SELECT RAISE(ABORT, 'read only'); END;")));
            db.close();
        }
        Window w(path);
        QCOMPARE(sharedDatabase->readOnly, readOnly);
        ContentsModel* contents = w.window->contentsModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        for (const int file : files)
            QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(id(file)), 30000);
        selectFiles(w.window, files);
        // The answer is only a way out: should a dialog open against expectation, it is closed and
        // the test fails instead of hanging.
        const Shown seen = answering([&w] { w.window->showTags(); }, [](TagRemovalDialog* dialog) { dialog->reject(); });
        QVERIFY(!seen.shown);
        QCOMPARE(prompter->count(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) {
            QCOMPARE(prompter->all().first().title, QStringLiteral("Browsing Tree Tags"));
            QCOMPARE(prompter->all().first().text, box);
        }
        // The three links made by makeDatabase must still be there, whatever was selected.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM file_tag;")), 3);
    }

    // On a server each browsing tree has its own nodes: the selected tree's tags are offered.
    void aServerOffersTheTagsOfTheSelectedTree()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        {
            // Node 1 (beach) in the default tree, node 2 (city) in tree 5.
            DatabaseFixture fill(server.details());
            QVERIFY(fill.ok());
            QVERIFY(fill.addTag(QStringLiteral("beach"), 1) && fill.addTag(QStringLiteral("city"), 2));
            QVERIFY(fill.addFile(DatabaseFixture::File(QStringLiteral("file1.txt")).withId(1).withSize(1)));
            QVERIFY(fill.link(1, 1));
            QVERIFY(fill.exec(QStringLiteral("INSERT INTO browsing_trees (tree_id, tree_name) VALUES (5, 'other');")));
            // The last argument names the tree: beach goes to tree 0, city to tree 5.
            QVERIFY(fill.addNode(1, 0, 1, 0, false, 0) && fill.addNode(2, 0, 2, 0, false, 5));
        }
        Window w;
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
        trees->setBrowsingTreeId(0);
        ContentsModel* contents = w.window->contentsModel();
        // The wait is for the file's id and not a row count, since selectFiles looks the row up by
        // that id.
        QTRY_VERIFY_WITH_TIMEOUT(contents->rowIds().contains(id(1)) && FileCache::sharedFileAt(id(1)), 30000);
        selectFiles(w.window, {1});
        const auto cancel = [](TagRemovalDialog* dialog) { dialog->reject(); };
        Shown seen = answering([&w] { w.window->showTags(); }, cancel);
        // City is not listed, because its only node is in tree 5.
        QCOMPARE(seen.boxes, QStringList{"beach=" + checked});
        trees->setBrowsingTreeId(5);
        seen = answering([&w] { w.window->showTags(); }, cancel);
        // Set back before the comparison, because a failing QCOMPARE leaves the function at once
        // and tree 5 would stay selected.
        trees->setBrowsingTreeId(0);
        // File 1 does not carry city, so its box is unchecked, and beach is gone from the list.
        QCOMPARE(seen.boxes, QStringList{"city=" + unchecked});
    }
};

TOVIK_TEST_MAIN(TestTreeTags)
#include "tst_treetags.moc"
