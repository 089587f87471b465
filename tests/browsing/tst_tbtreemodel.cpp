/*
 * Tests a tag tree model, and the node model beneath it, against a small database that most tests
 * fill with the same seven nodes. A test fills the database, calls reload() on the model, then
 * reads rows, texts, flags and signals through the ordinary Qt model calls. Nodes load as they are
 * displayed or counted, so several tests walk the whole tree before they check it. Sort order and
 * the open-node mark are static state shared by all models, hence the reset around each test.
 * Expected row numbers assume five built-in rows ahead of the nodes from the database.
 */
#include "testmain.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QTreeView>

#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbrootnode.h"
#include "browsing/tbtreemodel.h"
#include "browsingfixture.h"
#include "recordingprompter.h"

namespace {
// The display texts of the children of parent, in row order.
QStringList rowTexts(QAbstractItemModel* model, const QModelIndex& parent)
{
    QStringList texts;
    for (int r = 0; r < model->rowCount(parent); ++r)
        texts.append(model->index(r, 0, parent).data().toString());
    return texts;
}

// Walks the tree depth first and returns the number of rows below parent, not counting parent
// itself. Each row is displayed before its children are counted, the sequence a view would cause,
// so nodes that load on demand are loaded on the way.
int expandAll(QAbstractItemModel* model, const QModelIndex& parent)
{
    int count = 0;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex idx = model->index(r, 0, parent);
        idx.data();
        count += 1 + expandAll(model, idx);
    }
    return count;
}

// A node that counts how often it is loaded.
class CountingNode : public VisibleNode
{
public:
    CountingNode(Node* parent, const QString& name) : VisibleNode(Node::TRnodeType, parent, name) {}
    int capabilities() const override { return ShowsName; }
    void populate() override
    {
        // loads goes up on every call, whatever the flag says, so a needless second load would
        // show in the count.
        populated = true;
        ++loads;
    }
    int loads = 0;
};

// Gives the base class a root without the loading and signals that TBtreeModel adds. The root
// stays with the caller, who keeps it on the stack and declares it before the model, so that it
// outlives the model.
class BareNodeModel : public NodeModel
{
public:
    explicit BareNodeModel(Node* root) { rootNode = root; }
};

// In row order. Their number is the offset used throughout: the first node from the database is
// row 5 of All files.
const QStringList fixedNames{"All files with tags", "All files without tags", "All Internal Files",
                             "All External Files", "Recently added files"};
} // namespace

// Each test builds its own database and model, so one may change or close them without touching
// the next. QModelIndex values are fetched again after moves and rebuilds, because a plain index
// does not follow its row.
class TestTBtreeModel : public QObject
{
    Q_OBJECT

