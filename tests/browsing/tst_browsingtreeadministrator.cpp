/*
 * Tests BrowsingTreeAdministrator, which keeps the browsing tree in the tables tb_nodes and
 * tb_node_links, and the IndexBuilder that makes indexes for its queries. Apart from the server
 * test, each test sets up its own LocalBrowsingDatabase, fills it with rows, calls the
 * administrator and then reads the tables back with plain SQL. In-memory nodes are built beside
 * the rows, on purpose not always matching them, to show which of the two a method follows. The
 * administrator and the index builder are single instances shared by all the tests, so a test that
 * points them at another database has to put them back.
 */
#include "testmain.h"

#include <QSignalSpy>
#include <QSqlRecord>

#include "database/indexbuilder.h"

#include "browsing/everythingnode.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsingfixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "queuedsignalspy.h"

namespace {
// Every row of the node tables, as text, for before-and-after comparisons.
QStringList nodeRows(Database* db)
{
    // The result holds the rows of tb_nodes, a "--" line, the rows of tb_node_links and another
    // "--". The separators keep a row of one table from passing for a row of the other, and the
    // ORDER BY clauses make two snapshots comparable with a plain ==.
    QStringList rows;
    for (const QString& statement : {QStringLiteral("SELECT node_id, tag_id, tr_options, inverted FROM tb_nodes "
                                                    "ORDER BY node_id;"),
                                     QStringLiteral("SELECT parent_id, child_id FROM tb_node_links ORDER BY child_id;")}) {
        QSqlQuery q = db->query(statement, false);
        // The query comes back already standing on its first row, so the loop starts from
        // isValid(). Starting with next() would lose that row. An empty table gives no rows, just
        // its separator.
        for (bool more = q.isValid(); more; more = q.next()) {
            QStringList values;
            for (int c = 0; c < q.record().count(); ++c)
                values.append(q.value(c).toString());
            rows.append(values.join(QLatin1Char(',')));
        }
        rows.append(QStringLiteral("--"));
    }
    return rows;
}
} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name.
class TestBrowsingTreeAdministrator : public QObject
{
    Q_OBJECT
private slots:
    void createNodeStoresAndLinks()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addTag(40, "animals"));
        QVERIFY(local.addTag(41, "dogs"));
        BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
        EverythingNode all(nullptr, local.db);
        // createNode writes the node row and its link but does not put the object below its
        // parent; the test does that with appendChild. The parent's node id goes into the link, so
        // the second node needs the first one to have its id already.
        TBnode* top = admin->createNode(&all, 40, false);
        QVERIFY(top);
        QCOMPARE(top->nodeId(), id(1));
        QCOMPARE(top->name(), QStringLiteral("animals"));
        all.appendChild(top);
        TBnode* below = admin->createNode(top, 41, true);
        QVERIFY(below);
        QCOMPARE(below->nodeId(), id(2));
        QVERIFY(below->isInverted());
        top->appendChild(below);
        // The EverythingNode has no row of its own: top-level nodes are linked to parent id 0.
        QCOMPARE(admin->childNodeIds(0), idList{1});
        QCOMPARE(admin->childNodeIds(1), idList{2});
        QCOMPARE(local.count("SELECT tr_options FROM tb_nodes WHERE node_id=2;"), 1);
        QCOMPARE(local.count("SELECT inverted FROM tb_nodes WHERE node_id=2;"), 1);

        const QList<NodeDetails> details = admin->childNodeDetails(1);
        QCOMPARE(details.size(), 1);
        QCOMPARE(details.first().tagId, id(41));
        QCOMPARE(details.first().name, QStringLiteral("dogs"));
        QVERIFY(details.first().inverted);
        // Just the node id is given here. initialiseNode has to read the tag, the name and the
        // inverted flag from the database.
        TBnode loaded(nullptr, 2);
        admin->initialiseNode(&loaded);
        QCOMPARE(loaded.tagId(), id(41));
        QCOMPARE(loaded.name(), QStringLiteral("dogs"));
        QVERIFY(loaded.isInverted());
    }

    void failedCreateLeavesNoRows()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        RecordingPrompter prompter;
        QVERIFY(local.addTag(7, "seven"));
        EverythingNode all(nullptr, local.db);
        // A tag that is not in the database (another user deleted it meanwhile) gets no node.
        QVERIFY(!BrowsingTreeAdministrator::instance()->createNode(&all, 8, false));
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 0);
        QCOMPARE(local.count("SELECT count(*) FROM tb_node_links;"), 0);
        // The trigger lets the node row in and refuses the link row. ABORT undoes just the failing
        // statement, so a node row inserted before it would stay unless createNode takes it back.
        // The count of 0 below checks that.
        QVERIFY(local.exec("CREATE TRIGGER refuse BEFORE INSERT ON tb_node_links BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        QVERIFY(!BrowsingTreeAdministrator::instance()->createNode(&all, 7, false));
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 0);
    }

    void deleteWithSubtreeWalksTheDatabase()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // 1 > 2 > 3 and 1 > 4 in the database; only node 1 is loaded.
        for (id n : {1, 2, 3, 4, 5})
            QVERIFY(local.addNodeRow(n, 100 + n));
        QVERIFY(local.addLink(0, 1));
        QVERIFY(local.addLink(1, 2));
        QVERIFY(local.addLink(2, 3));
        QVERIFY(local.addLink(1, 4));
        QVERIFY(local.addLink(0, 5));
        EverythingNode all(nullptr, local.db);
        TBnode* node = new TBnode(&all, 101, 1, false);
        // The qualified call runs Node's own appendChild instead of an override in a derived
        // class, so the objects are joined without anything more.
        all.Node::appendChild(node);
        node->populated = true; // children never loaded

        // In these tests the second argument is true where no transaction is open, and false where
        // the caller has already begun one.
        QVERIFY(BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(node, true));
        // Deleting marks the object as invalid but does not free it, so it can still be asked
        // here.
        QVERIFY(!node->isValid());
        // Nodes 1, 2, 3 and 4 are gone with their links. What remains is node 5 and its link to 0,
        // which lie outside the subtree.
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 1);
        QCOMPARE(local.count("SELECT count(*) FROM tb_node_links;"), 1);
        QCOMPARE(local.count("SELECT node_id FROM tb_nodes;"), 5);

        // A new node may get a freed id; it must not find the old children below it.
        QVERIFY(local.exec("DELETE FROM tb_node_links;"));
        // With tb_nodes empty, the next node gets id 1 again, the id of the deleted root.
        QVERIFY(local.exec("DELETE FROM tb_nodes;"));
        QVERIFY(local.addTag(9, "nine"));
        TBnode* reused = BrowsingTreeAdministrator::instance()->createNode(&all, 9, false);
        QVERIFY(reused);
        QCOMPARE(reused->nodeId(), id(1));
        QVERIFY(BrowsingTreeAdministrator::instance()->childNodeIds(1).isEmpty());
        // This node was never appended to a parent, so the test has to delete it itself.
        delete reused;
    }

    void deleteWithSubtreeAlsoVisitsLoadedChildren()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addNodeRow(2, 102));
        EverythingNode all(nullptr, local.db);
        // Node 1's row is already gone; its loaded child 2 is still deleted.
        TBnode* node = new TBnode(&all, 101, 1, false);
        // No link row leads to node 2, so it can be found only through the loaded child object.
        // The walk has to cover both the links in the database and the children in memory.
        TBnode* child = new TBnode(node, 102, 2, false);
        all.Node::appendChild(node);
        node->Node::appendChild(child);
        QVERIFY(BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(node, true));
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 0);
        QVERIFY(!child->isValid());
    }

    void failureInTheMiddleLeavesEveryRow()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        RecordingPrompter prompter;
        for (id n : {1, 2, 3, 4, 5, 6})
            QVERIFY(local.addNodeRow(n, 100 + n));
        QVERIFY(local.addLink(0, 1));
        QVERIFY(local.addLink(1, 2));
        QVERIFY(local.addLink(2, 3));
        QVERIFY(local.addLink(3, 4));
        QVERIFY(local.addLink(1, 5));
        QVERIFY(local.addLink(0, 6));
        // Deleting node 3 fails, after nodes 1 and 2 (and perhaps 5) have gone.
        QVERIFY(local.exec("CREATE TRIGGER fail BEFORE DELETE ON tb_nodes WHEN old.node_id=3 "
                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"));
        // Taken after the trigger and all the rows are in place, so any difference later comes
        // from the delete.
        const QStringList before = nodeRows(local.db);
        EverythingNode all(nullptr, local.db);
        TBnode* node = new TBnode(&all, 101, 1, false);
        all.Node::appendChild(node);
        node->populated = true;

        QVERIFY(!BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(node, true));
        // The trigger's ABORT undoes just the delete of node 3. The rows removed before it come
        // back only if the administrator rolls back its own work.
        QCOMPARE(nodeRows(local.db), before);
        // The object must stay valid as well, or the tree on screen would lose a node that the
        // database still has.
        QVERIFY(node->isValid());

        // The same inside a caller's transaction: only the savepoint is undone.
        QVERIFY(local.db->beginTransaction());
        // This uncommitted row marks the caller's own work. If the failed delete rolled back the
        // whole transaction instead of its savepoint, row 9 would be missing at the next check.
        QVERIFY(local.exec("INSERT INTO tb_nodes VALUES (9, 109, 1, 0);"));
        QVERIFY(!BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(node, false));
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes WHERE node_id=9;"), 1);
        // The rollback succeeds only if the caller's transaction is still open. It also removes
        // row 9, which brings the tables back to the first snapshot.
        QVERIFY(local.db->rollback());
        QCOMPARE(nodeRows(local.db), before);
    }

    void nestedDeleteDoesNotCommitTheCallersTransaction()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addNodeRow(1, 101));
        QVERIFY(local.addLink(0, 1));
        EverythingNode all(nullptr, local.db);
        TBnode* node = new TBnode(&all, 101, 1, false);
        all.Node::appendChild(node);
        QVERIFY(local.db->beginTransaction());
        QVERIFY(BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(node, false));
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 0);
        // Had the delete committed, there would be nothing left to roll back and the count below
        // would stay 0.
        QVERIFY(local.db->rollback());
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes;"), 1);
    }

    void removeKeepingChildrenMovesThemUp()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        for (id n : {1, 2, 3, 4})
            QVERIFY(local.addNodeRow(n, 100 + n));
        QVERIFY(local.addLink(0, 1));
        QVERIFY(local.addLink(1, 2));
        QVERIFY(local.addLink(1, 3));
        QVERIFY(local.addLink(2, 4));
        BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
        // Node 1 has the children 2 and 3, which move up to parent 0. Node 4 stays below 2,
        // because only the direct children get a new parent.
        QVERIFY(admin->removeNodeKeepChildren(1, local.db, false));
        idList top = admin->childNodeIds(0);
        // The order of the ids is not part of what is tested, so they are sorted before comparing.
        std::sort(top.begin(), top.end());
        QCOMPARE(top, (idList{2, 3}));
        QCOMPARE(admin->childNodeIds(2), idList{4});
        QCOMPARE(local.count("SELECT count(*) FROM tb_nodes WHERE node_id=1;"), 0);
        // Removing a node in the middle gives its children to its parent.
        QVERIFY(admin->removeNodeKeepChildren(2, local.db, false));
        // Node 2 hung below 0 by now, so its child 4 moves there too, next to 3.
        top = admin->childNodeIds(0);
        std::sort(top.begin(), top.end());
        QCOMPARE(top, (idList{3, 4}));
    }

    void fileTagStatements()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addTag(1, "a"));
        QVERIFY(local.addTag(2, "b's"));
        QVERIFY(local.addFile(10) && local.addFile(11));
        BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
        // A file that is not in the database (deleted meanwhile) gets no link, and no failure.
        QVERIFY(admin->tagFiles(13, 1));
        QCOMPARE(local.count("SELECT count(*) FROM file_tag;"), 0);
        QVERIFY(admin->tagFiles(10, 1));
        QVERIFY(admin->tagFiles(10, 1)); // already there: no failure
        QVERIFY(admin->tagFiles(11, 1));
        // Starts at -1, a value no count can have, so the checks show that the method really wrote
        // its result.
        int count = -1;
        // Files 10 and 11 carry tag 1 and 12 does not, which gives 2.
        QVERIFY(admin->countTaggedFiles(1, Database::toSqlList({10, 11, 12}), &count));
        QCOMPARE(count, 2);
        // An empty list must still make a valid statement. The count goes from 2 to 0, so the old
        // value is not left standing.
        QVERIFY(admin->countTaggedFiles(1, Database::toSqlList({}), &count));
        QCOMPARE(count, 0);
        QVERIFY(admin->untagFiles(1, Database::toSqlList({10})));
        QCOMPARE(local.count("SELECT count(*) FROM file_tag;"), 1);
        QHash<id, QString> names;
        QVERIFY(admin->tagNames({1, 2}, &names));
        // The quote in the name must come back unchanged.
        QCOMPARE(names.value(2), QStringLiteral("b's"));
        names.clear();
        QVERIFY(admin->tagNames({}, &names));
        QVERIFY(names.isEmpty());
        QVERIFY(local.addNodeRow(1, 2));
        QVERIFY(local.addLink(0, 1));
        idList treeTags;
        // Tags 1 and 2 both exist, but only tag 2 is used by a node, so it alone is returned.
        QVERIFY(admin->tagsInBrowsingTree(&treeTags));
        QCOMPARE(treeTags, idList{2});
        // A local database has one unnamed tree, so there is no tree id. The server test below
        // gets real ids, 0 and 5.
        QCOMPARE(admin->currentBrowsingTreeId(), noId);
        QCOMPARE(admin->browsingTreeName(), QString());
    }

    // The indexes that the contents queries rely on are there after a database opens: made
    // at once where there are few tag links, by the builder's thread where there are many.
    void indexesOfAnOpenedDatabase_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("inBackground");
        QTest::newRow("few links") << 10 << false;
        // One link above the limit is enough to move the work to the builder's thread.
        QTest::newRow("many links") << BrowsingTreeAdministrator::backgroundIndexLinks + 1 << true;
    }
    void indexesOfAnOpenedDatabase()
    {
        QFETCH(int, links);
        QFETCH(bool, inBackground);
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // Both indexes are dropped first, so that finding them later proves that
        // updateQueriesManager made them.
        QVERIFY(local.exec("DROP INDEX IF EXISTS file_tag_tag_id_idx;"));
        QVERIFY(local.exec("DROP INDEX IF EXISTS tb_node_links_parent_idx;"));
        // Inserts files 1 to %1, each with one tag from 1 to 7. File 2 gets 1+2%7 = 3 and file 7
        // gets 1+0 = 1.
        QVERIFY(local.exec(QString("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1) "
                                   "INSERT INTO file_tag (file_id, tag_id) SELECT x, 1+x%7 FROM n;")
                               .arg(links)));
        const QString indexes = "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                                "('file_tag_tag_id_idx', 'tb_node_links_parent_idx');";
        QCOMPARE(local.count(indexes), 0);
        IndexBuilder* builder = IndexBuilder::instance();
        // The spy has to exist before the build starts, or a quick build could finish unseen.
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
        if (inBackground) {
            QTRY_COMPARE_WITH_TIMEOUT(built.size(), 1, 30000);
            QCOMPARE(built.first().at(0).toString(), local.path);
            QCOMPARE(built.first().at(1).toBool(), true);
            // The signal may arrive while the builder is still winding up, so it is given time to
            // become idle before isBuilding() is checked.
            builder->waitForIdle();
            QVERIFY(!builder->isBuilding());
        } else {
            built.takeDelivered();
            QCOMPARE(built.size(), 0);
            QVERIFY(!builder->isBuilding());
        }
        QCOMPARE(local.count(indexes), 2);
        // The window's connection sees and uses the new index.
        QSqlQuery plan = local.db->query("EXPLAIN QUERY PLAN SELECT file_id FROM file_tag WHERE tag_id=3;", false);
        QVERIFY(plan.isValid());
        // Column 3 of SQLite's query plan is the text of the step, which names the index it uses.
        QVERIFY2(plan.value(3).toString().contains("file_tag_tag_id_idx"), qPrintable(plan.value(3).toString()));
        // Opened again, nothing is built.
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
        QVERIFY(!builder->isBuilding());
        built.takeDelivered();
        // The number of signals is the same as after the first opening: 1 from the background
        // build, or 0.
        QCOMPARE(built.size(), inBackground ? 1 : 0);
    }

    // A stop ends a running build at once, its statement interrupted and the ones after it
    // not run; the database stays as it was and usable.
    void stoppedIndexBuildLeavesNoIndex()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.exec("DROP INDEX IF EXISTS file_tag_tag_id_idx;"));
        IndexBuilder* builder = IndexBuilder::instance();
        QueuedSignalSpy built(builder, &IndexBuilder::finished);
        // A statement that would run for many minutes stands before the index.
        builder->build(local.path, {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<4000000000) "
                                    "SELECT COUNT(*) FROM n;",
                                    "CREATE INDEX file_tag_tag_id_idx ON file_tag (tag_id, file_id);"});
        // build() returns at once, with the work still running.
        QVERIFY(builder->isBuilding());
        builder->stop();
        // No waiting here: when stop() returns, the build must already be over.
        QVERIFY(!builder->isBuilding());
        // A stopped build still reports that it finished, with false as its result. The signal
        // needs the event loop to be delivered, hence the retrying check.
        QTRY_COMPARE(built.size(), 1);
        QCOMPARE(built.first().at(1).toBool(), false);
        QCOMPARE(local.count("SELECT COUNT(*) FROM sqlite_master WHERE name='file_tag_tag_id_idx';"), 0);
        // A write succeeds only if the interrupted build left no lock on the database.
        QVERIFY(local.exec("INSERT INTO file_tag (file_id, tag_id) VALUES (1, 1);"));
    }

    void serverTreesKeepTheirLinksApart()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        RecordingPrompter prompter;
        Database db;
        QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
        // The administrator works on the shared database, so the pointer is kept and put back at
        // the end.
        Database* previous = sharedDatabase;
        sharedDatabase = &db;
        BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
        admin->updateQueriesManager(); // as the main window does when a database opens
        DatabaseFixture rows(&db);
        QCOMPARE(rows.addTag("three", 3), id(3));
        QCOMPARE(rows.addTag("four", 4), id(4));
        // isValid() on an error means that there was one, so the double negation checks that tree
        // 5 was inserted.
        QVERIFY(!db.query("INSERT INTO browsing_trees (tree_id, tree_name) VALUES (5, 'other');", false)
                     .lastError()
                     .isValid());
        admin->setBrowsingTreeId(0);
        QCOMPARE(admin->currentBrowsingTreeId(), id(0));
        QCOMPARE(admin->browsingTreeName(), QStringLiteral("Default"));
        EverythingNode all(nullptr, &db);
        TBnode* a = admin->createNode(&all, 3, false);
        QVERIFY(a);
        all.appendChild(a);
        TBnode* b = admin->createNode(a, 4, false);
        QVERIFY(b);
        a->appendChild(b);
        // On the server the ids need not start at 1, so only their order is checked.
        QVERIFY(b->nodeId() > a->nodeId());
        QCOMPARE(admin->childNodeIds(0), idList{a->nodeId()});
        const QList<NodeDetails> details = admin->childNodeDetails(a->nodeId());
        QCOMPARE(details.size(), 1);
        QCOMPARE(details.first().nodeId, b->nodeId());
        QCOMPARE(details.first().tagId, id(4));

        admin->setBrowsingTreeId(5);
        QVERIFY(admin->childNodeIds(0).isEmpty());
        // The same node now hangs at the top of tree 5 too. Its child b does not come along, since
        // the link from a to b belongs to tree 0.
        admin->insertNodeLink(0, a->nodeId(), &db);
        QCOMPARE(admin->childNodeIds(0), idList{a->nodeId()});
        QVERIFY(admin->childNodeIds(a->nodeId()).isEmpty());

        // The delete runs with tree 0 current, and the count below looks at the links of that tree
        // alone.
        admin->setBrowsingTreeId(0);
        QVERIFY(admin->deleteNodeWithSubtree(a, true));
        QSqlQuery left = db.query("SELECT count(*) FROM tb_node_links WHERE browsing_tree_id=0;");
        QCOMPARE(left.value(0).toInt(), 0);
        all.removeChild(a);
        TBtreeModel* model = admin->tbTreeModel();
        // The model is cleared while the server database is still open and shared.
        model->clear();
        sharedDatabase = previous;
        // The administrator outlives this test, so its queries are made anew for the previous
        // database before this one closes.
        admin->createQueriesManager();
        db.close();
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
TOVIK_TEST_MAIN(TestBrowsingTreeAdministrator)
#include "tst_browsingtreeadministrator.moc"
