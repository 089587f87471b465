/*
 * Drives the tab bar through its own calls, mouse events and drops, and checks the tabs, the
 * signals, the tables and the stored settings. A database is opened first, then the bar is made
 * for it and loadTabs() builds the tabs. "All Tags" and "D - Tags" take positions 0 and 1, so
 * group tabs start at 2 in the order in which they were created. The order of the groups and the
 * current position live in the settings under keys of each database, while the groups and their
 * links are rows in the database. One test reads the settings back in a second process.
 */
#include "testmain.h"

#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include "database/databasemodificationmanager.h"
#include "recordingprompter.h"
#include "tags/tagdragdrop.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupmodel.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "taggroupsfixture.h"

using namespace tagtest;

namespace {

// The bar with its drop handler in reach.
class Bar : public TagGroupBar
{
public:
    explicit Bar(Database* database) : TagGroupBar(nullptr, database) {}
    using TagGroupBar::dropEvent;
};

QStringList tabTexts(const TagGroupBar& bar)
{
    QStringList texts;
    for (int i = 0; i < bar.count(); ++i)
        texts << bar.tabText(i);
    return texts;
}

QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Drops a "tovik/tagIDs" payload at the point; whether the bar took it.
bool dropTags(Bar& bar, const idList& tags, const QPoint& point)
{
    QMimeData data;
    data.setData(QLatin1String(tagIdsMimeType), encodeTagIds(tags));
    QDropEvent event(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A new event counts as accepted. Clearing that first makes the result below the decision of
    // the drop handler.
    event.setAccepted(false);
    bar.dropEvent(&event);
    return event.isAccepted();
}

} // namespace

// The tab bar of tag groups: fixed tabs, group tabs kept per database, creating, deleting,
// dropping tags on groups.
class TestTagGroupBar : public QObject
{
    Q_OBJECT

    // Answers every box that a test does not count itself.
    RecordingPrompter quiet;

private slots:
    // Tab orders and positions would otherwise leak into the next test. A bar also stores its tabs
    // when it is destroyed, but the bars are local to the test functions and gone by the time this
    // runs.
    void cleanup()
    {
        QSettings().clear();
    }

    void freshDatabaseShowsTheFixedTabs();
    void createGroup_data();
    void createGroup();
    void selectionFollowsTheTabsMeaning();
    void fixedTabsReturnAfterADrag();
    void wideGroupIdsAndOlderStoredLists();
    void eachDatabaseKeepsItsTabs();
    void droppedTagsJoinTheGroupOnce();
    void addGroupAsksForAName();
    void closedDatabaseKeepsTabsAndStillSaves();
    void contextMenuAndDeletion();
    void deletionFailingHalfwayKeepsGroupAndLinks();
    void tagListFollowsTheCurrentTab();
    void serverGroupIdsComeFromTheSequence();
};

void TestTagGroupBar::freshDatabaseShowsTheFixedTabs()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Bar bar(sharedDatabase);
    QSignalSpy all(&bar, &TagGroupBar::allTagsSelected);
    bar.loadTabs();
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags"}));
    QCOMPARE(bar.currentIndex(), 0);
    // Building the tabs selects the first one without announcing it, so whoever listens has to set
    // up the initial tag list itself.
    QCOMPARE(all.count(), 0);
    QCOMPARE(TagGroupBar::instance, &bar);
    // A stored position beyond the tabs leaves the current tab as it is.
    QSettings().setValue(TagGroupBar::currentIndexKey(sharedDatabase), 7);
    bar.loadTabs();
    // Position 7 does not exist with two tabs, so the stored value is ignored.
    QCOMPARE(bar.currentIndex(), 0);
}

