/*
 * Makes the top of the browsing tree: with an open database, populate() adds one All files node
 * and has it load its own children unless a view caused that already.
 */
#include "browsing/tbrootnode.h"
#include "browsing/browsinglog.h"

#include <QDebug>

#include "browsing/everythingnode.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"

TBrootNode::TBrootNode(Database* database) : Node(RootType, nullptr), db(database) {}

Database* TBrootNode::database() const
{
    return db ? db.data() : sharedDatabase;
}

void TBrootNode::populate()
{
    qCDebug(lcBrowsing) << "Populating root node.";
    populated = true;
    Database* db = database();
    if (!db || !db->isOpen())
        return;
    TBtreeModel* model = TBtreeModel::instance;
    // The root has no index of its own, so its child is announced under the invalid one.
    if (model)
        model->announceRowsInserting(QModelIndex(), 0, 0);
    EverythingNode* all = new EverythingNode(this, db);
    appendChild(all);
    if (model)
        model->announceRowsInserted();
    // A view told of the new row may have loaded it already.
    if (!all->populated)
        all->populate();
}
