/*
 * Drives the editable tag list, from keys and selection to stored changes, opened contents,
 * exports and drags. The view may sit on a TagModel or on a sorting proxy over it, so rows go
 * through toSource() before they reach the model and through fromSource() on the way back. Opening
 * tags tells the model which ones are open and emits signals for the contents; the database and
 * CSV exports later read those opened tags back. Deleting and dropping bring the local data up to
 * date before they write and update the modification data afterwards.
 */
#include "tags/tagview.h"
#include "tags/tagslog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDebug>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSqlQuery>

#include "platform/prompter.h"
#include "browsing/contentsquery.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "files/exportoptions.h"
#include "files/fileviewsupport.h"
#include "files/interactionstate.h"
#include "tags/tag.h"
#include "tags/tagdragdrop.h"
#include "tags/taggroupingdialog.h"
#include "tags/tagmodel.h"

// Points to the view constructed last; only that view's destructor clears it.
TagView* TagView::instance = nullptr;

// The base class receives the address of editModeOn before that member is initialised, so its
// constructor may keep the pointer but must not read through it.
TagView::TagView(QWidget* parent, TBtreeView* treeView, QObject* fileAddWorker)
    : QTCview(parent, &editModeOn), treeView(treeView), fileAddWorker(fileAddWorker)
{
    instance = this;
    // The types must be known by name for queued calls: dropEvent() passes an idList to the
    // worker's "addFiles" that way.
    qRegisterMetaType<idList>("idList");
    qRegisterMetaType<listPair>("listPair");
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &TagView::execContextMenuForHeaderView);
    renameAction = new QAction(QIcon(QStringLiteral(":icons/edit.png")), tr("Rename"), this);
    connect(renameAction, &QAction::triggered, this, &TagView::renameCurrentTag);
    connect(this, &QAbstractItemView::activated, this, &TagView::tagOpened);
}

TagView::~TagView()
{
    detachEditor();
    // Saved here because the header is a child widget and still exists while this destructor body
    // runs.
    QSettings().setValue(QStringLiteral("TagView/horizontalHeader"), horizontalHeader()->saveState());
    if (instance == this)
        instance = nullptr;
}

// ---------------------------------------------------------------- models

TagModel* TagView::tagModel() const
{
    // Null when the view has no model or one of another type, so callers test the result.
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model()))
        return qobject_cast<TagModel*>(proxy->sourceModel());
    return qobject_cast<TagModel*>(model());
}

// An index that does not belong to the proxy is taken as a source index already and returned
// unchanged, because mapToSource() accepts only the proxy's own indexes.
QModelIndex TagView::toSource(const QModelIndex& index) const
{
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model()))
        return index.model() == proxy ? proxy->mapToSource(index) : index;
    return index;
}

// Gives an invalid index for a row that the proxy filters out.
QModelIndex TagView::fromSource(const QModelIndex& index) const
{
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model()))
        return proxy->mapFromSource(index);
    return index;
}

// Returns one index per selected cell, not per row, so a row with four columns appears four times.
// Callers that need each tag once must remove the repeats.
QModelIndexList TagView::selectedSourceIndexes() const
{
    QModelIndexList result;
    if (!selectionModel())
        return result;
    QItemSelection selection = selectionModel()->selection();
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model()))
        selection = proxy->mapSelectionToSource(selection);
    return selection.indexes();
}

idList TagView::selectedRowIds() const
{
    idList ids;
    TagModel* tags = tagModel();
    if (!tags || !selectionModel())
        return ids;
    // selectedRows() reports only rows selected across all columns, which the SelectRows behaviour
    // set in the constructor provides.
    for (const QModelIndex& i : selectionModel()->selectedRows(0)) {
        if (Tag* tag = tags->tagAt(toSource(i)))
            ids << tag->id();
    }
    return ids;
}

idList TagView::selectedTagIds() const
{
    TagModel* tags = tagModel();
    return tags ? tags->tagIdsOf(selectedSourceIndexes()) : idList();
}

void TagView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // A cell of another column partly in sight would otherwise scroll the list sideways
    // until the names leave it (a drag of files over the tags makes the cell under it
    // current). The names' column counts wherever the user moved it; a hidden one does not.
    if (index.isValid() && !isColumnHidden(0) && index.column() != 0)
        QTCview::scrollTo(index.sibling(index.row(), 0), hint);
    else
        QTCview::scrollTo(index, hint);
}

