#pragma once

#include "browsing/browsingnode.h"

// Fixed node "All files with tags" below All files.
class AllFilesAnyTags : public BrowsingNode
{
public:
    explicit AllFilesAnyTags(Node* parent);

    int capabilities() const override { return ShowsName; }
    QString query() const override;
    QString description() const override;
};
