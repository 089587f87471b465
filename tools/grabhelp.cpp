// Takes the pictures of the manual from the program's own widgets: it opens a demo database
// (made by tovik-makedemo) in a main window, works the window as a user would and saves
// the docks, tool buttons, menus and dialogs it shows. Run it under a real display (Xvfb),
// as scripts/help-pictures.sh does.
//
//   tovik-grabhelp <demo.tov> <folder>

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSqlQuery>
#include <cmath>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "database/versions.h"
#include "app/mainwindow.h"
#include "app/preferencesdialog.h"
#include "app/startup.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupform.h"
#include "tags/taggroupingdialog.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"
#include "toolsupport.h"

using ToolSupport::actionNamed;
using ToolSupport::buttonOf;
using ToolSupport::findRow;

namespace {

QDir output;
// Pictures that could not be taken. A failure is noted and the run goes on; main turns a non-empty
// list into exit code 1.
QStringList failures;

// Gives 0 for an unknown name. The query comes back already standing on its first row, so
// isValid() tells whether there is one and no next() is needed.
id tagId(const QString& name)
{
    QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT tag_id FROM tags WHERE tag_name = ?;"), true, {name});
    return q.isValid() ? id(q.value(0).toULongLong()) : id(0);
}

// Keeps the event loop turning for at least the given time, so that painting, timers and queued
// signals are dealt with before a grab. One processEvents call may return early when nothing is
// pending, hence the loop on the clock; a slow handler can make the wait longer.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(const QPixmap& picture, const QString& name)
{
    // The suffix decides the format, as none is passed, and the quality: 82 for .jpg, -1 (the
    // default) for the rest.
    const bool jpeg = name.endsWith(QLatin1String(".jpg"));
    if (picture.isNull() || !picture.save(output.absoluteFilePath(name), nullptr, jpeg ? 82 : -1))
        failures << name;
}

void saveWidget(QWidget* widget, const QString& name)
{
    // Callers pass the result of a search straight in, so a search that found nothing becomes a
    // failed picture.
    if (!widget) {
        failures << name;
        return;
    }
    save(widget->grab(), name);
}

// The part of the window that holds all the given widgets, with a margin.
QRect areaOf(QWidget* window, const QList<QWidget*>& widgets, int margin = 4)
{
    // A null rectangle adds nothing to a union, so the first widget sets the area and the others
    // widen it. With margin 4, one widget of 30 x 20 at (100, 50) gives 38 x 28 at (96, 46), cut
    // off at the window's edges.
    QRect area;
    for (QWidget* widget : widgets)
        if (widget)
            area |= QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return area.adjusted(-margin, -margin, margin, margin).intersected(window->rect());
}

// Neighbouring tool buttons of the given actions, in one picture.
void saveButtons(QWidget* window, const QStringList& texts, const QString& name)
{
    QList<QWidget*> buttons;
    for (const QString& text : texts)
        buttons << buttonOf(window, text);
    // One missing button fails the whole picture, since areaOf() would skip it and show only the
    // others.
    if (buttons.contains(nullptr))
        failures << name;
    else
        save(window->grab(areaOf(window, buttons, 1)), name);
}

// A grab of part of the window with an arrow drawn from one point to another and a label.
void saveDrag(QWidget* window, const QRect& area, QPoint from, QPoint to, const QString& label, const QString& name)
{
    QPixmap picture = window->grab(area);
    // The points come in window coordinates but the pixmap starts at the corner of the area: with
    // the area at (200, 50), the window point (300, 150) becomes (100, 100).
    from -= area.topLeft();
    to -= area.topLeft();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour(220, 60, 40);
    p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(from);
    // The control point lies halfway across and 40 pixels above the higher end, so the arrow bows
    // upwards whichever way it runs: from (100, 300) to (500, 200) it is (300, 160).
    const QPoint bend((from.x() + to.x()) / 2, qMin(from.y(), to.y()) - 40);
    path.quadTo(bend, to);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // The short chord from 93% of the curve to its end gives the direction in which the arrow
    // arrives. The length check avoids a division by zero.
    const QPointF tangent = QPointF(to) - path.pointAtPercent(0.93);
    const double length = std::hypot(tangent.x(), tangent.y());
    if (length > 0) {
        const QPointF unit = tangent / length;
        const QPointF normal(-unit.y(), unit.x());
        const QPointF tip(to);
        p.setBrush(colour);
        // The head is 16 long and 18 wide with its tip on the target. Arriving straight down at
        // (500, 200), unit is (0, 1) and normal (-1, 0), so the other corners are (491, 184) and
        // (509, 184).
        p.drawPolygon(QPolygonF({tip, tip - unit * 16 + normal * 9, tip - unit * 16 - normal * 9}));
    }
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(15);
    p.setFont(font);
    const QPointF middle = path.pointAtPercent(0.5);
    // The label box is centred on the middle of the curve and ends 8 pixels above it (30 up, 22
    // high). qMax keeps it below the top edge when the curve runs high.
    const QRect text(int(middle.x()) - 30, qMax(2, int(middle.y()) - 30), 60, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRoundedRect(text, 5, 5);
    p.setPen(colour);
    p.drawText(text, Qt::AlignCenter, label);
    p.end();
    save(picture, name);
}

// visualRect() is measured in the viewport, not the view, so the viewport does the mapping. A row
// scrolled out of sight gives a point outside the visible list.
QPoint centreIn(QWidget* window, QAbstractItemView* view, const QModelIndex& index)
{
    return view->viewport()->mapTo(window, view->visualRect(index).center());
}

// Takes a global position. popup() returns at once, where exec() would block until the menu
// closes, so the menu can be grabbed while it is open.
void grabMenu(QMenu* menu, const QPoint& at, const QString& name)
{
    if (!menu) {
        failures << name;
        return;
    }
    menu->popup(at);
    settle(400);
    saveWidget(menu, name);
    menu->hide();
    settle(100);
}

// Tags of a few holiday pictures, for the nodes that the manual makes.
void addHolidayTags()
{
    // The names must match files.file_name exactly, suffix included; one that is not found links
    // nothing. The dog is in both lists, so it carries both tags.
    const QList<QPair<QString, QStringList>> tags = {
        {QStringLiteral("Holidays"), {QStringLiteral("Desert dunes.png"), QStringLiteral("Mountain lake.png"),
                                      QStringLiteral("Dog in the park.png")}},
        {QStringLiteral("Family"), {QStringLiteral("Dog in the park.png")}}};
    for (const auto& tag : tags) {
        sharedDatabase->query(QStringLiteral("INSERT INTO tags (tag_name, tag_description, creation_date) VALUES (?, ?, "
                                             "strftime('%s','now'));"),
                              true, {tag.first, QString()});
        // The tag row has to exist by now: the SELECT looks up both ids by name and inserts a row
        // for each matching pair, so Holidays gets three links and Family one when each name
        // occurs once.
        for (const QString& file : tag.second)
            sharedDatabase->query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT f.file_id, t.tag_id FROM "
                                                 "files f, tags t WHERE f.file_name = ? AND t.tag_name = ?;"),
                                  true, {file, tag.first});
    }
}

