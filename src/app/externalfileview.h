#pragma once

#include <QTimer>
#include <QTreeView>

// The tree of the External Files dock. Files and folders are dragged from it onto the views
// of the database (which adds them); files of the database dropped on one of its folders are
// extracted there on the background operation thread. Drops of anything else are refused.
// While it is shown, the sizes and dates of the files and folders in sight are asked for
// again every two seconds, so that a file that grows shows its size of now and a folder in
// which files come and go its date of now.
class ExternalFileView : public QTreeView
{
    Q_OBJECT
public:
    explicit ExternalFileView(QWidget* parent);

    static constexpr int defaultRefreshInterval = 2000; // milliseconds
    // 0: only refreshFilesInSight() asks.
    void setRefreshInterval(int milliseconds);

public slots:
    // Asks the model again about the files of the rows in sight (none while hidden).
    void refreshFilesInSight();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The file-system model's index of a view index, through the sort proxy.
    QModelIndex sourceIndex(const QModelIndex& index) const;

    QTimer refreshTimer;
};
