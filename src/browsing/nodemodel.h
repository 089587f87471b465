#pragma once

#include <QModelIndex>
#include <QVariant>

class Node;

// What the two tree models share: the root node and the answers that come straight from the
// node tree. An index is a row, a column and its node as the internal pointer.
class NodeModel
{
public:
    NodeModel();
    virtual ~NodeModel();
    NodeModel(const NodeModel&) = delete;
    NodeModel& operator=(const NodeModel&) = delete;

    virtual int rowCount(const QModelIndex& parent) const;
    virtual int columnCount(const QModelIndex& parent) const;
    virtual QVariant data(const QModelIndex& index, int role) const;

    static Node* nodeFromIndex(const QModelIndex& index);

protected:
    Node* rootNode = nullptr;
};
