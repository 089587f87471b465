/*
 * Shows the node tree to Qt views as a one-column model and carries out the edits made on it.
 * Children are loaded when rowCount() or data() first asks for them, so even a lookup can read the
 * database and insert rows. Creating and deleting nodes goes to the database through
 * BrowsingTreeAdministrator first; afterwards single rows are announced, or rePopulate() reads a
 * node's children again when their new places are not known. Drag and drop reorders siblings in
 * the manual order. The model also owns the folder links, which must follow the nodes that are
 * stored.
 */
#include "browsing/tbtreemodel.h"
#include "browsing/browsinglog.h"

#include <QColor>
#include <QDataStream>
#include <QDebug>
#include <QMimeData>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/prompter.h"
#include "browsing/atomicwork.h"
#include "browsing/autolink.h"
#include "browsing/browsingnode.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/contentsquery.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbrootnode.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"

TBtreeModel* TBtreeModel::instance = nullptr;
QPersistentModelIndex TBtreeModel::currentIndex;
bool TBtreeModel::currentNodeShown = false;
QSet<id> TBtreeModel::nodeTagIds;
const QString TBtreeModel::nodeIdsMimeType = QStringLiteral("tovik/nodeIDs");

TBtreeModel::TBtreeModel(QObject* parent, FileAddWorker* fileAddWorker)
    : QAbstractItemModel(parent), database(sharedDatabase), worker(fileAddWorker)
{
    if (instance)
        qCDebug(lcBrowsing) << "***Error: there should only ever be ONE INSTANCE of TBtreeModel!";
    // Sort type 1 is the manual order; flags() offers dragging and dropping only while this is
    // true.
    manualOrder = NodeSorterManager::sortingType() == 1;
    instance = this;
    if (!rootNode)
        rootNode = new TBrootNode(sharedDatabase);
    currentIcon.load(QStringLiteral(":/icons/current.png"), "PNG");
}

// The contents model asks the open node for a fresh query on reload, and builds the queries
// of opened tags with the one builder.
QString TBtreeModel::openNodeQuery() const
{
    // The cast below holds for browsing nodes only, so the root and nodes of TRnodeType give empty
    // text. The same goes for a current index that is not marked as shown.
    Node* n = currentNodeShown ? hasOpenNode() : nullptr;
    if (!n || n->type() == Node::RootType || n->type() == Node::TRnodeType)
        return QString();
    return static_cast<BrowsingNode*>(n)->query();
}

QString TBtreeModel::contentsQuery(const listPair& requirements, bool relationships, const idList& anyOf) const
{
    return buildContentsQuery(requirements, relationships, anyOf);
}

TBtreeModel::~TBtreeModel()
{
    // Cleared first, so that code which checks the instance finds none while the links and nodes
    // are being deleted. When a later model has taken over the pointer, it is left alone.
    if (instance == this)
        instance = nullptr;
    clearAutoLinks();
    delete rootNode;
    rootNode = nullptr;
}

void TBtreeModel::recordNodeTagId(id tag)
{
    nodeTagIds.insert(tag);
}

void TBtreeModel::announceRowsInserting(const QModelIndex& parent, int first, int last)
{
    // beginInsertRows() is protected, so nodes that load their own children announce them through
    // this method. The children must be attached after it, and announceRowsInserted() must follow.
    beginInsertRows(parent, first, last);
}

void TBtreeModel::announceRowsInserted()
{
    endInsertRows();
}

// ---------------------------------------------------------------- structure

QModelIndex TBtreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // rowCount() loads a parent that was not loaded yet, so asking for an index can insert rows.
    // Rows outside the loaded range give an invalid index.
    if (row < 0 || column < 0 || column >= 1 || row >= rowCount(parent))
        return QModelIndex();
    Node* p = parent.isValid() ? nodeFromIndex(parent) : rootNode;
    if (!p)
        return QModelIndex();
    return createIndex(row, column, p->child(row));
}

QModelIndex TBtreeModel::parent(const QModelIndex& index) const
{
    Node* n = nodeFromIndex(index);
    if (!n)
        return QModelIndex();
    Node* p = n->parent();
    // A top-level node's parent is the root, the one node without a parent; views know the root as
    // the invalid index.
    if (!p || !p->parent())
        return QModelIndex();
    return createIndex(p->parent()->rowOfChild(p), 0, p);
}

