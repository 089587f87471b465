/*
 * Answers a tree model's questions about rows, columns and text from the node pointer that an
 * index carries; for row counts an invalid index stands for the root.
 */
#include "browsing/nodemodel.h"

#include "browsing/visiblenode.h"

NodeModel::NodeModel() = default;

NodeModel::~NodeModel() = default;

Node* NodeModel::nodeFromIndex(const QModelIndex& index)
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

int NodeModel::rowCount(const QModelIndex& parent) const
{
    if (Node* n = nodeFromIndex(parent))
        return n->childCount();
    return rootNode ? rootNode->childCount() : 0;
}

int NodeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant NodeModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    Node* n = nodeFromIndex(index);
    if (!n || !(n->capabilities() & Node::ShowsName))
        return QVariant();
    // Asking for the text can run populate(), which comes before the name is read.
    if (!n->populated)
        n->populate();
    // The root must be turned away before the cast below, which is not checked at run time.
    if (n->type() == Node::RootType)
        return QVariant();
    return static_cast<VisibleNode*>(n)->name();
}
