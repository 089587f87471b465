#pragma once

#include "browsing/fixednode.h"

// "All files with tags".
class AllFilesAnyTags : public FixedNode
{
public:
    explicit AllFilesAnyTags(Node* parent);
};
