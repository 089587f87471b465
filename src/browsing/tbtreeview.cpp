#include "browsing/tbtreeview.h"
#include "browsing/browsinglog.h"

#include <functional>
#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/prompter.h"
#include "browsing/addtarget.h"
#include "browsing/autolink.h"
#include "browsing/browsingnode.h"
#include "browsing/dropdata.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/viewstyle.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/utilities.h"
#include "files/contentsmodel.h"
#include "files/exportoptions.h"
#include "files/interactionstate.h"

TBtreeView* TBtreeView::browsingTreeView = nullptr;

namespace {
// The node's folder link (a node holds at most one); null without one.
AutoLink* linkOf(const TBnode* node)
{
    if (!node)
        return nullptr;
    const QList<AutoLink*> links = node->autoLinks();
    return links.isEmpty() ? nullptr : links.first();
}

const QString tagIdsFormat = QStringLiteral("tovik/tagIDs");
const QString fileIdsFormat = QStringLiteral("tovik/fileID-list");
const QString uriListFormat = QStringLiteral("text/uri-list");
} // namespace

TBtreeView::TBtreeView(QWidget* parent, Database* db, QObject* fileAddWorker)
    : QTreeView(parent), database(db), worker(fileAddWorker)
{
    setManualOrder(NodeSorterManager::sortingType() == 1);
    browsingTreeView = this;
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAcceptDrops(true);
    setAutoScroll(true);
    deleteSubtreeActionObject = new QAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Delete with subtree"), this);
    connect(deleteSubtreeActionObject, &QAction::triggered, this, &TBtreeView::deleteSubtreeOfSelected);
    deleteNodeActionObject = new QAction(QIcon(QStringLiteral(":icons/minus.png")), tr("Delete node"), this);
    connect(deleteNodeActionObject, &QAction::triggered, this, &TBtreeView::deleteSelected);
    header()->hide();
    // Without a base style the proxy draws with the application's style and does not take
    // it over (a proxy owns a base style that it is given).
    ViewStyle* viewStyle = new ViewStyle();
    viewStyle->setParent(this);
    setStyle(viewStyle);
    dispatchTimer.setSingleShot(true);
    dispatchTimer.setInterval(100);
    connect(&dispatchTimer, &QTimer::timeout, this, &TBtreeView::dispatchAdditions);
    scanner = new LinkedFolderScanner(database, this);
    connect(scanner, &LinkedFolderScanner::resultsReady, this, &TBtreeView::takeScanResults, Qt::QueuedConnection);
    scanner->prepare();
}

void TBtreeView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TBtreeView::slotSelectionChanged,
                Qt::UniqueConnection);
}

TBtreeView::~TBtreeView()
{
    scanner->stop();
    if (browsingTreeView == this)
        browsingTreeView = nullptr;
}

void TBtreeView::setManualOrder(bool manual)
{
    manualOrder = manual;
    if (manual) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragDropMode(QAbstractItemView::DragDrop);
    } else {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setDragDropMode(QAbstractItemView::DropOnly);
    }
}

void TBtreeView::openNode(const QModelIndex& index)
{
    Node* node = TBtreeModel::nodeAt(index);
    if (!node || (node->type() != Node::TBnodeType && node->type() != Node::EverythingType
                  && node->type() != Node::AllFilesAnyTagsType && node->type() != Node::AllFilesNoTagsType
                  && node->type() != Node::NewFilesType && node->type() != Node::InternalFilesType
                  && node->type() != Node::ExternalFilesType))
        return;
    BrowsingNode* browsingNode = static_cast<BrowsingNode*>(node);
    const QString query = browsingNode->query();
    update(TBtreeModel::currentIndex);
    TBtreeModel::currentIndex = index;
    qCDebug(lcBrowsing) << "\nopening node\n";
    emit tbNodeSelected(node->type() == Node::TBnodeType);
    emit contentsQuery(query);
    TBtreeModel::currentNodeShown = true;
    update(TBtreeModel::currentIndex);
    emit nodeOpened();
    if (node->type() == Node::TBnodeType)
        emit currentTagRequirements(static_cast<TBnode*>(node)->tagRequirements());
    else
        emit currentNodeDescription(browsingNode->description());
}

