/*
 * Runs the tab bar that chooses which tags are shown: two fixed tabs, then one tab for each tag
 * group, told apart by the number kept as tab data, where a positive one is the id of a group.
 * Each change of the current tab goes through dispatch(), which turns that number into a signal.
 * Creating or deleting a group and dropping tags on its tab first bring the local data up to date,
 * then write to the database and record the modification. The order of the groups and the current
 * position live in the settings, under keys made for the database.
 */
#include "tags/taggroupbar.h"
#include "tags/tagslog.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTimer>
#include <limits>

#include "platform/prompter.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "tags/taggroupmodel.h"
#include "tags/tagdragdrop.h"

// Points to the bar constructed last; the destructor clears it only if it still points to the bar
// going away.
TagGroupBar* TagGroupBar::instance = nullptr;

namespace {

// The stored order of older settings is a list of 32-bit numbers; the settings store can
// only read and write it once its stream operators are known.
void registerOrderType()
{
    // The initializer of a local static runs once, at the first call, so each reader or writer of
    // the order can call this freely.
    static const bool registered = [] {
        qRegisterMetaTypeStreamOperators<QList<int>>("QList<int>");
        return true;
    }();
    Q_UNUSED(registered);
}

QString styleSheetText()
{
    const QString arrow = QStringLiteral(
        "QTabBar QToolButton::%1-arrow:%2 { image: url(%3); background-color: %4; border: %5; %6 "
        "margin-left: -1px; margin-top: -1px; }\n");
    const QString right2 = QStringLiteral("border-top-right-radius: 2px; border-bottom-right-radius: 2px;");
    const QString right3 = QStringLiteral("border-top-right-radius: 3px; border-bottom-right-radius: 3px;");
    const QString left3 = QStringLiteral("border-top-left-radius: 3px; border-bottom-left-radius: 3px;");
    const QString dark = QStringLiteral("0.5px solid #8f8f91");
    const QString light = QStringLiteral("0.5px solid rgb(190,190,190)");
    // The pressed rules stand after the enabled ones because a pressed arrow is also enabled, and
    // between style rules of equal weight the later one wins.
    return QStringLiteral("QTabBar::scroller { width: 17px; }\n")
           + arrow.arg("right", "enabled", ":/icons/arrow_right.png", "rgb(219,219,219)", dark, right2)
           + arrow.arg("left", "enabled", ":/icons/arrow_left.png", "rgb(219,219,219)", dark, left3)
           + arrow.arg("right", "!enabled", ":/icons/arrow_right_disabled.png", "rgb(240,240,240)", light, right3)
           + arrow.arg("left", "!enabled", ":/icons/arrow_left_disabled.png", "rgb(240,240,240)", light, left3)
           + arrow.arg("left", "pressed", ":/icons/arrow_left.png", "rgb(182,182,182)", dark, left3)
           + arrow.arg("right", "pressed", ":/icons/arrow_right.png", "rgb(182,182,182)", dark, right2);
}

} // namespace

// Makes only the fixed tabs; the group tabs appear when loadTabs() is called on an open database.
TagGroupBar::TagGroupBar(QWidget* parent, Database* database) : QTabBar(parent), database(database)
{
    registerOrderType();
    qRegisterMetaType<id>("id");
    setTabData(addTab(tr("All Tags")), qlonglong(allTagsData));
    setTabData(addTab(tr("D - Tags")), qlonglong(dTagsData));
    setMovable(true);
    setAcceptDrops(true);
    setUsesScrollButtons(true);
    // Connected after the fixed tabs are in, because adding the first tab makes it current and
    // would already emit a selection signal.
    connect(this, &QTabBar::currentChanged, this, &TagGroupBar::currentIndexChanged);
    setStyleSheet(styleSheetText());
    instance = this;
}

// The order is saved under a key read from the database object, so that object must outlive the
// bar unless the pointer is null.
TagGroupBar::~TagGroupBar()
{
    saveTabOrder();
    if (instance == this)
        instance = nullptr;
}

// ---------------------------------------------------------------- stored state

QString TagGroupBar::orderKey(Database* database)
{
    return QStringLiteral("TagGroupBar/tagGroupOrder/") + (database ? database->getDBSpecifier() : DBSpecifier()).toString();
}

