#pragma once

#include <QListView>
#include <QPoint>
#include <QPointer>
#include <functional>

#include "database/types.h"
#include "files/fileexportrequest.h"

class File;
class InteractionState;
class QMenu;

// The thumbnail grid of the shown files. Besides the commands it shares with the list view,
// it opens files (images in the preview, other files with the application that the system
// associates with them) and exports the selected files.
class IconView : public QListView
{
    Q_OBJECT
public:
    explicit IconView(QWidget* parent = nullptr);
    // The window's interaction state, which the view tells when it gets the focus.
    void setInteractionState(InteractionState* state) { interaction = state; }
    ~IconView() override;

    // The context menu for the current selection (null when empty); the caller owns it.
    QMenu* buildContextMenu();
    // The loaded records of the distinct selected rows.
    QList<File*> selectedFiles() const;

signals:
    void extract();
    void previewingFile(id file);
    void fileActionsToBeShown(int flags);
    void openFileTagTree();
    void locateMissingFiles();
    // The properties dialog of a file was opened (it deletes itself when closed).
    void propertiesOpened(QWidget* dialog);
    // A preview window was opened (it deletes itself when closed).
    void previewOpened(QWidget* preview);
    // A file of the database is to be opened with its associated application; the
    // background operation thread extracts an internal file first.
    void openDatabaseFileRequested(id file);
    // An export for the background operation thread.
    void exportRequested(const FileExportRequest& request);

public slots:
    void openFile(const QModelIndex& index, bool tryPreview);
    void openFile(const QModelIndex& index);
    void openExternally(const QModelIndex& index);
    void exportSelected();
    void exportShellDB();
    void exportCSV();
    void showSimilarFiles();
    void evaluateFileMenuActions();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool openPreview(const QModelIndex& index, File* file);
    void showFileInFileBrowser(const QModelIndex& index);
    FileExportRequest newExportRequest() const;

    QPointer<InteractionState> interaction;
    QPoint dragStartPosition;
    bool pressedOnItem = false;
};
