/*
 * Exercises a tree view of tag relationships by handing it drops, key presses, menus and saved
 * expansion state. Tests that need a view first open a LocalBrowsingDatabase and then build a
 * Shown, which stores the starting paths, makes a model and shows the view. Outcomes are read back
 * from the stored paths, from the view and model, and from the count of refusal signals. The
 * database is declared before Shown, so the view and model are gone before it is destroyed.
 */
#include "testmain.h"

#include <QMenu>
#include <QMimeData>

#include "browsing/dropdata.h"
#include "browsing/trmodel.h"
#include "browsing/trnode.h"
#include "browsing/trview.h"
#include "browsingfixture.h"
#include "recordingprompter.h"
#include "relationsfixture.h"

// The relationship view: drops, the Delete key, the menu and the saved expansion state.
namespace {

// Drag events are handed to the view's handlers directly, as a drag would deliver them.
class DropView : public TRview
{
public:
    using TRview::dragEnterEvent;
    using TRview::dropEvent;
};

struct Shown {
    explicit Shown(Database* db, const QStringList& paths)
    {
        // The paths are stored before the model is made, since the tests look up their rows
        // without calling reload() first.
        storePaths(db, paths);
        model = new TRmodel(nullptr, db);
        view.setModel(model);
        // A height of 400 keeps the default drop point (5, 380) inside the view and below the few
        // rows the tests show.
        view.resize(300, 400);
        view.show();
    }
    ~Shown()
    {
        // The view is a member and outlives this body, so it has to let go of the model before the
        // delete. The model has no parent that would delete it.
        view.setModel(nullptr);
        delete model;
    }
    // Drops the payload at the point (the empty area below the rows when none is given).
    bool drop(QMimeData* data, QPoint at = QPoint(5, 380))
    {
        // Qt creates a drop event in the ignored state, so true from isAccepted() means that the
        // handler accepted it.
        QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        view.dropEvent(&event);
        return event.isAccepted();
    }
    // The point is in viewport coordinates. The row must be visible, because visualRect() is empty
    // for a row under a collapsed parent.
    QPoint centre(const QString& path) { return view.visualRect(indexOfPath(model, path)).center(); }

    TRmodel* model = nullptr;
    DropView view;
};

// The caller owns the result: a drop event only points to its data, so the tests keep it in a
// QScopedPointer.
QMimeData* tagsPayload(const idList& tags)
{
    QMimeData* data = new QMimeData;
    data->setData(QStringLiteral("tovik/tagIDs"), writeTagIdList(tags));
    return data;
}

} // namespace