TBtreeView::OpenNodeTrace TBtreeView::traceOpenNode() const
{
    OpenNodeTrace trace;
    Node* open = TBtreeModel::currentNodeShown ? TBtreeModel::hasOpenNode() : nullptr;
    if (!open)
        return trace;
    trace.traced = true;
    trace.type = open->type();
    trace.name = QModelIndex(TBtreeModel::currentIndex).data(Qt::DisplayRole).toString();
    for (QModelIndex i = TBtreeModel::currentIndex; i.isValid(); i = i.parent()) {
        if (const TBnode* node = TBtreeModel::tbNodeAt(i))
            trace.path.prepend(node->nodeId());
    }
    return trace;
}

bool TBtreeView::reopenTracedNode(const OpenNodeTrace& trace)
{
    QAbstractItemModel* tree = model();
    if (!trace.traced || !tree)
        return false;
    const QModelIndex allFiles = tree->index(0, 0);
    QModelIndex found;
    if (trace.type != Node::TBnodeType) {
        // "All files" itself, or one of the fixed nodes below it.
        if (Node* top = TBtreeModel::nodeAt(allFiles); top && top->type() == trace.type)
            found = allFiles;
        for (int row = 0; !found.isValid() && row < tree->rowCount(allFiles); ++row) {
            const QModelIndex child = tree->index(row, 0, allFiles);
            Node* node = TBtreeModel::nodeAt(child);
            if (node && node->type() == trace.type)
                found = child;
        }
    } else if (!trace.path.isEmpty()) {
        // Along the path first (the rows the user had open); a node that another user has
        // moved (a node put above it) is looked for in the whole tree.
        QModelIndex parent = allFiles;
        for (id nodeId : trace.path) {
            QModelIndex next;
            for (int row = 0; !next.isValid() && row < tree->rowCount(parent); ++row) {
                const QModelIndex child = tree->index(row, 0, parent);
                const TBnode* node = TBtreeModel::tbNodeAt(child);
                if (node && node->nodeId() == nodeId)
                    next = child;
            }
            parent = next;
            if (!parent.isValid())
                break;
        }
        if (parent.isValid()) {
            found = parent;
        } else {
            // The tag nodes follow the fixed nodes below "All files".
            int firstTagRow = 0;
            while (firstTagRow < tree->rowCount(allFiles) && !TBtreeModel::tbNodeAt(tree->index(firstTagRow, 0, allFiles)))
                ++firstTagRow;
            found = TBtreeModel::indexOfNodeId(tree, trace.path.last(), allFiles, firstTagRow);
        }
    }
    if (!found.isValid())
        return false;
    openNode(found);
    return true;
}

void TBtreeView::openAllFilesNode()
{
    qCDebug(lcBrowsing) << "TBtreeView::openAllFilesNode()";
    if (model())
        openNode(model()->index(0, 0, QModelIndex()));
}

void TBtreeView::slotExpandAllFiles()
{
    if (model())
        expand(model()->index(0, 0, QModelIndex()));
}

void TBtreeView::reloadIfUntaggedNodeOpen()
{
    if (!TBtreeModel::currentIndex.isValid())
        return;
    Node* n = TBtreeModel::nodeAt(TBtreeModel::currentIndex);
    if (n && n->type() == Node::AllFilesNoTagsType)
        emit reloadContents();
}

bool TBtreeView::readNodeFlag(const QModelIndex& index, const QString& column)
{
    TBnode* node = TBtreeModel::tbNodeAt(index);
    if (!node || !database)
        return false;
    const QSqlQuery q =
        database->query(QStringLiteral("SELECT %1 FROM tb_nodes WHERE node_id=%2;").arg(column).arg(node->nodeId()));
    if (q.lastError().isValid() || !q.isValid() || q.value(0).isNull())
        return false;
    return q.value(0).toLongLong() != 0;
}

bool TBtreeView::isInverted(const QModelIndex& index)
{
    return readNodeFlag(index, QStringLiteral("inverted"));
}

bool TBtreeView::tagRelationshipsEnabled(const QModelIndex& index)
{
    return readNodeFlag(index, QStringLiteral("tr_options"));
}

void TBtreeView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && (event->buttons() & Qt::LeftButton)) {
        openOnRelease = true;
        openPosition = event->pos();
    } else {
        openOnRelease = false;
    }
    if (manualOrder) {
        pressPosition = event->pos();
        const QVariant v = index.data(TBtreeModel::NodeIdRole);
        pressedNodeId = v.type() == QVariant::ULongLong ? qint64(v.toULongLong()) : -1;
    }
    QTreeView::mousePressEvent(event);
}

