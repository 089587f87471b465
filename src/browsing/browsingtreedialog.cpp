/*
 * Ties a table of browsing trees to the administrator that stores them. While the dialog is open,
 * the model holds the marked tree, and a mark reaches the outside through browsingTreeSelected
 * when OK is pressed or the dialog is closed without it. showEvent remembers the tree to go back
 * to, okPressed confirms the mark, and closeEvent restores the old one unless okWasPressed is set.
 * These three check first that their tree is still stored and otherwise use the default tree. The
 * delegate makes the radio buttons, and the dialog tracks them so that the next showing can
 * discard them.
 */
#include "browsing/browsingtreedialog.h"
#include "browsing/browsinglog.h"

#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/prompter.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsingtreesdelegate.h"
#include "browsing/browsingtreetablemodel.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"

namespace {
// The destructor writes both keys and the constructor reads them, so renaming one loses the layout
// users have saved.
const QString geometryKey = QStringLiteral("BrowsingTreeDialog/geometry");
const QString tableKey = QStringLiteral("BrowsingTreeTable/geometry");

QPushButton* iconButton(QWidget* parent, const QString& name, const QString& icon, const QString& tip)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(32, 32));
    button->setToolTip(tip);
    // Without a focus policy, a click on these buttons leaves an open name editor focused, which
    // is why addNewBrowsingTree takes the focus itself.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
} // namespace

BrowsingTreeDialog::BrowsingTreeDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("BrowsingTreeDialog"));
    setWindowTitle(tr("Browsing Trees"));
    resize(545, 292);
    setFocusPolicy(Qt::StrongFocus);

    auto* horizontal = new QHBoxLayout(this);
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    tableView = new QTableView(this);
    tableView->setObjectName(QStringLiteral("tableView"));
    // Only the initial triggers; showEvent sets them again according to the user's write access.
    tableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->horizontalHeader()->setDefaultSectionSize(200);
    tableView->verticalHeader()->hide();
    tableView->setFocusPolicy(Qt::StrongFocus);
    horizontal->addWidget(tableView);

    auto* vertical = new QVBoxLayout();
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setContentsMargins(10, 0, 10, 0);
    addButton = iconButton(this, QStringLiteral("btnAddBrowsingTree"), QStringLiteral(":icons/add.png"),
                           tr("Create new Browsing Tree"));
    deleteButton = iconButton(this, QStringLiteral("btnDeleteBrowsingTree"), QStringLiteral(":icons/minus.png"),
                              tr("Delete Browsing Tree"));
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("btnOk"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    vertical->addWidget(addButton);
    vertical->addWidget(deleteButton);
    vertical->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    vertical->addWidget(okButton);
    vertical->addWidget(cancelButton);
    horizontal->addLayout(vertical);

    model = new BrowsingTreeTableModel(this);
    model->reload();
    tableView->setModel(model);
    // The table is passed twice, as the view to work on and as the owner, because a view does not
    // take ownership of its delegate.
    delegate = new BrowsingTreesDelegate(tableView, tableView);
    tableView->setItemDelegate(delegate);
    QFont bold = tableView->horizontalHeader()->font();
    bold.setWeight(75);
    tableView->horizontalHeader()->setFont(bold);

    connect(okButton, &QPushButton::clicked, this, &BrowsingTreeDialog::okPressed);
    connect(cancelButton, &QPushButton::clicked, this, &BrowsingTreeDialog::cancelPressed);
    connect(addButton, &QPushButton::clicked, this, &BrowsingTreeDialog::addNewBrowsingTree);
    connect(deleteButton, &QPushButton::clicked, this, &BrowsingTreeDialog::deleteBrowsingTree);
    // qOverload picks the public slot that takes only an index; edit also has a protected overload
    // with a trigger and an event.
    connect(model, &BrowsingTreeTableModel::treeDuplicated, tableView, qOverload<const QModelIndex&>(&QTableView::edit));
    // The model refuses a typed name from inside the editor's commit; the box (which runs its
    // own event loop) shows once the commit is over and the table holds no editor.
    connect(model, &BrowsingTreeTableModel::showError, this, &BrowsingTreeDialog::showError, Qt::QueuedConnection);
    connect(delegate, &BrowsingTreesDelegate::createdRadiobutton, this, &BrowsingTreeDialog::newEditor);
    // The view leaves a persistent editor open when the delegate asks to close it, so editorClosed
    // has to remove it.
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, &BrowsingTreeDialog::editorClosed);

    // Saved values replace the default size set above. The header state is restored after
    // setModel, when the header has the sections that the state describes.
    QSettings settings;
    if (settings.contains(geometryKey))
        restoreGeometry(settings.value(geometryKey).toByteArray());
    if (settings.contains(tableKey))
        tableView->horizontalHeader()->restoreState(settings.value(tableKey).toByteArray());
}

