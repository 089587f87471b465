#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

class Node;

// Maps the displayed rows of a node's children to child node ids and back. Only browsing
// nodes (type 5) enter an order; the five fixed nodes of All files keep rows 0 to 4.
class AbstractNodesSorter
{
public:
    virtual ~AbstractNodesSorter() = default;

    virtual void clear() = 0;
    virtual void removeNode(Node* child) = 0;
    // The node id shown at row; -1 for a fixed row or no child.
    virtual qint64 idAtRow(int row) const = 0;
    // The row of child: the fixed row of a fixed node of All files, the row of its place in
    // orderedIds() for a browsing node; -1 for a child outside the order.
    virtual int rowOf(Node* child) const;
    virtual QList<qint64> orderedIds() const = 0;
    virtual void addNode(Node* child) = 0;
    virtual void insertNodeAt(Node* child, int row);
    virtual void childrenPopulated();

    // Number of rows that the fixed nodes of All files take.
    static constexpr int fixedRowCount = 5;

    // A sorter of the order not in use misses the changes of the node's children; it is
    // marked stale and built again from the children before it is used.
    bool isStale() const { return stale; }
    void setStale(bool on) { stale = on; }
    // Takes the node's present children anew (a manual order places them by its saved order).
    void resync(Node* node);

    // The sorter belongs to All files, whose fixed nodes take rows 0 to 4.
    bool hasFixedRows() const { return fixedRows; }
    void setHasFixedRows(bool on) { fixedRows = on; }

protected:
    // Marks the fixed rows of All files and adds the node's children in list order.
    void addChildrenOf(Node* node);
    // The position in the order shown at a row; -1 for a fixed row or a row outside it.
    int positionOfRow(int row, int orderSize) const;
    // The row that shows a position of the order.
    int rowOfPosition(int position) const { return fixedRows ? position + fixedRowCount : position; }
    // The first position of a node id in orderedIds(), or -1; kept in a table that every
    // change of the order must drop with positionsChanged().
    int positionOf(qint64 nodeId) const;
    void positionsChanged() { positionsValid = false; }

    // Row of a fixed node of All files by its type code, or -1.
    static int fixedRowOf(const Node* child);
    // The node id of a browsing node, or -1 for any other node.
    static qint64 browsingNodeId(const Node* child);

    bool fixedRows = false;
    bool stale = false;

private:
    mutable QHash<qint64, int> positions;
    mutable bool positionsValid = false;
};
