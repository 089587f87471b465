#include "files/listview.h"
#include "files/fileslog.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSettings>

#include "files/contentsmodel.h"
#include "files/delegate.h"
#include "files/file.h"
#include "files/fileviewsupport.h"

ListView::ListView(QWidget* parent)
    : FileItemView(parent, {Qt::CopyAction, /*baseMovesOffItems=*/false, /*tagsOnlyOverFile=*/false})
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

QModelIndex ListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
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
    return FileViewSupport::loadedFiles(this, FileViewSupport::sourceIndexes(this));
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

void ListView::addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndexList& selected)
{
    const QModelIndex first = selected.isEmpty() ? QModelIndex() : selected.first();
    // The entries act later, when rows may have moved: they keep the file, not the index.
    const id firstFile = FileViewSupport::fileAt(this, first);
    effects->open = [this, firstFile] {
        const QModelIndex now = FileViewSupport::viewIndexOf(this, firstFile, 0);
        if (now.isValid())
            emit openExternally(now);
    };
    effects->showInExplorer = [firstFile] { FileViewSupport::showFileInFileBrowser(firstFile, false); };
    effects->exportDatabase = [this] { emit exportFiles(); };
    effects->exportShell = [this] { emit exportShell(); };
    effects->exportCsv = [this] { emit exportCSV(); };
    effects->showRelated = [this] {
        const QModelIndexList source = FileViewSupport::sourceIndexes(this);
        if (ContentsModel* contents = FileViewSupport::contentsOf(this); contents && !source.isEmpty())
            contents->showRelatedFiles(source.first());
    };
}

void ListView::tagsLinked()
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
    reset();
    selectRows(rows);
}