int TBtreeModel::rowCount(const QModelIndex& parent) const
{
    // The root is not loaded from here: until its populate() has run, the model simply has no
    // rows.
    if (!parent.isValid())
        return rootNode ? rootNode->childCount() : 0;
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    Node* n = nodeFromIndex(parent);
    if (!n)
        return 0;
    // Loading on demand happens inside a const call, and populate() announces the rows while the
    // caller waits for the count. The count below is therefore taken after loading.
    if (!n->populated)
        n->populate();
    return n->childCount();
}

int TBtreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TBtreeModel::data(const QModelIndex& index, int role) const
{
    Node* n = nodeFromIndex(index);
    switch (role) {
    case Qt::DisplayRole: {
        if (!n || !(n->capabilities() & Node::ShowsName))
            return QVariant();
        // Asking for a name loads the children as well, so a view drawing a row can cause rows to
        // be announced below it.
        if (!n->populated)
            n->populate();
        if (n->type() == Node::TBnodeType) {
            TBnode* t = static_cast<TBnode*>(n);
            // An excluded tag is told from a required one by the prefix alone: the tag "old" shows
            // as "- old" when the node is inverted.
            return t->isInverted() ? QStringLiteral("- ") + t->name() : t->name();
        }
        return static_cast<VisibleNode*>(n)->name();
    }
    case Qt::ForegroundRole:
        // Nodes linked to a folder are blue, also while the folder is missing.
        if (n && n->type() == Node::TBnodeType && !static_cast<TBnode*>(n)->autoLinks().isEmpty())
            return QColor(0, 0, 255);
        return QVariant();
    case Qt::DecorationRole:
        // currentIndex is persistent and follows its row when others are inserted or removed, so
        // the icon stays with the node. The flag hides the icon without losing the index.
        if (currentNodeShown && index.isValid() && index == QModelIndex(currentIndex))
            return currentIcon;
        return QVariant();
    case NodeIdRole:
        if (n && n->type() == Node::TBnodeType)
            return QVariant::fromValue<qulonglong>(static_cast<TBnode*>(n)->nodeId());
        return -1;
    default:
        return QVariant();
    }
}

QVariant TBtreeModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

Qt::ItemFlags TBtreeModel::flags(const QModelIndex& index) const
{
    Node* n = nodeFromIndex(index);
    if (!n)
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!manualOrder)
        return base;
    if (n->type() == Node::TBnodeType)
        return base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // All files takes drops because top-level nodes are reordered beneath it, but it cannot be
    // dragged itself.
    if (n->type() == Node::EverythingType)
        return base | Qt::ItemIsDropEnabled;
    return base;
}

// ---------------------------------------------------------------- drag and drop

QByteArray TBtreeModel::encodeNodeId(qint64 nodeId)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << nodeId;
    return bytes;
}

QByteArray TBtreeModel::encodeNodeDrop(qint64 nodeId, bool above)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The id takes 8 bytes and the flag 1, which gives one of the two sizes decodeNodeIds()
    // accepts. The 8 bytes from encodeNodeId() carry no flag and are read as "not above".
    out << nodeId << quint8(above ? 1 : 0);
    return bytes;
}

bool TBtreeModel::decodeNodeIds(const QByteArray& bytes, qint64* nodeId, bool* above)
{
    // One id, optionally followed by the one-byte flag; anything else is not ours.
    if (bytes.size() != 8 && bytes.size() != 9)
        return false;
    QDataStream in(bytes);
    qint64 v = 0;
    quint8 flag = 0;
    in >> v;
    if (!in.atEnd())
        in >> flag;
    // The results are written only after the whole read has succeeded, so on false the caller's
    // values are unchanged.
    if (in.status() != QDataStream::Ok)
        return false;
    *nodeId = v;
    *above = flag == 1;
    return true;
}

QStringList TBtreeModel::mimeTypes() const
{
    return {nodeIdsMimeType};
}

QMimeData* TBtreeModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    QMimeData* data = new QMimeData();
    // Only the last index of a selection is dragged. If it is invalid the data is empty, which
    // decodeNodeIds() refuses by its size.
    const QModelIndex last = indexes.last();
    if (!last.isValid()) {
        data->setData(nodeIdsMimeType, QByteArray());
        return data;
    }
    // For other kinds of node the role gives -1. That becomes the largest unsigned value here and
    // -1 again as a qint64, and canDropMimeData() refuses negative ids.
    const qulonglong value = this->data(last, NodeIdRole).toULongLong();
    data->setData(nodeIdsMimeType, encodeNodeId(qint64(value)));
    return data;
}

