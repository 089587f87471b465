#pragma once

#include "browsing/browsingnode.h"

// Fixed node "All Internal Files" below All files.
class InternalFiles : public BrowsingNode
{
public:
    explicit InternalFiles(Node* parent);

    int capabilities() const override { return ShowsName; }
    QString query() const override;
    QString description() const override;
};
