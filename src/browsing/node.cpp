/*
 * Holds the child list of a tree node and deletes the children together with the node. The virtual
 * child operations forward to the plain ones, so a subclass can override them and still reach the
 * bare list. Changes to the list raise childListChanges, which tells lookups built from it that
 * they are out of date.
 */
#include "browsing/node.h"

Node::Node(int type, Node* parent) : typeCode(type), parentNode(parent) {}

Node::~Node()
{
    plainClearChildren();
}

void Node::populate() {}

void Node::refreshName() {}

void Node::clearChildren() { plainClearChildren(); }
void Node::removeChild(Node* child) { plainRemoveChild(child); }
void Node::takeChild(Node* child) { plainTakeChild(child); }
void Node::appendChild(Node* child) { plainAppendChild(child); }
// The row is ignored here: without an override the child goes to the end.
void Node::insertChild(Node* child, int) { plainAppendChild(child); }
QList<Node*> Node::children() const { return plainChildren(); }
Node* Node::child(int row) const { return plainChild(row); }
int Node::rowOfChild(Node* child) const { return plainRowOfChild(child); }

void Node::plainClearChildren()
{
    // Detach the list first, so that a child's destructor never sees a half-deleted list.
    const QList<Node*> old = childList;
    childList.clear();
    ++childListChanges;
    for (Node* c : old)
        delete c;
}

void Node::plainRemoveChild(Node* child)
{
    if (!child)
        return;
    childList.removeAll(child);
    ++childListChanges;
    delete child;
}

// Releases the child without deleting it, so the caller must take over ownership; its parent
// pointer stays as it was.
void Node::plainTakeChild(Node* child)
{
    childList.removeAll(child);
    ++childListChanges;
}

void Node::plainAppendChild(Node* child)
{
    if (child) {
        childList.append(child);
        ++childListChanges;
    }
}

Node* Node::plainChild(int row) const
{
    if (row < 0 || row >= childList.size())
        return nullptr;
    return childList.at(row);
}

int Node::plainRowOfChild(Node* child) const
{
    if (!child)
        return -1;
    return childList.indexOf(child);
}
