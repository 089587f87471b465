/*
 * Lets the user create, rename and delete tag groups in a table, checking names before they reach
 * the model. Typing or "Add Group" leads to a row reserved by the model, which is then edited in
 * place. Text from an editor passes the duplicate check in commitData before the base class writes
 * it. Deletion goes through the model by row number, between a check that the local data is
 * current and an update of the modification data.
 */
#include "tags/taggroupview.h"
#include "tags/tagslog.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QShortcut>

#include "platform/prompter.h"
#include "database/databasemodificationmanager.h"
#include "tags/taggroupmodel.h"

// The base constructor runs before continuousCreation is initialised, so it may keep this address
// but must not read the flag yet.
TagGroupView::TagGroupView(QWidget* parent) : QTCview(parent, &continuousCreation)
{
    horizontalHeader()->setHighlightSections(false);
    auto* shortcut = new QShortcut(QKeySequence::Delete, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &TagGroupView::removeSelectedRows);
    const QByteArray header = QSettings().value(QStringLiteral("TagGroupView/header")).toByteArray();
    // Nothing is stored before the first run, and the header then keeps its default layout.
    if (!header.isEmpty())
        horizontalHeader()->restoreState(header);
}

TagGroupView::~TagGroupView()
{
    detachEditor();
    QSettings().setValue(QStringLiteral("TagGroupView/header"), horizontalHeader()->saveState());
}

TagGroupModel* TagGroupView::groupModel() const { return qobject_cast<TagGroupModel*>(model()); }

// Compares the name as it would be stored, so a"b clashes with an existing ab. No group is
// excepted here, unlike in commitData, so this suits only a name that is not stored yet.
bool TagGroupView::isDuplicate(const QString& name)
{
    qCDebug(lcTags) << "isDuplicate" << name;
    TagGroupModel* groups = groupModel();
    return groups && TagGroupModel::nameTaken(groups->database(), TagGroupModel::cleanName(name));
}

void TagGroupView::showDuplicateWarning()
{
    Prompter::instance()->warning(tr("Group already exists"), tr("There is already a group with this name."), this);
}

void TagGroupView::deleteEdited()
{
    qCDebug(lcTags) << "deleteEdited()" << editedIndex().row();
    if (TagGroupModel* groups = groupModel())
        groups->removeRow(editedIndex().row(), QModelIndex());
}

QModelIndex TagGroupView::createRow()
{
    qCDebug(lcTags) << "createRow()";
    TagGroupModel* groups = groupModel();
    if (!groups || !groups->insertRow(0, QModelIndex()))
        return QModelIndex();
    const QModelIndex index = groups->index(0, 0);
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtTop);
    return index;
}

void TagGroupView::commitData(QWidget* editor)
{
    TagGroupModel* groups = groupModel();
    const QModelIndex index = editedIndex().isValid() ? editedIndex() : currentIndex();
    auto* line = qobject_cast<QLineEdit*>(editor);
    // The row's own group is excepted from the check, so "music" can become "Music". A blank name
    // skips the check and goes on to the base class. Returning early on a duplicate leaves the
    // model unwritten.
    if (groups && line && index.isValid() && index.column() == 0) {
        const QString name = TagGroupModel::cleanName(line->text());
        if (!name.trimmed().isEmpty()
            && TagGroupModel::nameTaken(groups->database(), name, groups->groupAt(index.row()))) {
            // Told once the editor is closed: the view still holds it here.
            warnOfDuplicateLater();
            return;
        }
    }
    QTCview::commitData(editor);
}

bool TagGroupView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (continuousCreation && trigger == AnyKeyPressed && !openEditor() && event
        && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter and Escape carry control characters and arrow keys carry no text, so none of them
        // starts a row.
        if (!key->text().isEmpty() && key->text().at(0).isPrint()) {
            newRow();
            if (QWidget* editor = openEditor()) {
                // The key that started the row is its first letter.
                QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                                ushort(key->count()));
                QCoreApplication::sendEvent(editor, &typed);
            }
            // The key counts as handled even if no editor opened; otherwise it would go on to
            // rename the current group.
            return true;
        }
    }
    return QTCview::edit(index, trigger, event);
}

void TagGroupView::enableQTC(bool on)
{
    qCDebug(lcTags) << "qtc" << (on ? "true" : "false");
    continuousCreation = on;
}

void TagGroupView::removeSelectedRows()
{
    TagGroupModel* groups = groupModel();
    if (!groups || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    QList<int> rows;
    if (selectionModel()) {
        for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
            if (!rows.contains(index.row()))
                rows << index.row();
        }
    }
    // selectedRows lists only rows selected across all columns, so the current row is added
    // separately: rows 2 and 4 selected with the cursor in 5 gives 2, 4, 5.
    if (currentIndex().isValid() && !rows.contains(currentIndex().row()))
        rows << currentIndex().row();
    if (rows.isEmpty())
        return;
    // All rows go in one call, since deleting them one by one would shift the numbers of those
    // still to come.
    groups->removeGroups(rows);
    groups->updateModel();
    DatabaseModificationManager::instance()->updateModificationData();
}

QMenu* TagGroupView::buildContextMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(QIcon(QStringLiteral(":/icons/add.png")), tr("Add Group"), this, &TagGroupView::newRow);
    const bool several = selectionModel() && selectionModel()->selectedRows(0).size() > 1;
    menu->addAction(QIcon(QStringLiteral(":/icons/minus.png")),
                    tr("Delete Selected Group") + (several ? QStringLiteral("s") : QString()), this,
                    &TagGroupView::removeSelectedRows);
    return menu;
}

void TagGroupView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    menu->exec(event->globalPos());
    // exec returns once the menu has closed. Without the delete, each menu would stay a child of
    // the view until the view itself is destroyed.
    delete menu;
}