void TBtreeView::focusInEvent(QFocusEvent* event)
{
    if (interaction)
        interaction->setLastFocusedView(this);
    QTreeView::focusInEvent(event);
}

void TBtreeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (openOnRelease) {
        const QModelIndex index = indexAt(openPosition);
        openOnRelease = false;
        openNode(index);
    }
    QTreeView::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- helpers

TBtreeModel* TBtreeView::treeModel() const
{
    return qobject_cast<TBtreeModel*>(model());
}

bool TBtreeView::isAbove(const QPoint& position) const
{
    const QRect rect = visualRect(indexAt(position));
    return position.y() < rect.top() + (rect.bottom() - rect.top() + 1) / 2;
}

void TBtreeView::selectOpenNode()
{
    if (!selectionModel())
        return;
    selectionModel()->clearSelection();
    if (TBtreeModel::currentIndex.isValid())
        selectionModel()->select(QModelIndex(TBtreeModel::currentIndex),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TBtreeView::reloadFirstContentsModel()
{
    if (!ContentsModel::instances.isEmpty())
        ContentsModel::instances.first()->reload(false);
}

// ---------------------------------------------------------------- dragging nodes

void TBtreeView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)
        || (event->pos() - pressPosition).manhattanLength() < QApplication::startDragDistance() || !manualOrder) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    const QModelIndex index = indexAt(pressPosition);
    if (!index.isValid() || pressedNodeId <= 0 || !model()) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    QMimeData* data = model()->mimeData({index});
    if (!data)
        return;
    // Other widgets see only the node id during the drag.
    data->setData(TBtreeModel::nodeIdsMimeType, TBtreeModel::encodeNodeId(pressedNodeId));
    QDrag* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(model()->supportedDragActions());
}

// ---------------------------------------------------------------- drops

void TBtreeView::dragEnterEvent(QDragEnterEvent* event)
{
    QTreeView::dragEnterEvent(event);
    if (!database || database->readOnly) {
        event->ignore();
        return;
    }
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(tagIdsFormat) || data->hasFormat(fileIdsFormat)
        || data->hasFormat(TBtreeModel::nodeIdsMimeType) || data->hasFormat(uriListFormat))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TBtreeView::dragMoveEvent(QDragMoveEvent* event)
{
    setProperty("is_above", isAbove(event->pos()));
    QTreeView::dragMoveEvent(event);
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(TBtreeModel::nodeIdsMimeType))
        return;
    const QModelIndex index = indexAt(event->pos());
    Node* node = TBtreeModel::nodeAt(index);
    if (node && (node->capabilities() & Node::AcceptsSystemFiles)) {
        const int caps = node->capabilities();
        if ((data->hasFormat(tagIdsFormat) && (caps & Node::AcceptsTags))
            || (data->hasFormat(fileIdsFormat) && (caps & Node::AcceptsFileIds)) || data->hasFormat(uriListFormat)) {
            event->accept();
            if (selectionModel())
                selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    if (!index.isValid() && (data->hasFormat(tagIdsFormat) || data->hasFormat(uriListFormat))) {
        event->accept();
        clearSelection();
        return;
    }
    clearSelection();
    if (selectionModel())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    event->ignore();
}

void TBtreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTreeView::dragLeaveEvent(event);
    selectOpenNode();
}

