#include "browsing/manualnodessorter.h"

#include <QSet>

#include "browsing/node.h"

ManualNodesSorter::ManualNodesSorter(Node* node)
{
    addChildrenOf(node);
}

void ManualNodesSorter::addNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return;
    const int savedPos = savedOrder.indexOf(nodeId);
    if (savedPos >= 0) {
        if (order.contains(nodeId))
            return;
        // Place it after those of its predecessors in the saved order that are already back.
        const QSet<qint64> present(order.begin(), order.end());
        int i = 0;
        for (int k = 0; k < savedPos; ++k)
            if (present.contains(savedOrder.at(k)))
                ++i;
        order.insert(i, nodeId);
        return;
    }
    if (!order.contains(nodeId))
        order.append(nodeId);
}

void ManualNodesSorter::insertNodeAt(Node* child, int row)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0 || order.contains(nodeId))
        return;
    int pos = fixedRows ? row - fixedRowCount : row;
    if (pos < 0)
        pos = 0;
    if (pos > order.size())
        pos = order.size();
    order.insert(pos, nodeId);
}

void ManualNodesSorter::removeNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return;
    order.removeAll(nodeId);
}

qint64 ManualNodesSorter::idAtRow(int row) const
{
    const int position = positionOfRow(row, order.size());
    return position < 0 ? -1 : order.at(position);
}

int ManualNodesSorter::rowOf(Node* child) const
{
    const int fixed = fixedRowOf(child);
    if (fixed >= 0)
        return fixed;
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return -1;
    const int i = order.indexOf(nodeId);
    return i < 0 ? -1 : rowOfPosition(i);
}

QList<qint64> ManualNodesSorter::orderedIds() const
{
    return order;
}

void ManualNodesSorter::clear()
{
    if (!order.isEmpty() && order != savedOrder)
        savedOrder = order;
    order.clear();
}

void ManualNodesSorter::childrenPopulated()
{
    savedOrder.clear();
}

QList<qint64> ManualNodesSorter::storedIds() const
{
    if (order.isEmpty() && !savedOrder.isEmpty())
        return savedOrder;
    return order;
}

QDataStream& operator<<(QDataStream& out, const ManualNodesSorter& sorter)
{
    const QList<qint64> ids = sorter.storedIds();
    out << quint32(ids.size());
    for (qint64 v : ids)
        out << v;
    return out;
}

QDataStream& operator>>(QDataStream& in, ManualNodesSorter& sorter)
{
    quint32 n = 0;
    in >> n;
    QList<qint64> ids;
    for (quint32 k = 0; k < n && in.status() == QDataStream::Ok; ++k) {
        qint64 v = 0;
        in >> v;
        if (in.status() == QDataStream::Ok)
            ids.append(v);
    }
    sorter = ManualNodesSorter();
    sorter.setSavedOrder(ids);
    return in;
}
