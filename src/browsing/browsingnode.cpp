#include "browsing/browsingnode.h"

BrowsingNode::BrowsingNode(int type, Node* parent, const QString& name) : VisibleNode(type, parent, name) {}
