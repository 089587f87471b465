/*
 * Runs a TBtreeModel over a small database and checks that the shown tree and the stored rows
 * change together, or that neither changes when a statement is refused. The Tree helper fills a
 * local database, builds the model on it and looks nodes up by name. Triggers that abort an insert
 * play the part of database failures, and a RecordingPrompter counts the questions and supplies
 * the answers. The sorter manager and sharedDatabase are global, so the tests reset the one and,
 * for the test on a PostgreSQL server, exchange and restore the other.
 */
#include "testmain.h"

#include <QAbstractItemModelTester>

#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsingfixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"

// What the browsing tree's model does to its nodes: new nodes, nodes inserted above others,
// giving files a node's tags, and both kinds of delete.
namespace {

// Tags 1 fruit, 2 apples, 3 pears, 4 red, 5 green; nodes 1 fruit > 2 apples > 3 pears, and
// 4 red at the top; files 1 to 3.
bool fill(LocalBrowsingDatabase& local)
{
    // The steps are chained through ok, so after the first failure no later statement runs and the
    // caller gets false.
    bool ok = local.isReady();
    const QStringList names{"fruit", "apples", "pears", "red", "green"};
    for (int t = 1; t <= names.size(); ++t)
        ok = ok && local.addTag(id(t), names.at(t - 1));
    // Node ids equal the tag ids here, which lets the tests use 4 for both the node and the tag of
    // red.
    ok = ok && local.addNodeRow(1, 1) && local.addNodeRow(2, 2) && local.addNodeRow(3, 3) && local.addNodeRow(4, 4);
    // A link is given as parent and child, and parent 0 stands for the top level, directly below
    // All files.
    ok = ok && local.addLink(0, 1) && local.addLink(1, 2) && local.addLink(2, 3) && local.addLink(0, 4);
    for (id f = 1; f <= 3; ++f)
        ok = ok && local.addFile(f);
    return ok;
}

// Reads the names in displayed row order, so a comparison with a list checks the order as well as
// the content.
QStringList rowTexts(QAbstractItemModel* model, const QModelIndex& parent)
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(parent); ++r)
        texts.append(model->index(r, 0, parent).data().toString());
    return texts;
}

// Looks at direct children and returns the first match. An invalid index means that no child has
// the name, which the tests also use to show that a node is gone.
QModelIndex childNamed(QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
{
    for (int r = 0; r < model->rowCount(parent); ++r)
        if (model->index(r, 0, parent).data().toString() == name)
            return model->index(r, 0, parent);
    return QModelIndex();
}

// The order of the members matters, as C++ initialises them from top to bottom: the database is
// filled before the model exists, and the tester is attached before the constructor body loads the
// tree, so it watches that reload too. Destruction runs the other way, which ends the model before
// its database.
struct Tree {
    LocalBrowsingDatabase local;
    // A constructor cannot return a failure, so the result of filling is kept here for the tests
    // to check before anything else.
    const bool ready = fill(local);
    TBtreeModel model{nullptr, nullptr};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    Tree() { model.reload(); }
    QModelIndex all() { return model.index(0, 0); }
    // An invalid parent means All files. A parent lookup that finds nothing therefore makes the
    // search run on the top level instead of failing.
    QModelIndex node(const QString& name, const QModelIndex& parent = QModelIndex())
    {
        return childNamed(&model, parent.isValid() ? parent : all(), name);
    }
    // Looked up anew at each call, because a plain QModelIndex is not to be relied on after rows
    // were inserted or removed.
    QModelIndex apples() { return node("apples", node("fruit")); }
    int count(const QString& statement) { return local.count(statement); }
    // Gives each stored link as text, parent before child, ordered by child id: a freshly filled
    // tree yields 0>1, 1>2, 2>3 and 0>4.
    QStringList links()
    {
        QStringList out;
        QSqlQuery q = local.db->query("SELECT parent_id, child_id FROM tb_node_links ORDER BY child_id;", false);
        // The query comes back standing on its first row, so isValid() is asked before the first
        // next(). Starting with next() would lose that row.
        for (bool more = q.isValid(); more; more = q.next())
            out << q.value(0).toString() + QLatin1Char('>') + q.value(1).toString();
        return out;
    }
};

} // namespace

