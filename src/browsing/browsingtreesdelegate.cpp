/*
 * Shows column 1 of the tree table as radio buttons and edits column 0 as a line of text. Painting
 * a cell of column 1 creates its button on first need, announces it through createdRadiobutton and
 * queues its installation in the table. A button switched on writes its tree id to the model as
 * the selected tree. Names travel from the model into the line edit and back through setEditorData
 * and setModelData, while eventFilter keeps Return from storing a name twice.
 */
#include "browsing/browsingtreesdelegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>

#include "browsing/browsingtreetablemodel.h"

namespace {
// Holds the id of the tree in the button's row, not a row number.
const char* const treeProperty = "radiobutton_index";
// Set on a line edit once Return has ended it; a new editor lacks it, which reads as false.
const char* const endedProperty = "tovik_nameEnded";
}

BrowsingTreesDelegate::BrowsingTreesDelegate(QTableView* tableView, QObject* parent)
    : QStyledItemDelegate(parent), table(tableView)
{
}

void BrowsingTreesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QVariant treeId = index.data(BrowsingTreeTableModel::TreeIdRole);
    if (auto* existing = qobject_cast<QRadioButton*>(table->indexWidget(index))) {
        // After a reload the row may show another tree, so the id is refreshed; the checked state
        // is left as it is.
        existing->setProperty(treeProperty, treeId);
        return;
    }
    // A child of the table's viewport like every index widget: the buttons of the column are
    // siblings, so switching one on switches the others off.
    auto* button = new QRadioButton(table->viewport());
    // Stays hidden until setIndexWidget places and shows it.
    button->hide();
    button->setStyleSheet(QStringLiteral("QRadioButton::indicator {subcontrol-position: center center;}"));
    button->setGeometry(option.rect);
    button->setCheckable(true);
    button->setChecked(treeId.toLongLong() == index.data(BrowsingTreeTableModel::SelectedTreeRole).toLongLong());
    button->setProperty(treeProperty, treeId);
    // Connected after setChecked, so that the initial state is not written back to the model as a
    // choice.
    connect(button, &QRadioButton::toggled, this, &BrowsingTreesDelegate::radiobuttonToggled);
    emit createdRadiobutton(button);
    // The painting of a cell must not wait for the button: install it once this paint is over.
    QTableView* view = table;
    const QPersistentModelIndex at(index);
    QMetaObject::invokeMethod(
        view,
        [view, at, button] {
            // The row may be gone by now, or several paints may have queued a button for the same
            // cell; the first is installed and the rest are deleted.
            if (at.isValid() && !view->indexWidget(at))
                view->setIndexWidget(at, button);
            else
                delete button;
        },
        Qt::QueuedConnection);
}

void BrowsingTreesDelegate::radiobuttonToggled(bool on)
{
    // Moving the mark toggles two buttons, one off and one on; only the latter carries the new
    // choice.
    if (!on)
        return;
    auto* button = qobject_cast<QRadioButton*>(sender());
    if (!button || !table->model())
        return;
    // The index merely addresses the model; the id in the property says which tree is selected.
    table->model()->setData(table->model()->index(0, 1), button->property(treeProperty),
                            BrowsingTreeTableModel::SelectedTreeRole);
}

QWidget* BrowsingTreesDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    if (index.column() != 0)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* editor = new QLineEdit(parent);
    editor->setGeometry(option.rect);
    return editor;
}

void BrowsingTreesDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (index.column() != 0) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(index.data(Qt::DisplayRole).toString());
}

void BrowsingTreesDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (index.column() != 0) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        model->setData(index, line->text(), Qt::EditRole);
}

void BrowsingTreesDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const
{
    if (index.column() != 0) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    editor->setGeometry(option.rect);
}

bool BrowsingTreesDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* line = qobject_cast<QLineEdit*>(object);
    // A name ended by Return is stored once: the loss of focus that closing the (persistent)
    // editor causes stores nothing more, which would take the stored name for another's.
    if (line && event->type() == QEvent::FocusOut && line->property(endedProperty).toBool())
        return false;
    // The base class goes first, because it starts the commit and the closing on Return; on a loss
    // of focus without Return it stores the text as well.
    const bool filtered = QStyledItemDelegate::eventFilter(object, event);
    if (line && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            line->setProperty(endedProperty, true);
            // Consumes the key, which could otherwise travel on to the dialog and press its
            // default button.
            return true;
        }
    }
    return filtered;
}