Qt::DropActions TBtreeModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions TBtreeModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool TBtreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) const
{
    if (action != Qt::MoveAction || !data || !data->hasFormat(nodeIdsMimeType))
        return false;
    qint64 nodeId = -1;
    bool above = false;
    if (!decodeNodeIds(data->data(nodeIdsMimeType), &nodeId, &above) || nodeId < 0)
        return false;
    // The search loads nodes on its way and is not const, hence the cast. An id that is not in
    // this tree refuses the drop.
    TBnode* dragged = const_cast<TBtreeModel*>(this)->tbNodeWithId(id(nodeId));
    if (!dragged)
        return false;
    Node* p = nodeFromIndex(parent);
    if (!p)
        return false;
    // The drop is aimed at the dragged node's own parent, so it must fall between rows; row -1, on
    // the parent itself, is refused. Under All files the first five rows are closed to drops,
    // matching the searches that start at row 5.
    if (p == dragged->parent()) {
        if (p->type() == Node::EverythingType)
            return row >= 5;
        if (p->type() == Node::TBnodeType)
            return row >= 0;
        return false;
    }
    // Otherwise the target must be a sibling, hit directly, which Qt reports as row and column -1.
    // A node cannot be dropped under a different parent.
    return p->parent() == dragged->parent() && row == -1 && column == -1;
}

bool TBtreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                               const QModelIndex& parent)
{
    if (!data || !data->hasFormat(nodeIdsMimeType) || !canDropMimeData(data, action, row, column, parent))
        return false;
    qint64 nodeId = -1;
    bool above = false;
    if (!decodeNodeIds(data->data(nodeIdsMimeType), &nodeId, &above) || nodeId < 0)
        return false;
    TBnode* dragged = tbNodeWithId(id(nodeId));
    if (!dragged)
        return false;
    // A drop between rows already names the row to insert before, and canDropMimeData() has made
    // sure that the parent is the dragged node's own.
    if (row != -1) {
        Node* p = nodeFromIndex(parent);
        return moveNode(parent, p->rowOfChild(dragged), parent, row);
    }
    Node* target = nodeFromIndex(parent);
    Node* q = target->parent();
    // The drop hit a sibling, so the move takes place under the common parent q, whose index is
    // built here from its row in its own parent.
    const QModelIndex qIndex = createIndex(q->parent() ? q->parent()->rowOfChild(q) : 0, 0, q);
    const int sourceRow = q->rowOfChild(dragged);
    const int targetRow = q->rowOfChild(target);
    // Rows are given as "insert before": with the target at row 6, a drop above it goes to 6 and
    // one below it to 7. Dropping a node on itself gives its own row or the next, which moveNode()
    // treats as done.
    return moveNode(qIndex, sourceRow, qIndex, above ? targetRow : targetRow + 1);
}

bool TBtreeModel::moveNode(const QModelIndex& sourceParent, int sourceRow, const QModelIndex& destinationParent,
                           int destinationRow)
{
    Node* s = nodeFromIndex(sourceParent);
    Node* t = nodeFromIndex(destinationParent);
    // Only a manual order has places to move to.
    if (!s || !t || NodeSorterManager::sortingType() != SettingsKeys::Manual)
        return false;
    if (sourceRow < 0 || sourceRow >= rowCount(sourceParent))
        return false;
    // A destination equal to the row count is allowed and means the end.
    if (destinationRow < 0 || destinationRow > rowCount(destinationParent))
        return false;
    Node* c = s->child(sourceRow);
    if (!c)
        return false;
    // Both destinations leave the node where it is. beginMoveRows() would refuse them, so they are
    // reported as a success before it is called.
    if (s == t && (destinationRow == sourceRow || destinationRow == sourceRow + 1))
        return true;
    // destinationRow counts the node while it is still in its old place. Moving row 2 to before
    // row 5 takes the node out first, so it goes in at 4; moving upwards needs no correction.
    const int insertRow = (s == t && destinationRow > sourceRow) ? destinationRow - 1 : destinationRow;
    // Qt also refuses a move into the moved node's own subtree; nothing has been changed at that
    // point.
    if (!beginMoveRows(sourceParent, sourceRow, sourceRow, destinationParent, destinationRow))
        return false;
    s->takeChild(c);
    t->insertChild(c, insertRow);
    endMoveRows();
    return true;
}