// Two tag groups, both shown as tabs.
void addTagGroups()
{
    const QList<QPair<QString, QStringList>> groups = {
        {QStringLiteral("Nature"), {QStringLiteral("Animals"), QStringLiteral("Landscapes")}},
        {QStringLiteral("Paperwork"), {QStringLiteral("Notes"), QStringLiteral("Reports")}}};
    for (const auto& group : groups) {
        sharedDatabase->query(QStringLiteral("INSERT INTO tag_groups (name) VALUES (?);"), true, {group.first});
        for (const QString& tag : group.second)
            sharedDatabase->query(QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) SELECT t.tag_id, "
                                                 "g.tag_group_id FROM tags t, tag_groups g WHERE t.tag_name = ? AND "
                                                 "g.name = ?;"),
                                  true, {tag, group.first});
    }
    QList<qint64> tabs;
    QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT tag_group_id FROM tag_groups ORDER BY tag_group_id;"), true);
    // The query already stands on its first row, which a leading next() would skip.
    for (bool more = q.isValid(); more; more = q.next())
        tabs << q.value(0).toLongLong();
    TagGroupBar::storeOrder(sharedDatabase, tabs);
}

// A tree view down to its last shown row.
void saveTree(QTreeView* view, const QString& name)
{
    // Starts at the last top-level row and goes down to the last child as long as the row is
    // unfolded, which ends at the lowest row on show. An empty model gives an invalid index, and
    // the whole viewport is taken.
    QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
    while (last.isValid() && view->isExpanded(last) && view->model()->rowCount(last) > 0)
        last = view->model()->index(view->model()->rowCount(last) - 1, 0, last);
    // A last row ending at 140 gives a picture 148 high; a taller tree is cut at the viewport's
    // height.
    const int bottom = last.isValid() ? view->visualRect(last).bottom() + 8 : view->viewport()->height();
    save(view->viewport()->grab(QRect(0, 0, view->viewport()->width(), qMin(bottom, view->viewport()->height()))), name);
}

