/*
 * Keeps a file tree current while it is shown and turns drops on its folders into extractions.
 * Between show and hide events a timer walks the rows in sight, maps them through the sort proxy
 * and hands their paths to ExternalFileModel::refreshFiles(). A drag passes three checks: its data
 * format on entry, the row under the pointer on each move, and ids and folder again at the drop,
 * which then passes the work to the shared operation thread.
 */
#include "app/externalfileview.h"

#include <QDragEnterEvent>
#include <QFileSystemModel>
#include <QMimeData>
#include <QSortFilterProxyModel>

#include "app/externalfilemodel.h"

#include "platform/applog.h"
#include "fileops/miscoperationthread.h"
#include "tags/tagdragdrop.h"

ExternalFileView::ExternalFileView(QWidget* parent) : QTreeView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setSortingEnabled(true);
    refreshTimer.setInterval(defaultRefreshInterval);
    connect(&refreshTimer, &QTimer::timeout, this, &ExternalFileView::refreshFilesInSight);
}

void ExternalFileView::setRefreshInterval(int milliseconds)
{
    refreshTimer.setInterval(milliseconds);
    // A QTimer of interval 0 would fire on every pass of the event loop, so zero or less stops it.
    // While the view is hidden only the interval is stored, and showEvent() starts the timer with
    // it.
    if (milliseconds <= 0)
        refreshTimer.stop();
    else if (isVisible())
        refreshTimer.start();
}

void ExternalFileView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    if (refreshTimer.interval() > 0) {
        refreshTimer.start();
        // What changed while the tree was hidden shows at once.
        QTimer::singleShot(0, this, &ExternalFileView::refreshFilesInSight);
    }
}

void ExternalFileView::hideEvent(QHideEvent* event)
{
    QTreeView::hideEvent(event);
    refreshTimer.stop();
}

void ExternalFileView::refreshFilesInSight()
{
    const auto* proxy = qobject_cast<QSortFilterProxyModel*>(model());
    auto* files = qobject_cast<ExternalFileModel*>(proxy ? proxy->sourceModel() : model());
    if (!files || !isVisible())
        return;
    // From the row at the top of the viewport down to the first row below its bottom.
    const QRect area = viewport()->rect();
    QStringList paths;
    // In an empty tree the first index is invalid and nothing is asked. With a viewport 100 pixels
    // high, area.bottom() is 99: rows of 20 pixels starting at 0 give five paths, and the row at
    // 100 ends the walk.
    for (QModelIndex row = indexAt(QPoint(0, 0)); row.isValid() && visualRect(row).top() < area.bottom();
         row = indexBelow(row)) {
        // Column 0 stands for the whole row, so each row gives one path whichever column lies at
        // the left edge.
        const QModelIndex item = sourceIndex(row.sibling(row.row(), 0));
        if (item.isValid())
            paths << files->filePath(item);
    }
    if (!paths.isEmpty())
        files->refreshFiles(paths);
}

QModelIndex ExternalFileView::sourceIndex(const QModelIndex& index) const
{
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(model()))
        return proxy->mapToSource(index);
    return index;
}

void ExternalFileView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(fileIdsMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ExternalFileView::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // The current row follows the pointer to show the target; off the rows the index is invalid
    // and clears it, as dragLeaveEvent() does.
    setCurrentIndex(index);
    const QModelIndex source = sourceIndex(index);
    if (index.isValid() && source.isValid() && (source.model()->flags(source) & Qt::ItemIsDropEnabled))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ExternalFileView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setCurrentIndex(QModelIndex());
    QTreeView::dragLeaveEvent(event);
}

void ExternalFileView::dropEvent(QDropEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const idList ids = decodeFileIds(event->mimeData()->data(QLatin1String(fileIdsMimeType)));
    const QModelIndex source = sourceIndex(index);
    const auto* files = qobject_cast<const QFileSystemModel*>(source.model());
    // Files and undecodable data end here without the drop being accepted.
    if (!files || ids.isEmpty() || !(files->flags(source) & Qt::ItemIsDropEnabled))
        return;
    if (sharedMiscOperationThread)
        sharedMiscOperationThread->extractFiles(ids, files->filePath(source));
    event->acceptProposedAction();
}
