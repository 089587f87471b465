#pragma once

#include <QHash>
#include <QString>

#include "browsing/node.h"

class AbstractNodesSorter;

// A node with a display name. Its child operations consult the node's sorter, when it has
// one, for the displayed order; the child list itself keeps the order of attachment.
class VisibleNode : public Node
{
public:
    VisibleNode(int type, Node* parent, const QString& name);

    void clearChildren() override;
    void removeChild(Node* child) override;
    void takeChild(Node* child) override;
    void appendChild(Node* child) override;
    void insertChild(Node* child, int row) override;
    QList<Node*> children() const override;
    Node* child(int row) const override;
    int rowOfChild(Node* child) const override;
    virtual QString name() const;

protected:
    AbstractNodesSorter* sorter() const;
    // The browsing-node child whose node id is nodeId, or null.
    Node* childWithNodeId(qint64 nodeId) const;

    QString nodeName;

private:
    // Browsing-node children by node id, rebuilt when the child list changed.
    mutable QHash<qint64, Node*> childrenById;
    mutable quint64 childrenByIdVersion = ~quint64(0);
};
