/*
 * Translates between rows, positions in a subclass's order and node ids. Subclasses supply
 * orderedIds(); lookups by id go through a hash that is rebuilt on the first use after
 * positionsChanged(). Fixed rows shift positions by five.
 */
#include "browsing/abstractnodessorter.h"

#include "browsing/tbnode.h"

void AbstractNodesSorter::insertNodeAt(Node*, int) {}

void AbstractNodesSorter::addChildrenOf(Node* node)
{
    if (!node)
        return;
    fixedRows = node->type() == Node::EverythingType;
    for (Node* c : node->Node::children())
        addNode(c);
}

void AbstractNodesSorter::resync(Node* node)
{
    // Cleared first, since adding to the old entries would keep children that have left the node.
    clear();
    addChildrenOf(node);
    stale = false;
}

int AbstractNodesSorter::rowOf(Node* child) const
{
    const int fixed = fixedRowOf(child);
    if (fixed >= 0)
        return fixed;
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return -1;
    const int i = positionOf(nodeId);
    return i < 0 ? -1 : rowOfPosition(i);
}

int AbstractNodesSorter::positionOf(qint64 nodeId) const
{
    if (!positionsValid) {
        positions.clear();
        const QList<qint64> ids = orderedIds();
        // Filled from the back so that the first of repeated ids wins: for 7, 9, 7 the id 7 ends
        // at position 0.
        for (int i = ids.size() - 1; i >= 0; --i)
            positions.insert(ids.at(i), i);
        positionsValid = true;
    }
    return positions.value(nodeId, -1);
}

int AbstractNodesSorter::positionOfRow(int row, int orderSize) const
{
    if (fixedRows) {
        if (row < fixedRowCount)
            return -1;
        // With fixed rows, row 6 becomes position 1, and rows 0 to 4 have no position.
        row -= fixedRowCount;
    }
    return row < 0 || row >= orderSize ? -1 : row;
}

void AbstractNodesSorter::childrenPopulated() {}

int AbstractNodesSorter::fixedRowOf(const Node* child)
{
    if (!child)
        return -1;
    switch (child->type()) {
    case Node::AllFilesAnyTagsType:
        return 0;
    case Node::AllFilesNoTagsType:
        return 1;
    case Node::InternalFilesType:
        return 2;
    case Node::ExternalFilesType:
        return 3;
    case Node::NewFilesType:
        return 4;
    default:
        return -1;
    }
}

qint64 AbstractNodesSorter::browsingNodeId(const Node* child)
{
    if (!child || child->type() != Node::TBnodeType)
        return -1;
    return qint64(static_cast<const TBnode*>(child)->nodeId());
}
