/*
 * Checks how the rows below a node are ordered, alphabetically or by hand, and how an order made
 * by hand outlives a reload, a change of database and a new run. A node keeps its children in the
 * order of adding, while a sorter beside that list maps displayed rows to node ids.
 * NodeSorterManager finds the sorter of a node by its id and keeps the orders of each database
 * apart. Destroying the manager writes the manual orders to SettingsCache and the next instance
 * reads them, which the tests use to imitate a restart.
 */
#include "testmain.h"

#include <QRandomGenerator>
#include <algorithm>

#include "browsing/alphabetnodessorter.h"
#include "browsing/allfilesanytags.h"
#include "browsing/allfilesnotags.h"
#include "browsing/everythingnode.h"
#include "browsing/externalfiles.h"
#include "browsing/internalfiles.h"
#include "browsing/manualnodessorter.h"
#include "browsing/newfiles.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbrootnode.h"
#include "browsingfixture.h"
#include "database/settingscache.h"

namespace {
// Makes a node whose tag id is its node id plus 100, so the two cannot be mistaken for each other.
// The parent is set but the node is not added to its children; the caller has to append it or
// delete it.
TBnode* named(Node* parent, id nodeId, const QString& name)
{
    TBnode* n = new TBnode(parent, 100 + nodeId, nodeId, false);
    n->setName(name);
    return n;
}

// Fixed nodes have no node id, so they appear as their negated type. Ids of browsing nodes are
// positive here, which keeps the two kinds apart in one list.
QList<qint64> idsOf(const QList<Node*>& nodes)
{
    QList<qint64> ids;
    for (Node* n : nodes)
        ids.append(n->type() == Node::TBnodeType ? qint64(static_cast<TBnode*>(n)->nodeId()) : -n->type());
    return ids;
}

// Asks child() row by row and so gives the displayed order, unlike children(), which gives the
// list in the order of adding.
QList<qint64> displayed(Node* parent)
{
    QList<Node*> rows;
    for (int r = 0; r < parent->childCount(); ++r)
        rows.append(parent->child(r));
    return idsOf(rows);
}

// These five take rows 0 to 4 and have to be added before any browsing node, since the sorters
// count the movable rows from 5.
void addFixedNodes(EverythingNode* all)
{
    all->appendChild(new AllFilesAnyTags(all));
    all->appendChild(new AllFilesNoTags(all));
    all->appendChild(new InternalFiles(all));
    all->appendChild(new ExternalFiles(all));
    all->appendChild(new NewFiles(all));
}
} // namespace

class TestNodeSorters : public QObject
{
    Q_OBJECT
private slots:
    void init() { NodeSorterManager::setSortingType(SettingsKeys::Manual); }
    void cleanup() { NodeSorterManager::destroyInstance(); }

