#pragma once

#include <QFileSystemModel>

// The computer's file system for the External Files dock. Folders take drops (files of the
// database extracted into them); nothing is editable.
class ExternalFileModel : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit ExternalFileModel(QObject* parent);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
};
