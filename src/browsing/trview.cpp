/*
 * Turns drops, the Delete key and the context menu into calls on the tag-relationship model, and
 * saves and restores which nodes are expanded. Dropped tags are stored one by one below the node
 * under the cursor, or as new trees on the empty area. The view changes no data itself and sends a
 * signal when a tag is not stored. Expansion is tied to relationship paths, which outlive the
 * nodes and indexes that a reload replaces.
 */
#include "browsing/trview.h"
#include "browsing/browsinglog.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QSettings>

#include "browsing/dropdata.h"
#include "browsing/trmodel.h"
#include "browsing/trnode.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"

namespace {
// Drag sources must offer exactly this format; other drags are ignored.
const QString tagIdsFormat = QStringLiteral("tovik/tagIDs");
}

TRview::TRview(QWidget* parent) : QTreeView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    header()->hide();
}

TRmodel* TRview::relationshipModel() const
{
    return qobject_cast<TRmodel*>(model());
}

// ---------------------------------------------------------------- keys and menu

void TRview::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete)) {
        // The warning appears only when there is a node to delete. Without a current node the
        // model gets an invalid index and deletes nothing.
        if (currentIndex().isValid() && (!sharedDatabase || sharedDatabase->readOnly)) {
            Database::showReadOnlyWarning();
            return;
        }
        if (TRmodel* m = relationshipModel())
            m->deleteRelationshipSubtree(currentIndex());
        return;
    }
    // No keyboard navigation of its own.
    event->ignore();
}

QMenu* TRview::buildContextMenu(const QModelIndex& index)
{
    QMenu* menu = new QMenu(tr("Tag Relationship Operations"), this);
    QAction* remove = menu->addAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Delete Relationship Subtree"));
    // The model can change while the menu is open. A persistent index follows its row and turns
    // invalid when the row is removed or the model reset, and the model then deletes nothing.
    const QPersistentModelIndex target(index);
    connect(remove, &QAction::triggered, this, [this, target] {
        if (TRmodel* m = relationshipModel())
            m->deleteRelationshipSubtree(target);
    });
    return menu;
}

void TRview::contextMenuEvent(QContextMenuEvent* event)
{
    if (!sharedDatabase || sharedDatabase->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    QMenu* menu = buildContextMenu(index);
    // exec() returns only after the menu has closed, so it can be deleted right away. The view is
    // its parent and would otherwise keep each menu until its own end.
    menu->exec(event->globalPos());
    delete menu;
}

// ---------------------------------------------------------------- drops

void TRview::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(tagIdsFormat))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TRview::dragMoveEvent(QDragMoveEvent* event)
{
    event->accept();
    // The current item marks the drop target. Over the empty area the index is invalid, which
    // clears the mark, and a drop there makes new trees. The format is not tested again, as Qt
    // sends no moves after an ignored enter.
    setCurrentIndex(indexAt(event->pos()));
}

void TRview::dragLeaveEvent(QDragLeaveEvent*)
{
    setCurrentIndex(QModelIndex());
}

void TRview::dropEvent(QDropEvent* event)
{
    TRmodel* m = relationshipModel();
    if (!m || !event->mimeData()->hasFormat(tagIdsFormat))
        return;
    const QModelIndex target = indexAt(event->pos());
    const idList tags = readTagIdList(event->mimeData()->data(tagIdsFormat));
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    // A refused drop ends here before the target index is used, since a reload may have made it
    // stale.
    if (!manager->ensureLocalDataUpToDate())
        return;
    // Relationships stored for the tags before a refused one stay stored.
    for (id tag : tags) {
        // The target index stays usable through the loop, because new rows are added below it and
        // do not move it. If 4, 5 and 6 are dropped and 5 is refused, 4 stays and 6 is not tried.
        const bool stored = target.isValid() ? m->createChildRelationship(target, tag) == TRmodel::Stored
                                             : m->createTopLevelRelationship(tag);
        if (!stored) {
            // Needed on this path too, as tags before the refused one may already have changed the
            // table.
            manager->updateModificationData();
            emit tagRelationshipNotAllowed();
            return;
        }
    }
    if (target.isValid())
        expand(target);
    event->acceptProposedAction();
    manager->updateModificationData();
}

// ---------------------------------------------------------------- expansion state

QString TRview::expansionStateKey()
{
    return QStringLiteral("TRview/expansionState_")
        + (sharedDatabase ? sharedDatabase->getDBSpecifier().toString() : QString());
}

void TRview::collectExpansion(const QModelIndex& parent, stringBoolMap* state) const
{
    // Visits collapsed nodes as well, so a node that is open inside a closed one keeps its state.
    // The map may hold "3" as false and "3.7" as true.
    for (int row = 0; row < model()->rowCount(parent); ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        if (TRnode* node = TRmodel::nodeAt(index))
            state->insert(node->relationshipPath(), isExpanded(index));
        collectExpansion(index, state);
    }
}

void TRview::applyExpansion(const QModelIndex& parent, const stringBoolMap& state)
{
    for (int row = 0; row < model()->rowCount(parent); ++row) {
        const QModelIndex index = model()->index(row, 0, parent);
        TRnode* node = TRmodel::nodeAt(index);
        // Paths without an entry, such as nodes created since the last save, are collapsed.
        setExpanded(index, node && state.value(node->relationshipPath(), false));
        applyExpansion(index, state);
    }
}

void TRview::saveExpansionState()
{
    if (!model())
        return;
    stringBoolMap state;
    collectExpansion(QModelIndex(), &state);
    // The whole map is replaced, so paths of deleted nodes drop out with the next save.
    QSettings().setValue(expansionStateKey(), QVariant::fromValue(state));
}

void TRview::restoreExpansionState()
{
    if (!model())
        return;
    const QVariant stored = QSettings().value(expansionStateKey());
    // A missing value, or one of another form, gives an empty state.
    const stringBoolMap state = stored.canConvert<stringBoolMap>() ? stored.value<stringBoolMap>() : stringBoolMap();
    applyExpansion(QModelIndex(), state);
}
