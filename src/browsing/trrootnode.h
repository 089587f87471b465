#pragma once

#include "browsing/node.h"

class Database;

// The invisible root of the tag-relationship tree; its children are the top-level nodes.
class TRrootNode : public Node
{
public:
    explicit TRrootNode(Database* database);

    // Reads the whole stored forest in one statement and builds every node.
    void populate() override;
    int capabilities() const override { return 0; }
    Database* database() const { return db; }

private:
    Database* db;
};