void TBtreeView::dropEvent(QDropEvent* event)
{
    QMimeData* data = const_cast<QMimeData*>(event->mimeData());
    if (data->hasFormat(TBtreeModel::nodeIdsMimeType)) {
        qint64 nodeId = 0;
        bool above = false;
        if (TBtreeModel::decodeNodeIds(data->data(TBtreeModel::nodeIdsMimeType), &nodeId, &above))
            data->setData(TBtreeModel::nodeIdsMimeType, TBtreeModel::encodeNodeDrop(nodeId, isAbove(event->pos())));
    }
    QTreeView::dropEvent(event);
    const QStringList formats = data->formats();
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    const QModelIndex index = indexAt(event->pos());
    Node* node = TBtreeModel::nodeAt(index);
    bool handled = false;
    if (node) {
        handled = dropOnNode(index, node, formats, data);
    } else if (formats.contains(uriListFormat)) {
        // Files dropped on the empty area are added without tags, as on All files.
        const QString text = QString::fromUtf8(data->data(uriListFormat));
        if (worker)
            QMetaObject::invokeMethod(worker, "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                      Q_ARG(AddTarget, AddTarget()));
        handled = true;
    }
    if (!handled && formats.contains(tagIdsFormat))
        handled = createNodesFromTags(index, node, event);
    selectOpenNode();
    if (handled)
        event->acceptProposedAction();
    DatabaseModificationManager::instance()->updateModificationData();
}

bool TBtreeView::dropOnNode(const QModelIndex& index, Node*, const QStringList& formats, const QMimeData* data)
{
    Node* node = TBtreeModel::nodeAt(index);
    if (!node || !(node->capabilities() & Node::AcceptsSystemFiles))
        return false;
    if (formats.contains(uriListFormat)) {
        // The worker gets what it needs of the node by value: a reload of the tree may delete
        // the node before the worker's thread runs the call.
        const QString text = QString::fromUtf8(data->data(uriListFormat));
        const TBnode* target = node->type() == Node::TBnodeType ? static_cast<TBnode*>(node) : nullptr;
        if (worker)
            QMetaObject::invokeMethod(worker, "addFiles", Qt::AutoConnection, Q_ARG(QString, text),
                                      Q_ARG(AddTarget, AddTarget::of(target)));
        return true;
    }
    if (!(node->capabilities() & Node::AcceptsFileIds) || !formats.contains(fileIdsFormat))
        return false;
    TBtreeModel* tree = treeModel();
    if (!tree)
        return false;
    tree->giveFilesTagsAt(readIdList(data->data(fileIdsFormat)), index);
    // Files that lost an excluded tag may leave the shown list.
    if (TBtreeModel::hasExcludedTags(index))
        reloadFirstContentsModel();
    reloadIfUntaggedNodeOpen();
    return true;
}

bool TBtreeView::createNodesFromTags(const QModelIndex& dropIndex, Node* node, QDropEvent* event)
{
    if (node && !(node->capabilities() & Node::AcceptsTags))
        return false;
    TBtreeModel* tree = treeModel();
    if (!tree)
        return false;
    const idList tags = readTagIdList(event->mimeData()->data(tagIdsFormat));
    qCDebug(lcBrowsing) << "Creating nodes from tags. bNode is valid:" << (node ? "true" : "false") << tags;
    // A payload without ids makes nothing, with or without Alt.
    if (tags.isEmpty())
        return false;
    QModelIndex index = dropIndex;
    if (!index.isValid()) {
        index = tree->index(0, 0, QModelIndex());
        node = TBtreeModel::nodeAt(index);
    }
    if (event->keyboardModifiers() & Qt::AltModifier) {
        const QModelIndex created = tree->insertNodeAbove(index, tags.first());
        expand(created);
        return created.isValid();
    }
    if (node && node->type() == Node::TBnodeType && tags.size() == 1
        && QSettings().value(QStringLiteral("PreferencesDialog/nodeCreationOptions"), false).toBool()) {
        qCDebug(lcBrowsing) << "Node is TBnode.";
        QMenu menu(tr("Create new node"), this);
        QAction* above = menu.addAction(tr("Add above"));
        QAction* below = menu.addAction(tr("Add below"));
        const QPoint at = viewport()->mapToGlobal(event->pos() - QPoint(15, 15));
        QAction* chosen = menu.exec(at - menu.actionGeometry(below).topLeft());
        if (chosen == above) {
            const QModelIndex created = tree->insertNodeAbove(index, tags.first());
            expand(created);
            return created.isValid();
        }
        if (chosen != below)
            return false;
    }
    tree->createChildNodes(index, tags);
    expand(index);
    return true;
}

// ---------------------------------------------------------------- node commands

QMenu* TBtreeView::buildContextMenu(const QModelIndex& index)
{
    Node* node = TBtreeModel::nodeAt(index);
    if (!node)
        return nullptr;
    const bool local = database && database->isLocal();
    if (node->type() == Node::TBnodeType) {
        QMenu* menu = new QMenu(tr("Tag Operations"), this);
        QAction* relationships = menu->addAction(tr("Tag Relationships Enabled"));
        relationships->setCheckable(true);
        relationships->setChecked(tagRelationshipsEnabled(index));
        connect(relationships, &QAction::toggled, this, &TBtreeView::setTagRelationships);
        QAction* inverted = menu->addAction(tr("Tag Requirement Inverted"));
        inverted->setCheckable(true);
        inverted->setChecked(isInverted(index));
        connect(inverted, &QAction::toggled, this, &TBtreeView::setInverted);
        QMenu* link = menu->addMenu(tr("Auto Link To Folder"));
        // A node holds at most one link: linking is offered to a node without one.
        const bool linked = linkOf(TBtreeModel::tbNodeAt(index)) != nullptr;
        QAction* add = link->addAction(tr("Link"));
        add->setEnabled(!linked);
        connect(add, &QAction::triggered, this, &TBtreeView::addAutoLink);
        QAction* view = link->addAction(tr("View Path"));
        view->setEnabled(linked);
        connect(view, &QAction::triggered, this, &TBtreeView::viewAutoLinkPath);
        QAction* remove = link->addAction(tr("Remove"));
        remove->setEnabled(linked);
        connect(remove, &QAction::triggered, this, &TBtreeView::removeAutoLinkFromCurrentNode);
        menu->addAction(deleteNodeActionObject);
        menu->addAction(deleteSubtreeActionObject);
        QMenu* exports = menu->addMenu(tr("Export"));
        exports->setEnabled(local);
        connect(exports->addAction(tr("Database")), &QAction::triggered, this,
                qOverload<>(&TBtreeView::exportSelectedNode));
        connect(exports->addAction(tr("Shell")), &QAction::triggered, this, &TBtreeView::exportShell);
        connect(exports->addAction(tr("CSV File")), &QAction::triggered, this, &TBtreeView::exportCSV);
        return menu;
    }
    if (node->type() == Node::EverythingType) {
        QMenu* menu = new QMenu(this);
        QMenu* exports = menu->addMenu(tr("Export"));
        exports->setEnabled(local);
        connect(exports->addAction(tr("Shell")), &QAction::triggered, this, &TBtreeView::exportShell);
        connect(exports->addAction(tr("CSV File")), &QAction::triggered, this, &TBtreeView::exportCSV);
        return menu;
    }
    return nullptr;
}

void TBtreeView::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeView::contextMenuEvent(event);
    if (!database || database->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // The commands act on the current index: the clicked node, while the menu is open.
    setCurrentIndex(index);
    if (QMenu* menu = buildContextMenu(index)) {
        event->accept();
        menu->exec(event->globalPos());
        delete menu;
    }
    setCurrentIndex(TBtreeModel::currentIndex);
}

void TBtreeView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete))
        deleteSelected();
    QTreeView::keyPressEvent(event);
}

