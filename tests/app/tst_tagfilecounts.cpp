// The tag list's "Files" column after each way in which the links of files and tags change.

#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/listview.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "tags/tagmodel.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Tells whether the statement ran without an error; any rows it returns are dropped.
bool run(Database* db, const QString& statement)
{
    QSqlQuery q = db->query(statement, true);
    return !q.lastError().isValid();
}

// Tags beach (1, with node 1) and draft (2, no node); file 1 (a linked file) carries both,
// files 2 and 3 carry nothing.
QString makeDatabase(const QString& folder)
{
    // Counts the calls, so each test gets a database and a linked file of its own although they
    // share one folder.
    static int made = 0;
    // Uses made + 1 because the counter is only raised on the next line: the first call gives
    // linked-1.txt and counts-1.tov.
    const QString linked = folder + QStringLiteral("/linked-%1.txt").arg(made + 1);
    DatabaseFixture db(folder + QStringLiteral("/counts-%1.tov").arg(++made));
    bool ok = db.ok() && db.addTag(QStringLiteral("beach"), 1) && db.addTag(QStringLiteral("draft"), 2)
              && DatabaseFixture::writeDiskFile(linked, "x")
              && db.addFile(QStringLiteral("file1.txt"), DatabaseFixture::Linked, linked, 1) == 1;
    for (int f = 2; ok && f <= 3; ++f)
        ok = db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f);
    // File 1 gets both tags, so the count of each tag starts at 1, the value the tests expect
    // before their change.
    ok = ok && db.link(1, 1) && db.link(1, 2) && db.addNode(1, 0, 1);
    db.close();
    // An empty path reports that some step failed; callers check it before they open a window.
    return ok ? db.path() : QString();
}

// The "Files" column of the tag's row; -1 when the tag is not listed.
int filesOf(TagModel* tags, const QString& name)
{
    // Column 0 holds the tag's name and column 3 its number of files. The result -1 keeps a tag
    // that is not listed apart from one that is listed with 0 files.
    for (int row = 0; row < tags->rowCount(); ++row)
        if (tags->index(row, 0).data().toString() == name)
            return tags->index(row, 3).data().toInt();
    return -1;
}

// Replaces the selection of the file list with the given file ids. Each id is looked up in the
// contents model and mapped to the proxy that the view shows, so the files must already be listed.
void selectFiles(MainWindow* window, const QList<int>& files)
{
    ContentsModel* contents = window->contentsModel();
    ListView* list = window->fileListView();
    auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
    list->selectionModel()->clearSelection();
    for (const int file : files) {
        const QModelIndex row = shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(file)), 0));
        // Select without clearing adds to the rows chosen so far; the old selection was cleared
        // once before the loop.
        list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

} // namespace

