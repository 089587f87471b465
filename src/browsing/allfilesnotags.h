#pragma once

#include "browsing/browsingnode.h"

// Fixed node "All files without tags" below All files.
class AllFilesNoTags : public BrowsingNode
{
public:
    explicit AllFilesNoTags(Node* parent);

    int capabilities() const override { return ShowsName; }
    QString query() const override;
    QString description() const override;
};