void TagView::resort() { sortByColumn(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder()); }

// ---------------------------------------------------------------- opening tags

void TagView::tagsOpened(bool andOperator)
{
    TBtreeModel::refreshCurrentNode();
    const idList ids = selectedRowIds();
    // With tags 4 and 7 selected, AND gives allOf = {4, 7} and an empty anyOf; OR gives the
    // reverse.
    const idList allOf = andOperator ? ids : idList();
    const idList anyOf = andOperator ? idList() : ids;
    emit showContents(allOf, anyOf);
    // Opening with OR hands the model an empty list, since only allOf is recorded. A slot
    // connected directly to showContents has already run by now, while currentTagRequirements
    // follows.
    if (TagModel* tags = tagModel())
        tags->setOpenedTags(allOf);
    emit currentTagRequirements(listPair(allOf, idList()), listPair(anyOf, idList()));
}

void TagView::tagsOpened() { tagsOpened(true); }

// Opens the given tags with AND, whatever is selected in the list.
void TagView::tagsOpened(idList ids)
{
    TBtreeModel::refreshCurrentNode();
    if (TagModel* tags = tagModel())
        tags->setOpenedTags(ids);
    emit showContents(ids, idList());
    emit currentTagRequirements(listPair(ids, idList()), listPair());
}

void TagView::openTags(const idList& ids) { tagsOpened(idList(ids)); }

// Opens the single row that was activated and leaves the rest of the selection out; the ids for
// both signals come from the model.
void TagView::tagOpened(const QModelIndex& index)
{
    TagModel* tags = tagModel();
    if (!index.isValid() || !tags)
        return;
    TBtreeModel::refreshCurrentNode();
    const idList ids = tags->openTagsAt({toSource(index)});
    emit showContents(ids, idList());
    emit currentTagRequirements(listPair(ids, idList()), listPair());
}

void TagView::evaluateSelection()
{
    emit multipleTagsSelected(selectionModel() && selectionModel()->selectedRows(0).size() > 1);
}

void TagView::removeFromSelection(const QModelIndex& parent, int start, int end)
{
    if (!selectionModel() || !model())
        return;
    // The rows are the source model's; the proxy has already let them go. Whatever of the
    // range the view's model still has is deselected.
    const int last = qMin(end, model()->rowCount(parent) - 1);
    // When rows 3 to 5 of 6 are removed, 3 rows remain, last is 2 and nothing is left to deselect.
    // When rows 1 and 2 are removed, 4 remain, last is 2 and the rows now at 1 and 2 are
    // deselected.
    if (start > last)
        return;
    selectionModel()->select(QItemSelection(model()->index(start, 0, parent),
                                            model()->index(last, model()->columnCount(parent) - 1, parent)),
                             QItemSelectionModel::Deselect);
}

// ---------------------------------------------------------------- keys, focus, modes