// The child widgets still exist in this body, since QObject deletes them later, so the header can
// still be read.
BrowsingTreeDialog::~BrowsingTreeDialog()
{
    QSettings settings;
    settings.setValue(geometryKey, saveGeometry());
    settings.setValue(tableKey, tableView->horizontalHeader()->saveState());
}

// Changes only the mark and emits nothing; the next showEvent takes it as the tree to go back to.
void BrowsingTreeDialog::setSelectedBrowsingTree(id treeId)
{
    model->setSelectedTreeId(treeId);
}

// A failed statement counts as a missing tree, so callers then fall back to the default tree.
bool BrowsingTreeDialog::treeExists(id treeId)
{
    bool exists = false;
    return BrowsingTreeAdministrator::instance()->isBrowsingTreeExists(treeId, &exists) && exists;
}

void BrowsingTreeDialog::selectTree(id treeId)
{
    // The role concerns the whole table, so the first cell serves as the address. In an empty
    // table that index is invalid, and the direct call below sets the mark.
    model->setData(model->index(0, 0), QVariant::fromValue<qint64>(qint64(treeId)),
                   BrowsingTreeTableModel::SelectedTreeRole);
    model->setSelectedTreeId(treeId); // also when the table has no row
}

void BrowsingTreeDialog::showEvent(QShowEvent* event)
{
    okWasPressed = false;
    // Must run before previousTree is taken, so that Cancel does not return to a tree that was
    // already gone when the dialog was shown.
    if (!treeExists(model->selectedTreeId()))
        selectTree(BrowsingTreeAdministrator::defaultBrowsingTreeId());
    previousTree = model->selectedTreeId();
    // As the other writing commands: a user who may only read the database gets no command
    // that would change it (choosing the tree to show changes nothing there).
    const bool writable = mayWrite();
    addButton->setEnabled(writable);
    deleteButton->setEnabled(writable);
    tableView->setEditTriggers(writable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                        : QAbstractItemView::NoEditTriggers);
    // An existing button keeps its checked state when its cell is repainted. Deleting them all
    // makes the delegate create new ones that match the current mark. A button already destroyed
    // is a null QPointer, and deleting null does nothing.
    for (const QPointer<QRadioButton>& button : qAsConst(radioButtons))
        delete button.data();
    radioButtons.clear();
    model->reload();
    QDialog::showEvent(event);
}

void BrowsingTreeDialog::okPressed()
{
    // Set before close(), because closeEvent reads it to decide whether to restore the previous
    // tree.
    okWasPressed = true;
    const id selected = model->selectedTreeId();
    if (treeExists(selected)) {
        emit browsingTreeSelected(selected);
        close();
        return;
    }
    // The marked tree was deleted in the meantime: the default tree becomes current at once, and
    // the dialog stays open with a fresh list.
    emit showError(tr("Browsing tree error"), tr("Selected browsing tree no longer exists."));
    selectTree(BrowsingTreeAdministrator::defaultBrowsingTreeId());
    emit browsingTreeSelected(BrowsingTreeAdministrator::defaultBrowsingTreeId());
    model->reload();
}

void BrowsingTreeDialog::cancelPressed()
{
    // An OK that found its tree gone leaves the flag set and the dialog open, so it is cleared
    // here for closeEvent to restore the previous tree.
    okWasPressed = false;
    close();
}

