#include "app/externalfilemodel.h"

#include <QFileInfo>

ExternalFileModel::ExternalFileModel(QObject* parent) : QFileSystemModel(parent) {}

Qt::ItemFlags ExternalFileModel::flags(const QModelIndex& index) const
{
    // From the item's path alone, so that no item is ever editable.
    const Qt::ItemFlags always = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    if (index.isValid() && QFileInfo(filePath(index)).isDir())
        return always | Qt::ItemIsDropEnabled;
    return always;
}
