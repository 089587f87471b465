#pragma once

#include "browsing/node.h"

#include <QPointer>

#include "database/database.h"

// The invisible root of the browsing tree; its one child is All files.
class TBrootNode : public Node
{
public:
    explicit TBrootNode(Database* database);

    void populate() override;
    int capabilities() const override { return 0; }
    // The database the tree was made on; the current shared one once that is gone.
    Database* database() const;

private:
    QPointer<Database> db;
};
