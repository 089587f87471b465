/*
 * Keeps pairs of lower-cased name and node id sorted at all times, so a row lookup is a plain
 * index and an insertion a binary search. Changes to the entries invalidate the base class's
 * position table.
 */
#include "browsing/alphabetnodessorter.h"

#include <algorithm>

#include "browsing/visiblenode.h"

AlphabetNodesSorter::AlphabetNodesSorter(Node* node)
{
    addChildrenOf(node);
}

void AlphabetNodesSorter::addNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return;
    // The cast relies on the id check above, which lets browsing nodes alone through.
    const QString key = static_cast<VisibleNode*>(child)->name().toLower();
    // First entry whose key is not less than key: the new entry goes before equal keys.
    auto pos = std::lower_bound(entries.begin(), entries.end(), key,
                                [](const QPair<QString, qint64>& e, const QString& k) { return e.first < k; });
    // The same id under the same key is not entered twice. Adding "B" to a, b places it at
    // position 1, before b.
    for (auto it = pos; it != entries.end() && it->first == key; ++it)
        if (it->second == nodeId)
            return;
    entries.insert(pos, qMakePair(key, nodeId));
    positionsChanged();
}

void AlphabetNodesSorter::insertNodeAt(Node* child, int)
{
    addNode(child);
}

void AlphabetNodesSorter::removeNode(Node* child)
{
    const qint64 nodeId = browsingNodeId(child);
    if (nodeId < 0)
        return;
    // Matched by id, not by name, so a node renamed since it was added is still found.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [nodeId](const QPair<QString, qint64>& e) { return e.second == nodeId; }),
                  entries.end());
    positionsChanged();
}

qint64 AlphabetNodesSorter::idAtRow(int row) const
{
    // Under fixed rows, row 5 shows the first entry.
    const int position = positionOfRow(row, entries.size());
    return position < 0 ? -1 : entries.at(position).second;
}

QList<qint64> AlphabetNodesSorter::orderedIds() const
{
    QList<qint64> ids;
    ids.reserve(entries.size());
    for (const auto& e : entries)
        ids.append(e.second);
    return ids;
}

void AlphabetNodesSorter::clear()
{
    entries.clear();
    positionsChanged();
}
