#include "files/listview.h"
#include "files/fileslog.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSettings>

#include "files/interactionstate.h"
#include "files/contentsmodel.h"
#include "files/delegate.h"
#include "files/file.h"
#include "files/fileviewsupport.h"

ListView::ListView(QWidget* parent) : QTableView(parent)
{
    verticalHeader()->hide();
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(true);
    setEditTriggers(editTriggers() | QAbstractItemView::EditKeyPressed);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionsMovable(true);
    setItemDelegate(new Delegate(this));
    horizontalHeader()->setHighlightSections(false);
    qCDebug(lcFiles) << "ListView constructor finished...";
}

ListView::~ListView()
{
    QSettings().setValue(QStringLiteral("ListView/headers"), horizontalHeader()->saveState());
}

void ListView::resort()
{
    sortByColumn(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
}

void ListView::extractSelected(const QString& folder)
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->extractFiles(folder, FileViewSupport::sourceIndexes(this));
}

QList<File*> ListView::selectedFiles() const
{
    QList<File*> files;
    if (const ContentsModel* contents = FileViewSupport::contentsOf(this))
        for (File* record : contents->filesOfIndexes(FileViewSupport::sourceIndexes(this)))
            if (record)
                files << record;
    return files;
}

void ListView::selectRows(const QModelIndexList& indexes)
{
    if (!selectionModel())
        return;
    QItemSelection merged = selectionModel()->selection();
    for (const QModelIndex& index : indexes) {
        selectRow(index.row());
        merged.merge(selectionModel()->selection(), QItemSelectionModel::Select);
    }
    selectionModel()->select(merged, QItemSelectionModel::Select);
}

QString ListView::statusText() const
{
    if (!selectionModel() || !model())
        return QString();
    int n = selectionModel()->selectedRows(0).size();
    if (!isVisible() && n == 0)
        n = selectionModel()->selectedIndexes().size();
    const int rows = model()->rowCount();
    if (currentIndex().isValid() && n == 1)
        return tr("%1 of %2").arg(currentIndex().row() + 1).arg(rows);
    if (n > 1)
        return tr("%1 selected").arg(n);
    if (n == 0)
        return tr("%1 files").arg(rows);
    return QString();
}

void ListView::showFileViewStatus()
{
    emit showFileViewStatus(statusText());
}

void ListView::removeSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->deleteFiles(FileViewSupport::sourceIndexes(this), 0);
}

void ListView::deleteSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->deleteFiles(FileViewSupport::sourceIndexes(this), 1);
}

void ListView::alterTagsOfFiles(const QModelIndexList& indexes, const idList& tags)
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->editFileTags(indexes, tags);
}

void ListView::alterTagsOfSelectedFiles()
{
    const ContentsModel* contents = FileViewSupport::contentsOf(this);
    const QModelIndexList source = FileViewSupport::sourceIndexes(this);
    if (!contents || source.isEmpty())
        return;
    const idList tags = contents->tagIDsOfFiles(source);
    if (!tags.isEmpty())
        alterTagsOfFiles(source, tags);
}

void ListView::internaliseSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->internaliseFiles(FileViewSupport::sourceIndexes(this));
}

void ListView::showFileInFileBrowser(const QModelIndex& index)
{
    FileViewSupport::showInFileBrowser(this, index, false);
}

void ListView::mousePressEvent(QMouseEvent* event)
{
    FileViewSupport::notePress(this, event, &dragStartPosition, &pressedOnItem);
    QTableView::mousePressEvent(event);
}

void ListView::mouseMoveEvent(QMouseEvent* event)
{
    // Never the base handling: dragging the mouse does not extend the selection here.
    FileViewSupport::dragIfMoved(this, event, dragStartPosition, pressedOnItem, Qt::CopyAction);
}

void ListView::keyPressEvent(QKeyEvent* event)
{
    if (!FileViewSupport::handleDeleteKeys(this, event))
        QTableView::keyPressEvent(event);
}

void ListView::focusInEvent(QFocusEvent* event)
{
    if (interaction)
        interaction->setLastFocusedItemView(this);
    QTableView::focusInEvent(event);
}

QMenu* ListView::buildContextMenu()
{
    FileViewSupport::MenuEffects effects;
    const QModelIndexList selected = selectedIndexes();
    const QModelIndex first = selected.isEmpty() ? QModelIndex() : selected.first();
    effects.locateMissing = [this] { emit locateMissingFiles(); };
    // The entries act later, when rows may have moved: they keep the file, not the index.
    const id firstFile = FileViewSupport::fileAt(this, first);
    effects.open = [this, firstFile] {
        const QModelIndex now = FileViewSupport::viewIndexOf(this, firstFile, 0);
        if (now.isValid())
            emit openExternally(now);
    };
    effects.showInExplorer = [firstFile] { FileViewSupport::showFileInFileBrowser(firstFile, false); };
    effects.browsingTreeTags = [this] { emit openFileTagTree(); };
    effects.extract = [this] { emit extract(); };
    effects.exportDatabase = [this] { emit exportFiles(); };
    effects.exportShell = [this] { emit exportShell(); };
    effects.exportCsv = [this] { emit exportCSV(); };
    effects.showRelated = [this] {
        const QModelIndexList source = FileViewSupport::sourceIndexes(this);
        if (ContentsModel* contents = FileViewSupport::contentsOf(this); contents && !source.isEmpty())
            contents->showRelatedFiles(source.first());
    };
    effects.properties = [this](id file) {
        if (QWidget* dialog = FileViewSupport::showProperties(file))
            emit propertiesOpened(dialog);
    };
    return FileViewSupport::contextMenu(this, selected, effects);
}

void ListView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    if (!menu)
        return;
    menu->exec(event->globalPos());
    menu->deleteLater();
}

void ListView::dragEnterEvent(QDragEnterEvent* event)
{
    qCDebug(lcFiles) << "ListView::dragEnterEvent()...";
    FileViewSupport::dragEnter(this, event);
}

void ListView::dragMoveEvent(QDragMoveEvent* event)
{
    FileViewSupport::dragMove(this, event);
}

void ListView::dropEvent(QDropEvent* event)
{
    qCDebug(lcFiles) << "ListView::dropEvent()...";
    if (FileViewSupport::drop(this, event, false)) {
        // The view is reset; the rows selected before stay selected.
        const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
        reset();
        selectRows(rows);
    }
}