// ---------------------------------------------------------------- lookups

QModelIndex TBtreeModel::indexOfNodeId(const QAbstractItemModel* model, id nodeId, const QModelIndex& parent,
                                       int firstRow)
{
    // Searches depth first, and rowCount() loads unloaded nodes, so an id that is not found costs
    // loading the whole searched part of the tree.
    for (int row = firstRow; row < model->rowCount(parent); ++row) {
        const QModelIndex idx = model->index(row, 0, parent);
        TBnode* n = tbNodeAt(idx);
        // A row that is no browsing node ends the search of this level, so firstRow must lie past
        // such rows.
        if (!n)
            return QModelIndex();
        if (n->nodeId() == nodeId)
            return idx;
        const QModelIndex below = indexOfNodeId(model, nodeId, idx, 0);
        if (below.isValid())
            return below;
    }
    return QModelIndex();
}

TBnode* TBtreeModel::tbNodeWithId(id nodeId)
{
    // The search starts at row 5 of All files, past the rows that hold other kinds of nodes.
    return tbNodeAt(indexOfNodeId(this, nodeId, index(0, 0, QModelIndex()), 5));
}

QModelIndex TBtreeModel::indexOfNode(const QAbstractItemModel* model, Node* node)
{
    if (!node || node->type() == Node::RootType)
        return QModelIndex();
    // The recursion climbs to the root, which gives the invalid index, and then builds the indexes
    // downwards. Going through model->index() makes them belong to the model passed in.
    const int row = node->parent() ? node->parent()->rowOfChild(node) : 0;
    return model->index(row, 0, indexOfNode(model, node->parent()));
}

// ---------------------------------------------------------------- current node

Node* TBtreeModel::nodeAt(const QModelIndex& index)
{
    return nodeFromIndex(index);
}

TBnode* TBtreeModel::tbNodeAt(const QModelIndex& index)
{
    Node* n = nodeFromIndex(index);
    return n && n->type() == Node::TBnodeType ? static_cast<TBnode*>(n) : nullptr;
}

TBnode* TBtreeModel::currentTBnode()
{
    return tbNodeAt(currentIndex);
}

Node* TBtreeModel::hasOpenNode()
{
    return currentIndex.isValid() ? nodeFromIndex(currentIndex) : nullptr;
}

void TBtreeModel::refreshCurrentNode()
{
    // The flag must fall before the signals go out: data() reads it when the view repaints the row
    // and would otherwise draw the icon again. The index itself is kept.
    currentNodeShown = false;
    if (!instance)
        return;
    emit instance->dataChanged(currentIndex, currentIndex, {});
    emit instance->layoutChanged();
}

// ---------------------------------------------------------------- rebuilding

void TBtreeModel::clearAutoLinks()
{
    // The member list is emptied before the links are deleted, so that code running meanwhile
    // cannot find a link that is already gone.
    const QList<AutoLink*> links = autoLinks;
    autoLinks.clear();
    qDeleteAll(links);
}

void TBtreeModel::addAutoLink(AutoLink* link)
{
    // The list owns its links, and one entered twice would be deleted twice by clearAutoLinks().
    if (link && !autoLinks.contains(link))
        autoLinks.append(link);
}

void TBtreeModel::removeAutoLink(AutoLink* link)
{
    if (!link)
        return;
    // Watching stops even for a link that is not in the list, but only a listed one is deleted.
    // The caller's pointer must not be used afterwards.
    link->stopWatching();
    if (autoLinks.removeAll(link) > 0)
        delete link;
}

AutoLink* TBtreeModel::findAutoLink(const QString& path) const
{
    for (AutoLink* link : autoLinks)
        if (link->absolutePath() == path)
            return link;
    return nullptr;
}

AutoLink* TBtreeModel::findAutoLinkById(const QString& linkId) const
{
    for (AutoLink* link : autoLinks)
        if (link->linkId() == linkId)
            return link;
    return nullptr;
}

QList<AutoLink*> TBtreeModel::validAutoLinks()
{
    QList<AutoLink*> found;
    for (AutoLink* link : qAsConst(autoLinks)) {
        if (link->checkPaths())
            found.append(link);
        else
            qCDebug(lcBrowsing) << "\nBAD LINK PATH\n" << link->absolutePath();
    }
    return found;
}