QString TagGroupBar::currentIndexKey(Database* database)
{
    return QStringLiteral("TagGroupBar/currentIndex/") + (database ? database->getDBSpecifier() : DBSpecifier()).toString();
}

// Reads both forms that storeOrder() writes: a list of 32-bit numbers, or a list of variants whose
// unreadable items are left out. A missing setting gives an empty order.
QList<qint64> TagGroupBar::storedOrder(Database* database)
{
    registerOrderType();
    const QVariant value = QSettings().value(orderKey(database));
    QList<qint64> order;
    if (value.userType() == qMetaTypeId<QList<int>>()) {
        for (int group : value.value<QList<int>>())
            order << group;
        return order;
    }
    for (const QVariant& item : value.toList()) {
        bool ok = false;
        const qint64 group = item.toLongLong(&ok);
        if (ok)
            order << group;
    }
    return order;
}

// Keeps the 32-bit form as long as every id fits. One larger id switches the whole list to the
// wide form: 3 and 3000000000 are both stored as 64-bit variants, since the second exceeds
// 2147483647, and the truncated narrow list is dropped.
void TagGroupBar::storeOrder(Database* database, const QList<qint64>& order)
{
    registerOrderType();
    QList<int> narrow;
    QVariantList wide;
    bool fits = true;
    for (qint64 group : order) {
        fits = fits && group >= std::numeric_limits<int>::min() && group <= std::numeric_limits<int>::max();
        narrow << int(group);
        wide << QVariant(qlonglong(group));
    }
    QSettings().setValue(orderKey(database), fits ? QVariant::fromValue(narrow) : QVariant(wide));
}

// Only groups enter the order, while the saved position counts the fixed tabs too. With the tabs
// All Tags, D - Tags, 7 and 4, and group 4 current, the order is 7, 4 and the position 3.
void TagGroupBar::saveTabOrder()
{
    QList<qint64> order;
    for (int i = 0; i < count(); ++i) {
        if (tabMeaning(i) > 0)
            order << tabMeaning(i);
    }
    qCDebug(lcTags) << "TagGroupBar::saveTabOrder() - " << order;
    storeOrder(database, order);
    QSettings().setValue(currentIndexKey(database), currentIndex());
}

// Rebuilds the group tabs from the stored order. Removing and adding tabs moves the current index
// several times, so signals are held back by the flag and at most one is sent at the end.
void TagGroupBar::loadTabs()
{
    qCDebug(lcTags) << "loadTabs()";
    if (!database || !database->isOpen())
        return;
    const qint64 before = tabMeaning(currentIndex());
    rebuilding = true;
    restoreFixedTabs();
    // The fixed tabs now hold positions 0 and 1, so removing from the end takes only group tabs.
    while (count() > 2)
        removeTab(count() - 1);
    const int stored = QSettings().value(currentIndexKey(database), 0).toInt();
    for (qint64 group : storedOrder(database)) {
        // Skips numbers that are no group id and groups that already have a tab, so a repeated
        // entry yields one tab.
        if (group <= 0 || positionOfGroup(id(group)) >= 0)
            continue;
        // A group that is gone (deleted elsewhere) gets no tab.
        const QVariant name = TagGroupModel::groupName(database, id(group));
        if (name.isValid())
            addGroupTab(group, name.toString());
    }
    // A stored position past the last tab is not used. If a group was current, its old tab has
    // been removed, so the choice falls back to the first tab; a fixed tab stays current.
    if (stored >= 0 && stored < count())
        setCurrentIndex(stored);
    else if (before > 0)
        setCurrentIndex(0);
    rebuilding = false;
    // Compares what the tab stands for, not its position: a group that is current again after the
    // rebuild sends no signal, even if its tab has moved.
    if (tabMeaning(currentIndex()) != before)
        dispatch(currentIndex());
    qCDebug(lcTags) << "End of loadTabs()";
}

// ---------------------------------------------------------------- tabs

qint64 TagGroupBar::tabMeaning(int position) const
{
    // Answering 0 for a position outside the bar lets callers pass on the -1 of a failed search
    // and simply test for a positive result.
    if (position < 0 || position >= count())
        return 0;
    return tabData(position).toLongLong();
}