    // Tags: 1 pears, 2 apples, 3 cherries, 4 green, 5 red, 6 ripe, 7 small.
    // Nodes: 1 pears > (4 green > 7 small, 5 red, 6 ripe); 2 apples; 3 cherries (inverted).
    static bool fill(LocalBrowsingDatabase& local)
    {
        // Position decides the tag id: the entry at index i gets id i + 1, so "green" at index 3
        // is tag 4.
        const QStringList tags{"pears", "apples", "cherries", "green", "red", "ripe", "small"};
        bool ok = local.isReady();
        for (int i = 0; i < tags.size(); ++i)
            ok = ok && local.addTag(id(i + 1), tags.at(i));
        // Node and tag ids are equal here. Node 3 is left out because it is added below with the
        // inverted flag.
        for (id n : {1, 2, 4, 5, 6, 7})
            ok = ok && local.addNodeRow(n, n);
        ok = ok && local.addNodeRow(3, 3, true);
        // Pairs are parent then child, and parent 0 is the top level. After a first failure the &&
        // chain skips all further inserts and the result is false.
        for (auto link : QList<QPair<id, id>>{{0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {4, 7}})
            ok = ok && local.addLink(link.first, link.second);
        return ok;
    }

    // That database with a loaded tree model.
    struct FilledTree {
        // Member order matters: the database is filled before the model is constructed, and the
        // model is destroyed before the database. The constructor reloads even when filling
        // failed, so tests check ready first.
        LocalBrowsingDatabase local;
        const bool ready = fill(local);
        TBtreeModel model{nullptr, nullptr};
        FilledTree() { model.reload(); }
    };

    QModelIndex allFiles(TBtreeModel& m) { return m.index(0, 0); }
    // Compares display texts, so the inverted node is found as "- cherries" and not as "cherries".
    QModelIndex topNamed(TBtreeModel& m, const QString& name)
    {
        const QModelIndex all = allFiles(m);
        for (int r = 0; r < m.rowCount(all); ++r)
            if (m.index(r, 0, all).data().toString() == name)
                return m.index(r, 0, all);
        // An invalid index also stands for the root, so passing a missed lookup on to rowTexts
        // lists the top level instead of failing.
        return QModelIndex();
    }

private slots:
    // Runs before each test and each data row. The sorter instance and the two statics would
    // otherwise carry over from the test before, and manual order is what most tests expect.
    void init()
    {
        NodeSorterManager::destroyInstance();
        NodeSorterManager::setSortingType(SettingsKeys::Manual);
        TBtreeModel::currentIndex = QPersistentModelIndex();
        TBtreeModel::currentNodeShown = false;
    }
    void cleanup() { NodeSorterManager::destroyInstance(); }

    void testerThroughEverything_data()
    {
        QTest::addColumn<int>("sorting");
        QTest::newRow("manual") << int(SettingsKeys::Manual);
        QTest::newRow("alphabetical") << int(SettingsKeys::Alphabetical);
    }
    void testerThroughEverything()
    {
        QFETCH(int, sorting);
        // Set before the model exists, so the first load already uses this order.
        NodeSorterManager::setSortingType(SettingsKeys::NodeSortingType(sorting));
        LocalBrowsingDatabase local;
        QVERIFY(fill(local));
        TBtreeModel model(nullptr, nullptr);
        // Fatal mode aborts the run at the first broken model rule, so every later step is also a
        // check of the signals. The view adds a real listener that holds expanded rows.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QTreeView view;
        view.setModel(&model);
        QCOMPARE(model.rowCount(), 0);

        model.reload();
        QCOMPARE(model.rowCount(), 1);
        view.expandAll();
        // All files itself, its five built-in rows and the seven nodes at any depth: 13.
        QCOMPARE(expandAll(&model, QModelIndex()), 1 + 5 + 7);
        const QModelIndex all = allFiles(model);
        QCOMPARE(all.data().toString(), QStringLiteral("All files"));
        QCOMPARE(rowTexts(&model, all).mid(0, 5), fixedNames);
        const QModelIndex pears = topNamed(model, "pears");
        if (sorting == SettingsKeys::Manual) {
            // Row 7, the inverted node, then goes in front of row 5 and pushes pears and apples
            // down by one.
            QCOMPARE(rowTexts(&model, all).mid(5), (QStringList{"pears", "apples", "- cherries"}));
            // moves within All files and within pears
            QVERIFY(model.moveNode(all, 7, all, 5));
            QCOMPARE(rowTexts(&model, all).mid(5), (QStringList{"- cherries", "pears", "apples"}));
            const QModelIndex movedPears = topNamed(model, "pears");
            // The target row is counted before the node is taken out: moving row 0 to 3 puts green
            // behind ripe, at final row 2.
            QVERIFY(model.moveNode(movedPears, 0, movedPears, 3));
            QCOMPARE(rowTexts(&model, movedPears), (QStringList{"red", "ripe", "green"}));
        } else {
            // The "- " of an inverted node does not count for sorting: cherries stands between
            // apples and pears.
            QCOMPARE(rowTexts(&model, all).mid(5), (QStringList{"apples", "- cherries", "pears"}));
            QVERIFY(!model.moveNode(all, 7, all, 5)); // nothing moves in alphabetical order
            QCOMPARE(rowTexts(&model, all).mid(5), (QStringList{"apples", "- cherries", "pears"}));
            QCOMPARE(rowTexts(&model, pears), (QStringList{"green", "red", "ripe"}));
        }
        // (indexes are fetched anew after every move)
        const QStringList pearsRows = rowTexts(&model, topNamed(model, "pears"));

        // Rebuilding a node from the database keeps its order.
        model.rePopulate(topNamed(model, "pears"));
        // In the manual case this is the moved order red, ripe, green, so the move must have
        // reached the database and not just the tree.
        QCOMPARE(rowTexts(&model, topNamed(model, "pears")), pearsRows);
        view.expandAll();
        QCOMPARE(expandAll(&model, QModelIndex()), 1 + 5 + 7);
        const QStringList allRows = rowTexts(&model, allFiles(model));
        // An invalid index rebuilds from the root down.
        model.rePopulate(QModelIndex());
        QCOMPARE(rowTexts(&model, allFiles(model)), allRows);

        // A node added in the database appears after a rebuild of its parent.
        QVERIFY(local.addTag(8, "banana"));
        QVERIFY(local.addNodeRow(8, 8));
        QVERIFY(local.addLink(0, 8));
        model.rePopulate(allFiles(model));
        QCOMPARE(model.rowCount(allFiles(model)), 5 + 4);
        // Manual order puts the new node last, after rows 5 to 7. Alphabetically it follows apples
        // at row 5, giving 6.
        QCOMPARE(rowTexts(&model, allFiles(model)).indexOf("banana"), sorting == SettingsKeys::Manual ? 8 : 6);

        model.clear();
        QCOMPARE(model.rowCount(), 0);
        model.reload();
        QCOMPARE(model.rowCount(), 1);
        view.expandAll();
        // One more than before, for banana: 14.
        QCOMPARE(expandAll(&model, QModelIndex()), 1 + 5 + 8);
        QCOMPARE(rowTexts(&model, topNamed(model, "pears")), pearsRows);
    }

    void flagsRolesAndParents()
    {
        FilledTree tree;
        QVERIFY(tree.ready);
        TBtreeModel& model = tree.model;
        const QModelIndex all = allFiles(model);
        const QModelIndex fixed = model.index(0, 0, all);
        const QModelIndex pears = model.index(5, 0, all);
        const QModelIndex cherries = model.index(7, 0, all);
        // Sums of Qt::ItemFlag values: 33 is selectable (1) and enabled (32), 41 adds drop enabled
        // (8), 45 also drag enabled (4). So nodes can be dragged, All files only takes drops, and
        // the built-in rows do neither.
        QCOMPARE(int(model.flags(pears)), 45);
        QCOMPARE(int(model.flags(all)), 41);
        QCOMPARE(int(model.flags(fixed)), 33);
        QCOMPARE(int(model.flags(QModelIndex())), 0);
        // Without manual order there is nothing to rearrange, so the drag and drop bits disappear
        // everywhere.
        model.setManualOrder(false);
        for (const QModelIndex& idx : {pears, all, fixed})
            QCOMPARE(int(model.flags(idx)), 33);
        model.setManualOrder(true);

        QCOMPARE(cherries.data().toString(), QStringLiteral("- cherries"));
        QCOMPARE(pears.data(TBtreeModel::NodeIdRole), QVariant::fromValue<qulonglong>(1));
        // Rows that have no node in the database answer -1.
        QCOMPARE(all.data(TBtreeModel::NodeIdRole), QVariant(-1));
        QCOMPARE(fixed.data(TBtreeModel::NodeIdRole), QVariant(-1));
        QVERIFY(!model.parent(all).isValid());
        QVERIFY(!model.parent(QModelIndex()).isValid());
        QCOMPARE(model.parent(pears), all);
        QVERIFY(!model.index(model.rowCount(all), 0, all).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());

        QVERIFY(!model.tbNodeWithId(99));
        // Found two levels below the top, under green, whose rows this test has not asked for.
        QCOMPARE(model.tbNodeWithId(7)->name(), QStringLiteral("small"));

        // The open-node mark.
        TBtreeModel::currentIndex = pears;
        // The decoration needs this flag as well as the index; refreshCurrentNode() below removes
        // the mark with a single dataChanged, yet leaves currentIndex valid. Only clear()
        // invalidates the index, since its row is gone.
        TBtreeModel::currentNodeShown = true;
        QVERIFY(pears.data(Qt::DecorationRole).isValid());
        QVERIFY(!all.data(Qt::DecorationRole).isValid());
        QCOMPARE(TBtreeModel::currentTBnode()->nodeId(), id(1));
        QCOMPARE(TBtreeModel::hasOpenNode(), TBtreeModel::nodeAt(pears));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        TBtreeModel::refreshCurrentNode();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!pears.data(Qt::DecorationRole).isValid());
        QVERIFY(TBtreeModel::currentIndex.isValid());
        model.clear();
        QVERIFY(!TBtreeModel::currentIndex.isValid());
        QVERIFY(!TBtreeModel::hasOpenNode());
    }