void TestTagGroupBar::createGroup_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: nothing is created
    QTest::addColumn<QString>("tabText");
    QTest::addColumn<bool>("conflict");

    QTest::newRow("first group") << QStringList{} << "Work" << "Work" << "Work" << false;
    QTest::newRow("same name in other case") << QStringList{"Holiday"} << "hOLIDAY" << "" << "" << true;
    QTest::newRow("double quotes stripped") << QStringList{} << "my \"best\" group" << "my best group"
                                            << "my best group" << false;
    // The quotes are stripped before the name is compared, so "AB" in quotes becomes AB and
    // conflicts with ab.
    QTest::newRow("quotes of a taken name") << QStringList{"ab"} << "\"AB\"" << "" << "" << true;
    // As an SQL LIKE pattern 5_ would match the existing 50 and report a conflict that is not
    // there. The next row checks the same for the percent sign, with a% and abc.
    QTest::newRow("underscore is no wildcard") << QStringList{"50"} << "5_" << "5_" << "5_" << false;
    QTest::newRow("percent is no wildcard") << QStringList{"abc"} << "a%" << "a%" << "a%" << false;
    // In a tab text a single ampersand marks the shortcut letter and is not shown, so the tab
    // needs it doubled. The database keeps the name as typed.
    QTest::newRow("ampersand shown as text") << QStringList{} << "R&D" << "R&D" << "R&&D" << false;
    // Only blanks are left once the quotes are gone. Nothing is created and no box appears, unlike
    // with a name conflict.
    QTest::newRow("blank name") << QStringList{} << "  \"\" " << "" << "" << false;
}

void TestTagGroupBar::createGroup()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, tabText);
    QFETCH(bool, conflict);
    LocalDatabase db;
    QVERIFY(db.ok());
    RecordingPrompter prompter;
    QVERIFY(addGroups(existing));
    Bar bar(sharedDatabase);
    bar.loadTabs();
    // The spy starts after loadTabs(), so it sees only what createGroup() causes.
    QSignalSpy changed(&bar, &QTabBar::currentChanged);

    const id group = bar.createGroup(typed);

    QCOMPARE(prompter.count(), conflict ? 1 : 0);
    if (conflict) {
        QCOMPARE(prompter.all().first().title, QStringLiteral("Tag Group Name Conflict"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("A tag group with this name already exists."));
    }
    if (stored.isEmpty()) {
        QCOMPARE(group, id(0));
        // The row count is that of the groups written beforehand. Those rows never joined the
        // stored order, so they have no tabs, and the bar still shows just the two fixed ones.
        QCOMPARE(number("SELECT COUNT(*) FROM tag_groups;"), qlonglong(existing.size()));
        QCOMPARE(bar.count(), 2);
        QVERIFY(TagGroupBar::storedOrder(sharedDatabase).isEmpty());
        return;
    }
    // The new group is one above the highest (1 on an empty table), gets a tab at the end
    // and joins the stored order; the current tab stays.
    QCOMPARE(group, id(existing.size() + 1));
    QCOMPARE(texts(QStringLiteral("SELECT name FROM tag_groups WHERE tag_group_id=%1;").arg(group)),
             QStringList{stored});
    QCOMPARE(bar.count(), 3);
    QCOMPARE(bar.tabText(2), tabText);
    // The meaning of a group tab is the id of its group. Unlike the position, it stays with the
    // tab when tabs are moved.
    QCOMPARE(bar.tabMeaning(2), qint64(group));
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), QList<qint64>{qint64(group)});
    QCOMPARE(bar.currentIndex(), 0);
    QCOMPARE(changed.count(), 0);
}

void TestTagGroupBar::selectionFollowsTheTabsMeaning()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Bar bar(sharedDatabase);
    bar.loadTabs();
    const id a = bar.createGroup("a");
    const id b = bar.createGroup("b");
    QSignalSpy all(&bar, &TagGroupBar::allTagsSelected);
    QSignalSpy dTags(&bar, &TagGroupBar::DTagsTabSelected);
    QSignalSpy group(&bar, &TagGroupBar::currentGroupChanged);

    // The fixed tabs are 0 and 1, so group a is at 2 and group b at 3.
    bar.setCurrentIndex(3);
    QCOMPARE(group.count(), 1);
    QCOMPARE(group.last().first().value<id>(), b);
    // Each fixed tab has a signal of its own, while all group tabs share one signal that carries
    // the group id.
    bar.setCurrentIndex(1);
    QCOMPARE(dTags.count(), 1);
    bar.setCurrentIndex(2);
    QCOMPARE(group.last().first().value<id>(), a);
    bar.setCurrentAllTagsTab();
    QCOMPARE(all.count(), 1);
    QCOMPARE(bar.currentIndex(), 0);
}

