/*
 * Stores the query and description that FixedNode's getters return unchanged.
 */
#include "browsing/fixednode.h"

FixedNode::FixedNode(int type, Node* parent, const QString& name, const QString& query, const QString& description)
    : BrowsingNode(type, parent, name), queryText(query), descriptionText(description)
{
}
