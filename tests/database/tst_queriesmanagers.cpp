/*
 * Checks the SQL built by the two queries managers, first as text and then by running it. The
 * managers only build statements and remember a browsing tree id; a Database executes them. The
 * local manager has no trees and ignores the id, while the server one confines link statements to
 * its tree. The run tests build small node graphs, follow the links in both directions, and then
 * delete step by step, so each check depends on the rows left by the ones before.
 */
#include "testmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <memory>

#include "database/database.h"
#include "database/postgresqueriesmanager.h"
#include "database/sqlitequeriesmanager.h"
#include "pgtestdatabase.h"

namespace {

// Sorted first-column ids of a statement.
idList ids(Database& db, const QString& statement)
{
    // SQL promises no row order without ORDER BY, so the ids are sorted before they are compared
    // with a fixed list.
    idList result = db.listResults(statement);
    std::sort(result.begin(), result.end());
    return result;
}

// Runs a statement for its effect. Success needs both no error and an active query, and a failure
// logs the text, since the caller's QVERIFY shows only the expression.
bool run(Database& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q = db.query(statement, values, true);
    const bool ok = !q.lastError().isValid() && q.isActive();
    if (!ok)
        qWarning() << "statement failed:" << statement << q.lastError().text();
    return ok;
}

// Reads the value without calling next(), which works because Database::query leaves the result on
// its first row. A result without rows, or a failed statement, gives an invalid QVariant.
QVariant firstValue(Database& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q = db.query(statement, values, true);
    return q.isValid() ? q.value(0) : QVariant();
}

// Each pair is a node id and its tag id: {4, 20} becomes INSERT INTO tb_nodes VALUES (4, 20, 0,
// 0). Links between the nodes are added separately by the tests.
void addNodes(Database& db, const QList<QPair<id, id>>& nodeTags)
{
    for (const auto& nodeTag : nodeTags)
        QVERIFY(run(db, QString("INSERT INTO tb_nodes VALUES (%1, %2, 0, 0);").arg(nodeTag.first).arg(nodeTag.second)));
}

} // namespace

class TestQueriesManagers : public QObject
{
    Q_OBJECT
private slots:
    void statementTexts_data();
    void statementTexts();
    void localTreeStatementsAreEmpty();
    void statementsRunOnLocalDatabase();
    void statementsRunOnServerDatabase();

private:
    // Holds the local database; the folder and its content are removed together with the test
    // object.
    QTemporaryDir dir;
};

