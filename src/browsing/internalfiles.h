#pragma once

#include "browsing/fixednode.h"

// "All Internal Files".
class InternalFiles : public FixedNode
{
public:
    explicit InternalFiles(Node* parent);
};
