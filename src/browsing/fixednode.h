#pragma once

#include "browsing/browsingnode.h"

// A fixed node below All files: a predefined set of files with a fixed name, query and
// description. It never has children.
class FixedNode : public BrowsingNode
{
public:
    FixedNode(int type, Node* parent, const QString& name, const QString& query, const QString& description);

    int capabilities() const override { return ShowsName; }
    QString query() const override { return queryText; }
    QString description() const override { return descriptionText; }

private:
    const QString queryText;
    const QString descriptionText;
};