int TagGroupBar::positionOfGroup(id group) const
{
    for (int i = 0; i < count(); ++i) {
        if (tabMeaning(i) > 0 && id(tabMeaning(i)) == group)
            return i;
    }
    return -1;
}

void TagGroupBar::addGroupTab(qint64 group, const QString& name)
{
    // A tab text is not markup, but "&" would mark a shortcut letter.
    const int position = addTab(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
    setTabData(position, qlonglong(group));
}

// The first tab must be placed before the second, since moving it to the front shifts the others.
// From 7, D - Tags, All Tags the first loop makes All Tags, 7, D - Tags, and the second All Tags,
// D - Tags, 7.
void TagGroupBar::restoreFixedTabs()
{
    for (int i = 0; i < count(); ++i) {
        if (tabMeaning(i) == allTagsData && i != 0)
            moveTab(i, 0);
    }
    for (int i = 0; i < count(); ++i) {
        if (tabMeaning(i) == dTagsData && i != 1)
            moveTab(i, 1);
    }
}

// Putting the fixed tabs back waits for the event loop, so that QTabBar has finished handling the
// release before tabs move again.
void TagGroupBar::mouseReleaseEvent(QMouseEvent* event)
{
    QTabBar::mouseReleaseEvent(event);
    // A drag may have pushed a fixed tab among the group tabs.
    QTimer::singleShot(0, this, &TagGroupBar::restoreFixedTabs);
}

void TagGroupBar::setCurrentAllTagsTab()
{
    // Position 0 is sure to be All Tags only once the fixed tabs are back in place.
    restoreFixedTabs();
    setCurrentIndex(0);
}

void TagGroupBar::currentIndexChanged(int position)
{
    if (!rebuilding)
        dispatch(position);
}

void TagGroupBar::dispatch(int position)
{
    if (position < 0)
        return;
    const qint64 meaning = tabMeaning(position);
    if (meaning == allTagsData)
        emit allTagsSelected();
    else if (meaning == dTagsData)
        emit DTagsTabSelected();
    else if (meaning > 0)
        emit currentGroupChanged(id(meaning));
}

// ---------------------------------------------------------------- groups

void TagGroupBar::addGroup()
{
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, tr("Group name"), tr("Name of new group:"), QLineEdit::Normal, QString(), &ok);
    if (ok)
        createGroup(name);
}

// Returns the new group's id, or 0 when nothing was stored. Of the refusals here, only the name
// conflict shows a message from this method. The name is tested in its cleaned form, the same one
// that is stored.
id TagGroupBar::createGroup(const QString& typed)
{
    if (!database || !database->isOpen() || database->readOnly)
        return 0;
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return 0;
    const QString name = TagGroupModel::cleanName(typed);
    if (name.trimmed().isEmpty())
        return 0;
    if (TagGroupModel::nameTaken(database, name)) {
        Prompter::instance()->information(tr("Tag Group Name Conflict"), tr("A tag group with this name already exists."),
                                          this);
        return 0;
    }
    const id group = TagGroupModel::newGroupId(database);
    if (group == 0)
        return 0;
    // The name is bound as a value, so quotes in it cannot break the statement. The tab and the
    // stored order follow only after the insertion succeeded.
    QSqlQuery q = database->query(QStringLiteral("INSERT INTO tag_groups (tag_group_id, name) VALUES (%1, ?);").arg(group),
                                  true, {name});
    if (!q.isActive() || q.lastError().isValid())
        return 0;
    addToTagGroupBar(qint64(group), name);
    DatabaseModificationManager::instance()->updateModificationData();
    return group;
}

// Writes the order at once, so that a later loadTabs() finds the group. The tab is added without
// looking for an existing one, so the group must not have a tab yet.
void TagGroupBar::addToTagGroupBar(qint64 group, QString name)
{
    qCDebug(lcTags).nospace() << "addToTagGroupBar(" << group << ", " << name << ")";
    QList<qint64> order = storedOrder(database);
    if (!order.contains(group))
        order << group;
    storeOrder(database, order);
    addGroupTab(group, name);
}