    void dragFormat()
    {
        FilledTree tree;
        QVERIFY(tree.ready);
        TBtreeModel& model = tree.model;
        const QModelIndex all = allFiles(model);
        QCOMPARE(model.mimeTypes(), QStringList{"tovik/nodeIDs"});
        QVERIFY(!model.mimeData({}));
        QScopedPointer<QMimeData> fixed(model.mimeData({model.index(2, 0, all)}));
        // The id is written as eight bytes, high byte first, so the -1 of a built-in row becomes
        // all ff.
        QCOMPARE(fixed->data("tovik/nodeIDs").toHex(), QByteArray("ffffffffffffffff"));
        const QModelIndex small = TBtreeModel::indexOfNodeId(&model, 7, all, 5);
        QScopedPointer<QMimeData> node(model.mimeData({small}));
        QCOMPARE(node->data("tovik/nodeIDs").toHex(), QByteArray("0000000000000007"));
        // A drop carries a ninth byte after the id: 01 for the upper half of the target, 00 for
        // the lower.
        QCOMPARE(TBtreeModel::encodeNodeDrop(7, true).toHex(), QByteArray("000000000000000701"));
        QCOMPARE(TBtreeModel::encodeNodeDrop(7, false).toHex(), QByteArray("000000000000000700"));
        qint64 v = 0;
        // Starts as true so that the check below proves decoding resets it when the ninth byte is
        // absent.
        bool above = true;
        QVERIFY(TBtreeModel::decodeNodeIds(QByteArray::fromHex("0000000000000007"), &v, &above));
        QCOMPARE(v, qint64(7));
        QVERIFY(!above);
        QCOMPARE(model.supportedDropActions(), Qt::DropActions(Qt::MoveAction));
    }

