/*
 * Turns loaded rows into child nodes of a browsing node.
 */
#include "browsing/browsingnode.h"

#include "browsing/abstractnodessorter.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbnode.h"

BrowsingNode::BrowsingNode(int type, Node* parent, const QString& name) : VisibleNode(type, parent, name) {}

void BrowsingNode::attachLoadedChildren(const QList<NodeDetails>& rows)
{
    idList loaded;
    for (const NodeDetails& row : rows) {
        TBnode* c = new TBnode(this, row.nodeId);
        BrowsingTreeAdministrator::applyDetails(c, row);
        appendChild(c);
        loaded.append(row.nodeId);
    }
    // Called once with all ids, after the loop, so that one query finds the folder links of all
    // the new children.
    BrowsingTreeAdministrator::instance()->loadAutoLinks(loaded);
    if (AbstractNodesSorter* s = sorter())
        s->childrenPopulated();
}