// Expects a window that is shown and has settled. The order matters: later pictures build on what
// earlier steps left behind, such as the new nodes and the opened node, and the thumbnails are
// switched back on for the last drag.
void takePictures(MainWindow& window)
{
    auto* tagList = window.findChild<TagView*>();
    auto* tbView = window.findChild<TBtreeView*>();
    auto* iconView = window.findChild<IconView*>();
    auto* listView = window.findChild<ListView*>();
    auto* title = window.findChild<TitleWidget*>();
    auto* groupBar = window.findChild<TagGroupBar*>();
    auto dock = [&window](const char* name) { return window.findChild<QDockWidget*>(QLatin1String(name)); };

    // The window as it opens, showing all files as thumbnails.
    save(window.grab(), QStringLiteral("HelpFile_clip_image002.jpg"));
    saveWidget(dock("tagDock"), QStringLiteral("TagsDock.png"));
    saveWidget(dock("tbTreeDock"), QStringLiteral("BrowsingTree.png"));
    saveWidget(groupBar, QStringLiteral("TagGroupTabs.png"));

    // Tool buttons.
    saveWidget(buttonOf(&window, QObject::tr("Add Files")), QStringLiteral("AddFiles.png"));
    saveWidget(buttonOf(&window, QObject::tr("Extract Files")), QStringLiteral("ExtractFilesIcon.png"));
    saveWidget(buttonOf(&window, QObject::tr("New Tag")), QStringLiteral("NewTagsIcon.png"));
    saveWidget(buttonOf(&window, QObject::tr("Edit Mode")), QStringLiteral("EditTagsIcon.png"));
    saveButtons(&window, {QStringLiteral("Ext"), QStringLiteral("Int")}, QStringLiteral("ExtIntToggle.png"));
    saveButtons(&window, {QStringLiteral("Thumbnails"), QStringLiteral("List")}, QStringLiteral("ThumbnailListIcons.png"));

    // Thumbnails of an external file and of one that is missing from its place.
    const QAbstractItemModel* files = iconView->model();
    const QModelIndex ideas = findRow(files, QStringLiteral("Ideas"), 1);
    // Nothing here removes this file from its folder: the picture shows a broken link only if the
    // file has gone before the run.
    const QModelIndex missing = findRow(files, QStringLiteral("Shopping list"), 1);
    if (ideas.isValid())
        save(iconView->viewport()->grab(iconView->visualRect(ideas)), QStringLiteral("ExternalFileIndicator.png"));
    else
        failures << QStringLiteral("ExternalFileIndicator.png");
    if (missing.isValid())
        save(iconView->viewport()->grab(iconView->visualRect(missing)), QStringLiteral("BrokenLinkSymbol.png"));
    else
        failures << QStringLiteral("BrokenLinkSymbol.png");

    // Tagging a file: a thumbnail dragged onto a tag.
    const QModelIndex winter = findRow(files, QStringLiteral("Winter field"), 1);
    const QModelIndex animalsTag = findRow(tagList->model(), QStringLiteral("Animals"));
    const QModelIndex landscapesTag = findRow(tagList->model(), QStringLiteral("Landscapes"));
    if (winter.isValid() && landscapesTag.isValid()) {
        // The arrow starts at the centre of the thumbnail, which has to be in view before its
        // place is measured.
        iconView->scrollTo(winter);
        settle(200);
        const QRect area = areaOf(&window, {dock("tagDock"), iconView}, 0);
        saveDrag(&window, area, centreIn(&window, iconView, winter), centreIn(&window, tagList, landscapesTag),
                 QObject::tr("drag"), QStringLiteral("TaggingAFile.png"));
    } else {
        failures << QStringLiteral("TaggingAFile.png");
    }

    // A tag dragged onto the browsing tree.
    const QModelIndex allFiles = findRow(tbView->model(), QStringLiteral("All files"));
    const QModelIndex notesTag = findRow(tagList->model(), QStringLiteral("Notes"));
    if (allFiles.isValid() && notesTag.isValid()) {
        const QRect area = areaOf(&window, {dock("tagDock"), dock("tbTreeDock")}, 0);
        saveDrag(&window, area, centreIn(&window, tagList, notesTag), centreIn(&window, tbView, allFiles),
                 QObject::tr("drag"), QStringLiteral("DragTagToBrowsingTree.png"));
    } else {
        failures << QStringLiteral("DragTagToBrowsingTree.png");
    }

    // The tree folded and unfolded.
    if (allFiles.isValid()) {
        tbView->collapse(allFiles);
        settle(200);
        saveTree(tbView, QStringLiteral("ExpandBrowsingTree.png"));
        tbView->expandAll();
        settle(200);
        saveTree(tbView, QStringLiteral("ExpandedBrowsingTree.png"));
    }

    // New nodes: one tag dropped on the empty area, then two tags onto that node.
    auto* tree = qobject_cast<TBtreeModel*>(tbView->model());
    if (tree && allFiles.isValid()) {
        const QModelIndex root = tree->index(0, 0);
        tree->createChildNodes(root, {tagId(QStringLiteral("Holidays"))});
        settle(300);
        tbView->expandAll();
        // Looked up after the insertion, as the new row has no index before it; it then serves as
        // the parent for the next two tags.
        QModelIndex created = findRow(tbView->model(), QStringLiteral("Holidays"));
        if (created.isValid()) {
            tbView->setCurrentIndex(created);
            settle(200);
            saveTree(tbView, QStringLiteral("NewBrowsingNode.png"));
            tree->createChildNodes(created, {tagId(QStringLiteral("Landscapes")), tagId(QStringLiteral("Family"))});
            settle(300);
            tbView->expandAll();
            settle(200);
            saveTree(tbView, QStringLiteral("CreatingBrowsingNodes.png"));
        } else {
            failures << QStringLiteral("NewBrowsingNode.png") << QStringLiteral("CreatingBrowsingNodes.png");
        }
    }

    // Opening a node fills the tag requirements bar; the Node menu marks its flags.
    const QModelIndex animalsNode = findRow(tbView->model(), QStringLiteral("Animals"));
    if (animalsNode.isValid()) {
        tbView->setCurrentIndex(animalsNode);
        tbView->openNode(animalsNode);
        settle(1500);
        saveWidget(title, QStringLiteral("TagRequirementsBar.png"));
        QMenu* nodeMenu = nullptr;
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == QObject::tr("Node"))
                nodeMenu = action->menu();
        if (nodeMenu) {
            QAction* menuAction = nodeMenu->menuAction();
            // actionGeometry() is in menu bar coordinates and popup() needs global ones; the
            // bottom left corner makes the menu hang below its title.
            const QRect at = window.menuBar()->actionGeometry(menuAction);
            grabMenu(nodeMenu, window.menuBar()->mapToGlobal(at.bottomLeft()), QStringLiteral("NodeInversion.png"));
        } else {
            failures << QStringLiteral("NodeInversion.png");
        }
    } else {
        failures << QStringLiteral("TagRequirementsBar.png") << QStringLiteral("NodeInversion.png");
    }

    // Two tags selected: the and/or buttons come on.
    if (animalsTag.isValid() && landscapesTag.isValid()) {
        // The first call drops any older selection and the second adds to it, so these two rows
        // alone end up selected; ClearAndSelect twice would leave only Landscapes.
        tagList->selectionModel()->select(animalsTag, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tagList->selectionModel()->select(landscapesTag, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        settle(200);
    }
    saveWidget(buttonOf(&window, QObject::tr("Show files having all of the selected tags (Tab)")),
               QStringLiteral("AndIcon.png"));
    saveWidget(buttonOf(&window, QObject::tr("Show files having at least one of the selected tags (Ctrl+=)")),
               QStringLiteral("OrIcon.png"));

    // The tag tree.
    if (QDockWidget* relationships = dock("trDock")) {
        relationships->raise();
        settle(300);
        if (auto* trView = relationships->findChild<QTreeView*>())
            trView->expandAll();
        settle(200);
        saveWidget(relationships, QStringLiteral("TagRelationships.png"));
        dock("tbTreeDock")->raise();
    }

    // The metadata of one file.
    const QModelIndex cat = findRow(files, QStringLiteral("Cat"), 1);
    if (cat.isValid()) {
        // The index comes from the icon view's model, so this relies on both views showing the
        // same model.
        listView->setCurrentIndex(cat);
        settle(800);
    }
    saveWidget(dock("metaDataDock"), QStringLiteral("MetaDataDock.png"));

    // The list with its column headings.
    if (QAction* list = actionNamed(&window, QStringLiteral("List"))) {
        list->trigger();
        settle(500);
        // Header plus 120 pixels, room for four rows of 30: a header 25 high gives a picture 145
        // high.
        save(listView->grab(QRect(0, 0, listView->width(), listView->horizontalHeader()->height() + 4 * 30)),
             QStringLiteral("ColumnHead.png"));
        // The drag picture below needs the icon view on show again.
        actionNamed(&window, QStringLiteral("Thumbnails"))->trigger();
        settle(300);
    }

    // The external-files dock, and a folder dragged from it.
    if (QDockWidget* external = dock("externalFileDock")) {
        external->show();
        // Makes room for the extra dock. The height is not taken back, as only dialogs are
        // pictured after this section.
        window.resize(window.width(), window.height() + 200);
        settle(1500);
        auto* fileView = external->findChild<QTreeView*>();
        // The browser opened down to the demo folder in the home folder.
        QModelIndex folder;
        // Each cast depends on the one before. If the view, the proxy or the file system model is
        // not there, the unfolding is skipped, the dock is still pictured and the drag is recorded
        // as failed.
        auto* proxy = fileView ? qobject_cast<QSortFilterProxyModel*>(fileView->model()) : nullptr;
        auto* fileSystem = proxy ? qobject_cast<QFileSystemModel*>(proxy->sourceModel()) : nullptr;
        if (fileSystem) {
            const QString demo = QFileInfo(sharedDatabase->getDBSpecifier().path()).absolutePath();
            // QFileSystemModel reads folders in the background, so the folder may not be in the
            // proxy at first; 20 tries with 300 ms each give it about six seconds. An invalid
            // index has no parent, so the ancestors are unfolded only in the round that finds the
            // folder.
            for (int attempt = 0; attempt < 20 && !folder.isValid(); ++attempt) {
                folder = proxy->mapFromSource(fileSystem->index(demo));
                for (QModelIndex up = folder.parent(); up.isValid(); up = up.parent())
                    fileView->expand(up);
                settle(300);
            }
            // The proxy sorts again as folders load: the index is taken anew after each wait.
            fileView->expand(proxy->mapFromSource(fileSystem->index(demo)));
            settle(800);
            // Opened all the way down, the folder fills the dock.
            for (const QString& inner : {QStringLiteral("/demo-files"), QStringLiteral("/demo-files/Documents"),
                                         QStringLiteral("/demo-files/Documents/Notes"),
                                         QStringLiteral("/demo-files/Documents/Reports")}) {
                // Parents come before children in the list, and each wait lets a folder load its
                // rows before the next level is looked up.
                fileView->expand(proxy->mapFromSource(fileSystem->index(demo + inner)));
                settle(500);
            }
            folder = proxy->mapFromSource(fileSystem->index(demo));
            fileView->scrollTo(folder, QAbstractItemView::PositionAtTop);
            settle(500);
            // From here on this is the demo-files row, where the arrow starts, no longer the
            // folder scrolled to the top.
            folder = proxy->mapFromSource(fileSystem->index(demo + QStringLiteral("/demo-files")));
        }
        saveWidget(external, QStringLiteral("ExternalFilesDock.png"));
        if (folder.isValid()) {
            const QRect area = areaOf(&window, {iconView, external}, 0);
            saveDrag(&window, area, centreIn(&window, fileView, folder),
                     iconView->mapTo(&window, iconView->rect().center()), QObject::tr("drag"),
                     QStringLiteral("DraggingInFolders.png"));
        } else {
            failures << QStringLiteral("DraggingInFolders.png");
        }
        external->hide();
    }

    // Dialogs: tag groups, assigning groups, the order of the browsing tree.
    {
        TagGroupForm form(&window, sharedDatabase);
        // show() does not block as exec() would, so the code can go on to picture the form. Being
        // on the stack, the form is gone at the end of this block, before the window it was given.
        form.show();
        settle(400);
        saveWidget(&form, QStringLiteral("EditTagGroups.png"));
        const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            if (button->toolTip() == QObject::tr("Add Group"))
                saveWidget(button, QStringLiteral("AddTagGroup.png"));
            if (button->toolTip() == QObject::tr("Continuous Group Creation"))
                saveWidget(button, QStringLiteral("MultipleTagGroupCreation.png"));
        }
        form.hide();
    }
    if (animalsTag.isValid()) {
        TagGroupingDialog dialog(&window, sharedDatabase, {tagId(QStringLiteral("Animals"))});
        dialog.show();
        settle(400);
        saveWidget(&dialog, QStringLiteral("AssignTagGroups.png"));
        dialog.hide();
    }
    {
        PreferencesDialog preferences(&window);
        preferences.show();
        if (auto* tabs = preferences.findChild<QTabWidget*>()) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == QObject::tr("Browsing Tree"))
                    tabs->setCurrentIndex(i);
        }
        settle(400);
        saveWidget(&preferences, QStringLiteral("SortOrder.png"));
        preferences.hide();
    }
}

} // namespace