void TBtreeModel::removeAutoLinksOfTag(id tagId)
{
    // The indexes are collected first and stay usable in the loop, because removing links changes
    // the colour of rows and not the rows themselves.
    const QModelIndexList indexes = tagNodeIndexes(this, tagId, index(0, 0, QModelIndex()), 5);
    qCDebug(lcBrowsing) << "\nindexes from tag\n" << indexes << tagId;
    for (const QModelIndex& idx : indexes) {
        if (TBnode* n = tbNodeAt(idx)) {
            qCDebug(lcBrowsing) << "\n####\n" << n->name();
            n->removeFromAllAutoLinks();
            emit dataChanged(idx, idx, {Qt::ForegroundRole});
        }
    }
}

void TBtreeModel::forgetDeletedLinkedNodes()
{
    Database* db = database ? database.data() : sharedDatabase;
    if (!db)
        return;
    // A copy is walked because links left without nodes are taken out of the member list and
    // deleted on the way.
    const QList<AutoLink*> links = autoLinks;
    for (AutoLink* link : links) {
        // The stored rows decide. If a link holds nodes 4 and 9 and only 9 is still stored, the
        // link lets go of 4; if neither is stored, the link itself is deleted.
        const idList stored = db->listResults(QStringLiteral("SELECT node_id FROM tb_nodes_autolinks WHERE link_id=?;"),
                                              {link->linkId()});
        for (id n : link->nodeIds())
            if (!stored.contains(n))
                link->forgetNode(n);
        if (link->nodeIds().isEmpty() && autoLinks.removeAll(link) > 0)
            delete link;
    }
}

void TBtreeModel::autoLinkingTimeChanged(bool continuously)
{
    const QList<AutoLink*> links = autoLinks;
    for (AutoLink* link : links) {
        // Only the pointer is compared, so a link deleted meanwhile is not read.
        if (!autoLinks.contains(link))
            continue; // a check of an earlier link removed it
        if (continuously)
            link->startContinuous();
        else
            link->stopContinuous();
    }
}

void TBtreeModel::reload()
{
    clearAutoLinks();
    qCDebug(lcBrowsing) << "TBtreeModel::reload";
    rePopulate(index(0, 0, QModelIndex()));
}

void TBtreeModel::rePopulate(const QModelIndex& idx)
{
    Database* db = database ? database.data() : sharedDatabase;
    if (!db || !db->isOpen())
        return;
    qCDebug(lcBrowsing) << "TBtreeModel::rePopulate()" << idx;
    // Done before any node is read again, so that a new node with a freed id does not meet the old
    // node's sorter.
    forgetSortersOfDeletedNodes(db);
    const QModelIndex target = idx.isValid() ? idx : index(0, 0, QModelIndex());
    Node* n = nodeFromIndex(target);
    // Without a top row there is no All files node yet, and the root has to make it.
    if (!n) {
        rootNode->populate();
        qCDebug(lcBrowsing) << "Finished repopulating.";
        return;
    }
    // This loads a node that was not loaded yet, so the number of rows announced as removed agrees
    // with what clearChildren() takes away.
    const int count = rowCount(target);
    if (count > 0) {
        beginRemoveRows(target, 0, count - 1);
        n->clearChildren();
        endRemoveRows();
    }
    // populate() announces its own insertions, so the removal has to be finished before it runs.
    n->populate();
    qCDebug(lcBrowsing) << "Finished repopulating.";
}

void TBtreeModel::forgetSortersOfDeletedNodes(Database* db)
{
    NodeSorterManager* manager = NodeSorterManager::existingInstance();
    if (!manager)
        return;
    QSqlQuery q = db->query(QStringLiteral("SELECT node_id FROM tb_nodes;"));
    if (q.lastError().isValid())
        return; // nothing is known about which nodes are gone
    QSet<qint64> stored;
    // The query already stands on its first row, so the loop tests that row before calling next();
    // starting with next() would skip it and make its node look deleted.
    for (bool more = q.isValid(); more; more = q.next())
        stored.insert(q.value(0).toLongLong());
    q.finish();
    manager->forgetNodesNotIn(stored);
}

void TBtreeModel::refresh(const QModelIndex& index)
{
    qCDebug(lcBrowsing) << "TBtreeModel::refresh" << index;
    if (instance)
        instance->rePopulate(index);
}

