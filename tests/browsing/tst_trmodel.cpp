/*
 * Checks tag relationships, which are stored as dotted paths of tag ids such as 12.7.30, from
 * parsing a path to loading, extending, deleting and renaming the forest built from them. Apart
 * from the parsing test, the tests store paths in a fresh database, build a model over it and
 * compare the shown nodes, the stored rows or both. A static index from tag to nodes is shared by
 * models and by nodes made on their own, so it has to grow and shrink with them; its size and
 * content are checked along the way. Refused changes are provoked by triggers, to see that rows
 * and nodes still agree afterwards.
 */
#include "testmain.h"

#include <QAbstractItemModelTester>

#include "browsing/relationshippath.h"
#include "browsing/trmodel.h"
#include "browsing/trnode.h"
#include "browsingfixture.h"
#include "recordingprompter.h"
#include "relationsfixture.h"

// The tag-relationship paths, nodes and model.
namespace {

// Every path of the model's forest, depth first.
QStringList shownPaths(const TRmodel& model, const QModelIndex& parent = QModelIndex())
{
    QStringList paths;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // A node's path comes before those of its children, so the list can be compared with
        // stored paths in sorted order. The default parent, an invalid index, starts at the top
        // level.
        paths << TRmodel::nodeAt(index)->relationshipPath();
        paths += shownPaths(model, index);
    }
    return paths;
}

