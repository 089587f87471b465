#pragma once

#include <QMetaType>

#include "database/types.h"

class TBnode;

// What an add operation needs of the browsing-tree node it adds to, by value: the node
// itself may be deleted by a reload of the tree while the add waits in the worker's queue.
struct AddTarget {
    bool isNull = true;
    id nodeId = 0;
    idList requiredTags; // required by the node and its ancestors, root-most first
    // The files are added as links whatever the user chose for ordinary adds (files found
    // in linked folders).
    bool linkFiles = false;

    // The target of a node; a null node gives the null target (add without tags).
    static AddTarget of(const TBnode* node);
};

Q_DECLARE_METATYPE(AddTarget)
