#include "browsing/visiblenode.h"

#include <QSet>

#include "browsing/abstractnodessorter.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"

VisibleNode::VisibleNode(int type, Node* parent, const QString& name) : Node(type, parent), nodeName(name) {}

QString VisibleNode::name() const { return nodeName; }

AbstractNodesSorter* VisibleNode::sorter() const
{
    // Only browsing nodes and All files ever have a sorter; skip the lookup for the others.
    if (type() != TBnodeType && type() != EverythingType)
        return nullptr;
    return NodeSorterManager::instance()->sorterFor(const_cast<VisibleNode*>(this));
}

void VisibleNode::clearChildren()
{
    // Never makes a sorter (nor the manager): a node deleted after its sorter was forgotten,
    // or while the program ends, keeps none.
    // The sorters of both orders let go of the children: one of the order not in use now
    // would otherwise keep ids of children that may never come back. That one misses the
    // children that come next, so it takes them anew when its order is used again.
    NodeSorterManager* manager = NodeSorterManager::existingInstance();
    if (manager && (type() == TBnodeType || type() == EverythingType)) {
        AbstractNodesSorter* inUse = manager->existingSorterFor(this);
        for (AbstractNodesSorter* s : manager->existingSortersOf(this)) {
            s->clear();
            if (s != inUse)
                s->setStale(true);
        }
    }
    plainClearChildren();
}

void VisibleNode::removeChild(Node* child)
{
    if (!child)
        return;
    if (AbstractNodesSorter* s = sorter())
        s->removeNode(child);
    for (AbstractNodesSorter* s : NodeSorterManager::instance()->existingSortersOf(this))
        s->removeNode(child);
    NodeSorterManager::instance()->forgetNode(child);
    plainRemoveChild(child);
}

void VisibleNode::takeChild(Node* child)
{
    if (!child)
        return;
    if (AbstractNodesSorter* s = sorter())
        s->removeNode(child);
    plainTakeChild(child);
}

void VisibleNode::appendChild(Node* child)
{
    if (!child)
        return;
    if (AbstractNodesSorter* s = sorter())
        s->addNode(child);
    plainAppendChild(child);
}

void VisibleNode::insertChild(Node* child, int row)
{
    if (!child)
        return;
    if (AbstractNodesSorter* s = sorter())
        s->insertNodeAt(child, row);
    plainAppendChild(child);
}

QList<Node*> VisibleNode::children() const
{
    AbstractNodesSorter* s = sorter();
    if (!s)
        return plainChildren();
    const QList<qint64> ordered = s->orderedIds();
    const QSet<qint64> wanted(ordered.begin(), ordered.end());
    QList<Node*> result;
    for (Node* c : childList) {
        switch (c->type()) {
        case TBnodeType:
            if (wanted.contains(qint64(static_cast<TBnode*>(c)->nodeId())))
                result.append(c);
            break;
        case AllFilesAnyTagsType:
        case AllFilesNoTagsType:
        case NewFilesType:
        case InternalFilesType:
        case ExternalFilesType:
            result.append(c);
            break;
        default:
            break;
        }
    }
    return result;
}

Node* VisibleNode::childWithNodeId(qint64 nodeId) const
{
    if (childrenByIdVersion != childListChanges) {
        childrenById.clear();
        // The first child with an id wins, as a search in list order would find it.
        for (auto it = childList.crbegin(); it != childList.crend(); ++it)
            if ((*it)->type() == TBnodeType)
                childrenById.insert(qint64(static_cast<TBnode*>(*it)->nodeId()), *it);
        childrenByIdVersion = childListChanges;
    }
    return childrenById.value(nodeId);
}

Node* VisibleNode::child(int row) const
{
    if (row < 0 || row >= childList.size())
        return nullptr;
    AbstractNodesSorter* s = sorter();
    if (!s)
        return childList.at(row);
    const qint64 v = s->idAtRow(row);
    if (v == -1)
        return row < 5 ? childList.at(row) : nullptr;
    return childWithNodeId(v);
}

int VisibleNode::rowOfChild(Node* child) const
{
    if (!child)
        return -1;
    if (AbstractNodesSorter* s = sorter())
        return s->rowOf(child);
    return childList.indexOf(child);
}
