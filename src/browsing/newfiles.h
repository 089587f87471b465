#pragma once

#include "browsing/fixednode.h"

// "Recently added files": files added within the last "NewFiles/timeout" minutes.
class NewFiles : public FixedNode
{
public:
    explicit NewFiles(Node* parent);

    QString query() const override;
    // The query for the given time (seconds since 1970, UTC).
    static QString queryAt(qint64 now);
};
