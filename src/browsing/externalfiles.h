#pragma once

#include "browsing/browsingnode.h"

// Fixed node "All External Files" below All files.
class ExternalFiles : public BrowsingNode
{
public:
    explicit ExternalFiles(Node* parent);

    int capabilities() const override { return ShowsName; }
    QString query() const override;
    QString description() const override;
};