void TestTagGroupBar::fixedTabsReturnAfterADrag()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Bar bar(sharedDatabase);
    bar.loadTabs();
    bar.createGroup("first");
    bar.createGroup("second");
    bar.resize(400, bar.sizeHint().height());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    // Drag "second" to the far left, over both fixed tabs.
    const QPoint from = bar.tabRect(3).center();
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, from);
    // Small steps of five pixels imitate a real drag, so that the tab passes its neighbours one
    // after the other on the way left.
    for (int x = from.x(); x > 0; x -= 5) {
        // A move event has no button that caused it. The left button appears only among those held
        // down, and without it the bar would not take the move for a drag.
        QMouseEvent move(QEvent::MouseMove, QPoint(x, from.y()), bar.mapToGlobal(QPoint(x, from.y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &move);
    }
    // While the drag pushes the fixed tabs aside, selecting one still means that tab.
    const int allTagsNow = [&] {
        for (int i = 0; i < bar.count(); ++i)
            if (bar.tabText(i) == QLatin1String("All Tags"))
                return i;
        return -1;
    }();
    // This proves that the drag really displaced the fixed tab. Without it the order expected
    // after the release could hold even if nothing had moved.
    QVERIFY(allTagsNow != 0);
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(1, from.y()));

    // The fixed tabs return to the front, while the group tabs keep the order that the drag gave
    // them.
    QTRY_COMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "second", "first"}));
    QSignalSpy all(&bar, &TagGroupBar::allTagsSelected);
    QSignalSpy dTags(&bar, &TagGroupBar::DTagsTabSelected);
    // The spies are made after the drag, so one signal each shows that positions 0 and 1 have
    // their own meanings again.
    bar.setCurrentIndex(1);
    bar.setCurrentIndex(0);
    QCOMPARE(dTags.count(), 1);
    QCOMPARE(all.count(), 1);
    bar.saveTabOrder();
    // "first" has the id 1 and "second" the id 2. The fixed tabs are not part of the stored order.
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), (QList<qint64>{2, 1}));
}

void TestTagGroupBar::wideGroupIdsAndOlderStoredLists()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    // The largest unsigned 32-bit number is 4294967295. Cut to 32 bits this id would become
    // 705032704, which is no group here.
    const id wide = 5000000000ULL; // beyond 32 bits
    QVERIFY(addGroup(3, "three"));
    QVERIFY(addGroup(wide, "wide"));
    QVERIFY(addGroup(2, "two"));

    // The 32-bit list that older settings hold is read as it is.
    QSettings().setValue(TagGroupBar::orderKey(sharedDatabase), QVariant::fromValue(QList<int>{3, 2}));
    // Position 3 is the tab "two", as the stored list puts group 3 at position 2 and group 2 at
    // position 3.
    QSettings().setValue(TagGroupBar::currentIndexKey(sharedDatabase), 3);
    {
        // The braces end this bar before the next list is stored. Its destructor writes its tabs
        // to the settings and would overwrite that list if it ran later.
        Bar bar(sharedDatabase);
        bar.loadTabs();
        QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "three", "two"}));
        QCOMPARE(bar.currentIndex(), 3);
        bar.saveTabOrder();
        // Ids that fit keep the 32-bit form.
        QCOMPARE(QSettings().value(TagGroupBar::orderKey(sharedDatabase)).userType(), qMetaTypeId<QList<int>>());
    }

    // A stored id whose group is gone gets no tab, and leaves the order at the next save.
    TagGroupBar::storeOrder(sharedDatabase, {qint64(wide), 99, 2});
    Bar bar(sharedDatabase);
    QSignalSpy group(&bar, &TagGroupBar::currentGroupChanged);
    bar.loadTabs();
    // 99 has no row in the table and is passed over without leaving a gap.
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "wide", "two"}));
    bar.setCurrentIndex(2);
    // The wide id must come through the signal whole as well as through the settings.
    QCOMPARE(group.last().first().value<id>(), wide);
    bar.saveTabOrder();
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), (QList<qint64>{qint64(wide), 2}));
}