void TagView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete)) {
        event->accept();
        deleteSelected();
        return;
    }
    switch (event->key()) {
    // Return is consumed, so the base class does not turn it into an activation.
    case Qt::Key_Return:
        event->accept();
        return;
    case Qt::Key_Escape:
        escPressed();
        return;
    // Outside edit mode Tab opens the selection with AND; in edit mode it falls through to the
    // base class.
    case Qt::Key_Tab:
        if (!editModeOn) {
            tagsOpened(true);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Equal:
        // The modifiers must be exactly Ctrl, and OR needs at least two rows to differ from AND.
        // Otherwise the key goes to the base class.
        if (event->modifiers() == Qt::ControlModifier && selectionModel()
            && selectionModel()->selectedRows(0).size() >= 2) {
            tagsOpened(false);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTCview::keyPressEvent(event);
}

void TagView::focusInEvent(QFocusEvent* event)
{
    if (interaction)
        interaction->setLastFocusedView(this);
    QTCview::focusInEvent(event);
}

// Drops all connections from the former state before following the new one, so that a replaced
// state can no longer switch the mode. The current mode is adopted at once, as the signal reports
// later changes only. With null the view keeps its last mode.
void TagView::setInteractionState(InteractionState* state)
{
    if (interaction)
        disconnect(interaction, nullptr, this, nullptr);
    interaction = state;
    if (!state)
        return;
    connect(state, &InteractionState::editModeChanged, this, &TagView::followEditMode);
    followEditMode(state->editModeActive());
}

// Changes only the double-click bit, so the edit key set in the constructor works in both modes.
void TagView::followEditMode(bool on)
{
    editModeOn = on;
    if (on)
        setEditTriggers(editTriggers() | QAbstractItemView::DoubleClicked);
    else
        setEditTriggers(editTriggers() & ~QAbstractItemView::DoubleClicked);
}

void TagView::setEditMode(bool on)
{
    QSettings().setValue(QStringLiteral("MainWindow/editModeActivated"), on);
    if (interaction)
        interaction->setEditModeActive(on); // the view follows through followEditMode()
    else
        followEditMode(on);
    // If an editor is already open when the mode goes on, the creation of further rows continues
    // from it.
    if (on && openEditor())
        continuousCreationActive = true;
}

void TagView::showDTags()
{
    setStyleSheet(QStringLiteral("QTableView{background-color: rgb(230,255,230);}"));
    if (TagModel* tags = tagModel()) {
        // Unnamed rows are dropped before the model changes what it lists.
        tags->removeBlankTags();
        tags->showDTags();
    }
    setContentsKind(1);
    dTagsMode = true;
}

void TagView::showAllTags()
{
    setStyleSheet(QString());
    if (TagModel* tags = tagModel()) {
        tags->removeBlankTags();
        tags->showGroup(0);
    }
    setContentsKind(0);
    dTagsMode = false;
}

// Unlike showAllTags(), this leaves blank rows to the model.
void TagView::slotCurrentGroupChanged(id group)
{
    setStyleSheet(QString());
    if (TagModel* tags = tagModel())
        tags->showGroup(group);
    setContentsKind(0);
    dTagsMode = false;
}

void TagView::setOtherColumnsHidden(bool hide)
{
    for (int column = 1; column <= 3; ++column)
        setColumnHidden(column, hide);
}

void TagView::execContextMenuForHeaderView(const QPoint& position)
{
    QMenu menu;
    QAction* hide = menu.addAction(tr("Hide all columns except Name"));
    hide->setCheckable(true);
    // Checked only when columns 1 to 3 are all hidden. With just one hidden the entry starts
    // unchecked, and choosing it hides all three.
    hide->setChecked(isColumnHidden(1) && isColumnHidden(2) && isColumnHidden(3));
    // The action has already toggled when exec() returns, so isChecked() is the state wanted.
    // Closing the menu without a choice returns null and changes nothing.
    if (menu.exec(mapToGlobal(position)) == hide)
        setOtherColumnsHidden(hide->isChecked());
}

// ---------------------------------------------------------------- creating, renaming, deleting

void TagView::slotAddNewTag()
{
    // The kind is recorded first because createRow() may switch the list to all tags, which
    // changes contentsKind().
    setContentsKindAtCreation(contentsKind());
    newRow();
}

QModelIndex TagView::createRow()
{
    if (dTagsMode) {
        // A directly connected slot may call showAllTags() and clear dTagsMode before emit
        // returns, which is why the flag is tested again.
        emit needToShowAllTagsTab();
        // Without a tab bar to switch, the list switches itself.
        if (dTagsMode)
            showAllTags();
    }
    TagModel* tags = tagModel();
    if (!tags)
        return QModelIndex();
    // The model returns its own index, which must be mapped before the view can make it current.
    const QModelIndex index = fromSource(tags->newEmptyTag());
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtTop);
    return index;
}

bool TagView::isDuplicate(const QString& name)
{
    // Whole names compared without regard to case; "%" and "_" are ordinary characters.
    return Tag::nameStored(sharedDatabase, name);
}

void TagView::showDuplicateWarning()
{
    Prompter::instance()->warning(tr("Tag already exists"), tr("There is already a tag with this name."), this);
}

// Stores the text through the base class and learns the outcome from the model's signals, since
// the base call returns nothing. A refusal ends the creation of further rows and queues a reload
// of the list.
void TagView::commitData(QWidget* editor)
{
    // Closing the editor commits once more; a name that was refused (taken, or while the
    // views reload after another user's change) is not tried again.
    if (editor && editor == refusedEditor)
        return;
    bool taken = false;
    bool refused = false;
    QMetaObject::Connection watchTaken;
    QMetaObject::Connection watchRefused;
    TagModel* tags = tagModel();
    if (tags) {
        watchTaken = connect(tags, &TagModel::nameTaken, this, [&taken] { taken = true; });
        watchRefused = connect(tags, &TagModel::editRefused, this, [&refused] { refused = true; });
    }
    QTCview::commitData(editor);
    // The lambdas hold references to the local flags, so both connections must end before this
    // method returns.
    disconnect(watchTaken);
    disconnect(watchRefused);
    if (!taken && !refused)
        return;
    // A QPointer becomes null when the editor is destroyed, so a later editor at the same address
    // is not taken for the refused one.
    refusedEditor = editor;
    // The edit ends here: no next blank row follows a refused one.
    continuousCreationActive = false;
    if (taken) {
        // Told once the editor is closed: the view still holds it here.
        warnOfDuplicateLater();
    }
    // Once the editor is gone, the list shows the tags as stored: the other user's tag
    // that took the name, and no unnamed row of the refused one.
    if (tags) {
        // The queued call may run after the model or the view is gone, hence the guarded pointers.
        // It also skips the reload if an editor is open by then, since repopulating would pull the
        // row from under it.
        QPointer<TagModel> model(tags);
        QPointer<TagView> view(this);
        QMetaObject::invokeMethod(
            this,
            [model, view] {
                if (model && view && !view->openEditor())
                    model->populateTags();
            },
            Qt::QueuedConnection);
    }
}

void TagView::deleteEdited()
{
    TagModel* tags = tagModel();
    const QModelIndex edited = editedIndex();
    // The row may have vanished while it was being edited, so its number is checked against the
    // current row count.
    if (tags && edited.isValid() && edited.row() < model()->rowCount())
        tags->deleteTags({toSource(edited)});
}

void TagView::renameCurrentTag()
{
    if (!model() || !currentIndex().isValid())
        return;
    // Names are edited in column 0, whichever column is current. This one-argument edit() reaches
    // the override below with AllEditTriggers.
    edit(model()->index(currentIndex().row(), 0));
}

bool TagView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A rename asked for (F2, the menu) on a database that cannot store it is told, not
    // silently ignored.
    if (index.isValid() && (!sharedDatabase || sharedDatabase->readOnly)
        && (trigger == AllEditTriggers || (editTriggers() & trigger))) {
        Database::showReadOnlyWarning();
        return false;
    }
    return QTCview::edit(index, trigger, event);
}

