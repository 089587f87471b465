/*
 * Opens nodes of a browsing tree over a small seeded database and compares what the view emits,
 * and in which order, with an expected log. All tests but the one for recent files build a Setup,
 * which creates the database, model and view and connects the view's signals to a Recorder. A test
 * then opens a node by index and reads back the log, the last query and the static current index
 * of the model. That index outlives a single test, as does the sorter manager, so init() resets
 * both. One test also connects a real contents model, so that the emitted SQL is run against file
 * rows.
 */
#include "testmain.h"


#include "browsing/newfiles.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "browsingfixture.h"
#include "database/settingscache.h"
#include "files/contentsmodel.h"

// Stands in for the contents model, the title bar and the tag model: records every call
// that the view makes of them, in order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // One entry per slot call, in order of arrival, so comparing the whole list checks both which
    // signals came and their sequence. Tests clear it when they want to look at a later step
    // alone.
    QStringList log;
    QString lastQuery;
    listPair lastRequirements;
    QString lastDescription;

public slots:
    void query(const QString& statement)
    {
        log << "contentsQuery";
        lastQuery = statement;
    }
    void reload() { log << "reloadContents"; }
    // The flag becomes part of the entry, so one comparison of the log covers the argument as well
    // as the call.
    void tbNodeSelected(bool isNode) { log << (isNode ? "tbNodeSelected(true)" : "tbNodeSelected(false)"); }
    // The first list of the pair holds the tags a file must have, the second those it must not
    // have: pears > inverted cherries arrives as {1} and {2}.
    void setRequirements(const listPair& p)
    {
        log << "currentTagRequirements";
        lastRequirements = p;
    }
    void setDescription(const QString& text)
    {
        log << "currentNodeDescription";
        lastDescription = text;
    }
    // Setup connects this slot to nodeOpened, so its entry in the log marks the moment at which
    // that signal was emitted.
    void clearOpenedTags() { log << "clearOpenedTags"; }
};

class TestTBtreeView : public QObject
{
    Q_OBJECT

    struct Setup {
        // Declared first and therefore destroyed last: the view was given local.db and is deleted
        // in the destructor's body, before the members go.
        LocalBrowsingDatabase local;
        TBtreeModel* model = nullptr;
        TBtreeView* view = nullptr;
        Recorder recorder;
        Setup()
        {
            // Tags 1 pears, 2 cherries; nodes 1 pears > 2 cherries (inverted), tr_options 0 on node 1.
            local.addTag(1, "pears");
            local.addTag(2, "cherries");
            local.addNodeRow(1, 1, false, 0);
            local.addNodeRow(2, 2, true, 1);
            // Links run from parent to child, and parent 0 puts node 1 directly below All files.
            local.addLink(0, 1);
            local.addLink(1, 2);
            model = new TBtreeModel(nullptr, nullptr);
            view = new TBtreeView(nullptr, local.db, nullptr);
            view->setModel(model);
            // The view has its model before the rows are loaded, and expandAll() follows the load
            // because it can expand just the rows that exist. The signals are connected last, so
            // nothing emitted while building reaches the log.
            model->reload();
            view->expandAll();
            connect(view, &TBtreeView::nodeOpened, &recorder, &Recorder::clearOpenedTags);
            connect(view, &TBtreeView::contentsQuery, &recorder, &Recorder::query);
            connect(view, &TBtreeView::reloadContents, &recorder, &Recorder::reload);
            connect(view, &TBtreeView::tbNodeSelected, &recorder, &Recorder::tbNodeSelected);
            connect(view, &TBtreeView::currentTagRequirements, &recorder, &Recorder::setRequirements);
            connect(view, &TBtreeView::currentNodeDescription, &recorder, &Recorder::setDescription);
        }
        ~Setup()
        {
            // The view goes before the model it shows. A test that has deleted the view itself
            // sets the pointer to null, which makes this delete do nothing.
            delete view;
            delete model;
        }
        QModelIndex all() { return model->index(0, 0); }
        // Rows 0 to 3 below All files are fixed nodes that openingFixedNodes() opens; the first
        // stored node sits at row 5.
        QModelIndex pears() { return model->index(5, 0, all()); }
        QModelIndex cherries() { return model->index(0, 0, pears()); }
    };

private slots:
    // Runs before each test function. The current index and its flag are static members, so
    // without the reset a node opened by one test would still count as open in the next.
    void init()
    {
        NodeSorterManager::destroyInstance();
        TBtreeModel::currentIndex = QPersistentModelIndex();
        TBtreeModel::currentNodeShown = false;
    }

