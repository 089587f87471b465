#pragma once

#include "browsing/fixednode.h"

// "All External Files".
class ExternalFiles : public FixedNode
{
public:
    explicit ExternalFiles(Node* parent);
};