// Rows hold finished strings, so the managers can be locals that are gone when statementTexts
// runs. The comparison is exact: spacing and letter case count, as in the double space of the
// server's parent ids statement.
void TestQueriesManagers::statementTexts_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");

    SQLiteQueriesManager local;
    local.setBrowsingTreeId(3); // ignored
    PostgresQueriesManager server;
    server.setBrowsingTreeId(3);
    PostgresQueriesManager noTree;
    noTree.setBrowsingTreeId(noId);

    QTest::newRow("local child ids") << local.childIdsQuery(5) << "SELECT child_id FROM tb_node_links WHERE parent_id=5;";
    QTest::newRow("server child ids")
        << server.childIdsQuery(5) << "SELECT child_id FROM tb_node_links WHERE parent_id=5 AND browsing_tree_id=3;";
    // The expected value is another built statement, not a literal: the ids one level down in a
    // subtree must come from the very same text as the child ids.
    QTest::newRow("local subtree child ids") << local.subtreeChildIdsQuery(5) << local.childIdsQuery(5);
    QTest::newRow("server subtree child ids") << server.subtreeChildIdsQuery(5) << server.childIdsQuery(5);
    QTest::newRow("local insert link") << local.insertLinkQuery(5, 9) << "INSERT INTO tb_node_links VALUES (5, 9);";
    QTest::newRow("server insert link") << server.insertLinkQuery(5, 9) << "INSERT INTO tb_node_links VALUES (5, 9, 3);";
    QTest::newRow("local parent ids") << local.parentIdsQuery(9) << "SELECT parent_id FROM tb_node_links WHERE child_id=9;";
    QTest::newRow("server parent ids")
        << server.parentIdsQuery(9) << "SELECT parent_id FROM tb_node_links WHERE  child_id=9 AND browsing_tree_id=3;";
    QTest::newRow("local delete node") << local.deleteNodeQuery(7) << "DELETE FROM tb_nodes WHERE node_id=7;";
    QTest::newRow("server delete node") << server.deleteNodeQuery(7) << "DELETE FROM tb_nodes WHERE node_id=7;";
    // The flag asks for the links in all trees. Locally both values give the same text, as there
    // is no tree column; on the server true drops the tree condition.
    QTest::newRow("local delete links to child, one tree")
        << local.deleteLinksToChildQuery(9, false) << "DELETE FROM tb_node_links WHERE child_id=9;";
    QTest::newRow("local delete links to child, all trees")
        << local.deleteLinksToChildQuery(9, true) << "DELETE FROM tb_node_links WHERE child_id=9;";
    QTest::newRow("server delete links to child, one tree")
        << server.deleteLinksToChildQuery(9, false) << "DELETE FROM tb_node_links WHERE child_id=9 AND browsing_tree_id=3;";
    QTest::newRow("server delete links to child, all trees")
        << server.deleteLinksToChildQuery(9, true) << "DELETE FROM tb_node_links WHERE child_id=9;";
    // The child comes first here, unlike insertLinkQuery, which takes the parent first. Both
    // parameters are ids, so the compiler cannot catch a swap: (9, 5) must give parent_id=5 AND
    // child_id=9.
    QTest::newRow("local delete link (child 9, parent 5)")
        << local.deleteLinkQuery(9, 5) << "DELETE FROM tb_node_links WHERE parent_id=5 AND child_id=9;";
    QTest::newRow("server delete link (child 9, parent 5)")
        << server.deleteLinkQuery(9, 5) << "DELETE FROM tb_node_links WHERE parent_id=5 AND child_id=9 AND browsing_tree_id=3;";
    // The two answers differ in meaning: the local statement gives the highest id in use, or NULL
    // with no nodes, while the server's draws a fresh id and advances the sequence.
    QTest::newRow("local next node id") << local.nextNodeIdQuery() << "SELECT max(node_id) FROM tb_nodes;";
    QTest::newRow("server next node id") << server.nextNodeIdQuery() << "SELECT nextval('tb_nodes_node_id_seq');";
    QTest::newRow("select") << local.selectQuery("tag_id, tag_name", "tags", "tag_id IN (1, 2)")
                            << "SELECT tag_id, tag_name FROM tags WHERE tag_id IN (1, 2);";
    // A "%1" inside a condition is part of the caller's SQL and must come out unchanged, not be
    // treated as a place to fill.
    QTest::newRow("select keeps placeholders of its parts") << server.selectQuery("a", "t", "b LIKE \"%1\"")
                                                            << "SELECT a FROM t WHERE b LIKE \"%1\";";
    // The %3 stays in the text for the caller to fill with a single arg(). As the only marker
    // left, it is the one that QString::arg replaces, whatever its number.
    QTest::newRow("select without condition") << local.selectQueryWithoutCondition("tag_id, tag_name", "tags")
                                              << "SELECT tag_id, tag_name FROM tags WHERE %3;";
    QTest::newRow("select without condition, condition filled in")
        << server.selectQueryWithoutCondition("tag_id", "tags").arg("tag_id=5")
        << server.selectQuery("tag_id", "tags", "tag_id=5");
    // Filling the parts with chained arg() calls would fail here: after "%1" is put in, the next
    // call replaces the lowest marker, which is that inserted text, and gives SELECT t%2 FROM %2.
    QTest::newRow("select without condition keeps placeholders of its parts")
        << server.selectQueryWithoutCondition("%1", "t%2") << "SELECT %1 FROM t%2 WHERE %3;";
    QTest::newRow("insert") << server.insertQuery("file_tag", "4, 8") << "INSERT INTO file_tag VALUES (4, 8);";
    QTest::newRow("count file tags") << local.countFileTagsQuery(8, "(1, 2)")
                                     << "SELECT count(*) FROM file_tag WHERE tag_id=8 AND file_id IN (1, 2);";
    QTest::newRow("delete file tags") << server.deleteFileTagsQuery(8, "(1, 2)")
                                      << "DELETE FROM file_tag WHERE tag_id=8 AND file_id IN (1, 2);";
    QTest::newRow("select trees") << server.selectTreesQuery() << "SELECT * FROM browsing_trees;";
    QTest::newRow("tree exists") << server.treeExistsQuery(4)
                                 << "select exists(select 1 from browsing_trees where tree_id=4)";
    QTest::newRow("delete tree") << server.deleteTreeQuery(4) << "DELETE FROM browsing_trees WHERE tree_id=4;";
    QTest::newRow("delete tree links") << server.deleteTreeLinksQuery(4)
                                       << "DELETE FROM tb_node_links WHERE browsing_tree_id=4;";
    QTest::newRow("tree name") << server.treeNameQuery(4) << "SELECT tree_name FROM browsing_trees WHERE tree_id=4;";
    QTest::newRow("local tree tag ids")
        << local.treeTagIdsQuery()
        << "SELECT tag_id FROM tb_nodes A INNER JOIN (SELECT child_id FROM tb_node_links ) B ON A.node_id=B.child_id GROUP BY A.tag_id;";
    // The tree condition belongs in the inner select on the links, since nodes carry no tree of
    // their own and are shared by all trees.
    QTest::newRow("server tree tag ids")
        << server.treeTagIdsQuery()
        << "SELECT tag_id FROM tb_nodes A INNER JOIN (SELECT child_id FROM tb_node_links  WHERE browsing_tree_id=3) B ON A.node_id=B.child_id GROUP BY A.tag_id;";
    // This is 2 to the power of 63, one more than a signed 64-bit number can hold; formatted as
    // signed it would come out negative.
    QTest::newRow("large ids unsigned") << server.deleteNodeQuery(id(9223372036854775808ULL))
                                        << "DELETE FROM tb_nodes WHERE node_id=9223372036854775808;";
    // The missing tree is the exception to unsigned ids: noId is written as -1, not as a huge
    // positive number.
    QTest::newRow("no tree is -1") << noTree.insertLinkQuery(1, 2) << "INSERT INTO tb_node_links VALUES (1, 2, -1);";
}