void TagGroupBar::deleteCurrentGroup()
{
    const int position = currentIndex();
    const qint64 group = tabMeaning(position);
    if (group <= 0 || !database || !database->isOpen())
        return;
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    // The group and its links go together, or neither.
    if (!TagGroupModel::deleteGroups(database, {id(group)})) {
        TagGroupModel::reportUnstored(tr("The tag group could not be deleted"), this);
        return;
    }
    // Leaving the tab before it is removed keeps QTabBar from selecting a neighbouring group and
    // announcing it. The position is then looked up anew, as restoring the fixed tabs may have
    // shifted it. The id may remain in the stored order until the next save; loadTabs() passes
    // over groups without a name.
    setCurrentAllTagsTab();
    removeTab(positionOfGroup(id(group)));
    DatabaseModificationManager::instance()->updateModificationData();
}

// ---------------------------------------------------------------- menu, drops, painting

QMenu* TagGroupBar::buildContextMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(QIcon(QStringLiteral(":icons/add.png")), tr("Add Tag Group"), this, &TagGroupBar::addGroup);
    // Deletion concerns the current tab, not the one under the mouse, and is offered only when
    // that tab is a group.
    if (tabMeaning(currentIndex()) > 0)
        menu->addAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Delete Current Group"), this,
                        &TagGroupBar::deleteCurrentGroup);
    return menu;
}

void TagGroupBar::contextMenuEvent(QContextMenuEvent* event)
{
    if (!database || !database->isOpen())
        return;
    if (database->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    QMenu* menu = buildContextMenu();
    // Blocks until the menu closes, so the menu can be deleted right after it.
    menu->exec(event->globalPos());
    delete menu;
}

// Stretches a tab downwards by half its height, matching sizeHint(). A tab with top 0 and bottom
// 19 is 20 high, as the bottom of a QRect is its last row; the new bottom 29 gives 30 rows.
QRect TagGroupBar::extendedTabRect(int position) const
{
    QRect rect = tabRect(position);
    const int height = rect.bottom() - rect.top() + 1;
    rect.setBottom(rect.bottom() + height / 2);
    return rect;
}

int TagGroupBar::extendedTabAt(const QPoint& point) const
{
    for (int i = 0; i < count(); ++i) {
        if (extendedTabRect(i).contains(point))
            return i;
    }
    return -1;
}

// Judges only the payload and the database; whether the place is suitable is decided as the drag
// moves.
void TagGroupBar::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->formats().contains(QLatin1String(tagIdsMimeType)) && database && database->isOpen()
        && !database->readOnly)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TagGroupBar::dragMoveEvent(QDragMoveEvent* event)
{
    // Between tabs the position is -1 and the meaning 0, so empty space is refused just as the
    // fixed tabs are.
    if (tabMeaning(extendedTabAt(event->pos())) > 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TagGroupBar::dropEvent(QDropEvent* event)
{
    const qint64 group = tabMeaning(extendedTabAt(event->pos()));
    if (group <= 0 || !event->mimeData()->formats().contains(QLatin1String(tagIdsMimeType))) {
        event->ignore();
        return;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        // The drop counts as handled although no tag is linked.
        event->accept();
        return;
    }
    const idList tags = decodeTagIds(event->mimeData()->data(QLatin1String(tagIdsMimeType)));
    if (!TagGroupModel::linkTags(database, tags, id(group)))
        TagGroupModel::reportUnstored(tr("The tags could not be added to the group"), this);
    DatabaseModificationManager::instance()->updateModificationData();
    event->acceptProposedAction();
}

QSize TagGroupBar::sizeHint() const
{
    QSize size = QTabBar::sizeHint();
    size.setHeight(size.height() * 3 / 2);
    return size;
}

// Draws the tabs itself instead of calling QTabBar, which would paint them at their normal height.
void TagGroupBar::paintEvent(QPaintEvent* event)
{
    // The tabs reach down over the extra height of the bar.
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        const QRect rect = extendedTabRect(i);
        if (!event->rect().intersects(rect))
            continue;
        QStyleOptionTab option;
        initStyleOption(&option, i);
        // Must follow initStyleOption(), which fills in the normal rectangle along with the text
        // and state.
        option.rect = rect;
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }
}