    void dropRules_data()
    {
        QTest::addColumn<qint64>("dragged");
        QTest::addColumn<QString>("onto");   // parent index: "all" or a node name
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("above");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("allRows");   // rows 5.. of All files afterwards
        QTest::addColumn<QStringList>("pearsRows"); // rows of pears afterwards
        // The untouched orders, expected wherever a drop is refused or leaves the node in place.
        const QStringList top{"pears", "apples", "- cherries"};
        const QStringList below{"green", "red", "ripe"};
        QTest::newRow("between the fixed rows") << qint64(2) << "all" << 3 << false << false << top << below;
        QTest::newRow("at row 5") << qint64(3) << "all" << 5 << false << true
                                  << QStringList{"- cherries", "pears", "apples"} << below;
        // Before apples means target row 6, directly behind pears at row 5, so the drop is
        // accepted but nothing moves. The lower half means row 7 and does change places.
        QTest::newRow("upper half of next sibling") << qint64(1) << "apples" << -1 << true << true << top << below;
        QTest::newRow("lower half of next sibling") << qint64(1) << "apples" << -1 << false << true
                                                    << QStringList{"apples", "pears", "- cherries"} << below;
        QTest::newRow("onto itself") << qint64(2) << "apples" << -1 << false << true << top << below;
        QTest::newRow("onto its parent") << qint64(4) << "pears" << -1 << false << false << top << below;
        // Nodes can be reordered among their siblings only; a drop under another parent is
        // refused.
        QTest::newRow("into another branch") << qint64(2) << "pears" << 0 << false << false << top << below;
        QTest::newRow("within pears") << qint64(4) << "pears" << 3 << false << true << top
                                      << QStringList{"red", "ripe", "green"};
        QTest::newRow("unknown node") << qint64(77) << "all" << 6 << false << false << top << below;
        // This is the id that a dragged built-in row carries.
        QTest::newRow("negative id") << qint64(-1) << "all" << 6 << false << false << top << below;
    }
    void dropRules()
    {
        QFETCH(qint64, dragged);
        QFETCH(QString, onto);
        QFETCH(int, row);
        QFETCH(bool, above);
        QFETCH(bool, accepted);
        QFETCH(QStringList, allRows);
        QFETCH(QStringList, pearsRows);
        LocalBrowsingDatabase local;
        QVERIFY(fill(local));
        TBtreeModel model(nullptr, nullptr);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.reload();
        expandAll(&model, QModelIndex());
        const QModelIndex parent = onto == "all" ? allFiles(model) : topNamed(model, onto);
        QVERIFY(parent.isValid());
        QMimeData data;
        data.setData("tovik/nodeIDs", TBtreeModel::encodeNodeDrop(dragged, above));
        // Qt passes -1 for both row and column when the drop lands on an item rather than between
        // rows.
        const int column = row == -1 ? -1 : 0;
        QCOMPARE(model.canDropMimeData(&data, Qt::MoveAction, row, column, parent), accepted);
        // Only moving is supported, so even an otherwise acceptable drop is refused as a copy.
        QCOMPARE(model.canDropMimeData(&data, Qt::CopyAction, row, column, parent), false);
        // The drop must agree with the earlier question, and a refused one must leave both orders
        // as they were.
        QCOMPARE(model.dropMimeData(&data, Qt::MoveAction, row, column, parent), accepted);
        QCOMPARE(rowTexts(&model, allFiles(model)).mid(5), allRows);
        QCOMPARE(rowTexts(&model, topNamed(model, "pears")), pearsRows);
    }