void TestTagGroupBar::eachDatabaseKeepsItsTabs()
{
    // Two database files are needed at the same time, so this test opens and deletes the shared
    // database itself.
    QTemporaryDir dir;
    const QString first = dir.filePath("first.tov");
    const QString second = dir.filePath("second.tov");
    QCOMPARE(Database::createNewSQLiteDB(first), int(Database::OpenSuccess));
    QCOMPARE(Database::createNewSQLiteDB(second), int(Database::OpenSuccess));
    sharedDatabase = new Database(DBSpecifier(first));
    QVERIFY(sharedDatabase->isOpen());
    {
        Bar bar(sharedDatabase);
        bar.loadTabs();
        bar.createGroup("red");
        bar.createGroup("green");
        bar.createGroup("blue");
        // red, green and blue stand at 2, 3 and 4. Moving 4 to 2 gives blue, red, green, so
        // position 3 selected next is red.
        bar.moveTab(4, 2); // blue first
        bar.setCurrentIndex(3);

        // The database switch: the order is saved for the database being left, then the
        // tabs are built for the new one.
        bar.saveTabOrder();
        // The order has to be saved before this point. After open() the same object stands for the
        // second database, and the first one's tabs would be stored under the wrong key.
        sharedDatabase->close();
        QCOMPARE(sharedDatabase->open(second), int(Database::OpenSuccess));
        bar.loadTabs();
        QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags"}));
        bar.createGroup("one");
        bar.createGroup("two");
        // The tabs are now two and one, with the ids 2 and 1. The list stored below repeats that
        // order and adds the wide id.
        bar.moveTab(3, 2);
        // A group id beyond 32 bits goes through the settings file as well.
        QVERIFY(addGroup(5000000000ULL, "wide"));
        TagGroupBar::storeOrder(sharedDatabase, {2, 1, 5000000000LL});
        bar.loadTabs();
        bar.setCurrentIndex(1);
        // The destructor stores the second database's tabs.
    }
    // The bar is gone by now. Its destructor still needs the database to find the settings keys,
    // so the database must be deleted after it.
    delete sharedDatabase;
    sharedDatabase = nullptr;

    // A second process has no settings cached from this one, so it sees only what really reached
    // the settings file.
    auto readBack = [](const QString& path) {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + "/helper_taggroupbar", {path});
        // The helper ends with 2 when it gets no path and with 3 when the database does not open.
        // Its error output then appears in the failed comparison.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QStringList{"failed", QString::fromUtf8(p.readAllStandardError())};
        QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return lines;
    };
    // Settings may still be held in memory. They have to be written out before the helper starts.
    QSettings().sync();
    QCOMPARE(readBack(first), (QStringList{"tabs All Tags|D - Tags|blue|red|green", "current 3"}));
    QCOMPARE(readBack(second), (QStringList{"tabs All Tags|D - Tags|two|one|wide", "current 1"}));
}

void TestTagGroupBar::droppedTagsJoinTheGroupOnce()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "x"));
    QVERIFY(addTag(2, "y"));
    Bar bar(sharedDatabase);
    bar.loadTabs();
    const id group = bar.createGroup("g");
    bar.resize(400, bar.sizeHint().height());

    // Fixed tabs and the space beside the tabs take nothing.
    QVERIFY(!dropTags(bar, {1, 2}, bar.tabRect(0).center()));
    QVERIFY(!dropTags(bar, {1, 2}, bar.tabRect(1).center()));
    // The bar is 400 wide, so 399 is its last column, to the right of the three tabs.
    QVERIFY(!dropTags(bar, {1, 2}, QPoint(399, 1)));
    QCOMPARE(number("SELECT COUNT(*) FROM tag_group_links;"), 0);

    // The lower half-tab under a tab counts as the tab; twice leaves one link each, and an
    // id that is no tag is not linked.
    const QPoint below(bar.tabRect(2).center().x(), bar.tabRect(2).bottom() + bar.tabRect(2).height() / 2 - 1);
    // The point lies outside the tab itself, one pixel short of half a tab height under its bottom
    // edge.
    QCOMPARE(bar.extendedTabAt(below), 2);
    // The drop is accepted although 99 is no tag: the unknown id is skipped and the known ones are
    // linked.
    QVERIFY(dropTags(bar, {1, 2, 99}, below));
    QVERIFY(dropTags(bar, {2, 1}, bar.tabRect(2).center()));
    QCOMPARE(tagsOfGroup(group), (QStringList{"1", "2"}));
}