class TestNodeOperations : public QObject
{
    Q_OBJECT
private slots:
    // The manager and currentIndex are shared by all tests in the process. Without this reset an
    // order or a selected node from an earlier test could decide where rows appear in the next
    // one.
    void init()
    {
        NodeSorterManager::destroyInstance();
        NodeSorterManager::setSortingType(SettingsKeys::Manual);
        TBtreeModel::currentIndex = QPersistentModelIndex();
    }
    void cleanup() { NodeSorterManager::destroyInstance(); }

    void newNodesFromTags()
    {
        Tree t;
        QVERIFY(t.ready);
        QSignalSpy inserted(&t.model, &QAbstractItemModel::rowsInserted);
        t.model.createChildNodes(t.apples(), {4, 5});
        QCOMPARE(rowTexts(&t.model, t.apples()), (QStringList{"pears", "red", "green"}));
        // One signal comes for each new node, not one for the whole batch.
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_node_links WHERE parent_id=2;"), 3);
        // Tags dropped on the empty area make top-level nodes, after the five fixed nodes.
        inserted.clear();
        const QModelIndex created = t.model.createChildNode(QModelIndex(), 5);
        QCOMPARE(created.parent(), t.all());
        QVERIFY(created.row() >= 5);
        QCOMPARE(created.data().toString(), QStringLiteral("green"));
        QCOMPARE(inserted.first().at(0).value<QModelIndex>(), t.all());
        // The three links are those of fruit, red and the new green node.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_node_links WHERE parent_id=0;"), 3);
        // A failed creation leaves the tree and the database as they were.
        QVERIFY(t.local.exec("CREATE TRIGGER refuse BEFORE INSERT ON tb_node_links BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        // The trigger refuses the link but not the row in tb_nodes, so an unchanged count shows
        // that no node without a link stays behind.
        const int nodes = t.count("SELECT COUNT(*) FROM tb_nodes;");
        RecordingPrompter prompter;
        QVERIFY(!t.model.createChildNode(t.apples(), 1).isValid());
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), nodes);
        QCOMPARE(t.model.rowCount(t.apples()), 3);
    }

