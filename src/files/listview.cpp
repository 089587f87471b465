/*
 * Shows the files as a sortable table and turns commands on the selection into calls on the
 * contents model. The commands take the selection through FileViewSupport, as ids or as source
 * rows and indexes, and do nothing when the view has no contents model. Exports to a database, a
 * shell script or CSV are only signalled from the menu. The status text is worked out from the
 * selection's ranges, and selectRows() builds such ranges, so that both stay cheap with very many
 * rows.
 */
#include "files/listview.h"
#include "files/fileslog.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSettings>
#include <algorithm>

#include "files/contentsmodel.h"
#include "files/delegate.h"
#include "files/file.h"
#include "files/fileviewsupport.h"

ListView::ListView(QWidget* parent)
    : FileItemView(parent, {Qt::CopyAction, /*baseMovesOffItems=*/false, /*tagsOnlyOverFile=*/false}),
      statusEvaluation(new TurnThrottle([this] { emit showFileViewStatus(statusText()); }, this))
{
    verticalHeader()->hide();
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click selects a range over all columns, which is what statusText() recognises as whole
    // rows.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(true);
    // Added to the triggers already set, so the other ways to start editing stay.
    setEditTriggers(editTriggers() | QAbstractItemView::EditKeyPressed);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionsMovable(true);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new Delegate(this));
    horizontalHeader()->setHighlightSections(false);
    qCDebug(lcFiles) << "ListView constructor finished...";
}

ListView::~ListView()
{
    QSettings().setValue(QStringLiteral("ListView/headers"), horizontalHeader()->saveState());
}

// Without Ctrl, QTableView moves Home and End within the current row; with it they go to the first
// and last row. Only the local copy of the modifiers changes.
QModelIndex ListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

// Sorts once more by the column and order that the header already shows.
void ListView::resort()
{
    sortByColumn(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
}

void ListView::extractSelected(const QString& folder)
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->extractFiles(folder, FileViewSupport::sourceRows(this));
}

QList<File*> ListView::selectedFiles() const
{
    return FileViewSupport::loadedFiles(this, FileViewSupport::sourceRows(this));
}

// Adds the rows to the selection without clearing what is selected. Only the row of each index is
// used; invalid indexes and rows past the end are dropped, and nothing changes when none is left.
void ListView::selectRows(const QModelIndexList& indexes)
{
    if (!selectionModel())
        return;
    const QAbstractItemModel* shown = model();
    if (!shown || indexes.isEmpty())
        return;
    QVector<int> rows;
    rows.reserve(indexes.size());
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < shown->rowCount(rootIndex()))
            rows << index.row();
    if (rows.isEmpty())
        return;
    // The last row given becomes the current one; the rows are selected in one change, a
    // range for each run of adjacent rows.
    const int current = rows.last();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const int lastColumn = shown->columnCount(rootIndex()) - 1;
    QItemSelection selection;
    int first = rows.first();
    // A range is closed where the next row is not adjacent, and once more at i == size for the
    // last run. Rows given as 7, 3, 4, 4 become 3, 4, 7 and give the ranges 3-4 and 7-7, with row
    // 4 as the current one.
    for (int i = 1; i <= rows.size(); ++i) {
        if (i < rows.size() && rows.at(i) == rows.at(i - 1) + 1)
            continue;
        selection.append(QItemSelectionRange(shown->index(first, 0, rootIndex()),
                                             shown->index(rows.at(i - 1), lastColumn, rootIndex())));
        if (i < rows.size())
            first = rows.at(i);
    }
    // NoUpdate moves the current index alone, so that the selection changes only in the select()
    // below.
    selectionModel()->setCurrentIndex(shown->index(current, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

QString ListView::statusText() const
{
    if (!selectionModel() || !model())
        return QString();
    // Counted from the selection's ranges, not index by index: a hundred thousand rows may be
    // selected. Whole rows count here; the thumbnail view selects one cell of a row.
    const int columns = model()->columnCount(rootIndex());
    QVector<QPair<int, int>> wholeRows;
    int cells = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (!range.isValid())
            continue;
        cells += range.width() * range.height();
        if (range.left() == 0 && range.right() == columns - 1)
            wholeRows << qMakePair(range.top(), range.bottom());
    }
    // Sorted by first row, overlapping ranges can be counted in one pass, each row once. For 2-5
    // and 4-8, the first adds 4 rows and sets counted to 5; the second starts at 6 and adds 3,
    // which makes 7.
    std::sort(wholeRows.begin(), wholeRows.end());
    int n = 0;
    int counted = -1; // the last row counted
    for (const auto& rows : qAsConst(wholeRows)) {
        const int from = qMax(rows.first, counted + 1);
        if (rows.second >= from) {
            n += rows.second - from + 1;
            counted = rows.second;
        }
    }
    // While this table is hidden and no whole row is selected, each selected cell stands for one
    // file.
    if (!isVisible() && n == 0)
        n = cells;
    const int rows = model()->rowCount();
    if (currentIndex().isValid() && n == 1)
        return tr("%1 of %2").arg(currentIndex().row() + 1).arg(rows);
    if (n > 1)
        return tr("%1 selected").arg(n);
    if (n == 0)
        return tr("%1 files").arg(rows);
    return QString();
}

// The text is made by the callback given to statusEvaluation in the constructor, which emits it.
void ListView::showFileViewStatus()
{
    statusEvaluation->request();
}

void ListView::removeSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->deleteFileIds(FileViewSupport::selectedIds(this), 0);
}