void TestTagGroupBar::addGroupAsksForAName()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Bar bar(sharedDatabase);
    bar.loadTabs();
    QStringList asked;
    // The dialog opened by the menu action blocks until it is closed, so the answer is scheduled
    // first and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!input)
            return;
        // Title, label and initial text are noted before the text is replaced. If no dialog was
        // open the list stays empty and the comparison below fails.
        asked << input->windowTitle() << input->labelText() << input->textValue();
        input->setTextValue(QStringLiteral("from the menu"));
        input->accept();
    });
    // buildContextMenu() hands over a new menu that the caller has to delete.
    QScopedPointer<QMenu> menu(bar.buildContextMenu());
    menu->actions().first()->trigger();
    QCOMPARE(asked, (QStringList{"Group name", "Name of new group:", ""}));
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "from the menu"}));
}

void TestTagGroupBar::closedDatabaseKeepsTabsAndStillSaves()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    const QString key = TagGroupBar::orderKey(sharedDatabase);
    {
        Bar bar(sharedDatabase);
        bar.loadTabs();
        bar.createGroup("a");
        bar.createGroup("b");
        bar.moveTab(3, 2);
        // createGroup() has already stored an order. With that removed, the list found at the end
        // can only have been written when the bar was destroyed.
        QSettings().remove(key);
        sharedDatabase->close();
        bar.loadTabs();
        // Reloading from a closed database could find no groups. The tabs are left as they were,
        // in the order after the move, instead of shrinking to the fixed ones.
        QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "b", "a"}));
    }
    // The key does not depend on the database being open, otherwise the destructor would store the
    // tabs where they are not looked for again.
    QCOMPARE(TagGroupBar::orderKey(sharedDatabase), key);
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), (QList<qint64>{2, 1}));
}

void TestTagGroupBar::contextMenuAndDeletion()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "x"));
    Bar bar(sharedDatabase);
    bar.loadTabs();
    const id keep = bar.createGroup("keep");
    const id gone = bar.createGroup("gone");
    // The same tag joins both groups, so deleting one group can be checked for leaving the other's
    // link alone.
    QVERIFY(TagGroupModel::linkTags(sharedDatabase, {1}, keep));
    QVERIFY(TagGroupModel::linkTags(sharedDatabase, {1}, gone));

    for (int fixed : {0, 1}) {
        bar.setCurrentIndex(fixed);
        QScopedPointer<QMenu> menu(bar.buildContextMenu());
        // A fixed tab is no group, so there is nothing to delete and the second action is left
        // out.
        QCOMPARE(actionTexts(menu.data()), QStringList{"Add Tag Group"});
    }
    bar.setCurrentIndex(3);
    QScopedPointer<QMenu> menu(bar.buildContextMenu());
    QCOMPARE(actionTexts(menu.data()), (QStringList{"Add Tag Group", "Delete Current Group"}));

    QSignalSpy all(&bar, &TagGroupBar::allTagsSelected);
    menu->actions().at(1)->trigger();
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "keep"}));
    // With its tab gone the bar returns to "All Tags" and announces that exactly once, so the tag
    // list does not go on showing the deleted group.
    QCOMPARE(bar.currentIndex(), 0);
    QCOMPARE(all.count(), 1);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM tag_groups WHERE tag_group_id=%1;").arg(gone)), 0);
    QCOMPARE(linkCount(gone), 0);
    QCOMPARE(linkCount(keep), 1);
    // A rebuild before the order is stored again does not bring the tab back.
    bar.loadTabs();
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "keep"}));
    bar.saveTabOrder();
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), QList<qint64>{qint64(keep)});
}