// Checks come before writes: an empty selection does nothing silently, a read-only database is
// reported, and stale local data stops the deletion.
void TagView::deleteSelected()
{
    if (selectedSourceIndexes().isEmpty())
        return;
    if (!sharedDatabase || sharedDatabase->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    // The selection is read again instead of reusing the first result, so changes made to the rows
    // by the synchronisation are taken into account.
    if (TagModel* tags = tagModel())
        tags->deleteTags(selectedSourceIndexes());
    DatabaseModificationManager::instance()->updateModificationData();
}

void TagView::assignTagGroupsToSelection()
{
    TagModel* tags = tagModel();
    const QModelIndexList indexes = selectedSourceIndexes();
    if (!tags || indexes.isEmpty())
        return;
    // The dialog gets ids rather than indexes, and the list is rebuilt only if it was accepted.
    TagGroupingDialog dialog(this, sharedDatabase, tags->tagIdsOf(indexes));
    if (dialog.exec() == QDialog::Accepted)
        tags->populateTags();
}

// ---------------------------------------------------------------- context menu

QMenu* TagView::buildContextMenu(const QPoint& pos)
{
    if (!sharedDatabase || sharedDatabase->readOnly)
        return nullptr;
    TagModel* tags = tagModel();
    const QModelIndex under = indexAt(pos);
    const idList selected = selectedTagIds();
    const int n = selected.size();
    const QString s = n > 1 ? QStringLiteral("s") : QString();

    auto* menu = new QMenu(tr("Tag Operations"), this);
    menu->addAction(QIcon(QStringLiteral(":/icons/add.png")), tr("Add Tag"), this, &TagView::slotAddNewTag);
    // Over empty space, or with nothing selected, only adding a tag is offered.
    if (!under.isValid() || n == 0)
        return menu;

    menu->addAction(tr("Assign Tag Groups"), this, &TagView::assignTagGroupsToSelection);
    const bool local = sharedDatabase->getDBSpecifier().type == DBSpecifier::LocalFile;
    const idList opened = tags ? tags->openedTags() : idList();
    if (n == 1) {
        // This action belongs to the view, so it outlives the menu and can be added to the next
        // one.
        menu->addAction(renameAction);
        menu->addAction(QIcon(QStringLiteral(":icons/minus.png")), tr("Delete Tag"), this, &TagView::deleteSelected);
        // A single tag can be exported from here only while it is among the opened ones, because
        // these exports work on the opened tags and not on the selection.
        if (opened.contains(selected.first())) {
            QMenu* exportMenu = menu->addMenu(tr("Export"));
            exportMenu->addAction(tr("Database"), this, qOverload<>(&TagView::exportDatabase));
            exportMenu->addAction(tr("Shell"), this, &TagView::exportShell);
            exportMenu->addAction(tr("CSV File"), this, &TagView::exportCSV);
            exportMenu->setEnabled(local);
        }
        return menu;
    }
    // The full export menu needs the selection to equal the opened tags. With 4, 7 and 9 open and
    // only 4 and 7 selected, just the tag export is offered.
    if (selected == opened) {
        QMenu* exportMenu = menu->addMenu(tr("Export"));
        exportMenu->addAction(tr("Tag") + s, this, &TagView::exportTags);
        exportMenu->addAction(tr("Database"), this, qOverload<>(&TagView::exportDatabase));
        exportMenu->addAction(tr("Shell"), this, &TagView::exportShell);
        exportMenu->addAction(tr("CSV File"), this, &TagView::exportCSV);
        exportMenu->setEnabled(local);
    } else {
        menu->addAction(tr("Export Tag") + s, this, &TagView::exportTags);
    }
    menu->addAction(QIcon(QStringLiteral(":icons/minus.png")), tr("Delete Tag") + s, this, &TagView::deleteSelected);
    return menu;
}

void TagView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!sharedDatabase || sharedDatabase->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    // Cannot be null here, since the test above matches the one in buildContextMenu(). exec()
    // blocks until the menu closes, so it can be deleted right after.
    QMenu* menu = buildContextMenu(event->pos());
    menu->exec(event->globalPos());
    delete menu;
}