class TestTRview : public QObject
{
    Q_OBJECT
private slots:
    void takesOnlyTags_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("tags") << "tovik/tagIDs" << true;
        QTest::newRow("database files") << "tovik/fileID-list" << false;
        QTest::newRow("browsing nodes") << "tovik/nodeIDs" << false;
        QTest::newRow("system files") << "text/uri-list" << false;
    }
    void takesOnlyTags()
    {
        QFETCH(QString, format);
        QFETCH(bool, accepted);
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        Shown shown(local.db, {});
        QMimeData data;
        // Every row of the table carries the same well-formed tag list, so only the format name
        // can decide whether the drag is accepted.
        data.setData(format, writeTagIdList({1}));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        shown.view.dragEnterEvent(&enter);
        QCOMPARE(enter.isAccepted(), accepted);
    }

    void dropsOnTheEmptyAreaMakeTrees()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        for (id tag : {1, 2, 3, 4, 5})
            QVERIFY(local.addTag(tag, QString::number(tag)));
        Shown shown(local.db, {"2"});
        QSignalSpy refused(&shown.view, &TRview::tagRelationshipNotAllowed);
        RecordingPrompter prompter;
        QScopedPointer<QMimeData> three(tagsPayload({1, 3}));
        QVERIFY(shown.drop(three.data()));
        QCOMPARE(storedPaths(local.db), (QStringList{"1", "2", "3"}));
        QCOMPARE(refused.count(), 0);

        // The second tag heads a tree already: the first stays, the third is not tried.
        QScopedPointer<QMimeData> failing(tagsPayload({4, 2, 5}));
        QVERIFY(!shown.drop(failing.data()));
        QCOMPARE(storedPaths(local.db), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(refused.count(), 1);
        // Rows 1, 2, 3 and 4 are there without a reload, so the model has followed both drops,
        // including the one that was refused halfway.
        QCOMPARE(shown.model->rowCount(), 4);
    }

    void dropsOnANode()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        for (id tag : {7, 12, 40, 41})
            QVERIFY(local.addTag(tag, QString::number(tag)));
        Shown shown(local.db, {"12", "12.7"});
        QSignalSpy refused(&shown.view, &TRview::tagRelationshipNotAllowed);
        // The first tag is in the tree already: nothing is stored, the node stays collapsed.
        QScopedPointer<QMimeData> refusedFirst(tagsPayload({7, 40}));
        // Tag 40 could have been added under 12, but it comes after the refused tag 7 and so is
        // not stored.
        QVERIFY(!shown.drop(refusedFirst.data(), shown.centre("12")));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.7"}));
        QVERIFY(!shown.view.isExpanded(indexOfPath(shown.model, "12")));

        QScopedPointer<QMimeData> two(tagsPayload({40, 41}));
        QVERIFY(shown.drop(two.data(), shown.centre("12")));
        // The paths are listed in text order, where 12.40 comes before 12.7. The view orders them
        // differently: 7 stays at row 0, and 40 and 41 follow.
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.40", "12.41", "12.7"}));
        const QModelIndex twelve = indexOfPath(shown.model, "12");
        QVERIFY(shown.view.isExpanded(twelve));
        // New children come last, in the order of the drag data.
        QCOMPARE(TRmodel::nodeAt(shown.model->index(1, 0, twelve))->relationshipPath(), QStringLiteral("12.40"));
        QCOMPARE(TRmodel::nodeAt(shown.model->index(2, 0, twelve))->relationshipPath(), QStringLiteral("12.41"));
        // The spy keeps counting over the whole test, so 1 is still the refusal of the first drop.
        QCOMPARE(refused.count(), 1);
    }

    void deleteKeyAndMenu()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        Shown shown(local.db, {"12", "12.7", "12.8"});
        RecordingPrompter prompter;
        shown.view.setCurrentIndex(indexOfPath(shown.model, "12.7"));
        QTest::keyClick(&shown.view, Qt::Key_Delete);
        QCOMPARE(storedPaths(local.db), (QStringList{"12", "12.8"}));
        // No prompt was recorded, so the key deletes without asking for confirmation.
        QCOMPARE(prompter.count(), 0);

        // Arrow keys do nothing.
        shown.view.setCurrentIndex(indexOfPath(shown.model, "12"));
        QTest::keyClick(&shown.view, Qt::Key_Down);
        QCOMPARE(shown.view.currentIndex(), indexOfPath(shown.model, "12"));

        QScopedPointer<QMenu> menu(shown.view.buildContextMenu(indexOfPath(shown.model, "12.8")));
        QCOMPARE(menu->title(), QStringLiteral("Tag Relationship Operations"));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Delete Relationship Subtree"));
        // The current row is 12, so losing 12.8 shows that the action works on the index the menu
        // was built for.
        menu->actions().first()->trigger();
        QCOMPARE(storedPaths(local.db), QStringList{"12"});

        // A right click on a read-only database shows the read-only notice only.
        local.db->readOnly = true;
        QContextMenuEvent click(QContextMenuEvent::Mouse, shown.centre("12"));
        // Mouse events of a scroll area arrive at its viewport, which is also what the point from
        // centre() is relative to.
        QCoreApplication::sendEvent(shown.view.viewport(), &click);
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QStringLiteral("Read-only Database"));
        local.db->readOnly = false;
    }

    void expansionStateFollowsTheDatabase()
    {
        LocalBrowsingDatabase first;
        QVERIFY(first.isReady());
        Shown shown(first.db, {"12", "12.7", "12.7.30", "12.7.30.1", "5", "5.6"});
        shown.view.expand(indexOfPath(shown.model, "12"));
        shown.view.expand(indexOfPath(shown.model, "12.7"));
        shown.view.saveExpansionState();
        // The key takes no argument and follows the shared database, so it must be read while the
        // first one is still current.
        const QString firstKey = TRview::expansionStateKey();
        QVERIFY(firstKey.startsWith(QStringLiteral("TRview/expansionState_'")));

        {
            // Another database, with the same paths partly, expanded differently.
            LocalBrowsingDatabase second;
            QVERIFY(second.isReady());
            second.exec("INSERT INTO tag_relationships VALUES ('12');");
            second.exec("INSERT INTO tag_relationships VALUES ('12.7');");
            shown.model->reload();
            shown.view.restoreExpansionState();
            // Node 12 was open under the first database. Nothing has been saved for the second, so
            // restoring must leave it closed.
            QVERIFY(!shown.view.isExpanded(indexOfPath(shown.model, "12")));
            shown.view.expand(indexOfPath(shown.model, "12.7"));
            shown.view.saveExpansionState();
            QVERIFY(TRview::expansionStateKey() != firstKey);
        }
        // Back on the first database: exactly 12 and 12.7 open; a node made since comes up closed.
        first.exec("INSERT INTO tag_relationships VALUES ('5.6.9');");
        // Leaving the block destroyed the second database, which has to make the first one shared
        // again before its state can be looked up.
        QCOMPARE(sharedDatabase, first.db);
        shown.model->reload();
        // The view is put into a state unlike the saved one, so restoring has to work both ways:
        // open 12 and 12.7, and close 5.
        shown.view.collapseAll();
        shown.view.expand(indexOfPath(shown.model, "5"));
        shown.view.restoreExpansionState();
        for (const QString& path : {"12", "12.7"})
            QVERIFY2(shown.view.isExpanded(indexOfPath(shown.model, path)), qPrintable(path));
        for (const QString& path : {"12.7.30", "5", "5.6", "5.6.9"})
            QVERIFY2(!shown.view.isExpanded(indexOfPath(shown.model, path)), qPrintable(path));

        // A stored value of another form counts as empty: everything closes.
        QSettings().setValue(firstKey, QStringLiteral("not a map"));
        shown.view.restoreExpansionState();
        QVERIFY(!shown.view.isExpanded(indexOfPath(shown.model, "12")));
    }
};

TOVIK_TEST_MAIN(TestTRview)
#include "tst_trview.moc"