    void openingABrowsingNode()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        s.view->openNode(s.cherries());
        // The order is part of the check: the selection is announced before the query goes out,
        // and the tag requirements come after nodeOpened. A stored node sends requirements where a
        // fixed node sends a description.
        QCOMPARE(s.recorder.log, (QStringList{"tbNodeSelected(true)", "contentsQuery", "clearOpenedTags",
                                              "currentTagRequirements"}));
        QCOMPARE(s.recorder.lastRequirements, qMakePair(idList{1}, idList{2}));
        // Node 2's tr_options (1) applies to the whole path; the inverted tag is subtracted.
        QCOMPARE(s.recorder.lastQuery,
                 QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t0.file_id=t1.file_id AND "
                                "t1.tag_id IN (1) EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
                                "t1.file_id=t0.file_id AND t1.tag_id IN (2);"));
        QVERIFY(TBtreeModel::currentNodeShown);
        QCOMPARE(QModelIndex(TBtreeModel::currentIndex), s.cherries());

        s.recorder.log.clear();
        s.view->openNode(s.pears());
        s.view->openNode(s.pears()); // opening again sends the query again
        // Opening a node emits several signals, so the entries of this one kind are counted
        // instead of comparing the whole log.
        QCOMPARE(s.recorder.log.count("contentsQuery"), 2);
        // Node 1 has tag relationships off and its tag is compared with "=". The path of node 2,
        // which has them on, used IN even for a single tag.
        QCOMPARE(s.recorder.lastQuery,
                 QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t0.file_id=t1.file_id AND "
                                "t1.tag_id = 1;"));
        QVERIFY(!s.view->isInverted(s.pears()));
        QVERIFY(s.view->isInverted(s.cherries()));
        QVERIFY(!s.view->tagRelationshipsEnabled(s.pears()));
        QVERIFY(s.view->tagRelationshipsEnabled(s.cherries()));
        // All files has no tag of its own to invert, so the answer is false and not an error.
        QVERIFY(!s.view->isInverted(s.all()));
    }

    void focusMakesItTheLastFocusedView()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        InteractionState interaction;
        s.view->setInteractionState(&interaction);
        QCOMPARE(interaction.lastFocusedView(), static_cast<QAbstractItemView*>(nullptr));
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        // The event is sent straight to the view and handled before sendEvent() returns, so the
        // test needs no visible or active window.
        QCoreApplication::sendEvent(s.view, &focusIn);
        QCOMPARE(interaction.lastFocusedView(), static_cast<QAbstractItemView*>(s.view));
        // A view that is gone is not left behind as the last focused one.
        delete s.view;
        // Keeps the destructor of Setup from deleting the view a second time.
        s.view = nullptr;
        QCOMPARE(interaction.lastFocusedView(), static_cast<QAbstractItemView*>(nullptr));
    }

    void openingFixedNodes_data()
    {
        QTest::addColumn<int>("row"); // -1: All files itself
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("description");
        QTest::newRow("All files") << -1 << "SELECT * FROM files AS t0;" << "All files";
        QTest::newRow("with tags") << 0
                                   << "SELECT * FROM files AS t0 WHERE t0.file_id IN (SELECT DISTINCT(file_id) FROM "
                                      "file_tag);"
                                   << "All files with tags";
        QTest::newRow("without tags") << 1
                                      << "SELECT * FROM files AS t0 WHERE t0.file_id NOT IN (SELECT file_id FROM "
                                         "file_tag);"
                                      << "All files without tags";
        QTest::newRow("internal") << 2 << "SELECT * FROM files AS t0 WHERE t0.internal = 1;"
                                  << "All files with their contents in the database.";
        QTest::newRow("external") << 3 << "SELECT * FROM files AS t0 WHERE t0.internal = 0;"
                                  << "All files residing in paths external to the database.";
    }
    void openingFixedNodes()
    {
        QFETCH(int, row);
        QFETCH(QString, query);
        QFETCH(QString, description);
        Setup s;
        QVERIFY(s.local.isReady());
        s.view->openNode(row < 0 ? s.all() : s.model->index(row, 0, s.all()));
        // Fixed nodes report false and a description. No tag requirements are sent, since no tag
        // path leads to them.
        QCOMPARE(s.recorder.log, (QStringList{"tbNodeSelected(false)", "contentsQuery", "clearOpenedTags",
                                              "currentNodeDescription"}));
        QCOMPARE(s.recorder.lastQuery, query);
        QCOMPARE(s.recorder.lastDescription, description);
    }

    void recentFilesWindow()
    {
        // The setting is multiplied by 60 and taken from the given time: 60 * 60 = 3600, and 10000
        // - 3600 = 6400.
        QSettings().setValue("NewFiles/timeout", 60);
        QCOMPARE(NewFiles::queryAt(10000), QStringLiteral("SELECT * FROM files AS t0 WHERE t0.addition_date>6400;"));
        // Text that is no number gives the same window as a missing key: 5 * 60 = 300, so the
        // limit is 10000 - 300 = 9700.
        QSettings().setValue("NewFiles/timeout", "soon");
        QCOMPARE(NewFiles::queryAt(10000), QStringLiteral("SELECT * FROM files AS t0 WHERE t0.addition_date>9700;"));
        QSettings().remove("NewFiles/timeout");
        QCOMPARE(NewFiles::queryAt(10000), QStringLiteral("SELECT * FROM files AS t0 WHERE t0.addition_date>9700;"));
    }

    void nothingOpensWithoutANode()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        // An invalid index is ignored without a signal, and with no node open the reload request
        // does nothing either.
        s.view->openNode(QModelIndex());
        s.view->reloadIfUntaggedNodeOpen();
        QVERIFY(s.recorder.log.isEmpty());
        s.view->openNode(s.model->index(1, 0, s.all())); // All files without tags
        // Drops the entries made by opening the node, so that the next comparison sees the reload
        // alone.
        s.recorder.log.clear();
        s.view->reloadIfUntaggedNodeOpen();
        QCOMPARE(s.recorder.log, QStringList{"reloadContents"});
        // The reload depends on which node is open: All files is open now, and the same call
        // leaves the log empty.
        s.view->openAllFilesNode();
        s.recorder.log.clear();
        s.view->reloadIfUntaggedNodeOpen();
        QVERIFY(s.recorder.log.isEmpty());
    }

    void pointerOpensWhereTheButtonWentDown()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        s.view->resize(300, 400);
        s.view->show();
        // The rectangles below are read once the window is on screen and laid out, so the clicks
        // land on the intended rows.
        QVERIFY(QTest::qWaitForWindowExposed(s.view));
        const QPoint pearsAt = s.view->visualRect(s.pears()).center();
        const QPoint allAt = s.view->visualRect(s.all()).center();
        // A full click with the right button leaves the log empty, so asking for a context menu
        // does not open the node.
        QTest::mousePress(s.view->viewport(), Qt::RightButton, {}, pearsAt);
        QTest::mouseRelease(s.view->viewport(), Qt::RightButton, {}, pearsAt);
        QVERIFY(s.recorder.log.isEmpty());
        QTest::mousePress(s.view->viewport(), Qt::LeftButton, {}, pearsAt);
        // Released over another row on purpose: the node under the press is opened, and All files
        // under the release is not.
        QTest::mouseRelease(s.view->viewport(), Qt::LeftButton, {}, allAt);
        QCOMPARE(s.recorder.log.first(), QStringLiteral("tbNodeSelected(true)"));
        QCOMPARE(QModelIndex(TBtreeModel::currentIndex), s.pears());
    }

    void openingANodeShowsItsFiles()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        // files 1..5: 1 pears; 2 pears, cherries; 3 cherries; 4 pears; 5 none
        for (id f = 1; f <= 5; ++f)
            QVERIFY(s.local.addFile(f));
        for (auto link : QList<QPair<id, id>>{{1, 1}, {2, 1}, {2, 2}, {3, 2}, {4, 1}})
            QVERIFY(s.local.rows().link(link.first, link.second));
        ContentsModel contents(nullptr, nullptr);
        // Gives the contents model the tree model to ask for the open node's query, which the
        // reload further down relies on.
        contents.setQuerySource(s.model);
        connect(s.view, &TBtreeView::contentsQuery, &contents, QOverload<const QString&>::of(&ContentsModel::query));
        // Sorts a copy of the ids, because the queries have no ORDER BY and the row order is
        // therefore not fixed.
        auto shown = [&contents] {
            idList ids = contents.rowIds();
            std::sort(ids.begin(), ids.end());
            return ids;
        };

        s.view->openNode(s.pears());
        // Polls while events are processed, so the result may arrive after openNode() has
        // returned.
        QTRY_COMPARE(shown(), (idList{1, 2, 4}));
        s.view->openNode(s.cherries()); // pears without cherries
        QTRY_COMPARE(shown(), (idList{1, 4}));
        s.view->openNode(s.model->index(1, 0, s.all())); // All files without tags
        QTRY_COMPARE(shown(), idList{5});

        // A reload asks the open node for a fresh query, so a changed option takes effect.
        s.view->openNode(s.cherries());
        QTRY_COMPARE(shown(), (idList{1, 4}));
        QVERIFY(s.local.exec("UPDATE tb_nodes SET inverted=0 WHERE node_id=2;"));
        // The stored row and the node in memory are changed together. With cherries now required
        // as well as pears, file 2 is the one file that has both tags.
        TBtreeModel::tbNodeAt(s.cherries())->setInverted(false);
        contents.reload(false);
        QTRY_COMPARE(shown(), idList{2});
        // Tags opened by hand: the open node no longer answers for the contents.
        TBtreeModel::refreshCurrentNode();
        QVERIFY(s.model->openNodeQuery().isNull());
        // Tag 2 is asked for by itself, so file 3 appears too, which has cherries but not pears.
        contents.showTagContentsWithLogicalOperator(idList{}, idList{2});
        QTRY_COMPARE(shown(), (idList{2, 3}));
    }

    void sortingModeOfTheView()
    {
        Setup s;
        QVERIFY(s.local.isReady());
        QVERIFY(s.view->isManualOrder()); // the key is absent: manual order
        // Manual order goes with a single selection and dragging within the tree; without it
        // several nodes can be selected, and the view takes drops but starts no drags.
        QCOMPARE(s.view->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(s.view->dragDropMode(), QAbstractItemView::DragDrop);
        s.view->setManualOrder(false);
        QCOMPARE(s.view->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(s.view->dragDropMode(), QAbstractItemView::DropOnly);
        s.view->slotExpandAllFiles();
        QVERIFY(s.view->isExpanded(s.all()));
    }
};

TOVIK_TEST_MAIN(TestTBtreeView)
#include "tst_tbtreeview.moc"