// ---------------------------------------------------------------- export

idList TagView::openedTagsFiles() const
{
    TagModel* tags = tagModel();
    const idList opened = tags ? tags->openedTags() : idList();
    // Without opened tags there are no files to list, and no query is built.
    if (opened.isEmpty())
        return idList();
    QString statement = buildContentsQuery(listPair(opened, idList()), true, idList());
    // Every asterisk in the statement is replaced, so this depends on the built query using one
    // only as its select list and on t0 being an alias that has file_id.
    statement.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
    return sharedDatabase->listResults(statement);
}

bool TagView::finishExport(FileExportRequest& request)
{
    // The type must be set before this call, as it is passed on to the question for the target. An
    // empty path means that no export is started.
    request.targetPath = ExportOptions::askTarget(request.type, this, &request.replaceExisting);
    if (request.targetPath.isEmpty())
        return false;
    emit exportRequested(request);
    return true;
}

void TagView::exportTags()
{
    FileExportRequest request;
    if (!ExportOptions::askTagOptions(this, &request))
        return;
    TagModel* tags = tagModel();
    if (tags && selectionModel()) {
        // The tags come from the selection here, whereas exportDatabase() takes the opened tags;
        // fileIds is not filled in.
        for (const QModelIndex& i : selectionModel()->selectedRows(0)) {
            if (Tag* tag = tags->tagAt(toSource(i)))
                request.tagIds << tag->id();
        }
    }
    request.type = FileExportRequest::FullDatabase;
    finishExport(request);
}

// Does the work for both the full and the shell export, which differ only in the request type.
void TagView::exportDatabase(bool shell)
{
    FileExportRequest request;
    if (!ExportOptions::askFileOptions(this, &request))
        return;
    request.type = shell ? FileExportRequest::ShellDatabase : FileExportRequest::FullDatabase;
    if (TagModel* tags = tagModel())
        request.tagIds = tags->openedTags();
    request.fileIds = openedTagsFiles();
    finishExport(request);
}

