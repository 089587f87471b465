// The tag list's "Files" column after each way in which the links of files and tags change.

#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/listview.h"
#include "recordingprompter.h"
#include "tags/tagmodel.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

bool run(Database* db, const QString& statement)
{
    QSqlQuery q = db->query(statement, true);
    return !q.lastError().isValid();
}

// Tags beach (1, with node 1) and draft (2, no node); file 1 (a linked file) carries both,
// files 2 and 3 carry nothing.
QString makeDatabase(const QString& folder)
{
    static int made = 0;
    const QString path = folder + QStringLiteral("/counts-%1.tov").arg(++made);
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return QString();
    Database db(DBSpecifier(path), true);
    bool ok = run(&db, QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES "
                                      "(1, 'beach', '', 0), (2, 'draft', '', 0);"));
    for (int f = 1; ok && f <= 3; ++f)
        ok = run(&db, QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, "
                                     "addition_date, modification_date, id_code, load_id, storage_id, data_checksum, "
                                     "internal) VALUES (%1, 'file%1.txt', '', 1, 0, 0, 'C00000%1', 0, %1, 0, 1);")
                          .arg(f));
    const QString linked = folder + QStringLiteral("/linked-%1.txt").arg(made);
    QFile file(linked);
    ok = ok && file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    file.close();
    ok = ok && run(&db, QStringLiteral("UPDATE files SET internal=0 WHERE file_id=1;"))
         && !db.query(QStringLiteral("INSERT INTO file_paths VALUES (1, ?, ?);"), true, {linked, QFileInfo(linked).fileName()})
                 .lastError()
                 .isValid();
    ok = ok && run(&db, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (1, 1), (1, 2);"))
         && run(&db, QStringLiteral("INSERT INTO tb_nodes (node_id, tag_id, tr_options, inverted) VALUES (1, 1, 0, 0);"))
         && run(&db, QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id) VALUES (0, 1);"));
    db.close();
    return ok ? path : QString();
}

// The "Files" column of the tag's row; -1 when the tag is not listed.
int filesOf(TagModel* tags, const QString& name)
{
    for (int row = 0; row < tags->rowCount(); ++row)
        if (tags->index(row, 0).data().toString() == name)
            return tags->index(row, 3).data().toInt();
    return -1;
}

void selectFiles(MainWindow* window, const QList<int>& files)
{
    ContentsModel* contents = window->contentsModel();
    ListView* list = window->fileListView();
    auto* shown = qobject_cast<QAbstractProxyModel*>(list->model());
    list->selectionModel()->clearSelection();
    for (const int file : files) {
        const QModelIndex row = shown->mapFromSource(contents->index(contents->rowIds().indexOf(id(file)), 0));
        list->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

} // namespace

class TestTagFileCounts : public WindowTestCase
{
    Q_OBJECT

private slots:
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
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 3, 30000);
        TBtreeModel* tree = TBtreeModel::instance;
        const QModelIndex beachNode = TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5);
        QVERIFY(beachNode.isValid());

        if (change == "removeFromNode") {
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
            QTRY_COMPARE_WITH_TIMEOUT(sharedDatabase->listResults("SELECT file_id FROM files WHERE file_id=1;"),
                                      idList(), 30000);
        } else if (change == "otherConnection") {
            Database other(DBSpecifier(path), true);
            QVERIFY(run(&other, QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (3, 2);")));
            other.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(filesOf(tags, tag), after, 10000);
        const int stored = sharedDatabase
                               ->query(QStringLiteral("SELECT COUNT(*) FROM file_tag NATURAL JOIN tags WHERE "
                                                      "tag_name=?;"),
                                       {tag})
                               .value(0)
                               .toInt();
        QCOMPARE(stored, after);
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

        QModelIndexList beach;
        for (int row = 0; row < tags->rowCount(); ++row)
            if (tags->index(row, 0).data().toString() == "beach")
                beach << tags->index(row, 0);
        QCOMPARE(beach.size(), 1);
        prompter->standardAnswers.enqueue(QMessageBox::Ok); // the tag is in use: delete it
        Database::setNextCommitFailsForTesting();
        tags->deleteTags(beach);
        QCOMPARE(prompter->all().last().title, QStringLiteral("Error deleting tags"));
        QCOMPARE(sharedDatabase->listResults("SELECT file_id FROM file_tag WHERE tag_id=1;"), idList{1});
        QCOMPARE(contents->rowIds(), idList{1});
        QCOMPARE(filesOf(tags, "beach"), 1);
        QVERIFY(TBtreeModel::indexOfNodeId(tree, 1, tree->index(0, 0), 5).isValid());
    }
};

TOVIK_TEST_MAIN(TestTagFileCounts)
#include "tst_tagfilecounts.moc"