void TestQueriesManagers::statementTexts()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

// Going through the base class pointer checks the overrides that callers reach. The id is still
// kept and returned although no local statement uses it, and the tag ids statement is not empty
// because links exist without trees.
void TestQueriesManagers::localTreeStatementsAreEmpty()
{
    std::unique_ptr<AbstractQueriesManager> local(new SQLiteQueriesManager);
    local->setBrowsingTreeId(2);
    QCOMPARE(local->browsingTreeId(), id(2));
    for (const QString& text : {local->countTreesNamedQuery(), local->insertTreeQuery(), local->selectTreesQuery(),
                                local->treeExistsQuery(1), local->renameTreeQuery(1), local->deleteTreeQuery(1),
                                local->deleteTreeLinksQuery(1), local->treeNameQuery(1)})
        QVERIFY(text.isEmpty());
    QVERIFY(!local->treeTagIdsQuery().isEmpty());
}

void TestQueriesManagers::statementsRunOnLocalDatabase()
{
    const QString path = dir.filePath("links.tov");
    QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
    Database db(DBSpecifier(path), true);
    QVERIFY(db.isOpen());
    SQLiteQueriesManager m;
    m.setBrowsingTreeId(noId);

    // max() over an empty table still returns one row, holding NULL; listResults must leave it out
    // instead of turning it into an id.
    QCOMPARE(db.listResults(m.nextNodeIdQuery()), idList()); // no node yet: NULL
    addNodes(db, {{1, 10}, {2, 20}, {3, 30}, {4, 20}});
    QCOMPARE(firstValue(db, m.nextNodeIdQuery()).toULongLong(), 4ULL);

    // 1 -> 2 -> 3, 1 -> 4
    QVERIFY(run(db, m.insertLinkQuery(1, 2)));
    QVERIFY(run(db, m.insertLinkQuery(2, 3)));
    QVERIFY(run(db, m.insertLinkQuery(1, 4)));
    QCOMPARE(ids(db, m.childIdsQuery(1)), (idList{2, 4}));
    QCOMPARE(ids(db, m.subtreeChildIdsQuery(2)), (idList{3}));
    QCOMPARE(ids(db, m.parentIdsQuery(3)), (idList{2}));
    // The linked children are nodes 2, 3 and 4 with tags 20, 30 and 20; grouping leaves 20 once.
    // Node 1 is nobody's child, so its tag 10 is missing.
    QCOMPARE(ids(db, m.treeTagIdsQuery()), (idList{20, 30}));

    // deleteLinkQuery takes the child first.
    QVERIFY(run(db, m.deleteLinkQuery(4, 1)));
    QCOMPARE(ids(db, m.childIdsQuery(1)), (idList{2}));
    QVERIFY(run(db, m.deleteLinkQuery(1, 2))); // no link from 2 to 1: nothing happens
    QCOMPARE(ids(db, m.childIdsQuery(1)), (idList{2}));
    // Removes the link from 2 to 3 by its child end alone, without naming the parent. Node 3
    // itself stays until the next statement, which deletes from tb_nodes only.
    QVERIFY(run(db, m.deleteLinksToChildQuery(3, false)));
    QVERIFY(ids(db, m.childIdsQuery(2)).isEmpty());
    QVERIFY(run(db, m.deleteNodeQuery(3)));
    QCOMPARE(ids(db, "SELECT node_id FROM tb_nodes;"), (idList{1, 2, 4}));

    // File tags.
    QVERIFY(run(db, m.insertQuery("file_tag", "1, 8")));
    QVERIFY(run(db, m.insertQuery("file_tag", "2, 8")));
    QVERIFY(run(db, m.insertQuery("file_tag", "3, 9")));
    const QString files = Database::toSqlList({1, 2, 3});
    // Tag 8 is on files 1 and 2 while file 3 has only tag 9, so the count over the three files is
    // 2.
    QCOMPARE(firstValue(db, m.countFileTagsQuery(8, files)).toInt(), 2);
    QCOMPARE(ids(db, m.selectQuery("file_id", "file_tag", "tag_id=8")), (idList{1, 2}));
    // Both conditions must hold for a row to go: file 2 keeps tag 8 because it is not in the list,
    // and file 3 keeps tag 9.
    QVERIFY(run(db, m.deleteFileTagsQuery(8, Database::toSqlList({1}))));
    QCOMPARE(ids(db, m.selectQuery("file_id", "file_tag", "tag_id=8")), (idList{2}));
    QCOMPARE(ids(db, m.selectQuery("file_id", "file_tag", "tag_id=9")), (idList{3}));
    QCOMPARE(ids(db, m.selectQueryWithoutCondition("file_id", "file_tag").arg("tag_id=9")), (idList{3}));
}