void TestTagGroupBar::deletionFailingHalfwayKeepsGroupAndLinks()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    RecordingPrompter prompter;
    QVERIFY(addTag(1, "x"));
    Bar bar(sharedDatabase);
    bar.loadTabs();
    const id group = bar.createGroup("g");
    QVERIFY(TagGroupModel::linkTags(sharedDatabase, {1}, group));
    // The group row refuses to go after its links went.
    QVERIFY(run("CREATE TRIGGER keep_groups BEFORE DELETE ON tag_groups BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    bar.setCurrentIndex(2);
    bar.deleteCurrentGroup();
    // The link was already deleted when the group row refused. It is back because both steps
    // belong to one transaction.
    QCOMPARE(linkCount(group), 1);
    QCOMPARE(number("SELECT COUNT(*) FROM tag_groups;"), 1);
    // The tab may go only after the database has let the group go.
    QCOMPARE(tabTexts(bar), (QStringList{"All Tags", "D - Tags", "g"}));
    QVERIFY(prompter.count() >= 1);
    // More than one box is allowed, but the last one must be the message about the group change.
    QCOMPARE(prompter.all().last().title, QStringLiteral("Error changing tag groups"));
}

void TestTagGroupBar::tagListFollowsTheCurrentTab()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "x"));
    QVERIFY(addTag(2, "y"));
    // The model and the view are made before the bar and so outlive it, which keeps them valid for
    // as long as the connections below can fire.
    TagList list;
    TagModel& model = list.model;
    TagView& view = list.view;
    Bar bar(sharedDatabase);
    // The main window's connections.
    connect(&bar, &TagGroupBar::currentGroupChanged, &view, &TagView::slotCurrentGroupChanged);
    connect(&bar, &TagGroupBar::DTagsTabSelected, &view, &TagView::showDTags);
    connect(&bar, &TagGroupBar::allTagsSelected, &view, &TagView::showAllTags);
    connect(&view, &TagView::needToShowAllTagsTab, &bar, &TagGroupBar::setCurrentAllTagsTab);
    bar.loadTabs();
    model.populateTags();
    const id group = bar.createGroup("g");
    QVERIFY(TagGroupModel::linkTags(sharedDatabase, {2}, group));

    bar.setCurrentIndex(2);
    // The signal went from the bar through the view to the model, which now holds only tag 2, the
    // one linked to the group.
    QCOMPARE(model.currentGroup(), group);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("y"));
    bar.setCurrentIndex(1);
    QVERIFY(view.isDTagsMode());
    // A new tag from the D - Tags shows all tags first, and the bar follows.
    QVERIFY(QMetaObject::invokeMethod(&view, "slotAddNewTag"));
    QCOMPARE(bar.currentIndex(), 0);
    QVERIFY(!view.isDTagsMode());
    // Group 0 means that no group limits the list. The request travelled back from the view to the
    // bar, which selected its first tab.
    QCOMPARE(model.currentGroup(), quint64(0));
}

void TestTagGroupBar::serverGroupIdsComeFromTheSequence()
{
    ServerDatabase db;
    if (!db.ok())
        QSKIP("no PostgreSQL server");
    // After setval() with 41 the sequence gives out 42 next. The table is empty, so an id taken
    // from the highest row would be 1, and the two ways can be told apart.
    QVERIFY(run("SELECT setval('tag_groups_tag_group_id_seq', 41);"));
    QVERIFY(addTag(1, "x"));
    // The rows written here count as this program's own changes.
    DatabaseModificationManager::instance()->updateModificationData();
    Bar bar(sharedDatabase);
    bar.loadTabs();
    QCOMPARE(bar.createGroup("served"), id(42));
    // The name differs only in case and is refused with 0. The box for it is answered by the
    // prompter that the test class holds.
    QCOMPARE(bar.createGroup("SERVED"), id(0));
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), QList<qint64>{42});
    // Links and deletion run in transactions of their own on the server.
    bar.resize(400, bar.sizeHint().height());
    QVERIFY(dropTags(bar, {1}, bar.tabRect(2).center()));
    // The second drop is accepted like the first, yet the count below stays at one link.
    QVERIFY(dropTags(bar, {1}, bar.tabRect(2).center()));
    QCOMPARE(linkCount(42), 1);
    bar.setCurrentIndex(2);
    bar.deleteCurrentGroup();
    QCOMPARE(linkCount(42), 0);
    QCOMPARE(number("SELECT COUNT(*) FROM tag_groups;"), 0);
    // Only the two fixed tabs are left.
    QCOMPARE(bar.count(), 2);
}

TOVIK_TEST_MAIN(TestTagGroupBar)
#include "tst_taggroupbar.moc"
