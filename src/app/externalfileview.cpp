#include "app/externalfileview.h"

#include <QDragEnterEvent>
#include <QFileSystemModel>
#include <QMimeData>
#include <QSortFilterProxyModel>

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
    if (!files || ids.isEmpty() || !(files->flags(source) & Qt::ItemIsDropEnabled))
        return;
    if (sharedMiscOperationThread)
        sharedMiscOperationThread->extractFiles(ids, files->filePath(source));
    event->acceptProposedAction();
}