void TBtreeModel::clear()
{
    // The links go with the tree: a folder of a database that is closed must not bring its
    // files into the next one.
    clearAutoLinks();
    beginResetModel();
    // The root itself stays. A later rePopulate() finds no top row and has the root make All files
    // again.
    rootNode->clearChildren();
    endResetModel();
}

// ---------------------------------------------------------------- node operations

namespace {
// A confirmation before a deletion. Ok goes on only when the data is still as the user saw
// it: the answer may come long after the check made before the question, and another
// user's change meanwhile reloads the views (told as every edit tells it) instead.
bool askOkCancel(const QString& text)
{
    return Prompter::instance()->message(QMessageBox::Warning, QString(), text, QMessageBox::Ok | QMessageBox::Cancel,
                                         QMessageBox::Cancel)
            == QMessageBox::Ok
        && DatabaseModificationManager::instance()->ensureLocalDataUpToDate();
}
} // namespace

int TBtreeModel::rowOfNodeId(const QModelIndex& parent, id nodeId) const
{
    Node* p = parent.isValid() ? nodeFromIndex(parent) : rootNode;
    if (!p)
        return -1;
    // Looks at loaded children only and loads none, so callers read the children in beforehand.
    for (int row = 0; row < p->childCount(); ++row) {
        Node* c = p->child(row);
        if (c && c->type() == Node::TBnodeType && static_cast<TBnode*>(c)->nodeId() == nodeId)
            return row;
    }
    return -1;
}

void TBtreeModel::createChildNodes(const QModelIndex& parent, const idList& tagIds)
{
    for (id tag : tagIds)
        createChildNode(parent, tag);
}

QModelIndex TBtreeModel::createChildNode(const QModelIndex& parentIndex, id tagId)
{
    qCDebug(lcBrowsing) << "Creating child node...";
    const QModelIndex target = parentIndex.isValid() ? parentIndex : index(0, 0, QModelIndex());
    Node* p = nodeFromIndex(target);
    if (!p || (p->type() != Node::TBnodeType && p->type() != Node::EverythingType))
        return QModelIndex();
    // Load the children first: a later load would read the new node once more.
    rowCount(target);
    TBnode* n = BrowsingTreeAdministrator::instance()->createNode(p, tagId, false);
    if (!n || !n->isValid()) {
        qCDebug(lcBrowsing) << "***Error creating node!";
        delete n;
        return QModelIndex();
    }
    // The sorter decides the row: find it, then announce the row and attach for good.
    const int rowsBefore = rowCount(target);
    // This first attachment is a trial that tells the row. The node is taken out again because
    // beginInsertRows() must be called before the model changes.
    p->appendChild(n);
    const int row = p->rowOfChild(n);
    p->takeChild(n);
    if (row < 0 || row > rowsBefore || rowCount(target) != rowsBefore) {
        // A row the model does not have is never announced: the children are read again.
        qCDebug(lcBrowsing) << "createChildNode(): no place for the new node, reloading" << row;
        // The id is read before the node is deleted. Its row is stored already, so the reload
        // makes a new node object for it, which is then looked up by id.
        const id nodeId = n->nodeId();
        delete n;
        rePopulate(target);
        const int found = rowOfNodeId(target, nodeId);
        return found < 0 ? QModelIndex() : index(found, 0, target);
    }
    beginInsertRows(target, row, row);
    p->appendChild(n);
    endInsertRows();
    return index(p->rowOfChild(n), 0, target);
}