bool TBtreeView::writeNodeFlag(const QString& column, bool value)
{
    TBnode* node = TBtreeModel::tbNodeAt(currentIndex());
    if (!node || !database)
        return false;
    return !database
                ->query(QStringLiteral("UPDATE tb_nodes SET %1=%2 WHERE node_id=%3;")
                            .arg(column)
                            .arg(value ? 1 : 0)
                            .arg(node->nodeId()))
                .lastError()
                .isValid();
}

void TBtreeView::setTagRelationships(bool on)
{
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    if (!writeNodeFlag(QStringLiteral("tr_options"), on))
        return;
    // The open node's query reads the new option.
    if (currentIndex() == QModelIndex(TBtreeModel::currentIndex))
        reloadFirstContentsModel();
    DatabaseModificationManager::instance()->updateModificationData();
}

void TBtreeView::setInverted(bool inverted)
{
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    qCDebug(lcBrowsing) << "\nSET INVERTED\n";
    // The node shows the new flag only when it was stored.
    if (!writeNodeFlag(QStringLiteral("inverted"), inverted))
        return;
    const QModelIndex changed = currentIndex();
    TBtreeModel::setInverted(changed, inverted);
    // The open node inherits the flag of every node above it: when it is the changed node or
    // lies below it, its files and the title's wording follow the new flag.
    QModelIndex above = TBtreeModel::currentIndex;
    while (above.isValid() && above != changed)
        above = above.parent();
    if (changed.isValid() && above == changed) {
        reloadFirstContentsModel();
        if (TBnode* open = TBtreeModel::tbNodeAt(TBtreeModel::currentIndex))
            emit currentTagRequirements(open->tagRequirements());
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

void TBtreeView::deleteSelected()
{
    if (selectedIndexes().isEmpty())
        return;
    if (!database || database->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    const OpenNodeTrace open = traceOpenNode();
    if (TBtreeModel* tree = treeModel())
        tree->deleteNodes(selectedIndexes());
    setCurrentIndex(QModelIndex());
    followOpenNode(open);
    DatabaseModificationManager::instance()->updateModificationData();
}

// After the user's own deletion: a node that moved up (its parent went) now requires less,
// and a deleted open node leaves "All files" shown rather than its files and title.
void TBtreeView::followOpenNode(const OpenNodeTrace& open)
{
    if (!open.traced)
        return;
    const OpenNodeTrace now = traceOpenNode();
    if (now.traced && now.type == open.type && now.path == open.path)
        return; // untouched by the deletion
    if (!reopenTracedNode(open))
        openAllFilesNode();
}

void TBtreeView::deleteSubtreeOfSelected()
{
    if (!database || database->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    const OpenNodeTrace open = traceOpenNode();
    if (TBtreeModel* tree = treeModel())
        tree->deleteNodeWithSubtree(currentIndex(), true);
    setCurrentIndex(QModelIndex());
    followOpenNode(open);
    DatabaseModificationManager::instance()->updateModificationData();
}

// ---------------------------------------------------------------- export

void TBtreeView::exportSelectedNode(FileExportRequest::ExportType type)
{
    qCDebug(lcBrowsing) << "TBtreeView::exportSelectedNode(...)";
    Node* node = TBtreeModel::nodeAt(currentIndex());
    if (!node || !database)
        return;
    qint64 nodeId = 0;
    if (node->type() == Node::TBnodeType)
        nodeId = qint64(static_cast<TBnode*>(node)->nodeId());
    else if (node->type() != Node::EverythingType)
        return;
    QString statement = static_cast<BrowsingNode*>(node)->query();
    statement.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
    exportNode(nodeId, database->listResults(statement), type);
}

void TBtreeView::exportSelectedNode()
{
    exportSelectedNode(FileExportRequest::FullDatabase);
}

void TBtreeView::exportShell()
{
    exportSelectedNode(FileExportRequest::ShellDatabase);
}

void TBtreeView::exportCSV()
{
    exportSelectedNode(FileExportRequest::CsvFile);
}

void TBtreeView::exportNode(qint64 nodeId, const idList& fileIds, FileExportRequest::ExportType type)
{
    FileExportRequest request;
    if (type != FileExportRequest::CsvFile && !ExportOptions::askFileOptions(this, &request))
        return;
    request.type = type;
    // The open database, the files it uses or links are never a target; a file that is there
    // is replaced only when the user agrees.
    request.targetPath = ExportOptions::askTarget(type, this, &request.replaceExisting, database);
    if (request.targetPath.isEmpty())
        return;
    request.nodeId = nodeId;
    request.fileIds = fileIds;
    request.fileTags = true;
    emit exportRequested(request);
}

// ---------------------------------------------------------------- linked folders

namespace {
const QString whenSelectedKey = QStringLiteral("PreferencesDialog/autoLinkWhenSelected");
const QString inBackgroundKey = QStringLiteral("PreferencesDialog/autoLinkInBackGround");
const QString lastDirKey = QStringLiteral("FileLocationDialog/lastDir");

} // namespace

static QPair<id, id> tagNodePairOf(const QModelIndex& row)
{
    const TBnode* parent = TBtreeModel::tbNodeAt(row.parent());
    return qMakePair(parent ? parent->nodeId() : id(0), TBtreeModel::tbNodeAt(row)->nodeId());
}

QSet<QPair<id, id>> TBtreeView::expandedTagNodes() const
{
    QSet<QPair<id, id>> expanded;
    QAbstractItemModel* tree = model();
    std::function<void(const QModelIndex&)> remember = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->rowCount(parent); ++row) {
            const QModelIndex child = tree->index(row, 0, parent);
            if (!isExpanded(child))
                continue;
            if (TBtreeModel::tbNodeAt(child))
                expanded.insert(tagNodePairOf(child));
            remember(child);
        }
    };
    const QModelIndex top = tree ? tree->index(0, 0) : QModelIndex();
    if (top.isValid())
        remember(top);
    return expanded;
}

void TBtreeView::expandTagNodes(const QSet<QPair<id, id>>& nodes)
{
    QAbstractItemModel* tree = model();
    if (nodes.isEmpty() || !tree)
        return;
    std::function<void(const QModelIndex&)> expandAgain = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->rowCount(parent); ++row) {
            const QModelIndex child = tree->index(row, 0, parent);
            if (TBtreeModel::tbNodeAt(child) && nodes.contains(tagNodePairOf(child)))
                expand(child);
            // Only open branches can hold a node to expand; closed ones are not read.
            if (isExpanded(child))
                expandAgain(child);
        }
    };
    const QModelIndex top = tree->index(0, 0);
    if (top.isValid())
        expandAgain(top);
}