    void moveAnnouncesTheUncorrectedRow()
    {
        LocalBrowsingDatabase local;
        QVERIFY(fill(local));
        // Two more nodes under pears that share tag 7, since a tag may have several nodes. With
        // five children a move from the middle to the end is possible.
        QVERIFY(local.addNodeRow(8, 7));
        QVERIFY(local.addNodeRow(9, 7));
        QVERIFY(local.addLink(1, 8));
        QVERIFY(local.addLink(1, 9));
        TBtreeModel model(nullptr, nullptr);
        model.reload();
        const QModelIndex pears = topNamed(model, "pears");
        QCOMPARE(model.rowCount(pears), 5);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        Node* third = TBtreeModel::nodeAt(model.index(2, 0, pears));
        QVERIFY(model.moveNode(pears, 2, pears, 5));
        QCOMPARE(moved.count(), 1);
        // The last argument of rowsMoved is the target row before removal. The node leaves row 2,
        // so it ends up at row 4 although 5 is announced.
        QCOMPARE(moved.first().at(4).toInt(), 5);
        QCOMPARE(TBtreeModel::nodeAt(model.index(4, 0, pears)), third);
        // Valid source rows are 0 to 4 and valid targets 0 to 5, where 5 means behind the last
        // row.
        QVERIFY(!model.moveNode(pears, 5, pears, 0));
        QVERIFY(!model.moveNode(pears, 0, pears, 6));
        QVERIFY(model.moveNode(pears, 1, pears, 2)); // its own row + 1: nothing moves
        QCOMPARE(moved.count(), 1);
    }

