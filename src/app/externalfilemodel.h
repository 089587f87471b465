#pragma once

#include <QFileSystemModel>

#include "platform/filenameiconprovider.h"

// The computer's file system for the External Files dock. Folders take drops (files of the
// database extracted into them); nothing is editable. Icons and types come from the files'
// names: listing the home folder never opens a file in it, the open database's included.
class ExternalFileModel : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit ExternalFileModel(QObject* parent);

    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    FileNameIconProvider icons;
};