// The tests change links through the window or past it, then hold the Files column of the tag
// model against what the database stores.
class TestTagFileCounts : public WindowTestCase
{
    Q_OBJECT

private slots:
    // Each count starts at 1, from file 1. Dropping files 2 and 3 on the beach node gives 1 + 2 =
    // 3; removing or deleting file 1 gives 0; a link from file 3 to draft gives 1 + 1 = 2.
    void filesColumnFollowsEveryChangeOfLinks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("after");
        QTest::newRow("files dropped on a node") << "dropOnNode" << "beach" << 3;
        QTest::newRow("file removed from the open node") << "removeFromNode" << "beach" << 0;
        QTest::newRow("file deleted") << "deleteFile" << "draft" << 0;
        QTest::newRow("link stored by another connection") << "otherConnection" << "draft" << 2;
    }
    void filesColumnFollowsEveryChangeOfLinks()
    {
        QFETCH(QString, change);
        QFETCH(QString, tag);
        QFETCH(int, after);
        const QString path = makeDatabase(dir.path());
        QVERIFY(!path.isEmpty());
        Window w(path);
        MainWindow* window = w.window;
        ContentsModel* contents = window->contentsModel();
        TagModel* tags = window->tagModel();
        // Before a node is opened the list shows all three files, tagged or not.
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        TBtreeModel* tree = TBtreeModel::instance;
        const QModelIndex beachNode = TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5);
        QVERIFY(beachNode.isValid());

        if (change == "removeFromNode") {
            // Opening the node narrows the list to file 1, the only one tagged beach. The removal
            // needs this, as it takes files off the node that is open.
            window->browsingTreeView()->openNode(beachNode);
            QTRY_COMPARE_WITH_TIMEOUT(contents->rowIds(), idList{1}, 30000);
        }
        if (change == "removeFromNode" || change == "deleteFile") {
            QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(1), 30000);
            selectFiles(window, {1});
        }
        // The counts are read (and may be kept) just before the change.
        QCOMPARE(filesOf(tags, tag), 1);

        if (change == "dropOnNode") {
            QVERIFY(tree->giveFilesTagsAt({2, 3}, beachNode));
        } else if (change == "removeFromNode") {
            window->fileListView()->removeSelectedFiles();
        } else if (change == "deleteFile") {
            window->fileListView()->deleteSelectedFiles();
            // Waits until the file's row is gone from the database, as the deletion need not be
            // finished when the call returns.
            QTRY_COMPARE_WITH_TIMEOUT(sharedDatabase->listResults("SELECT file_id FROM files WHERE file_id=1;"),
                                      idList(), 30000);
        } else if (change == "otherConnection") {
            // Writes through a Database of its own and not through sharedDatabase, so the window
            // has to learn of the new link by itself.
            Database other(DBSpecifier(path), true);
            QVERIFY(run(&other, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (3, 2);")));
            other.close();
        }
        // Polls the column, because a change may reach the tag model only after events have been
        // handled.
        QTRY_COMPARE_WITH_TIMEOUT(filesOf(tags, tag), after, 10000);
        // The count is also taken from the database itself, so a column that merely shows the
        // expected number is not enough.
        const int stored = sharedDatabase
                               ->query(QStringLiteral("SELECT COUNT(*) FROM file_tag NATURAL JOIN tags WHERE "
                                                      "tag_name=?;"),
                                       {tag})
                               .value(0)
                               .toInt();
        QCOMPARE(stored, after);
    }

    void filesColumnRepaintsAfterTheUsersRemovalFromANode_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    // The user removes files from the open node with the Delete key: the tag list is told
    // at once that the Files column changed (so that the dock repaints it) and shows the
    // stored count.
    void filesColumnRepaintsAfterTheUsersRemovalFromANode()
    {
        QFETCH(bool, onServer);
        std::unique_ptr<PgTestDatabase> server;
        // Unlike makeDatabase, this links all three files to beach, so that removing one leaves a
        // count of 2 and not an empty node. It works on any open fixture, local or on the server,
        // and closes it in both outcomes.
        const auto fill = [](DatabaseFixture& db) {
            bool ok = db.ok() && db.addTag(QStringLiteral("beach"), 1);
            for (int f = 1; ok && f <= 3; ++f)
                ok = db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f)
                     && db.link(f, 1);
            ok = ok && db.addNode(1, 0, 1);
            db.close();
            return ok;
        };
        QString path;
        if (onServer) {
            server = std::make_unique<PgTestDatabase>();
            TOVIK_REQUIRE_PG(*server);
            DatabaseFixture db(server->details());
            QVERIFY(fill(db));
        } else {
            DatabaseFixture db(dir.path() + QStringLiteral("/removal-counts.tov"));
            QVERIFY(fill(db));
            // Set for the local row only; the server row opens its database through
            // openRemoteDatabase once the window exists.
            path = db.path();
        }
        Window w(path);
        MainWindow* window = w.window;
        if (onServer)
            QVERIFY(window->openRemoteDatabase(server->details()));
        ContentsModel* contents = window->contentsModel();
        TagModel* tags = window->tagModel();
        TBtreeModel* tree = TBtreeModel::instance;
        QTRY_VERIFY_WITH_TIMEOUT(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid(), 30000);
        window->browsingTreeView()->openNode(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5));
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FileCache::sharedFileAt(1), 30000);
        // Reading the count first gives the model the chance to keep the value 3, which the
        // removal must then replace.
        QCOMPARE(filesOf(tags, "beach"), 3);
        // Delivers what is still queued from opening the node, so that the spy created below does
        // not take an older change for the one caused by the removal.
        QCoreApplication::processEvents();

        selectFiles(window, {1});
        // Created after the selection and just before the key press, so it records only signals
        // sent from then on.
        QSignalSpy changed(tags, &QAbstractItemModel::dataChanged);
        QTest::keyClick(window->fileListView(), Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 2, 10000);
        // Only the link of file 1 may be gone; files 2 and 3 keep theirs.
        QCOMPARE(sharedDatabase->listResults("SELECT file_id FROM file_tag WHERE tag_id=1 ORDER BY file_id;"),
                 (idList{2, 3}));
        // The signals name rows by number, so the row of beach is needed to tell whether a signal
        // covers it.
        int beachRow = -1;
        for (int row = 0; row < tags->rowCount(); ++row)
            if (tags->index(row, 0).data().toString() == "beach")
                beachRow = row;
        QVERIFY(beachRow >= 0);
        // True once some dataChanged range includes the cell at beachRow and column 3. With beach
        // in row 0, a range from (0, 0) to (0, 3) counts, while (0, 0) to (0, 0) does not, as it
        // leaves out the Files column. The spy keeps all signals, so the check can be repeated
        // while waiting.
        const auto countRepainted = [&] {
            for (const QList<QVariant>& signal : changed) {
                const QModelIndex from = signal.at(0).toModelIndex();
                const QModelIndex to = signal.at(1).toModelIndex();
                if (from.row() <= beachRow && beachRow <= to.row() && from.column() <= 3 && 3 <= to.column())
                    return true;
            }
            return false;
        };
        // A right value in the model is not enough: without this signal the view would go on
        // painting the old number.
        QTRY_VERIFY_WITH_TIMEOUT(countRepainted(), 10000);
        QCOMPARE(filesOf(tags, "beach"), 2);
    }

    // A tag deletion whose commit fails changes nothing, and the views go on showing what
    // is stored: the files of the open node and the counts.
    void aTagDeletionThatIsNotStoredLeavesTheViews()
    {
        const QString path = makeDatabase(dir.path());
        QVERIFY(!path.isEmpty());
        Window w(path);
        MainWindow* window = w.window;
        ContentsModel* contents = window->contentsModel();
        TagModel* tags = window->tagModel();
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        TBtreeModel* tree = TBtreeModel::instance;
        window->browsingTreeView()->openNode(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5));
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowIds(), idList{1}, 30000);

        // Collected as a list because deleteTags takes one; the size check proves that beach is
        // listed exactly once.
        QModelIndexList beach;
        for (int row = 0; row < tags->rowCount(); ++row)
            if (tags->index(row, 0).data().toString() == "beach")
                beach << tags->index(row, 0);
        QCOMPARE(beach.size(), 1);
        prompter->standardAnswers.enqueue(QMessageBox::Ok); // the tag is in use: delete it
        // Set right before the deletion, with no other write in between here, so that the commit
        // that fails is the deletion's own.
        sharedDatabase->setNextCommitFailsForTesting();
        tags->deleteTags(beach);
        // The last prompt is compared, since the question about the tag in use was asked earlier
        // in the same call.
        QCOMPARE(prompter->all().last().title, QStringLiteral("Error deleting tags"));
        // The link is still stored after the failed commit, and the file list, the count and the
        // node below must agree with it.
        QCOMPARE(sharedDatabase->listResults("SELECT file_id FROM file_tag WHERE tag_id=1;"), idList{1});
        QCOMPARE(contents->rowIds(), idList{1});
        QCOMPARE(filesOf(tags, "beach"), 1);
        QVERIFY(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid());
    }
};

TOVIK_TEST_MAIN(TestTagFileCounts)
#include "tst_tagfilecounts.moc"
