#pragma once

#include <QTreeView>

// The tree of the External Files dock. Files and folders are dragged from it onto the views
// of the database (which adds them); files of the database dropped on one of its folders are
// extracted there on the background operation thread. Drops of anything else are refused.
class ExternalFileView : public QTreeView
{
    Q_OBJECT
public:
    explicit ExternalFileView(QWidget* parent);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The file-system model's index of a view index, through the sort proxy.
    QModelIndex sourceIndex(const QModelIndex& index) const;
};
