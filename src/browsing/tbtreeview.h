#pragma once

#include <QHash>
#include <QItemSelection>
#include <QPoint>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTreeView>

#include "files/fileexportrequest.h"
#include "browsing/addtarget.h"
#include "browsing/folderlinkhost.h"
#include "browsing/linkedfolderscanner.h"
#include "database/types.h"
#include "files/interactionstate.h"

class Database;
class Node;
class QAction;
class QMenu;
class QMimeData;
class TBnode;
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
    // The worker and dialogs of folder links; none: the worker counts as ready and nothing is added.
    void setFolderLinkHost(FolderLinkHost* host) { folderLinks = host; }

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

    // Checks the folders of all links (at launch).
    void checkAllAutoLinks();
    void setModel(QAbstractItemModel* model) override;
    // Additions found by a check that wait for the worker to be ready.
    int pendingAdditions() const { return pendingAdds.size(); }
    // Checks of linked folders run on a thread of their own; true while one waits or runs.
    bool folderChecksRunning() const;
    // Ends the running checks and drops their results (before the database changes).
    void stopFolderChecks();

    // The process-wide browsing-tree view.
    static TBtreeView* browsingTreeView;

    // What identifies the node whose files are shown across a rebuild of the rows (a reload
    // after another user's change, a deletion): its kind, the node ids of its path and the
    // name it showed. Nothing is traced while no node's files are shown.
    struct OpenNodeTrace {
        bool traced = false;
        int type = -1;
        QList<id> path; // node ids from the top tag node down to the open node
        QString name;
    };
    OpenNodeTrace traceOpenNode() const;
    // Opens the traced node again where it is now, so that the title and the files follow
    // what it now requires; false when it is no longer in the tree (nothing is opened then).
    bool reopenTracedNode(const OpenNodeTrace& trace);

signals:
    void contentsQuery(QString query);
    void reloadContents();
    void tbNodeSelected(bool isBrowsingNode);
    void currentTagRequirements(listPair requirements);
    void currentNodeDescription(QString description);
    // A node was opened: the files shown no longer follow opened tags.
    void nodeOpened();
    // An export of the current node that the user completed (options and target); the main
    // window runs it.
    void exportRequested(const FileExportRequest& request);
    // The checks of linked folders asked for are done and their new files queued for adding.
    void folderChecksFinished();

public slots:
    void deleteSubtreeOfSelected();
    void openNode(const QModelIndex& index);
    void deleteSelected();
    void exportSelectedNode(FileExportRequest::ExportType type);
    void exportSelectedNode();
    void exportShell();
    void exportCSV();
    void openAllFilesNode();
    // The expanded tag nodes, by parent node id (0 when the parent is no tag node) and node
    // id, which identify them again after a reload has rebuilt the rows.
    QSet<QPair<id, id>> expandedTagNodes() const;
    // Expands again the tag nodes of expandedTagNodes() that are still there.
    void expandTagNodes(const QSet<QPair<id, id>>& nodes);
    void slotExpandAllFiles();
    // The options of the current node, stored in tb_nodes.
    void setTagRelationships(bool on);
    void setInverted(bool inverted);

    // ---- linked folders
    // Adds the new files of the nodes' folders, in the background.
    void checkForNewFilesInLinkedFolder(idList nodeIds);
    // The folder of a link changed (or a node of it was selected: selectionTriggered).
    void folderFromLinkModified(QString folder, idList nodeIds, bool selectionTriggered);
    void folderFromLinkModified(QString folder, idList nodeIds);
    void slotSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // The node menu's link commands, for the current node.
    void addAutoLink();
    void removeAutoLinkFromCurrentNode();
    void viewAutoLinkPath();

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
    FolderLinkHost* folderLinks = nullptr;
    bool readNodeFlag(const QModelIndex& index, const QString& column);
    bool writeNodeFlag(const QString& column, bool value);
    TBtreeModel* treeModel() const;
    bool isAbove(const QPoint& position) const;
    void selectOpenNode();
    void followOpenNode(const OpenNodeTrace& open);
    void reloadFirstContentsModel();

    // Adds the node to a request of the folder scanner; false when it has no folder to look at
    // now (no link, or its folder is missing).
    bool prepareScan(TBnode* node, const QModelIndex& index, LinkedFolderScanner::Request* request);
    void takeScanResults();
    void queueAddition(const QStringList& paths, const QModelIndex& index, const AddTarget& target, bool background);
    void dispatchAdditions();

    struct PendingAddition {
        QStringList paths;
        QPersistentModelIndex index;
        AddTarget target;
        bool background = true;
    };
    QList<PendingAddition> pendingAdds;
    // Where the new files of each node that the scanner checks go, by the scan's ticket.
    struct ScanTarget {
        QPersistentModelIndex index;
        AddTarget target;
    };
    LinkedFolderScanner* scanner = nullptr;
    QHash<quint64, ScanTarget> scanTargets;
    quint64 lastScanTicket = 0;
    QTimer dispatchTimer;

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