QModelIndex TBtreeModel::insertNodeAbove(const QModelIndex& idx, id tagId)
{
    TBnode* c = tbNodeAt(idx);
    if (!c || !database)
        return QModelIndex();
    const id childId = c->nodeId();
    const QModelIndex parentIndex = parent(idx);
    Node* p = c->parent();
    if (!p || !parentIndex.isValid())
        return QModelIndex();
    // A parent that is not a browsing node, such as All files, is written as parent id 0 in the
    // links.
    const id parentId = p->type() == Node::TBnodeType ? static_cast<TBnode*>(p)->nodeId() : id(0);

    // The link moves, the node is made and linked in one transaction: a failure leaves the
    // stored tree and the shown one as they were.
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    id newId = 0;
    {
        AtomicWork work(database, true, QStringLiteral("insertAboveSavepoint"));
        // With parent 3, child 8 and new node 20, the link from 3 to 8 goes, 20 is made below 3,
        // and 8 is linked below 20. Leaving the block before commit() gives up the whole change.
        if (!work.isOpen() || !admin->deleteNodeLink(parentId, childId))
            return QModelIndex();
        TBnode* n = admin->createNode(p, tagId, false, false);
        if (!n || !n->isValid()) {
            delete n;
            return QModelIndex();
        }
        newId = n->nodeId();
        // The object served only to make the row and learn its id; the one shown is built by
        // rePopulate().
        delete n;
        if (!admin->insertNodeLink(newId, childId, database) || !work.commit())
            return QModelIndex();
    }
    // The reload comes after the transaction's block and replaces only rows below parentIndex, so
    // that index can still be used for the lookup.
    rePopulate(parentIndex);
    const int row = rowOfNodeId(parentIndex, newId);
    return row < 0 ? QModelIndex() : index(row, 0, parentIndex);
}

bool TBtreeModel::giveFilesTagsAt(const idList& fileIds, const QModelIndex& idx)
{
    if (!nodeFromIndex(idx)) {
        qCDebug(lcBrowsing) << "****Error: invalid target index given to giveFilesTagsAt().";
        return false;
    }
    TBnode* n = tbNodeAt(idx);
    if (!n || !database)
        return false;
    // The whole path counts, not just this node's tag: on 12, then 7 inverted, then 30, the files
    // gain 12 and 30 and lose 7.
    const listPair requirements = n->tagRequirements();
    qCDebug(lcBrowsing) << "----- Giving" << fileIds << "tags" << requirements.first;
    // No files is a success, but without a transaction or a signal.
    if (fileIds.isEmpty())
        return true;
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    {
        AtomicWork work(database, true, QStringLiteral("giveTagsSavepoint"));
        if (!work.isOpen())
            return false;
        // Links that exist already are left as they are; only missing pairs are inserted, a
        // few statements per tag for any number of files.
        for (id t : requirements.first)
            if (!admin->tagFiles(fileIds, t))
                return false;
        // The excluded tags' links go in one statement each, the ids bound as one value (no
        // statement text of a hundred thousand ids).
        for (id t : requirements.second)
            if (!admin->untagFiles(fileIds, t))
                return false;
        if (!work.commit()) {
            Prompter::instance()->warning(tr("Error tagging files"),
                                          tr("The files could not be given the tags: the change was not stored."));
            return false;
        }
    }
    // Sent after the transaction's block has ended, so that receivers who query the database find
    // the new tags.
    emit filesNowHaveTags(fileIds);
    return true;
}

bool TBtreeModel::hasExcludedTags(const QModelIndex& idx)
{
    TBnode* n = tbNodeAt(idx);
    if (!n) {
        qCDebug(lcBrowsing) << "*** Error: isInverted(): node is not TBnode";
        return false;
    }
    // Looks at the whole path, so a plain node below an inverted one also gives true.
    return !n->tagRequirements().second.isEmpty();
}

void TBtreeModel::setInverted(const QModelIndex& idx, bool inverted)
{
    TBnode* n = tbNodeAt(idx);
    if (!n) {
        qCDebug(lcBrowsing) << "*** Error: isInverted(): node is not TBnode";
        return;
    }
    // This changes the node in memory and repaints its row; nothing is stored here.
    n->setInverted(inverted);
    if (instance)
        emit instance->dataChanged(idx, idx, {});
}

bool TBtreeModel::isExportableNode(const QModelIndex& idx)
{
    Node* n = nodeFromIndex(idx);
    return n && (n->type() == Node::EverythingType || n->type() == Node::TBnodeType);
}