    // A node that goes while the alphabetical order is shown leaves no place in the manual
    // order: back in manual order there is no blank row, and a new node that takes its id
    // gets a row of its own.
    void nodeGoneInTheOtherOrder_data()
    {
        QTest::addColumn<bool>("throughTheTree");
        QTest::newRow("deleted in the tree") << true;
        QTest::newRow("deleted elsewhere, tree reloaded") << false;
    }
    void nodeGoneInTheOtherOrder()
    {
        QFETCH(bool, throughTheTree);
        Tree t;
        QVERIFY(t.ready);
        RecordingPrompter prompter;
        // Rows 0 to 4 belong to the fixed nodes, so row 5 is the first place a node can take.
        // Moving red there puts node 4 before node 1 in the manual order, which gives the test a
        // stored place that must later vanish.
        QVERIFY(t.model.moveNode(t.all(), t.node("red").row(), t.all(), 5));
        QCOMPARE(rowTexts(&t.model, t.all()).mid(5), (QStringList{"red", "fruit"}));
        // The sorting type, the model's own flag and the reload go together: the first two choose
        // the order, and the reload builds the rows again with it.
        const auto switchTo = [&t](SettingsKeys::NodeSortingType type) {
            NodeSorterManager::setSortingType(type);
            t.model.setManualOrder(type == SettingsKeys::Manual);
            t.model.reload();
        };
        switchTo(SettingsKeys::Alphabetical);
        if (throughTheTree) {
            t.model.deleteNodes({t.node("red")});
        } else {
            // The rows go without the model being told, so it can learn of the loss from the
            // reload alone.
            QVERIFY(t.local.exec("DELETE FROM tb_nodes WHERE node_id=4;"));
            QVERIFY(t.local.exec("DELETE FROM tb_node_links WHERE child_id=4;"));
            t.model.reload();
        }
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes WHERE node_id=4;"), 0);
        switchTo(SettingsKeys::Manual);
        QCOMPARE(rowTexts(&t.model, t.all()).mid(5), QStringList{"fruit"});

        QSignalSpy inserted(&t.model, &QAbstractItemModel::rowsInserted);
        const QModelIndex created = t.model.createChildNode(t.all(), 5);
        QVERIFY(created.isValid());
        // With node 4 gone, ids 1 to 3 remain and the new node gets 4 again. An old place kept for
        // that id would now put green in front of fruit.
        QCOMPARE(TBtreeModel::tbNodeAt(created)->nodeId(), id(4));
        QCOMPARE(created.data().toString(), QStringLiteral("green"));
        QCOMPARE(rowTexts(&t.model, t.all()).mid(5), (QStringList{"fruit", "green"}));
        QCOMPARE(inserted.count(), 1);
        // Argument 1 of rowsInserted is the first inserted row. It has to match the row the new
        // node really has, or attached views would go out of step with the model.
        QCOMPARE(inserted.first().at(1).toInt(), created.row());
    }

    void nodeAboveAnother()
    {
        Tree t;
        QVERIFY(t.ready);
        // Green takes the place of red below All files and red becomes its child, so the link 0>4
        // is replaced by one from 0 to green and one from green to 4.
        const QModelIndex created = t.model.insertNodeAbove(t.node("red"), 5);
        QVERIFY(created.isValid());
        QCOMPARE(created.data().toString(), QStringLiteral("green"));
        QCOMPARE(rowTexts(&t.model, created), QStringList{"red"});
        // The id of the new node is read back from its tag, as green had no node before this call.
        const int green = t.count("SELECT node_id FROM tb_nodes WHERE tag_id=5;");
        QVERIFY(t.links().contains(QStringLiteral("0>%1").arg(green)));
        QVERIFY(t.links().contains(QStringLiteral("%1>4").arg(green)));
        QVERIFY(!t.links().contains(QStringLiteral("0>4")));
        // Below another browsing node.
        const QModelIndex above = t.model.insertNodeAbove(t.apples(), 4);
        QCOMPARE(above.parent().data().toString(), QStringLiteral("fruit"));
        QCOMPARE(rowTexts(&t.model, above), QStringList{"apples"});
        // Fixed nodes and All files have no place above them.
        QVERIFY(!t.model.insertNodeAbove(t.all(), 5).isValid());
        // Row 0 below All files is one of the five fixed nodes.
        QVERIFY(!t.model.insertNodeAbove(t.model.index(0, 0, t.all()), 5).isValid());
    }

