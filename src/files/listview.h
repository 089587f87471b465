#pragma once

#include <QModelIndexList>
#include <QPoint>
#include <QPointer>
#include <QTableView>

#include "database/types.h"

class File;
class InteractionState;
class QMenu;

// The detailed table of the shown files: one row per file, one column per attribute. It
// shares the sort proxy and the selection with the thumbnail view; opening and exporting
// are relayed to the thumbnail view through signals.
class ListView : public QTableView
{
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    // The window's interaction state, which the view tells when it gets the focus.
    void setInteractionState(InteractionState* state) { interaction = state; }
    ~ListView() override;

    // Sorts again by the header's sort indicator.
    void resort();
    void extractSelected(const QString& folder);
    // The loaded records of the distinct selected rows.
    QList<File*> selectedFiles() const;
    // Adds the rows of the indexes to the selection.
    void selectRows(const QModelIndexList& indexes);
    // The status text of the selection ("%1 of %2", "%1 selected", "%1 files").
    QString statusText() const;
    // The context menu for the current selection (null when empty); the caller owns it.
    QMenu* buildContextMenu();

signals:
    void extract();
    void openExternally(QModelIndex index);
    void exportFiles();
    void exportShell();
    void exportCSV();
    void showFileViewStatus(QString text);
    void openFileTagTree();
    // The main window's locate dialog and the properties dialog of a file.
    void locateMissingFiles();
    // The properties dialog of a file was opened (it deletes itself when closed).
    void propertiesOpened(QWidget* dialog);

public slots:
    void removeSelectedFiles();
    void deleteSelectedFiles();
    void alterTagsOfFiles(const QModelIndexList& indexes, const idList& tags);
    void alterTagsOfSelectedFiles();
    void internaliseSelectedFiles();
    void showFileViewStatus();

private slots:
    void showFileInFileBrowser(const QModelIndex& index);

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
    QPointer<InteractionState> interaction;
    QPoint dragStartPosition;
    bool pressedOnItem = false;
};