void ListView::deleteSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->deleteFileIds(FileViewSupport::selectedIds(this), 1);
}

void ListView::alterTagsOfFiles(const QModelIndexList& indexes, const idList& tags)
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->editFileTags(indexes, tags);
}

// Hands the tags found for the selected files to the model for editing; with no file selected or
// no tags returned, nothing is edited.
void ListView::alterTagsOfSelectedFiles()
{
    ContentsModel* contents = FileViewSupport::contentsOf(this);
    // By id from the selection's ranges: no index is made for each of many selected rows.
    const idList files = FileViewSupport::selectedIds(this);
    if (!contents || files.isEmpty())
        return;
    const idList tags = contents->tagIDsOfFileIds(files);
    if (!tags.isEmpty())
        contents->editTagsOfFileIds(files, tags);
}

void ListView::internaliseSelectedFiles()
{
    if (ContentsModel* contents = FileViewSupport::contentsOf(this))
        contents->internaliseFiles(FileViewSupport::sourceRows(this));
}

void ListView::showFileInFileBrowser(const QModelIndex& index)
{
    FileViewSupport::showInFileBrowser(this, index, false);
}

void ListView::addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndex& first, int)
{
    // The entries act later, when rows may have moved: they keep the file, not the index.
    const id firstFile = FileViewSupport::fileAt(this, first);
    // The file's row is looked up again when the entry is chosen; if the view no longer shows the
    // file, nothing is emitted.
    effects->open = [this, firstFile] {
        const QModelIndex now = FileViewSupport::viewIndexOf(this, firstFile, 0);
        if (now.isValid())
            emit openExternally(now);
    };
    effects->showInExplorer = [firstFile] { FileViewSupport::showFileInFileBrowser(firstFile, false); };
    effects->exportDatabase = [this] { emit exportFiles(); };
    effects->exportShell = [this] { emit exportShell(); };
    effects->exportCsv = [this] { emit exportCSV(); };
    // Uses the selection at the time the entry is chosen, and of several files the first source
    // index only. The empty check must come before first(), which needs a non-empty list.
    effects->showRelated = [this] {
        const QModelIndexList source = FileViewSupport::sourceIndexes(this);
        if (ContentsModel* contents = FileViewSupport::contentsOf(this); contents && !source.isEmpty())
            contents->showRelatedFiles(source.first());
    };
}

// Resetting the view clears its selection, so the selected rows are read before and selected again
// after. The model itself is not reset here, so the indexes still hold. The last of them becomes
// the current row.
void ListView::tagsLinked()
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
    reset();
    selectRows(rows);
}