    void failedInsertAboveChangesNothing()
    {
        Tree t;
        QVERIFY(t.ready);
        // Links and shown names are both recorded, because a rollback in the database alone would
        // still leave a changed tree on the screen.
        const QStringList links = t.links();
        const QStringList shown = rowTexts(&t.model, t.all());
        // The new node's row is refused after the old link went: all of it is undone.
        QVERIFY(t.local.exec("CREATE TRIGGER refuse BEFORE INSERT ON tb_nodes BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        RecordingPrompter prompter;
        QVERIFY(!t.model.insertNodeAbove(t.node("red"), 5).isValid());
        QCOMPARE(t.links(), links);
        QCOMPARE(rowTexts(&t.model, t.all()), shown);
        // The same when the link of the old node below the new one is refused.
        QVERIFY(t.local.exec("DROP TRIGGER refuse;"));
        // The condition lets the link of the new node itself pass and refuses the one that puts
        // red, node 4, below it. Work already done for green must therefore be taken back.
        QVERIFY(t.local.exec("CREATE TRIGGER refuse BEFORE INSERT ON tb_node_links WHEN new.child_id = 4 BEGIN "
                             "SELECT RAISE(ABORT, 'no'); END;"));
        QVERIFY(!t.model.insertNodeAbove(t.node("red"), 5).isValid());
        QCOMPARE(t.links(), links);
        // The count would be 5 if the row of green had stayed.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 4);
        QCOMPARE(rowTexts(&t.model, t.all()), shown);
    }

    void givingFilesTheTagsOfANode()
    {
        Tree t;
        QVERIFY(t.ready);
        // pears (node 3) inverted: requires fruit and apples, excludes pears.
        const QModelIndex pears = t.node("pears", t.apples());
        // An inverted node shows its name with a leading dash and a space, and its tag moves from
        // the required to the excluded list of its path.
        TBtreeModel::setInverted(pears, true);
        QCOMPARE(pears.data().toString(), QStringLiteral("- pears"));
        // File 1 starts with tags 1 and 3 and file 2 with tag 3. The drop adds tag 2 to file 1,
        // adds tags 1 and 2 to file 2 and takes tag 3 from both, which leaves four links.
        QVERIFY(t.local.rows().link(1, 1));
        QVERIFY(t.local.rows().link(1, 3));
        QVERIFY(t.local.rows().link(2, 3));
        QSignalSpy tagged(&t.model, &TBtreeModel::filesNowHaveTags);
        QVERIFY(t.model.giveFilesTagsAt({1, 2}, pears));
        // Only missing pairs were inserted; the excluded tag went.
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE file_id=1 AND tag_id=1;"), 1);
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE tag_id=2;"), 2);
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE tag_id=3;"), 0);
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag;"), 4);
        // The signal is sent once for a drop, whatever the number of files.
        QCOMPARE(tagged.count(), 1);
        QVERIFY(TBtreeModel::hasExcludedTags(pears));
        // Apples lies above the inverted node. Requirements are gathered from a node upwards, so
        // nothing below it counts.
        QVERIFY(!TBtreeModel::hasExcludedTags(t.apples()));

        // All files and the fixed nodes give nothing.
        QVERIFY(!t.model.giveFilesTagsAt({3}, t.all()));
        QVERIFY(!t.model.giveFilesTagsAt({3}, t.model.index(1, 0, t.all())));
        QVERIFY(!t.model.giveFilesTagsAt({3}, QModelIndex()));
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE file_id=3;"), 0);

        // A refused link undoes the whole drop.
        QVERIFY(t.local.exec("CREATE TRIGGER refuse BEFORE INSERT ON file_tag WHEN new.file_id = 3 AND new.tag_id = 2 "
                             "BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        RecordingPrompter prompter;
        // The path of apples needs tags 1 and 2, and the trigger refuses tag 2 alone. A link to
        // tag 1 must not survive by itself.
        QVERIFY(!t.model.giveFilesTagsAt({3}, t.apples()));
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE file_id=3;"), 0);
        // The count still stands at the one successful drop, so a failed drop is not announced.
        QCOMPARE(tagged.count(), 1);
    }

    // A drop of many files on a node runs the statements that a few files need.
    void givingManyFilesTheTagsOfANodeTakesAsManyStatementsAsFew()
    {
        Tree t;
        QVERIFY(t.ready);
        const QModelIndex pears = t.node("pears", t.apples());
        QMap<int, int> statementsFor;
        // The new ids start well above files 1 to 3 and run on through both rounds: 100 to 102,
        // then 103 to 222.
        id next = 100;
        for (int count : {3, 120}) {
            idList files;
            for (int i = 0; i < count; ++i, ++next) {
                QVERIFY(t.local.addFile(next));
                files << next;
            }
            int statements = 0;
            // The hook is set just before the drop and taken off right after it, so neither the
            // inserts that prepare the files nor the counting query below is included. The lambda
            // refers to a counter that lives for one round.
            sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
            QVERIFY(t.model.giveFilesTagsAt(files, pears));
            sharedDatabase->setStatementHookForTesting({});
            statementsFor[count] = statements;
            // fruit, apples and pears, each on every dropped file.
            QCOMPARE(t.count(QString("SELECT COUNT(*) FROM file_tag WHERE file_id IN %1;").arg(Database::toSqlList(files))),
                     3 * count);
        }
        // Work done file by file would need at least 117 more statements in the second round, so
        // equal counts show that the files are handled as sets.
        QCOMPARE(statementsFor.value(120), statementsFor.value(3));
        // A file that the database no longer holds gets no link.
        QVERIFY(t.model.giveFilesTagsAt({9999}, pears));
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE file_id=9999;"), 0);
    }

    void givingFilesTagsOnTheServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db;
        QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
        // The earlier shared database is kept so that it can be put back at the end. The pointer
        // has to change before the model is built, because the model is given no database of its
        // own.
        Database* previous = sharedDatabase;
        sharedDatabase = &db;
        BrowsingTreeAdministrator::instance()->setBrowsingTreeId(0);
        // Nodes a > b > - c (inverted); file f carries a and c, file g carries c.
        DatabaseFixture rows(&db);
        QVERIFY(rows.addTag(QStringLiteral("a"), 1) && rows.addTag(QStringLiteral("b"), 2)
                && rows.addTag(QStringLiteral("c"), 3));
        for (const auto& file : QList<QPair<id, QString>>{{1, QStringLiteral("f")}, {2, QStringLiteral("g")}})
            QVERIFY(rows.addFile(DatabaseFixture::File(file.second, DatabaseFixture::Linked)
                                     .withId(file.first)
                                     .withStorage(file.first)
                                     .withSize(1)
                                     .withCode(QStringLiteral("c%1").arg(file.first))
                                     .withDescription(QString())));
        // The second argument is the parent, 0 for the top level, and true makes c an inverted
        // node.
        QVERIFY(rows.addNode(1, 0, 1, 1, false, 0) && rows.addNode(2, 1, 2, 1, false, 0)
                && rows.addNode(3, 2, 3, 1, true, 0));
        QVERIFY(rows.link(1, 1) && rows.link(1, 3) && rows.link(2, 3));
        {
            // The model lives in a block of its own, so it is gone before the shared pointer
            // changes and the connection is closed.
            TBtreeModel model(nullptr, nullptr);
            model.reload();
            const QModelIndex a = childNamed(&model, model.index(0, 0), "a");
            // The lookup compares displayed names, so the inverted node is found under its name
            // with the dash.
            const QModelIndex c = childNamed(&model, childNamed(&model, a, "b"), "- c");
            QVERIFY(c.isValid());
            // File 1 has tag 1 already: a failing duplicate insert would abort the whole
            // transaction on the server.
            QVERIFY(model.giveFilesTagsAt({1, 2}, c));
            // SQL promises no row order without ORDER BY, and the comparison below needs a fixed
            // one.
            QSqlQuery q = db.query("SELECT file_id, tag_id FROM file_tag ORDER BY file_id, tag_id;", false);
            QStringList pairs;
            for (bool more = q.isValid(); more; more = q.next())
                pairs << q.value(0).toString() + QLatin1Char('/') + q.value(1).toString();
            // File 1 had a and c, file 2 had c. Both end with a and b, the required tags of the
            // path.
            QCOMPARE(pairs, (QStringList{"1/1", "1/2", "2/1", "2/2"}));
        }
        // The pointer goes back before createQueriesManager() is called, so the queries manager is
        // made anew while the earlier database is the shared one. The server connection closes
        // last.
        sharedDatabase = previous;
        BrowsingTreeAdministrator::instance()->createQueriesManager();
        db.close();
    }

    void deletingOneNodeKeepsItsChildren()
    {
        Tree t;
        QVERIFY(t.ready);
        RecordingPrompter prompter;
        // fruit still collapsed: its children are found all the same.
        t.model.deleteNodes({t.node("fruit")});
        // Nothing is asked although fruit has a child, since deleting one node by itself loses
        // nothing below it.
        QCOMPARE(prompter.count(), 0);
        QVERIFY(rowTexts(&t.model, t.all()).contains(QStringLiteral("apples")));
        QVERIFY(!rowTexts(&t.model, t.all()).contains(QStringLiteral("fruit")));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes WHERE node_id=1;"), 0);
        // Apples moved up to the top level: its link 1>2 became 0>2, and pears still hangs below
        // it.
        QVERIFY(t.links().contains(QStringLiteral("0>2")));
        // A leaf goes alone.
        t.model.deleteNodes({t.node("red")});
        QVERIFY(!rowTexts(&t.model, t.all()).contains(QStringLiteral("red")));
        // Of the four nodes, apples and pears remain.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 2);
    }

    void deletingSeveralNodesAsksOnce_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("question");
        QTest::newRow("one of two has children")
            << QStringList{"fruit", "red"} << "Do you really want to delete a non-leaf node from this tree?";
        QTest::newRow("leaves only") << QStringList{"red", "green"} << "";
    }
    void deletingSeveralNodesAsksOnce()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QString, question);
        Tree t;
        QVERIFY(t.ready);
        // Adds green at the top level, which raises the number of nodes to five and gives the
        // second data row two leaves to choose.
        t.model.createChildNode(QModelIndex(), 5);
        QModelIndexList indexes;
        for (const QString& name : chosen)
            indexes << t.node(name);
        RecordingPrompter prompter;
        // The answer is queued before the call that asks. In the case with leaves alone it stays
        // unused, as the count of zero below confirms.
        prompter.standardAnswers.enqueue(QMessageBox::Cancel);
        t.model.deleteNodes(indexes);
        if (!question.isEmpty()) {
            QCOMPARE(prompter.count(), 1);
            QCOMPARE(prompter.all().first().text, question);
            // Cancel keeps all five nodes, including the leaf that would not have needed a
            // question by itself.
            QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 5);
            prompter.standardAnswers.enqueue(QMessageBox::Ok);
            indexes.clear();
            // The indexes are fetched again by name for the second attempt instead of being
            // carried over from the cancelled one.
            for (const QString& name : chosen)
                indexes << t.node(name);
            t.model.deleteNodes(indexes);
        } else {
            QCOMPARE(prompter.count(), 0);
        }
        for (const QString& name : chosen)
            QVERIFY(!t.node(name).isValid());
    }

    void pluralQuestion()
    {
        Tree t;
        QVERIFY(t.ready);
        // After these three calls there are seven nodes, and each of the three chosen below has a
        // child: fruit has apples, red has green, and the new top-level apples has pears. With
        // more than one such node the question uses the plural.
        t.model.createChildNodes(t.node("red"), {5});
        t.model.createChildNode(QModelIndex(), 2);
        t.model.createChildNodes(t.node("apples"), {3});
        RecordingPrompter prompter;
        prompter.standardAnswers.enqueue(QMessageBox::Cancel);
        // The plain lookup of apples searches the top level, so it finds the new node and not the
        // one below fruit.
        t.model.deleteNodes({t.node("fruit"), t.node("red"), t.node("apples")});
        QCOMPARE(prompter.all().first().text, QStringLiteral("Do you really want to delete non-leaf nodes from this tree?"));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 7);
    }

    void subtreeDeletesLeaveNoRows()
    {
        Tree t;
        QVERIFY(t.ready);
        RecordingPrompter prompter;
        // Collapsed, with a grandchild that was never loaded.
        QVERIFY(t.model.deleteNodeWithSubtree(t.node("fruit"), true));
        // One question covers the whole subtree, however deep it is. No answer was queued, and the
        // prompter's default lets the deletion go on.
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes WHERE node_id IN (1, 2, 3);"), 0);
        // Both columns are checked, because fruit's own link has parent 0 and would be missed by a
        // search on the parent alone.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_node_links WHERE child_id IN (1, 2, 3) OR parent_id IN (1, 2, 3);"), 0);
        // A leaf asks nothing.
        QVERIFY(t.model.deleteNodeWithSubtree(t.node("red"), true));
        // The count is still the one from fruit.
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 0);
    }

    void nodeAndDescendantDeletedOnce()
    {
        Tree t;
        QVERIFY(t.ready);
        RecordingPrompter prompter;
        QSignalSpy removed(&t.model, &QAbstractItemModel::rowsRemoved);
        const QModelIndex pears = t.node("pears", t.apples());
        // Among several chosen nodes, fruit goes with everything below it. Pears is already
        // covered by that, so one removal is reported and red alone is left.
        t.model.deleteNodes({t.node("fruit"), pears});
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 1);
        // Descendant first: each is still deleted once.
        Tree u;
        QVERIFY(u.ready);
        QSignalSpy removedToo(&u.model, &QAbstractItemModel::rowsRemoved);
        // Here pears is removed first and fruit, with apples, afterwards. That makes two signals
        // but the same final state.
        u.model.deleteNodes({u.node("pears", u.apples()), u.node("fruit")});
        QCOMPARE(removedToo.count(), 2);
        QCOMPARE(u.count("SELECT COUNT(*) FROM tb_nodes;"), 1);
    }

    void renamesReachLoadedNodes()
    {
        Tree t;
        QVERIFY(t.ready);
        // Puts two loaded nodes of tag 4 on one path, so a search that stops at the first match
        // would miss the inner one.
        t.model.createChildNodes(t.node("red"), {4}); // red below red
        const QModelIndex outer = t.node("red");
        const QModelIndex inner = t.model.index(0, 0, outer);
        QSignalSpy changed(&t.model, &QAbstractItemModel::dataChanged);
        // The name changes in the database alone. The nodes keep the old text until they are told
        // to read it again.
        QVERIFY(t.local.exec("UPDATE tags SET tag_name='crimson' WHERE tag_id=4;"));
        TBtreeModel::updateNamesOfTag(4);
        QCOMPARE(outer.data().toString(), QStringLiteral("crimson"));
        // A node of the tag below another one of the same tag is found too.
        QCOMPARE(inner.data().toString(), QStringLiteral("crimson"));
        // Each of the two nodes reports its own change.
        QCOMPARE(changed.count(), 2);
        // A tag that never had a node makes no search.
        changed.clear();
        TBtreeModel::updateNamesOfTag(987654);
        QCOMPARE(changed.count(), 0);
        // The outer node comes before the one below it.
        QCOMPARE(TBtreeModel::tagNodeIndexes(&t.model, 4, t.all(), 5), (QModelIndexList{outer, inner}));
    }

    void exportableNodes()
    {
        Tree t;
        QVERIFY(t.ready);
        QVERIFY(TBtreeModel::isExportableNode(t.all()));
        QVERIFY(TBtreeModel::isExportableNode(t.node("fruit")));
        // Rows 0 to 4 are the fixed nodes. They cannot be exported, although All files above them
        // can.
        for (int row = 0; row < 5; ++row)
            QVERIFY(!TBtreeModel::isExportableNode(t.model.index(row, 0, t.all())));
        QVERIFY(!TBtreeModel::isExportableNode(QModelIndex()));
    }
};

TOVIK_TEST_MAIN(TestNodeOperations)
#include "tst_nodeoperations.moc"