int main(int argc, char** argv)
{
    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    ToolSupport::nameApplication();
    // Counted after QApplication is made, since that takes Qt's own options such as -platform out
    // of argc and argv.
    if (argc != 3) {
        QTextStream(stderr) << "usage: tovik-grabhelp <demo.tov> <folder>\n";
        return 2;
    }
    output.setPath(QString::fromLocal8Bit(argv[2]));
    output.mkpath(QStringLiteral("."));
    // QSettings() finds its place through the names set by nameApplication(), so it has to come
    // after that. The value is written before the window is made, so it is there when the window
    // starts.
    QSettings().setValue(QStringLiteral("lastVersionUsed"), programVersion);

    ToolSupport::openStartDatabase(QString::fromLocal8Bit(argv[1]));
    // These rows go in once the database is open and before the window exists, so its views can
    // load them from the start.
    addHolidayTags();
    addTagGroups();

    int result = 0;
    {
        MainWindow window;
        ToolSupport::showMainWindow(window, QSize(1180, 700));
        settle(5000);
        takePictures(window);
        ToolSupport::endSession();
    }
    if (!failures.isEmpty()) {
        QTextStream(stderr) << "pictures not taken: " << failures.join(QStringLiteral(", ")) << "\n";
        result = 1;
    }
    return result;
}
