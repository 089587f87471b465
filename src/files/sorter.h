#pragma once

#include <QSortFilterProxyModel>

// The one sort proxy between the contents model and both file views. Rows compare by the
// raw values of the model's sort role, so sizes, load ids and dates compare as numbers and
// dates in either view mode; equal values are ordered by file id.
class Sorter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit Sorter(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// Shows the file or folder at the path selected in the system's file manager; false when
// nothing exists there.
bool selectFileInExplorer(const QString& path);
