#pragma once

#include "browsing/fixednode.h"

// "All files without tags".
class AllFilesNoTags : public FixedNode
{
public:
    explicit AllFilesNoTags(Node* parent);
};
