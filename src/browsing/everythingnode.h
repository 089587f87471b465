#pragma once

#include "browsing/browsingnode.h"

class Database;

// "All files": the only child of the browsing root. Its children are the five fixed nodes
// followed by the top-level browsing nodes of the current browsing tree.
class EverythingNode : public BrowsingNode
{
public:
    EverythingNode(Node* parent, Database* database);

    void populate() override;
    int capabilities() const override { return ShowsName | AcceptsTags | AcceptsSystemFiles; }
    QString query() const override;
    QString description() const override;

private:
    Database* database;
};
