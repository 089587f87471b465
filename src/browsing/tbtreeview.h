#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QPointer>
#include <QTreeView>

#include "files/fileexportrequest.h"
#include "database/types.h"
#include "files/interactionstate.h"

class Database;
class Node;
class QAction;
class QMenu;
class QMimeData;
class TBtreeModel;

// The view of the browsing tree. Opening a node sends its contents query to the file view
// and its requirements or description to the title bar.
class TBtreeView : public QTreeView
{
    Q_OBJECT
public:
    // worker: the file-adding worker, whose slot "addFiles" (QString, AddTarget) takes
    // dropped files.
    TBtreeView(QWidget* parent, Database* database, QObject* worker);
    ~TBtreeView() override;

    void setManualOrder(bool manual);
    bool isManualOrder() const { return manualOrder; }
    bool isInverted(const QModelIndex& index);
    bool tagRelationshipsEnabled(const QModelIndex& index);
    void reloadIfUntaggedNodeOpen();
    // The window's interaction state; the view records itself there when it gets the focus.
    void setInteractionState(InteractionState* state) { interaction = state; }

    // A drop of system files or file ids on the node of the index; true when it was taken.
    // The node argument is not consulted: the node is taken from the index.
    bool dropOnNode(const QModelIndex& index, Node* node, const QStringList& formats, const QMimeData* data);
    // New nodes from dropped tags; true when some were made.
    bool createNodesFromTags(const QModelIndex& index, Node* node, QDropEvent* event);
    // The common export step.
    void exportNode(qint64 nodeId, const idList& fileIds, FileExportRequest::ExportType type);
    // The context menus (built anew for each right-click; the caller owns them). Null for a
    // node that has no menu.
    QMenu* buildContextMenu(const QModelIndex& index);
    QAction* deleteNodeAction() const { return deleteNodeActionObject; }
    QAction* deleteSubtreeAction() const { return deleteSubtreeActionObject; }

    // The process-wide browsing-tree view.
    static TBtreeView* browsingTreeView;

signals:
    void contentsQuery(QString query);
    void reloadContents();
    void tbNodeSelected(bool isBrowsingNode);
    void currentTagRequirements(listPair requirements);
    void currentNodeDescription(QString description);
    // The folder-link entries of the node menu, for the current node.
    void addAutoLinkRequested();
    void viewAutoLinkPathRequested();
    void removeAutoLinkRequested();
    // A node was opened: the files shown no longer follow opened tags.
    void nodeOpened();
    // An export of the current node that the user completed (options and target); the main
    // window runs it.
    void exportRequested(const FileExportRequest& request);

public slots:
    void deleteSubtreeOfSelected();
    void openNode(const QModelIndex& index);
    void deleteSelected();
    void exportSelectedNode(FileExportRequest::ExportType type);
    void exportSelectedNode();
    void exportShell();
    void exportCSV();
    void openAllFilesNode();
    void slotExpandAllFiles();
    // The options of the current node, stored in tb_nodes.
    void setTagRelationships(bool on);
    void setInverted(bool inverted);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool readNodeFlag(const QModelIndex& index, const QString& column);
    bool writeNodeFlag(const QString& column, bool value);
    TBtreeModel* treeModel() const;
    bool isAbove(const QPoint& position) const;
    void selectOpenNode();
    void reloadFirstContentsModel();

    Database* database;
    QObject* worker;
    QAction* deleteSubtreeActionObject = nullptr;
    QAction* deleteNodeActionObject = nullptr;
    QPointer<InteractionState> interaction;
    bool manualOrder = true;
    QPoint pressPosition;
    qint64 pressedNodeId = 0;
    QPoint openPosition;
    bool openOnRelease = false;
};
