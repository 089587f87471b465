#pragma once

#include "browsing/node.h"

class Database;

// The invisible root of the browsing tree; its one child is All files.
class TBrootNode : public Node
{
public:
    explicit TBrootNode(Database* database);

    void populate() override;
    int capabilities() const override { return 0; }
    Database* database() const { return db; }

private:
    Database* db;
};
