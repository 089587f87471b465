#include "app/externalfilemodel.h"

ExternalFileModel::ExternalFileModel(QObject* parent) : QFileSystemModel(parent)
{
    // Before a root path is set, so that no file is ever listed with Qt's own provider.
    setIconProvider(&icons);
}

Qt::ItemFlags ExternalFileModel::flags(const QModelIndex& index) const
{
    // No item is ever editable; the model's own cached information tells folders.
    const Qt::ItemFlags always = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    if (index.isValid() && isDir(index))
        return always | Qt::ItemIsDropEnabled;
    return always;
}