// Shown with tree 3 and tree 5 marked since, closing without OK marks 3 again and emits 3. If 3
// has been deleted meanwhile, it reports the error and emits 0, the default tree.
void BrowsingTreeDialog::closeEvent(QCloseEvent* event)
{
    if (!okWasPressed) {
        if (treeExists(previousTree)) {
            selectTree(previousTree);
            emit browsingTreeSelected(previousTree);
        } else {
            emit showError(tr("Browsing tree error"),
                           tr("Previous browsing tree does not exists anymore. \nSelected default browsing tree."));
            selectTree(BrowsingTreeAdministrator::defaultBrowsingTreeId());
            emit browsingTreeSelected(BrowsingTreeAdministrator::defaultBrowsingTreeId());
        }
    }
    QDialog::closeEvent(event);
}

void BrowsingTreeDialog::addNewBrowsingTree()
{
    qCDebug(lcBrowsing) << "BrowsingTreeDialog::addNewBrowsingTree";
    if (!mayWrite())
        return;
    // Taking the focus ends an open name editor, which stores its text.
    setFocus();
    // Closes persistent editors left in other rows before the new row is added, so that only the
    // new name is being edited.
    editorClosed();
    const QModelIndex cell = model->addNewRow();
    tableView->openPersistentEditor(cell);
    tableView->scrollTo(cell);
    tableView->setCurrentIndex(cell);
    // indexWidget also returns the open editor of a cell. Opening a persistent editor does not
    // focus it, so this lets the user type at once.
    if (QWidget* editor = tableView->indexWidget(cell))
        editor->setFocus();
}

// A missing or closed database counts as not writable. The slots ask again because showEvent set
// the buttons only for the moment of showing.
bool BrowsingTreeDialog::mayWrite() const { return sharedDatabase && sharedDatabase->isOpen() && !sharedDatabase->readOnly; }

void BrowsingTreeDialog::deleteBrowsingTree()
{
    if (!mayWrite())
        return;
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    // Kept signed, because -1 marks a row not stored yet; the test for treeId >= 0 below then
    // skips the database for such a row.
    const qint64 treeId = current.data(BrowsingTreeTableModel::TreeIdRole).toLongLong();
    if (treeId == qint64(BrowsingTreeAdministrator::defaultBrowsingTreeId())) {
        emit showError(tr("Browsing tree error"), tr("Default browsing tree can not be deleted."));
        return;
    }
    if (treeId == qint64(model->selectedTreeId())) {
        emit showError(tr("Browsing tree error"), tr("Selected browsing tree can not be deleted."));
        return;
    }
    const QString name = current.data(BrowsingTreeTableModel::TreeNameRole).toString();
    const QMessageBox::StandardButton answer = Prompter::instance()->message(
        QMessageBox::Question, tr("Delete browsing tree"), tr("The following Browsing Tree will be deleted: %1.").arg(name),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, this);
    // After the answer, the check for other users' changes: another user's change since the
    // trees were read reloads the views (told as every edit tells it), and nothing is deleted.
    if (answer == QMessageBox::Ok && treeId >= 0 && DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        if (!BrowsingTreeAdministrator::instance()->deleteBrowsingTree(id(treeId)))
            emit showError(tr("Browsing tree error"), tr("Failed to remove browsing tree."));
    }
    // Runs after a cancelled or failed deletion too, so the table shows what is stored now.
    model->reload();
    const int rows = model->rowCount();
    // Keeps the cursor near the deleted row: with 3 rows left, row 1 stays row 1, while the former
    // last row 3 becomes row 2.
    if (rows > 0)
        tableView->setCurrentIndex(model->index(row < rows ? row : rows - 1, 0));
}

// Runs on the delegate's closeEditor and directly from addNewBrowsingTree. It does not know which
// cell was edited, so it goes through them all; a cell without an editor is unaffected.
void BrowsingTreeDialog::editorClosed()
{
    setFocus();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            tableView->closePersistentEditor(model->index(row, column));
}

// Held weakly, since the view or the delegate may delete a button before the next showEvent clears
// the list.
void BrowsingTreeDialog::newEditor(QRadioButton* button)
{
    radioButtons.append(QPointer<QRadioButton>(button));
}
