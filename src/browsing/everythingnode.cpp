/*
 * Fills the "All files" branch of the tree. populate() fetches the stored top-level nodes,
 * announces the full range of new rows to the model if there is one, attaches the fixed nodes and
 * then the stored ones, and closes the announcement. The order matters, since the announced range
 * must match the children that are attached.
 */
#include "browsing/everythingnode.h"

#include <QCoreApplication>
#include "browsing/browsinglog.h"

#include <QDebug>

#include "browsing/abstractnodessorter.h"
#include "browsing/allfilesanytags.h"
#include "browsing/allfilesnotags.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/externalfiles.h"
#include "browsing/internalfiles.h"
#include "browsing/newfiles.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"

EverythingNode::EverythingNode(Node* parent, Database* db)
    : BrowsingNode(EverythingType, parent, QCoreApplication::translate("FixedNode", "All files")), database(db)
{
    qCDebug(lcBrowsing) << "EverythingNode constructor..." << static_cast<void*>(this);
}

void EverythingNode::populate()
{
    qCDebug(lcBrowsing) << "populating EverythingNode";
    populated = true;
    const QList<NodeDetails> rows = BrowsingTreeAdministrator::instance()->childNodeDetails(0);
    TBtreeModel* model = TBtreeModel::instance;
    // The last row is the fifth fixed node's index, 4, plus the number of stored nodes: 3 stored
    // nodes give rows 0 to 7, eight in all.
    if (model)
        model->announceRowsInserting(TBtreeModel::indexOfNode(model, this), 0, rows.size() + 4);
    appendChild(new AllFilesAnyTags(this));
    appendChild(new AllFilesNoTags(this));
    appendChild(new InternalFiles(this));
    appendChild(new ExternalFiles(this));
    appendChild(new NewFiles(this));
    attachLoadedChildren(rows);
    if (model)
        model->announceRowsInserted();
}

QString EverythingNode::query() const
{
    return QStringLiteral("SELECT * FROM files AS t0;");
}

QString EverythingNode::description() const
{
    return QCoreApplication::translate("FixedNode", "All files");
}
