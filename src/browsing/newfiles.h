#pragma once

#include "browsing/browsingnode.h"

// Fixed node "Recently added files": files added within the last "NewFiles/timeout" minutes.
class NewFiles : public BrowsingNode
{
public:
    explicit NewFiles(Node* parent);

    int capabilities() const override { return ShowsName; }
    QString query() const override;
    QString description() const override;

    // The query for the given time (seconds since 1970, UTC).
    static QString queryAt(qint64 now);
};
