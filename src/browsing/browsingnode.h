#pragma once

#include "browsing/visiblenode.h"

struct NodeDetails;

// A node of the browsing tree: it has a contents query and a description.
class BrowsingNode : public VisibleNode
{
public:
    BrowsingNode(int type, Node* parent, const QString& name);

    // The SQL text that selects the node's files (select list "*", files as t0, final ";").
    virtual QString query() const = 0;
    // Plain text or rich text that tells the user what the node shows.
    virtual QString description() const = 0;

protected:
    // Appends browsing nodes made from loaded rows, through the sorter, and tells the sorter
    // that the children are complete.
    void attachLoadedChildren(const QList<NodeDetails>& rows);
};