void TBtreeView::checkAllAutoLinks()
{
    TBtreeModel* tree = treeModel();
    if (!tree)
        return;
    for (AutoLink* link : tree->validAutoLinks())
        if (tree->allAutoLinks().contains(link))
            link->checkNow();
}

bool TBtreeView::prepareScan(TBnode* node, const QModelIndex& index, LinkedFolderScanner::Request* request)
{
    AutoLink* link = linkOf(node);
    if (!link || !database)
        return false;
    // A folder missing for a while keeps its link: nothing to look at now.
    if (!link->checkPaths())
        return false;
    QString query = node->query();
    query.replace(QLatin1Char('*'), QStringLiteral("t0.file_id"));
    const quint64 ticket = ++lastScanTicket;
    AddTarget target = AddTarget::of(node);
    target.linkFiles = true; // found files are linked, whatever the choice for other adds
    scanTargets.insert(ticket, {QPersistentModelIndex(index), target});
    request->nodes.append({ticket, link->absolutePath(), query});
    return true;
}

void TBtreeView::takeScanResults()
{
    for (const LinkedFolderScanner::Result& result : scanner->takeResults()) {
        const ScanTarget target = scanTargets.take(result.ticket);
        // A node that went with its tree (another database, a reload) takes nothing.
        if (result.found.isEmpty() || !target.index.isValid())
            continue;
        queueAddition(result.found, target.index, target.target, result.background);
    }
    // Paths that a check repaired are this program's own changes.
    if (database && database->isOpen())
        DatabaseModificationManager::instance()->updateModificationData();
    if (!scanner->isBusy()) {
        scanTargets.clear();
        emit folderChecksFinished();
    }
}