void TagView::exportDatabase() { exportDatabase(false); }

void TagView::exportShell() { exportDatabase(true); }

// Asks for no options and passes only file ids, going straight to the question for the target.
void TagView::exportCSV()
{
    FileExportRequest request;
    request.type = FileExportRequest::CsvFile;
    request.fileIds = openedTagsFiles();
    finishExport(request);
}

// ---------------------------------------------------------------- drag and drop

void TagView::mousePressEvent(QMouseEvent* event)
{
    // Kept so that mouseMoveEvent() can measure how far the pointer has moved since the press.
    pressPosition = event->pos();
    QTCview::mousePressEvent(event);
}

void TagView::mouseMoveEvent(QMouseEvent* event)
{
    // With a drag distance of 10, a press at (50, 50) and a move to (54, 53) measures 4 + 3 = 7
    // and starts nothing; (57, 54) measures 11 and starts the drag. The base class never sees
    // moves, so dragging does not extend the selection.
    if ((event->pos() - pressPosition).manhattanLength() < QApplication::startDragDistance()
        || !(event->buttons() & Qt::LeftButton))
        return;
    if (!sharedDatabase || sharedDatabase->readOnly)
        return;
    if (!selectionModel() || selectedIndexes().isEmpty())
        return;
    TagModel* tags = tagModel();
    if (!tags)
        return;
    idList ids;
    for (const QModelIndex& i : selectedSourceIndexes()) {
        Tag* tag = tags->tagAt(i);
        // The selection holds an index for each cell, so the same tag turns up once per column and
        // is added only the first time.
        if (tag && !ids.contains(tag->id()))
            ids << tag->id();
    }
    // Qt deletes the drag object after exec(), and the drag owns its data, so neither is deleted
    // here.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QLatin1String(tagIdsMimeType), encodeTagIds(ids));
    data->setData(FileViewSupport::tagOriginType, FileViewSupport::tagDragOrigin());
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void TagView::dragEnterEvent(QDragEnterEvent* event)
{
    const QStringList formats = event->mimeData()->formats();
    if ((formats.contains(QLatin1String(fileIdsMimeType)) || formats.contains(QLatin1String(uriListMimeType)))
        && sharedDatabase && !sharedDatabase->readOnly) {
        event->acceptProposedAction();
        // Making the row current highlights the tag that would receive the files.
        setCurrentIndex(indexAt(event->pos()));
    } else {
        event->ignore();
    }
}

void TagView::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    setCurrentIndex(index);
    // The formats are not tested again, because Qt sends move events only after the enter event
    // was accepted; only the row under the pointer still decides.
    if (index.isValid())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TagView::dragLeaveEvent(QDragLeaveEvent*) { setCurrentIndex(QModelIndex()); }

void TagView::dropEvent(QDropEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    TagModel* tags = tagModel();
    if (!index.isValid() || !tags)
        return;
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    Tag* target = tags->tagAt(toSource(index));
    // A tag that the database does not hold (an unstored blank row) takes no files.
    if (!target || !target->isInDatabase())
        return;
    const idList tagList{target->id()};
    const QMimeData* data = event->mimeData();
    const QStringList formats = data->formats();
    // The two formats are tested independently, so a drop carrying both runs both branches.
    if (formats.contains(QLatin1String(fileIdsMimeType))) {
        giveFilesTags(tagList, data->data(QLatin1String(fileIdsMimeType)));
        // Files that were untagged until now no longer belong under an open untagged node.
        if (treeView)
            treeView->reloadIfUntaggedNodeOpen();
        event->acceptProposedAction();
    }
    if (formats.contains(QLatin1String(uriListMimeType))) {
        const QString text = QString::fromUtf8(data->data(QLatin1String(uriListMimeType)));
        // Queued, so the drop finishes before the worker starts. The slot is found by name, and
        // its parameters must match QString and idList.
        if (fileAddWorker)
            QMetaObject::invokeMethod(fileAddWorker, "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                      Q_ARG(idList, tagList));
        event->acceptProposedAction();
    }
    // Also reached when the drop carried neither format.
    DatabaseModificationManager::instance()->updateModificationData();
}