    void alphabeticalOrder_data()
    {
        QTest::addColumn<QStringList>("names"); // added in this order, ids 1, 2, ...
        QTest::addColumn<QList<qint64>>("expected");
        // Without regard to case A and a are equal, and a, added later, goes in front of A. The b
        // with id 1 follows both.
        QTest::newRow("case: equal keys, last added first") << QStringList{"b", "A", "a"} << QList<qint64>{3, 2, 1};
        QTest::newRow("case-insensitive") << QStringList{"Zebra", "apple"} << QList<qint64>{2, 1};
        // The comparison goes character by character, so 10 comes before 9 because 1 is less than
        // 9.
        QTest::newRow("digits as text") << QStringList{"9", "10"} << QList<qint64>{2, 1};
        // The first name begins with U+00E4, whose code is above that of z. No rule of a language
        // moves it next to a.
        QTest::newRow("non-ASCII after z") << QStringList{"\u00e4pfel", "zebra", "apple"}
                                           << QList<qint64>{3, 2, 1};
    }
    void alphabeticalOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, expected);
        TBnode parent(nullptr, 1, 999, false);
        AlphabetNodesSorter sorter(&parent);
        QList<Node*> nodes;
        for (int i = 0; i < names.size(); ++i) {
            nodes.append(named(&parent, id(i + 1), names.at(i)));
            sorter.addNode(nodes.last());
        }
        QCOMPARE(sorter.orderedIds(), expected);
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(sorter.idAtRow(row), expected.at(row));
        // The row just past the last one gives -1, not an error.
        QCOMPARE(sorter.idAtRow(expected.size()), qint64(-1));
        // Inserting at a row still gives the alphabetical place.
        TBnode* late = named(&parent, 50, "aa");
        // Row 99 lies far outside the list and is ignored, because the name alone decides the
        // place.
        sorter.insertNodeAt(late, 99);
        QCOMPARE(sorter.orderedIds().size(), expected.size() + 1);
        QVERIFY(sorter.rowOf(late) >= 0);
        delete late;
        sorter.removeNode(nodes.first());
        QVERIFY(!sorter.orderedIds().contains(1));
        QCOMPARE(sorter.rowOf(nodes.first()), -1);
        // The nodes were never appended to parent, so they still belong to the test.
        qDeleteAll(nodes);
    }

    void alphabeticalUnderAllFilesKeepsFixedRows()
    {
        NodeSorterManager::setSortingType(SettingsKeys::Alphabetical);
        EverythingNode all(nullptr, nullptr);
        addFixedNodes(&all);
        all.appendChild(named(&all, 1, "pears"));
        all.appendChild(named(&all, 2, "Apples"));
        // The five fixed rows stay in front in their own order. Sorting starts at row 5, where
        // Apples with id 2 comes before pears with id 1.
        QCOMPARE(displayed(&all), (QList<qint64>{-2, -3, -7, -8, -4, 2, 1}));
        // The qualified call takes a child by its place in the list, whereas rowOfChild() answers
        // with the displayed row. For pears the two differ: list place 5, row 6.
        QCOMPARE(all.rowOfChild(all.Node::child(4)), 4); // Recently added files
        QCOMPARE(all.rowOfChild(all.Node::child(5)), 6); // pears
    }

    void manualSavedOrder_data()
    {
        QTest::addColumn<QList<qint64>>("saved");
        QTest::addColumn<QList<qint64>>("added");
        QTest::addColumn<QList<qint64>>("expected");
        // ids: A 1, B 2, C 3, D 4
        QTest::newRow("restored order") << QList<qint64>{3, 1, 2} << QList<qint64>{1, 2, 3} << QList<qint64>{3, 1, 2};
        // Id 2 never returns, and its saved place leaves no gap between the others.
        QTest::newRow("some come back") << QList<qint64>{3, 1, 2} << QList<qint64>{3, 1} << QList<qint64>{3, 1};
        // Id 4 has no saved place. Adding 4, 1, 2 and 3 gives first 4, then 1 4, then 1 2 4, and
        // at last 3 1 2 4, so it stays last although it came first.
        QTest::newRow("new child last") << QList<qint64>{3, 1, 2} << QList<qint64>{4, 1, 2, 3}
                                        << QList<qint64>{3, 1, 2, 4};
        QTest::newRow("added twice") << QList<qint64>{} << QList<qint64>{1, 2, 1} << QList<qint64>{1, 2};
    }
    void manualSavedOrder()
    {
        QFETCH(QList<qint64>, saved);
        QFETCH(QList<qint64>, added);
        QFETCH(QList<qint64>, expected);
        TBnode parent(nullptr, 1, 999, false);
        ManualNodesSorter sorter;
        sorter.setSavedOrder(saved);
        QHash<qint64, Node*> nodes;
        for (qint64 i : added) {
            // A repeated id must hand the same node to the sorter again, as the row with the
            // double addition expects a single entry.
            if (!nodes.contains(i))
                nodes.insert(i, named(&parent, id(i), QString::number(i)));
            sorter.addNode(nodes.value(i));
        }
        QCOMPARE(sorter.orderedIds(), expected);
        // Once all children are in, the saved order has done its work and is dropped. The live
        // order is then the one that counts.
        sorter.childrenPopulated();
        QVERIFY(sorter.savedIds().isEmpty());
        // A rebuild keeps the order: clear moves it to the saved order.
        sorter.clear();
        QVERIFY(sorter.orderedIds().isEmpty());
        QCOMPARE(sorter.savedIds(), expected);
        qDeleteAll(nodes);
    }

    void manualPlacementMatchesTheRule()
    {
        // The rule, written plainly: a saved id goes after those of its saved predecessors
        // that are back; other ids go to the end.
        QRandomGenerator rng(77);
        // The generator has a fixed seed, so a failing round comes back the same in the next run.
        for (int round = 0; round < 50; ++round) {
            QList<qint64> saved;
            for (qint64 i = 1; i <= 40; ++i)
                if (rng.bounded(3) != 0)
                    saved.append(i);
            std::shuffle(saved.begin(), saved.end(), rng);
            QList<qint64> added;
            // These ids run to 45 while the saved ones end at 40, so both an id that was never
            // saved and a saved id that does not return can occur.
            for (qint64 i = 1; i <= 45; ++i)
                if (rng.bounded(4) != 0)
                    added.append(i);
            std::shuffle(added.begin(), added.end(), rng);

            QList<qint64> expected;
            for (qint64 nodeId : added) {
                const int savedPos = saved.indexOf(nodeId);
                if (savedPos < 0) {
                    expected.append(nodeId);
                    continue;
                }
                // The number of saved predecessors already present is the place to insert at. With
                // 3, 1, 2 saved and just 3 present, id 2 goes to place 1. Unsaved ids stand behind
                // all saved ones and do not disturb the count.
                int i = 0;
                for (int k = 0; k < savedPos; ++k)
                    if (expected.contains(saved.at(k)))
                        ++i;
                expected.insert(i, nodeId);
            }

            TBnode parent(nullptr, 1, 999, false);
            ManualNodesSorter sorter;
            sorter.setSavedOrder(saved);
            QList<TBnode*> nodes;
            for (qint64 nodeId : added) {
                // The name can stay empty, since a manual order does not look at it.
                nodes.append(named(&parent, id(nodeId), QString()));
                sorter.addNode(nodes.last());
            }
            QCOMPARE(sorter.orderedIds(), expected);
            // The lists nodes and added run in parallel, so the position of an id in added finds
            // its node.
            for (int row = 0; row < expected.size(); ++row)
                QCOMPARE(sorter.rowOf(nodes.at(added.indexOf(expected.at(row)))), row);
            qDeleteAll(nodes);
        }
    }

    void manualInsertUnderAllFiles()
    {
        EverythingNode all(nullptr, nullptr);
        // A sorter made for All files counts the five fixed rows, so row 5 is its first place. Row
        // 6 therefore means place 1, between a and b.
        ManualNodesSorter sorter(&all);
        QVERIFY(sorter.hasFixedRows());
        QScopedPointer<TBnode> a(named(&all, 1, "a")), b(named(&all, 2, "b")), c(named(&all, 3, "c")),
            d(named(&all, 4, "d"));
        sorter.addNode(a.data());
        sorter.addNode(b.data());
        sorter.insertNodeAt(c.data(), 6);
        QCOMPARE(sorter.orderedIds(), (QList<qint64>{1, 3, 2}));
        // Row 2 belongs to a fixed node, so the new node goes to the nearest place allowed, the
        // very first.
        sorter.insertNodeAt(d.data(), 2);
        QCOMPARE(sorter.orderedIds(), (QList<qint64>{4, 1, 3, 2}));
        QCOMPARE(sorter.idAtRow(5), qint64(4));
        // A fixed row has no node id in the sorter and gives -1, like a row past the end.
        QCOMPARE(sorter.idAtRow(4), qint64(-1));
        // Two nodes stand before c, and with the five fixed rows that makes row 7.
        QCOMPARE(sorter.rowOf(c.data()), 7);
        sorter.insertNodeAt(a.data(), 9); // already there: nothing changes
        QCOMPARE(sorter.orderedIds(), (QList<qint64>{4, 1, 3, 2}));
    }

    void storedFormOfASorter()
    {
        ManualNodesSorter sorter;
        sorter.setSavedOrder({7, -1});
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << sorter; // live order empty: the saved order is written
        }
        // The stored form is a count of 4 bytes and then 8 bytes for each id, highest byte first
        // as QDataStream writes by default. The id -1 becomes eight bytes of ff. Stored orders
        // depend on this form, so it must not change.
        QCOMPARE(bytes.toHex(), QByteArray("00000002" "0000000000000007" "ffffffffffffffff"));
        ManualNodesSorter read;
        QDataStream in(bytes);
        in >> read;
        // What is read goes to the saved order, because no children are present yet. They take
        // their places as they are added.
        QCOMPARE(read.savedIds(), (QList<qint64>{7, -1}));
        QVERIFY(read.orderedIds().isEmpty());
        QVERIFY(!read.hasFixedRows());
    }

    void nodeDisplayOrderFollowsTheSorter()
    {
        // A node whose manual order is C, A, B shows that order, its list keeps A, B, C.
        TBnode* parent = new TBnode(nullptr, 50, 9, false);
        // The cast holds because init() chose the manual order, for which the manager makes
        // sorters of this class.
        ManualNodesSorter* s = static_cast<ManualNodesSorter*>(NodeSorterManager::instance()->sorterFor(parent));
        QVERIFY(s);
        // The saved order has to be set before the children arrive, since each one gets its place
        // at the moment it is appended.
        s->setSavedOrder({3, 1, 2});
        parent->appendChild(named(parent, 1, "A"));
        parent->appendChild(named(parent, 2, "B"));
        parent->appendChild(named(parent, 3, "C"));
        QCOMPARE(parent->childCount(), 3);
        QCOMPARE(displayed(parent), (QList<qint64>{3, 1, 2}));
        QCOMPARE(idsOf(parent->children()), (QList<qint64>{1, 2, 3}));
        // A move: take, then insert at the new row.
        Node* a = parent->child(1);
        // takeChild() gives the node back without deleting it, so the same pointer can be inserted
        // again.
        parent->takeChild(a);
        parent->insertChild(a, 0);
        QCOMPARE(displayed(parent), (QList<qint64>{1, 3, 2}));
        // removeChild deletes the child and its id leaves the order.
        parent->removeChild(parent->child(1));
        // Row 1 held C with id 3, so A and B are left.
        QCOMPARE(displayed(parent), (QList<qint64>{1, 2}));
        delete parent;
    }

    void rootAppendsWhateverTheRow()
    {
        TBrootNode root(nullptr);
        EverythingNode* a = new EverythingNode(&root, nullptr);
        EverythingNode* b = new EverythingNode(&root, nullptr);
        root.appendChild(a);
        // The root asks for row 0 but keeps the order of adding, so b comes second.
        root.insertChild(b, 0);
        QCOMPARE(root.child(0), static_cast<Node*>(a));
        QCOMPARE(root.child(1), static_cast<Node*>(b));
        QCOMPARE(root.child(2), static_cast<Node*>(nullptr));
        root.takeChild(b);
        QCOMPARE(root.childCount(), 1);
        delete b; // taken, so still ours
    }

    void storedOrdersOfALocalDatabase()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // The manager must be made after the shared database is in place, as it loads the orders
        // of the database that is open at that moment.
        NodeSorterManager::destroyInstance();
        NodeSorterManager* m = NodeSorterManager::instance();
        EverythingNode* all = new EverythingNode(nullptr, local.db);
        addFixedNodes(all);
        TBnode* n1 = named(all, 1, "one");
        TBnode* n2 = named(all, 2, "two");
        all->appendChild(n1);
        all->appendChild(n2);
        n1->appendChild(named(n1, 3, "three"));
        n1->appendChild(named(n1, 4, "four"));
        // Node 2 is taken out and put back at row 5, in front of node 1. This makes the stored
        // order differ from the order of adding.
        all->takeChild(n2);
        all->insertChild(n2, 5);
        QCOMPARE(displayed(all), (QList<qint64>{-2, -3, -7, -8, -4, 2, 1}));
        Q_UNUSED(m)
        NodeSorterManager::destroyInstance();
        // The settings key is a fixed prefix followed by the path of the database, which keeps the
        // orders of different databases apart.
        const QByteArray bytes =
            SettingsCache::instance()->value(QStringLiteral("BrowsingTreeOrder/") + local.path).toByteArray();
        QCOMPARE(bytes.toHex(),
                 QByteArray("00000001"                                              // tree map: one entry
                            "ffffffffffffffff"                                      // key -1: the one local tree
                            "00000002" "0000000000000002" "0000000000000001"        // All files: 2, 1
                            "00000001"                                              // node map: one entry
                            "0000000000000001"                                      // node 1
                            "00000002" "0000000000000003" "0000000000000004"));     // its children 3, 4
        delete all;

        // A new run reads them back and places the children as they load.
        NodeSorterManager::instance();
        // The children are added as one, two, yet two must appear first. The order can then have
        // come from the settings alone.
        EverythingNode* again = new EverythingNode(nullptr, local.db);
        addFixedNodes(again);
        again->appendChild(named(again, 1, "one"));
        again->appendChild(named(again, 2, "two"));
        QCOMPARE(displayed(again), (QList<qint64>{-2, -3, -7, -8, -4, 2, 1}));
        delete again;
    }

    void unloadedOrdersAreWrittenBackAsRead()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        NodeSorterManager::SorterMap tree, nodes;
        // Node 8 does not exist in this database, so nothing in the test ever places children
        // under the saved order 5, 6.
        ManualNodesSorter* s = new ManualNodesSorter();
        s->setSavedOrder({5, 6});
        nodes.insert(8, s);
        const QByteArray stored = NodeSorterManager::serialise(tree, nodes);
        SettingsCache::instance()->setValue(NodeSorterManager::settingsKeyFor(local.path), stored);
        // The map holds plain pointers and does not delete them, so the sorter is deleted here
        // once its bytes are written.
        delete s;
        NodeSorterManager::destroyInstance();
        // This instance loads the orders and is destroyed right away. An order whose node was
        // never shown must still be written, or a session that opens part of the tree would lose
        // the rest.
        NodeSorterManager::instance();
        NodeSorterManager::destroyInstance();
        QCOMPARE(SettingsCache::instance()->value(NodeSorterManager::settingsKeyFor(local.path)).toByteArray(), stored);
    }

    void ordersKeptPerDatabaseAcrossASwitch()
    {
        LocalBrowsingDatabase a;
        LocalBrowsingDatabase b; // b is now the shared database
        QVERIFY(a.isReady() && b.isReady());
        // The manager is made after this switch, so its first load belongs to a and not to b.
        sharedDatabase = a.db;
        NodeSorterManager::destroyInstance();
        NodeSorterManager* m = NodeSorterManager::instance();
        TBnode* parentA = new TBnode(nullptr, 1, 7, false);
        parentA->appendChild(named(parentA, 1, "x"));
        parentA->appendChild(named(parentA, 2, "y"));
        // Takes y from row 1 and puts it in row 0, giving an order that neither the list nor the
        // alphabet would produce.
        Node* y = parentA->child(1);
        parentA->takeChild(y);
        parentA->insertChild(y, 0);
        QCOMPARE(displayed(parentA), (QList<qint64>{2, 1}));
        AbstractNodesSorter* sorterA = m->sorterFor(parentA);

        // Close A, open B: node 7 of B is another node with an order of its own.
        m->saveOrders();
        // The steps must keep this order: save while the old database is still the shared one,
        // change the pointer, then load. The manager takes its key from the shared database, so a
        // late save would file the orders of a under b.
        sharedDatabase = b.db;
        m->loadOrders();
        QVERIFY(m->sorterFor(parentA) != sorterA);
        // (a new sorter starts from the children in list order)
        QCOMPARE(m->sorterFor(parentA)->orderedIds(), (QList<qint64>{1, 2}));

        // Back to A: its order comes from memory, even though the settings hold nothing.
        m->saveOrders();
        sharedDatabase = a.db;
        // saveOrders() keeps the orders in memory and does not write the settings, so the load
        // that follows has no other source.
        QVERIFY(SettingsCache::instance()->value(NodeSorterManager::settingsKeyFor(a.path)).isNull());
        m->loadOrders();
        // The very same sorter object comes back, not a copy with equal content.
        QCOMPARE(m->sorterFor(parentA), sorterA);
        QCOMPARE(displayed(parentA), (QList<qint64>{2, 1}));

        // Alphabetical and back leaves the manual order as it was.
        NodeSorterManager::setSortingType(SettingsKeys::Alphabetical);
        // By name x comes before y, so the alphabetical order is the reverse of the one made by
        // hand.
        QCOMPARE(displayed(parentA), (QList<qint64>{1, 2}));
        NodeSorterManager::setSortingType(SettingsKeys::Manual);
        QCOMPARE(displayed(parentA), (QList<qint64>{2, 1}));
        delete parentA;
        sharedDatabase = b.db;
    }

    // Loading the orders again with no close in between (a database announced open twice)
    // keeps the sorters in use and their places, whether the same database is loaded again
    // or another one first and then this one.
    void loadingAgainKeepsTheSortersInUse_data()
    {
        QTest::addColumn<bool>("viaAnother");
        QTest::newRow("same database") << false;
        QTest::newRow("another, then back") << true;
    }
    void loadingAgainKeepsTheSortersInUse()
    {
        QFETCH(bool, viaAnother);
        LocalBrowsingDatabase a;
        LocalBrowsingDatabase b; // b is now the shared database
        QVERIFY(a.isReady() && b.isReady());
        sharedDatabase = a.db;
        NodeSorterManager::destroyInstance();
        NodeSorterManager* m = NodeSorterManager::instance();
        TBnode* parent = new TBnode(nullptr, 1, 7, false);
        parent->appendChild(named(parent, 1, "x"));
        parent->appendChild(named(parent, 2, "y"));
        Node* y = parent->child(1);
        parent->takeChild(y);
        parent->insertChild(y, 0);
        AbstractNodesSorter* sorter = m->sorterFor(parent);
        // A null pointer here would make the later comparisons with this sorter meaningless.
        QVERIFY(sorter);
        if (viaAnother) {
            sharedDatabase = b.db;
            m->loadOrders();
            // existingSorterFor() looks without creating, so the question itself does not add a
            // sorter for node 7 of the other database.
            QVERIFY(m->existingSorterFor(parent) != sorter);
            sharedDatabase = a.db;
        }
        m->loadOrders();
        // The pointer must be the same as before, because code that already holds this sorter goes
        // on using it.
        QCOMPARE(m->existingSorterFor(parent), sorter);
        QCOMPARE(displayed(parent), (QList<qint64>{2, 1}));
        delete parent;
        sharedDatabase = b.db;
    }

    void deletingANodeForgetsItsSubtree()
    {
        NodeSorterManager* m = NodeSorterManager::instance();
        TBnode* top = new TBnode(nullptr, 1, 20, false);
        TBnode* mid = named(top, 21, "mid");
        top->appendChild(mid);
        mid->appendChild(named(mid, 22, "leaf"));
        QVERIFY(m->sorterFor(mid));
        // Sorters are found by node id, so a second node with id 22 reaches the sorter of the
        // leaf. It can still ask after the leaf itself has been deleted.
        TBnode leafProbe(nullptr, 22);
        QVERIFY(m->sorterFor(&leafProbe));
        // Removing mid deletes it together with its leaf, and the manager has to drop the sorters
        // of both. Otherwise a later node with the same id would inherit an old order.
        top->removeChild(mid);
        TBnode probe(nullptr, 21);
        // sorterFor() would make a new sorter here and hide the result, so the lookup that does
        // not create is used.
        QVERIFY(!m->existingSorterFor(&probe));
        QVERIFY(!m->existingSorterFor(&leafProbe));
        // The parent of the removed node is still there and keeps its order.
        QVERIFY(m->existingSorterFor(top));
        delete top;
    }

    void noDatabaseStoresUnderTheEmptyKey()
    {
        Database* saved = sharedDatabase;
        // The pointer is cleared before the manager goes, so the next instance starts with no
        // database and works under the key checked below.
        sharedDatabase = nullptr;
        NodeSorterManager::destroyInstance();
        QCOMPARE(NodeSorterManager::databaseKey(), QString());
        TBnode* parent = new TBnode(nullptr, 1, 3, false);
        parent->appendChild(named(parent, 4, "x"));
        delete parent;
        NodeSorterManager::destroyInstance();
        QVERIFY(!SettingsCache::instance()->value(QStringLiteral("BrowsingTreeOrder/")).toByteArray().isEmpty());
        // The pointer is put back for the tests that follow, as it is shared by the whole process.
        sharedDatabase = saved;
    }
};

TOVIK_TEST_MAIN(TestNodeSorters)
#include "tst_nodesorters.moc"