bool TBtreeView::folderChecksRunning() const
{
    return scanner->isBusy();
}

void TBtreeView::stopFolderChecks()
{
    scanner->stop();
    scanTargets.clear();
}

void TBtreeView::queueAddition(const QStringList& found, const QModelIndex& index, const AddTarget& target,
                               bool background)
{
    // Files that an earlier check handed over and whose add has not ended are not handed
    // over again.
    const QStringList paths = folderLinks ? folderLinks->inFlight->hold(target.nodeId, found) : found;
    if (paths.isEmpty())
        return;
    pendingAdds.append({paths, QPersistentModelIndex(index), target, background});
    dispatchAdditions();
}

void TBtreeView::dispatchAdditions()
{
    if (pendingAdds.isEmpty())
        return;
    const AdderState state = folderLinks ? folderLinks->adderState() : AdderState::Ready;
    if (state == AdderState::Ready) {
        // One request at a time: the worker takes no request while it is busy or waits for
        // the user's choice among duplicates.
        const PendingAddition next = pendingAdds.takeFirst();
        if (folderLinks)
            folderLinks->addLinkedFiles(next.paths, next.index, next.target, next.background);
    }
    if (!pendingAdds.isEmpty())
        dispatchTimer.start();
}

void TBtreeView::checkForNewFilesInLinkedFolder(idList nodeIds)
{
    if (!database || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    TBtreeModel* tree = treeModel();
    if (tree) {
        // Checked in turn on the scanner's thread; a file of a node that cannot be found ends
        // the request there.
        LinkedFolderScanner::Request request;
        request.stopAtUnlocatable = true;
        request.background = true;
        for (id nodeId : qAsConst(nodeIds)) {
            const QModelIndex idx = TBtreeModel::indexOfNodeId(tree, nodeId, tree->index(0, 0, QModelIndex()), 5);
            TBnode* node = TBtreeModel::tbNodeAt(idx);
            if (!linkOf(node))
                break;
            prepareScan(node, idx, &request);
        }
        scanner->enqueue(request);
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

void TBtreeView::folderFromLinkModified(QString folder, idList nodeIds)
{
    folderFromLinkModified(folder, nodeIds, false);
}

void TBtreeView::folderFromLinkModified(QString folder, idList nodeIds, bool selectionTriggered)
{
    if (!database || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    TBtreeModel* tree = treeModel();
    // A folder that is gone keeps its link; the check waits for it to come back.
    if (tree && QFileInfo(folder).isDir()) {
        const bool background = QSettings().value(inBackgroundKey, false).toBool();
        LinkedFolderScanner::Request request;
        request.background = background;
        for (id nodeId : qAsConst(nodeIds)) {
            const QModelIndex idx = TBtreeModel::indexOfNodeId(tree, nodeId, tree->index(0, 0, QModelIndex()), 5);
            TBnode* node = TBtreeModel::tbNodeAt(idx);
            if (!node)
                break;
            AutoLink* link = linkOf(node);
            const bool whenSelected = QSettings().value(whenSelectedKey, false).toBool();
            const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
            if (!selected.isEmpty() && whenSelected && selected.first() != idx) {
                // Served when it is selected.
                if (link)
                    link->setNodeFlag(nodeId, true);
                continue;
            }
            if (selectionTriggered && !selected.isEmpty() && whenSelected && selected.first() == idx && link) {
                if (!link->nodeFlag(nodeId))
                    continue;
                link->setNodeFlag(nodeId, false);
            }
            if (!link)
                break;
            prepareScan(node, idx, &request);
        }
        scanner->enqueue(request);
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

void TBtreeView::slotSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty())
        return;
    TBnode* node = TBtreeModel::tbNodeAt(selected.first());
    AutoLink* link = linkOf(node);
    if (!link)
        return;
    const bool found = link->checkPaths();
    // A path that the check repaired is this program's own change.
    DatabaseModificationManager::instance()->updateModificationData();
    if (found && QSettings().value(whenSelectedKey, false).toBool())
        folderFromLinkModified(link->absolutePath(), idList{node->nodeId()}, true);
}

void TBtreeView::addAutoLink()
{
    const QString start = QSettings().value(lastDirKey).toString();
    const QString title = tr("Select Directoty");
    const QString chosen = folderLinks ? folderLinks->chooseFolder(this, title, start)
                                       : FolderLinkHost::askForFolder(this, title, start);
    if (chosen.isEmpty())
        return;
    const QString folder = QFileInfo(chosen).absoluteFilePath();
    if (database && database->isLocal()
        && QFileInfo(database->getDBSpecifier().path()).absolutePath() == folder) {
        Prompter::instance()->warning(tr("Can't link to folder"), tr("Folder contains current database."));
        return;
    }
    QSettings().setValue(lastDirKey, QFileInfo(folder).absolutePath());
    const QModelIndex current = currentIndex();
    TBnode* node = TBtreeModel::tbNodeAt(current);
    if (!node || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    node->addAutoLink(folder);
    // The link's rows are this program's own change, not another user's, when the folder's
    // files are checked next.
    DatabaseModificationManager::instance()->updateModificationData();
    update(current);
    folderFromLinkModified(folder, idList{node->nodeId()}, false);
}

void TBtreeView::removeAutoLinkFromCurrentNode()
{
    const QModelIndex current = currentIndex();
    TBnode* node = TBtreeModel::tbNodeAt(current);
    AutoLink* link = linkOf(node);
    if (!link || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    // The files the link added stay in the database with their tags.
    node->removeFromAutoLink(link->linkId());
    DatabaseModificationManager::instance()->updateModificationData();
    update(current);
}

void TBtreeView::viewAutoLinkPath()
{
    AutoLink* link = linkOf(TBtreeModel::tbNodeAt(currentIndex()));
    if (!link)
        return;
    if (!link->checkPaths()) {
        // The link stays: the folder may come back, and Remove takes the link away.
        Prompter::instance()->warning(tr("Error"), tr("Folder was moved or deleted."));
        return;
    }
    if (folderLinks)
        folderLinks->showLinkPaths(link->absolutePath(), link->relativePath());
    else
        FolderLinkHost::showPathsDialog(link->absolutePath(), link->relativePath());
}
