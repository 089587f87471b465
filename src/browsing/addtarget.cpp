/*
 * Copies the node's id and required tags by value, leaving linkFiles at false.
 */
#include "browsing/addtarget.h"

#include "browsing/tbnode.h"

AddTarget AddTarget::of(const TBnode* node)
{
    AddTarget target;
    if (!node)
        return target;
    target.isNull = false;
    target.nodeId = node->nodeId();
    target.requiredTags = node->tagRequirements().first;
    return target;
}