void TestQueriesManagers::statementsRunOnServerDatabase()
{
    PgTestDatabase server;
    TOVIK_REQUIRE_PG(server);
    Database db(DBSpecifier(server.details()), true);
    QVERIFY(db.isOpen());
    PostgresQueriesManager m;
    m.setBrowsingTreeId(0);

    // Trees: names are bound values and reach the database unchanged.
    const QString awkward = QStringLiteral("O'Brien's \"tree\" %1 ; DROP TABLE tags; --");
    // The name is passed as a bound value, never put into the text: its apostrophes would end an
    // SQL literal and its %1 would be taken for a marker by arg().
    QCOMPARE(firstValue(db, m.countTreesNamedQuery(), {awkward}).toInt(), 0);
    // The insert hands back the id of the new tree as its result row, so no second statement is
    // needed to find it.
    const id treeA = firstValue(db, m.insertTreeQuery(), {awkward}).toULongLong();
    QVERIFY(treeA > 0);
    QCOMPARE(firstValue(db, m.countTreesNamedQuery(), {awkward}).toInt(), 1);
    // Typed names compare without letter case.
    QCOMPARE(firstValue(db, m.countTreesNamedQuery(), {awkward.toUpper()}).toInt(), 1);
    QCOMPARE(firstValue(db, m.treeNameQuery(treeA)).toString(), awkward);
    const id treeB = firstValue(db, m.insertTreeQuery(), {QStringLiteral("second")}).toULongLong();
    QVERIFY(treeB > treeA);
    QVERIFY(run(db, m.renameTreeQuery(treeB), {QStringLiteral("B's new name")}));
    QCOMPARE(firstValue(db, m.treeNameQuery(treeB)).toString(), QStringLiteral("B's new name"));
    QCOMPARE(firstValue(db, m.treeExistsQuery(treeB)).toBool(), true);
    // An id well past the last one given out; exists() still returns a row, holding false.
    QCOMPARE(firstValue(db, m.treeExistsQuery(treeB + 100)).toBool(), false);
    // Tree 0 is in a new server database from the start, so it is listed beside the two added
    // here.
    QCOMPARE(ids(db, m.selectTreesQuery()), (idList{0, treeA, treeB}));

    // Node ids come from the sequence.
    const id first = firstValue(db, m.nextNodeIdQuery()).toULongLong();
    // Reading the next id uses it up, so a second call gives a new one even though no node was
    // stored in between.
    const id second = firstValue(db, m.nextNodeIdQuery()).toULongLong();
    QVERIFY(first > 0);
    QCOMPARE(second, first + 1);
    // These ids are given explicitly, which does not touch the sequence in PostgreSQL.
    addNodes(db, {{1, 10}, {2, 20}, {3, 30}, {4, 40}});

    // Links are confined to the current tree.
    PostgresQueriesManager inA, inB;
    // Both managers work on the same connection and the same nodes and differ only in their tree
    // id. Tree A gets 1 to 2 to 3, tree B gets 1 to 3 and 1 to 4.
    inA.setBrowsingTreeId(treeA);
    inB.setBrowsingTreeId(treeB);
    QVERIFY(run(db, inA.insertLinkQuery(1, 2)));
    QVERIFY(run(db, inA.insertLinkQuery(2, 3)));
    QVERIFY(run(db, inB.insertLinkQuery(1, 3)));
    QVERIFY(run(db, inB.insertLinkQuery(1, 4)));
    QCOMPARE(ids(db, inA.childIdsQuery(1)), (idList{2}));
    QCOMPARE(ids(db, inB.childIdsQuery(1)), (idList{3, 4}));
    QCOMPARE(ids(db, inA.subtreeChildIdsQuery(2)), (idList{3}));
    QCOMPARE(ids(db, inA.parentIdsQuery(3)), (idList{2}));
    QCOMPARE(ids(db, inB.parentIdsQuery(3)), (idList{1}));
    // Tree A's children are nodes 2 and 3, tree B's are 3 and 4. Node 3 is in both, so its tag 30
    // appears in both lists.
    QCOMPARE(ids(db, inA.treeTagIdsQuery()), (idList{20, 30}));
    QCOMPARE(ids(db, inB.treeTagIdsQuery()), (idList{30, 40}));
    QVERIFY(ids(db, m.treeTagIdsQuery()).isEmpty()); // the default tree has no links

    // Child first again: this removes the link from 1 to 4 in tree B.
    QVERIFY(run(db, inB.deleteLinkQuery(4, 1)));
    QCOMPARE(ids(db, inB.childIdsQuery(1)), (idList{3}));
    QVERIFY(run(db, inA.deleteLinksToChildQuery(3, false)));
    QVERIFY(ids(db, inA.parentIdsQuery(3)).isEmpty());
    QCOMPARE(ids(db, inB.parentIdsQuery(3)), (idList{1})); // the other tree keeps its link
    // Puts the link back so that node 3 has a parent in each tree once more; only then does the
    // call with true show that it reaches tree B from tree A's manager.
    QVERIFY(run(db, inA.insertLinkQuery(2, 3)));
    QVERIFY(run(db, inA.deleteLinksToChildQuery(3, true)));
    QVERIFY(ids(db, inA.parentIdsQuery(3)).isEmpty());
    QVERIFY(ids(db, inB.parentIdsQuery(3)).isEmpty());
    QVERIFY(run(db, m.deleteNodeQuery(4)));
    QCOMPARE(ids(db, "SELECT node_id FROM tb_nodes;"), (idList{1, 2, 3}));

    // File tags.
    QVERIFY(run(db, m.insertQuery("file_tag", "1, 8")));
    QVERIFY(run(db, m.insertQuery("file_tag", "2, 8")));
    // File 5 has no tags and adds nothing, so asking about files without a match is no error.
    QCOMPARE(firstValue(db, m.countFileTagsQuery(8, Database::toSqlList({1, 2, 5}))).toInt(), 2);
    QVERIFY(run(db, m.deleteFileTagsQuery(8, Database::toSqlList({2}))));
    QCOMPARE(ids(db, m.selectQuery("file_id", "file_tag", "tag_id=8")), (idList{1}));

    // Deleting a tree and its links; the other trees and the shared nodes stay.
    QVERIFY(run(db, m.deleteTreeLinksQuery(treeA)));
    QVERIFY(ids(db, inA.childIdsQuery(1)).isEmpty());
    QVERIFY(run(db, m.deleteTreeQuery(treeA)));
    QCOMPARE(firstValue(db, m.treeExistsQuery(treeA)).toBool(), false);
    QCOMPARE(ids(db, m.selectTreesQuery()), (idList{0, treeB}));
    // The count is read as if it were an id: one row with 0, as no tag was added. A dropped table
    // could not give that row.
    QCOMPARE(ids(db, "SELECT count(*) FROM tags;"), (idList{0})); // the tree name ran no statement
}

TOVIK_TEST_MAIN(TestQueriesManagers)
#include "tst_queriesmanagers.moc"