// Works on its own copy, so the caller's list keeps its order.
idList sorted(idList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestTRmodel : public QObject
{
    Q_OBJECT
private slots:
    void pathFunctions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<idList>("ids");
        QTest::addColumn<QString>("written");
        QTest::newRow("three levels") << "12.7.30" << idList{12, 7, 30} << "12.7.30";
        QTest::newRow("top level") << "12" << idList{12} << "12";
        QTest::newRow("empty") << "" << idList{} << "";
        // Reading and writing need not give back the same text: the empty part is gone for good
        // after one round trip.
        QTest::newRow("empty part skipped") << "12..7" << idList{12, 7} << "12.7";
        // A part that can't be read as a number becomes 0 and keeps its place, so the depth of the
        // path doesn't change.
        QTest::newRow("not a number") << "12.x" << idList{12, 0} << "12.0";
        // The largest unsigned 64-bit number passes through unharmed, which a signed conversion
        // would not allow.
        QTest::newRow("largest id") << "18446744073709551615" << idList{~id(0)} << "18446744073709551615";
    }
    void pathFunctions()
    {
        QFETCH(QString, path);
        QFETCH(idList, ids);
        QFETCH(QString, written);
        QCOMPARE(relationshipPathToIds(path), ids);
        QCOMPARE(idsToRelationshipPath(ids), written);
    }

    void forestLoadsInOneStatement()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addTag(12, "animals") && local.addTag(7, "cats") && local.addTag(40, "dogs"));
        // 120 and 125 begin with the digits of 12; 12.7.30's tag row is missing.
        QVERIFY(storePaths(local.db, {"12", "12.7", "12.7.30", "12.40", "120", "120.5", "125", "9.8"}));
        // The counter keeps running for the whole thread, so the test takes the difference around
        // the constructor. One statement has to be enough for eight paths; a query per node would
        // show here.
        const quint64 before = Database::statementsRunInThisThread();
        TRmodel model(nullptr, local.db);
        QCOMPARE(Database::statementsRunInThisThread() - before, quint64(1));
        // Watches the model's signals and structure from now on and fails the test when they
        // contradict each other.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        const QModelIndex animals = indexOfPath(&model, "12");
        QCOMPARE(model.rowCount(animals), 2);
        // cats (12.7) stands before dogs (12.40), although "12.40" comes first when the paths are
        // compared as text.
        QCOMPARE(model.index(0, 0, animals).data().toString(), QStringLiteral("cats"));
        QCOMPARE(model.index(1, 0, animals).data().toString(), QStringLiteral("dogs"));
        // All levels exist at once; a node whose tag row is gone shows an empty name.
        const QModelIndex cats = model.index(0, 0, animals);
        QCOMPARE(model.rowCount(cats), 1);
        QCOMPARE(model.index(0, 0, cats).data().toString(), QString());
        QCOMPARE(TRmodel::nodeAt(model.index(0, 0, cats))->tagId(), id(30));
        // The single child is 120.5. Tag 125 shares two digits with 120 and is still a tree of its
        // own.
        QCOMPARE(model.rowCount(indexOfPath(&model, "120")), 1);
        // A path whose parent is not stored is not shown.
        QVERIFY(!indexOfPath(&model, "9.8").isValid());
        // Eight paths were stored and 9.8 has no parent, so seven nodes are in the index.
        QCOMPARE(TRmodel::tagIndexSize(), 7);

        // A node read on its own finds its subtree by a range on the path.
        {
            TRnode alone(nullptr, 12, QStringLiteral("12"), local.db);
            // The list runs from the leaves up: 30 before its parent 7, then 40, and the node's
            // own tag 12 last. Nothing from 120 or 125 slips in.
            QCOMPARE(alone.subtreeTagIds(), (idList{30, 7, 40, 12}));
            // The lone node and its three descendants enter the shared index as well. They leave
            // it again when the node goes out of scope, which the next check shows.
            QCOMPARE(TRmodel::tagIndexSize(), 7 + 4);
        }
        QCOMPARE(TRmodel::tagIndexSize(), 7);

        // Nodes take drops and are never dragged; the empty area takes drops; no header.
        QCOMPARE(model.flags(cats), Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());

        // Clearing has to empty the index too, or it would keep pointers to deleted nodes. The
        // reload then restores both.
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(TRmodel::tagIndexSize(), 0);
        model.reload();
        QCOMPARE(shownPaths(model).size(), 7);
        QCOMPARE(TRmodel::tagIndexSize(), 7);
    }

    void placingTags_data()
    {
        // Code 0 means placed and 1 refused because the tag already belongs to the target's tree
        // or stands above one of its tags elsewhere. Code 2, a refused insert, has a test of its
        // own.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<id>("child");
        QTest::addColumn<int>("code");
        const QStringList chain{"12", "12.7", "12.7.30"};
        QTest::newRow("already below the top") << chain << "12" << id(7) << 1;
        QTest::newRow("deeper in the tree") << chain << "12" << id(30) << 1;
        // Tag 12 is already an ancestor of the target, so placing it there would make it a
        // descendant of itself.
        QTest::newRow("top below its own leaf") << chain << "12.7.30" << id(12) << 1;
        QTest::newRow("tag below itself") << chain << "12" << id(12) << 1;
        // Tag 5 stands above 12 in the second tree. Below 12.7 it would close a circle through two
        // trees: 5 > 12 > 7 > 5.
        QTest::newRow("ancestor in another tree")
            << QStringList{"12", "12.7", "5", "5.12"} << "12.7" << id(5) << 1;
        // Tags are compared as whole numbers: the digits 1 and 2 in "12.7" are neither tag 1 nor
        // tag 2, so this child is accepted.
        QTest::newRow("digits of a tag are no tag") << QStringList{"12", "12.7", "1", "1.2"} << "12.7" << id(2) << 0;
        QTest::newRow("new leaf") << chain << "12.7" << id(40) << 0;
        // Heading a tree of its own is no obstacle, as long as that tree doesn't contain the
        // target's tag.
        QTest::newRow("stored elsewhere as top") << QStringList{"12", "7"} << "12" << id(7) << 0;
    }
    void placingTags()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, parent);
        QFETCH(id, child);
        QFETCH(int, code);
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(storePaths(local.db, stored));
        // The tags of the paths and the new child are in the database.
        for (id tag : {1, 2, 7, 12, 30, 40})
            QVERIFY(local.addTag(tag, QString::number(tag)));
        TRmodel model(nullptr, local.db);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex target = indexOfPath(&model, parent);
        QVERIFY(target.isValid());
        // Taken before the call: the new node goes to the end, so the old count is also its row.
        const int rowsBefore = model.rowCount(target);
        QCOMPARE(model.createChildRelationship(target, child), code);
        const QString path = parent + QLatin1Char('.') + QString::number(child);
        QStringList expected = stored;
        if (code == 0) {
            expected << path;
            // The new node is the parent's last child.
            QCOMPARE(model.rowCount(target), rowsBefore + 1);
            QCOMPARE(TRmodel::nodeAt(model.index(rowsBefore, 0, target))->relationshipPath(), path);
            // A new node must be in the index at once, since renaming a tag finds the nodes to
            // redraw through it.
            QVERIFY(TRmodel::nodesOfTag(child).contains(TRmodel::nodeAt(model.index(rowsBefore, 0, target))));
        } else {
            QCOMPARE(model.rowCount(target), rowsBefore);
        }
        // storedPaths() gives the paths in text order, so the appended path has to be sorted in.
        expected.sort();
        QCOMPARE(storedPaths(local.db), expected);
    }

    void refusedInsertsChangeNothing()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(storePaths(local.db, {"12", "12.7"}));
        for (id tag : {7, 12, 40})
            QVERIFY(local.addTag(tag, QString::number(tag)));
        TRmodel model(nullptr, local.db);
        RecordingPrompter prompter;
        // A tag that is not in the database (another user deleted it meanwhile) is placed
        // nowhere: code 2, nothing stored.
        QCOMPARE(model.createChildRelationship(indexOfPath(&model, "12.7"), 41), 2);
        QVERIFY(!model.createTopLevelRelationship(41));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.7"}));
        // A tag that heads a tree already fails at the primary key.
        QVERIFY(!model.createTopLevelRelationship(12));
        QCOMPARE(model.rowCount(), 1);
        // A new tree of a tag that is a child elsewhere is fine.
        QVERIFY(model.createTopLevelRelationship(7));
        QCOMPARE(model.rowCount(), 2);
        // The database refuses the insert: code 2, the model is unchanged.
        QVERIFY(local.exec("CREATE TRIGGER refuse BEFORE INSERT ON tag_relationships BEGIN SELECT RAISE(ABORT, 'no'); "
                           "END;"));
        // Tag 40 is in the database and new to this tree, so nothing but the trigger can be the
        // cause of code 2.
        QCOMPARE(model.createChildRelationship(indexOfPath(&model, "12.7"), 40), 2);
        QCOMPARE(model.rowCount(indexOfPath(&model, "12.7")), 0);
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.7", "7"}));
    }

    void tagAndDescendants()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // Tag 12 occurs twice: as a top with 7, 30 and 40 below it, and below 5 with 9 below it.
        QVERIFY(storePaths(local.db, {"12", "12.7", "12.7.30", "12.40", "5", "5.12", "5.12.9"}));
        TRmodel model(nullptr, local.db);
        const idList widened = TRmodel::tagAndDescendants(12);
        // The descendants from both places are joined and 12 itself is listed once. Tag 5 is
        // missing because it stands above 12, not below.
        QCOMPARE(sorted(widened), (idList{7, 9, 12, 30, 40}));
        QCOMPARE(TRmodel::tagAndDescendants(30), idList{30});
        // A tag without a node gives itself and not an empty list, so a caller can use the result
        // as it is.
        QCOMPARE(TRmodel::tagAndDescendants(99), idList{99});
        QCOMPARE(TRmodel::nodesOfTag(12).size(), 2);
        // Without a tree every tag stands for itself.
        model.clear();
        QCOMPARE(TRmodel::tagAndDescendants(12), idList{12});
    }

    void deletingSubtrees()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(storePaths(local.db, {"12", "12.7", "12.7.30", "12.40", "120", "120.7"}));
        TRmodel model(nullptr, local.db);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RecordingPrompter prompter;

        // A leaf goes without a question.
        QVERIFY(model.deleteRelationshipSubtree(indexOfPath(&model, "12.40")));
        QCOMPARE(prompter.count(), 0);
        // A node with children asks; Cancel keeps everything.
        prompter.standardAnswers.enqueue(QMessageBox::Cancel);
        QVERIFY(!model.deleteRelationshipSubtree(indexOfPath(&model, "12.7")));
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().text, QStringLiteral("Do you really want to delete a non-leaf node from this tree?"));
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.7", "12.7.30", "120", "120.7"}));

        // A delete that the database refuses leaves rows and nodes whole.
        QVERIFY(local.exec("CREATE TRIGGER refuse BEFORE DELETE ON tag_relationships WHEN old.relationship_path = "
                           "'12.7.30' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        // The answer is queued before the call, because the question is asked before the database
        // is touched.
        prompter.standardAnswers.enqueue(QMessageBox::Ok);
        QVERIFY(!model.deleteRelationshipSubtree(indexOfPath(&model, "12.7")));
        // The trigger refuses the deepest row alone. That 12.7 is still there as well shows that
        // the delete takes effect as a whole or not at all.
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.7", "12.7.30", "120", "120.7"}));
        QCOMPARE(shownPaths(model), (QStringList{"12", "12.7", "12.7.30", "120", "120.7"}));

        QVERIFY(local.exec("DROP TRIGGER refuse;"));
        prompter.standardAnswers.enqueue(QMessageBox::Ok);
        QVERIFY(model.deleteRelationshipSubtree(indexOfPath(&model, "12.7")));
        // The neighbouring tree whose top begins with the same digits keeps its rows.
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "120", "120.7"}));
        QCOMPARE(shownPaths(model), (QStringList{"12", "120", "120.7"}));
        // The deleted nodes have left the index too: 30 has none, and 7 keeps the one below 120.
        QCOMPARE(TRmodel::nodesOfTag(30).size(), 0);
        QCOMPARE(TRmodel::nodesOfTag(7).size(), 1);
    }

    void renamedTagRedrawsItsNodes()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        QVERIFY(local.addTag(7, "cats"));
        QVERIFY(storePaths(local.db, {"12", "12.7", "7"}));
        TRmodel model(nullptr, local.db);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Changes the name behind the model's back; the call after it makes the nodes of the tag
        // show the new name.
        QVERIFY(local.exec("UPDATE tags SET tag_name='felines' WHERE tag_id=7;"));
        TRmodel::updateNamesOfTag(7);
        // Tag 7 has two nodes, 12.7 and the top-level 7, and there is one signal for each. Tag 12
        // has one node, which brings the total to 3 further down.
        QCOMPARE(changed.count(), 2);
        for (const QList<QVariant>& args : changed)
            QCOMPARE(args.at(0).value<QModelIndex>().data().toString(), QStringLiteral("felines"));
        TRmodel::updateNamesOfTag(12);
        QCOMPARE(changed.count(), 3);
    }
};

TOVIK_TEST_MAIN(TestTRmodel)
#include "tst_trmodel.moc"