void TBtreeModel::deleteNodes(const QModelIndexList& indexes)
{
    qCDebug(lcBrowsing) << "Deleting" << indexes.size() << "nodes.";
    // One index and several are treated differently: a single node is deleted alone and its
    // children move up, while several are deleted with their subtrees.
    if (indexes.size() == 1) {
        const QModelIndex idx = indexes.first();
        TBnode* n = tbNodeAt(idx);
        if (!n)
            return;
        // Children that were not loaded yet move up too: load them to know.
        const bool hasChildren = rowCount(idx) > 0;
        const QModelIndex parentIndex = parent(idx);
        if (!n->deleteKeepingChildren())
            return;
        // The children's new rows among the parent's are not known here, so the parent is read
        // again; a leaf needs just its one row removed.
        if (hasChildren) {
            rePopulate(parentIndex);
            return;
        }
        Node* p = n->parent();
        if (!p)
            return;
        const int row = p->rowOfChild(n);
        beginRemoveRows(parentIndex, row, row);
        p->removeChild(n);
        endRemoveRows();
        return;
    }
    // Each deletion shifts the rows after it: once row 5 is gone, row 7 is row 6. Persistent
    // indexes follow this, plain ones would point at the wrong node.
    QList<QPersistentModelIndex> kept;
    int nonLeaves = 0;
    for (const QModelIndex& idx : indexes) {
        kept.append(QPersistentModelIndex(idx));
        if (rowCount(idx) > 0)
            ++nonLeaves;
    }
    if (nonLeaves > 0) {
        const QString text = tr("Do you really want to delete %1non-leaf node%2 from this tree?")
                                 .arg(nonLeaves == 1 ? QStringLiteral("a ") : QString(),
                                      nonLeaves == 1 ? QString() : QStringLiteral("s"));
        // One question covers the whole selection, so the deletions below are called without
        // asking again.
        if (!askOkCancel(text))
            return;
    }
    // A node inside a subtree deleted just before has an invalid index now and is skipped.
    for (const QPersistentModelIndex& idx : qAsConst(kept))
        if (idx.isValid())
            deleteNodeWithSubtree(idx, false);
}

bool TBtreeModel::deleteNodeWithSubtree(const QModelIndex& idx, bool ask)
{
    if (ask && rowCount(idx) > 0 && !askOkCancel(tr("Do you really want to delete a non-leaf node from this tree?")))
        return false;
    TBnode* n = tbNodeAt(idx);
    if (!n)
        return false;
    qCDebug(lcBrowsing) << "Deleting node" << n->name() << "and all of its subtree.";
    // The database goes first; if that fails, the tree still shows the subtree.
    if (!BrowsingTreeAdministrator::instance()->deleteNodeWithSubtree(n, true))
        return false;
    // The subtree's link rows went with it: the links let go of those nodes too.
    forgetDeletedLinkedNodes();
    Node* p = n->parent();
    // The row is looked up just before it is announced, after the work above, and removing the
    // node takes its subtree out of the model with it.
    const int row = p->rowOfChild(n);
    beginRemoveRows(parent(idx), row, row);
    p->removeChild(n);
    endRemoveRows();
    return true;
}

void TBtreeModel::updateNamesOfTag(id tagId)
{
    // A tag that no node has recorded is passed over without walking the tree. A recorded tag
    // whose nodes are gone merely costs a walk.
    if (instance && nodeTagIds.contains(tagId))
        instance->findAndUpdate(instance->index(0, 0, QModelIndex()), tagId);
}

void TBtreeModel::findAndUpdate(const QModelIndex& parentIndex, const id& tagId)
{
    qCDebug(lcBrowsing) << "findAndUpdate()";
    Node* n = nodeFromIndex(parentIndex);
    if (!n)
        return;
    // Only the children loaded already: names of nodes loaded later are read fresh anyway.
    for (int i = 0; i < n->childCount(); ++i) {
        Node* c = n->child(i);
        if (!c || c->type() != Node::TBnodeType)
            continue;
        const QModelIndex idx = createIndex(i, 0, c);
        if (static_cast<TBnode*>(c)->tagId() == tagId) {
            c->refreshName();
            emit dataChanged(idx, idx, {});
        }
        // The walk goes on below a match too, since the same tag can occur again further down.
        findAndUpdate(idx, tagId);
    }
}

QModelIndexList TBtreeModel::tagNodeIndexes(const QAbstractItemModel* model, id tagId, const QModelIndex& parent,
                                           int firstRow)
{
    QModelIndexList found;
    // rowCount() loads as it goes, so nodes that were not opened yet are found as well. A node
    // comes before its descendants in the result, and firstRow applies to the starting level only.
    for (int row = firstRow; row < model->rowCount(parent); ++row) {
        const QModelIndex idx = model->index(row, 0, parent);
        TBnode* n = tbNodeAt(idx);
        if (!n)
            continue;
        // A node of the tag may sit below another node of the same tag.
        if (n->tagId() == tagId)
            found.append(idx);
        found += tagNodeIndexes(model, tagId, idx, 0);
    }
    return found;
}
