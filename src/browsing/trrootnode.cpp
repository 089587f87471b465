/*
 * Reads all stored paths at once and starts a tree of nodes for each top-level path.
 */
#include "browsing/trrootnode.h"

#include "browsing/relationshippath.h"
#include "browsing/trnode.h"
#include "database/database.h"

TRrootNode::TRrootNode(Database* database) : Node(RootType, nullptr), db(database) {}

void TRrootNode::populate()
{
    populated = true;
    if (!db || !db->isOpen())
        return;
    // Existing children are not cleared, so this belongs on a fresh root, as TRmodel calls it.
    const RelationshipRows rows = TRnode::readRows(db, QString());
    const auto top = rows.constFind(QString());
    if (top == rows.constEnd())
        return;
    for (const QString& path : top.value())
        appendChild(new TRnode(this, lastRelationshipId(path), path, db, rows));
}
