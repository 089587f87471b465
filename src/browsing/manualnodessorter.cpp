/*
 * Keeps child ids in the order set by hand and finds the place of a child that comes back from a
 * saved list. addNode() counts how many earlier saved ids are already live and inserts there,
 * while insertNodeAt() takes an explicit row. clear() turns the live order into the saved one, so
 * children added afterwards return to their places. The stream operators write one list and read
 * it back as the saved order.
 */
#include "browsing/manualnodessorter.h"

#include "browsing/node.h"

#include <algorithm>

ManualNodesSorter::ManualNodesSorter(Node* node)
{
    addChildrenOf(node);
}

void ManualNodesSorter::setSavedOrder(const QList<qint64>& ids)
{
    savedOrder = ids;
    savedIndex.clear();
    // Walks backwards so that the first index of a repeated id is the one left in the map: for 5,
    // 8, 5 the id 5 ends with index 0.
    for (int i = ids.size() - 1; i >= 0; --i)
        savedIndex.insert(ids.at(i), i);
    forgetSavedPresence();
}

// Rebuilds the tree if it was invalidated. Its cells count from 1, so the sum from index covers
// the saved indexes 0 to index - 1: for index 3 it adds cells 3 and 2.
int ManualNodesSorter::savedPresentBefore(int index)
{
    if (!savedPresenceValid) {
        savedPresence.assign(size_t(savedOrder.size()) + 1, 0);
        savedPresenceValid = true;
        for (int i = 0; i < savedOrder.size(); ++i)
            if (members.contains(savedOrder.at(i)) && savedIndex.value(savedOrder.at(i)) == i)
                markSavedPresent(i);
    }
    int sum = 0;
    for (int i = index; i > 0; i -= i & -i)
        sum += savedPresence[size_t(i)];
    return sum;
}

void ManualNodesSorter::markSavedPresent(int index)
{
    for (int i = index + 1; i < int(savedPresence.size()); i += i & -i)
        ++savedPresence[size_t(i)];
}

void ManualNodesSorter::addNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0 || members.contains(nodeId))
        return;
    const int savedPos = savedIndex.value(nodeId, -1);
    // With the saved order 7, 3, 9 and only 9 live, adding 3 counts no predecessor and gives 3, 9;
    // adding 7 then gives 7, 3, 9.
    if (savedPos >= 0) {
        // After those of its predecessors in the saved order that are already back.
        order.insert(savedPresentBefore(savedPos), nodeId);
        markSavedPresent(savedPos);
    } else {
        order.append(nodeId);
    }
    members.insert(nodeId);
    positionsChanged();
}

void ManualNodesSorter::insertNodeAt(Node* child, int row)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0 || members.contains(nodeId))
        return;
    // The live order leaves out the fixed rows: with two of them, row 3 becomes position 1.
    // Positions outside the list are moved to its nearer end.
    int pos = fixedRows ? row - fixedRowCount : row;
    if (pos < 0)
        pos = 0;
    if (pos > order.size())
        pos = order.size();
    order.insert(pos, nodeId);
    members.insert(nodeId);
    positionsChanged();
    // The new member was not marked in the tree, so the next count must rebuild it.
    forgetSavedPresence();
}

void ManualNodesSorter::removeNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return;
    order.removeAll(nodeId);
    members.remove(nodeId);
    // A node that comes back (or a new one with its id) is placed anew.
    if (savedIndex.contains(nodeId)) {
        QList<qint64> saved = savedOrder;
        saved.removeAll(nodeId);
        setSavedOrder(saved);
    }
    positionsChanged();
    forgetSavedPresence();
}

void ManualNodesSorter::forgetSavedIdsNotIn(const QSet<qint64>& ids)
{
    const auto gone = [&ids](qint64 v) { return !ids.contains(v); };
    if (!std::any_of(savedOrder.cbegin(), savedOrder.cend(), gone))
        return;
    QList<qint64> saved = savedOrder;
    saved.erase(std::remove_if(saved.begin(), saved.end(), gone), saved.end());
    setSavedOrder(saved);
}

qint64 ManualNodesSorter::idAtRow(int row) const
{
    const int position = positionOfRow(row, order.size());
    return position < 0 ? -1 : order.at(position);
}

QList<qint64> ManualNodesSorter::orderedIds() const
{
    return order;
}

void ManualNodesSorter::clear()
{
    // An empty live order leaves the saved one alone, so clearing twice does not lose it.
    if (!order.isEmpty() && order != savedOrder)
        setSavedOrder(order);
    order.clear();
    members.clear();
    positionsChanged();
    forgetSavedPresence();
}

void ManualNodesSorter::childrenPopulated()
{
    setSavedOrder(QList<qint64>());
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
    if (in.status() != QDataStream::Ok)
        return in;
    // A count that the remaining bytes cannot hold is damage, not a reason to allocate.
    const QIODevice* device = in.device();
    // Each id takes 8 bytes, and the 64-bit product cannot wrap for a 32-bit count. On a
    // sequential device the loop below finds the end instead.
    if (device && !device->isSequential() && quint64(n) * 8 > quint64(qMax<qint64>(device->bytesAvailable(), 0))) {
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    }
    QList<qint64> ids;
    for (quint32 k = 0; k < n; ++k) {
        qint64 v = 0;
        in >> v;
        if (in.status() != QDataStream::Ok)
            return in; // cut short: the target keeps what it held
        ids.append(v);
    }
    sorter = ManualNodesSorter();
    sorter.setSavedOrder(ids);
    return in;
}