    void renamedTagReachesItsNodes()
    {
        FilledTree tree;
        QVERIFY(tree.ready);
        TBtreeModel& model = tree.model;
        LocalBrowsingDatabase& local = tree.local;
        QVERIFY(TBtreeModel::nodeTagIds.contains(7));
        TBnode* small = model.tbNodeWithId(7);
        QVERIFY(local.exec("UPDATE tags SET tag_name='tiny' WHERE tag_id=7;"));
        // A node keeps the name it has loaded; a change in the database shows only after
        // refreshName().
        QCOMPARE(small->name(), QStringLiteral("small"));
        small->refreshName();
        QCOMPARE(small->name(), QStringLiteral("tiny"));
        QVERIFY(local.exec("DELETE FROM tb_nodes WHERE node_id=7;"));
        small->refreshName();
        // With its row deleted the node object lives on, but its refreshed name is empty.
        QCOMPARE(small->name(), QString());
    }

    void nodeModelBase()
    {
        TBrootNode root(nullptr);
        CountingNode* a = new CountingNode(&root, "a");
        root.appendChild(a);
        BareNodeModel base(&root);
        TBtreeModel model(nullptr, nullptr); // only to make indexes
        const QModelIndex idx = model.createIndexFor(0, a);
        QCOMPARE(base.rowCount(QModelIndex()), 1);
        QCOMPARE(base.columnCount(QModelIndex()), 1);
        QCOMPARE(base.data(idx, Qt::DisplayRole).toString(), QStringLiteral("a"));
        // Asked twice on purpose: the first display loads the node, the second must not.
        QCOMPARE(base.data(idx, Qt::DisplayRole).toString(), QStringLiteral("a"));
        QCOMPARE(a->loads, 1);
        QVERIFY(!base.data(idx, Qt::DecorationRole).isValid());
        QVERIFY(!base.data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(NodeModel::nodeFromIndex(idx), static_cast<Node*>(a));
        QCOMPARE(base.rowCount(idx), 0); // never loads
        QCOMPARE(a->loads, 1);
    }

    void leafLoadsWithoutTellingTheModel()
    {
        FilledTree tree;
        QVERIFY(tree.ready);
        TBtreeModel& model = tree.model;
        const QModelIndex apples = model.index(6, 0, allFiles(model)); // not displayed yet
        QCOMPARE(TBtreeModel::tbNodeAt(apples)->name(), QStringLiteral("apples"));
        QVERIFY(!TBtreeModel::nodeAt(apples)->populated);
        QSignalSpy inserting(&model, &QAbstractItemModel::rowsAboutToBeInserted);
        // Counting the rows of a node loads it. Apples has no children, so no insertion is
        // announced, while pears below announces its three rows in one signal.
        QCOMPARE(model.rowCount(apples), 0);
        QVERIFY(TBtreeModel::nodeAt(apples)->populated);
        QCOMPARE(inserting.count(), 0);
        QCOMPARE(model.rowCount(model.index(5, 0, allFiles(model))), 3); // pears
        QCOMPARE(inserting.count(), 1);
    }

    void closedDatabaseKeepsTheTree()
    {
        FilledTree tree;
        QVERIFY(tree.ready);
        TBtreeModel& model = tree.model;
        LocalBrowsingDatabase& local = tree.local;
        QCOMPARE(model.rowCount(allFiles(model)), 8);
        local.db->close();
        // The reload cannot read anything now, and the rows loaded earlier must survive it.
        model.reload();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowCount(allFiles(model)), 8);
        // A tree built on a closed database stays empty.
        model.clear();
        model.reload();
        QCOMPARE(model.rowCount(), 0);
        TBtreeModel fresh(nullptr, nullptr);
        fresh.reload();
        QCOMPARE(fresh.rowCount(), 0);
    }
};

TOVIK_TEST_MAIN(TestTBtreeModel)
#include "tst_tbtreemodel.moc"
