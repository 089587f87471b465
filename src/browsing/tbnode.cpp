/*
 * Implements one tag node of the browsing tree: loading its children, turning its path into a
 * contents query and keeping its links to folders. The tags a node stands for are gathered by
 * walking up through its parents, so query() and description() depend on the node's place in the
 * tree. Row announcements and the list of folder links go through TBtreeModel::instance; without a
 * model, adding or removing a link does nothing.
 */
#include "browsing/tbnode.h"

#include "browsing/abstractnodessorter.h"
#include "browsing/autolink.h"
#include "browsing/browsinglog.h"
#include "platform/prompter.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/contentsquery.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"

TBnode::TBnode(Node* parent, id tagId, id nodeId, bool isInverted)
    : BrowsingNode(TBnodeType, parent, QString()), inverted(isInverted), nodeIdValue(nodeId)
{
    setTagId(tagId);
}

TBnode::TBnode(Node* parent, id nodeId) : BrowsingNode(TBnodeType, parent, QString()), nodeIdValue(nodeId) {}

TBnode::~TBnode()
{
    // Let the sorter see the children go, so that a manual order is kept as the saved order.
    clearChildren();
}

void TBnode::setTagId(id tag)
{
    tagIdValue = tag;
    // updateNamesOfTag() walks the tree only for tags recorded here.
    TBtreeModel::recordNodeTagId(tag);
}

void TBnode::populate()
{
    // Set before the rows are announced: a view that reacts by calling rowCount() would otherwise
    // start populate() again.
    populated = true;
    const QList<NodeDetails> rows = BrowsingTreeAdministrator::instance()->childNodeDetails(nodeIdValue);
    // No rows means no announcement, since 0 to -1 is not a valid range for beginInsertRows().
    if (rows.isEmpty())
        return;
    TBtreeModel* model = TBtreeModel::instance;
    if (model)
        model->announceRowsInserting(TBtreeModel::indexOfNode(model, this), 0, rows.size() - 1);
    attachLoadedChildren(rows);
    if (model)
        model->announceRowsInserted();
}

void TBnode::refreshName()
{
    if (!sharedDatabase)
        return;
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT tag_name FROM tb_nodes NATURAL JOIN tags WHERE node_id=%1;").arg(nodeIdValue));
    // isValid() is false when the query stands on no row, so a node missing from tb_nodes gets an
    // empty name.
    nodeName = q.isValid() ? q.value(0).toString() : QString();
}

QString TBnode::query() const
{
    bool relationships = false;
    if (sharedDatabase) {
        QSqlQuery q = sharedDatabase->query(
            QStringLiteral("SELECT tr_options FROM tb_nodes WHERE node_id=%1;").arg(nodeIdValue));
        // The option is read from this node's own row, while the tags come from the whole path.
        relationships = q.isValid() && q.value(0).toLongLong() != 0;
    }
    return buildContentsQuery(tagRequirements(), relationships, idList());
}

QString TBnode::description() const
{
    return describeTagRequirements(tagRequirements(), idList());
}

listPair TBnode::tagRequirements() const
{
    listPair result;
    // Ancestors come first. For 12, then 7 inverted, then 30, the lowest node gets 12 and 30 as
    // required and 7 as excluded.
    if (parent() && parent()->type() == TBnodeType)
        result = static_cast<const TBnode*>(parent())->tagRequirements();
    if (inverted)
        result.second.append(tagIdValue);
    else
        result.first.append(tagIdValue);
    return result;
}

// ---------------------------------------------------------------- folder links

QList<AutoLink*> TBnode::autoLinks() const
{
    QList<AutoLink*> links;
    if (!TBtreeModel::instance)
        return links;
    for (AutoLink* link : TBtreeModel::instance->allAutoLinks())
        if (link->holdsNode(nodeIdValue))
            links.append(link);
    return links;
}

void TBnode::addAutoLink(const QString& folder)
{
    TBtreeModel* model = TBtreeModel::instance;
    if (!model)
        return;
    // Nodes share one link per folder, so an existing link gains this node instead of a second
    // link being made.
    if (AutoLink* link = model->findAutoLink(folder)) {
        qCDebug(lcBrowsing) << "\nlink exists\n";
        if (link->holdsNode(nodeIdValue)) {
            Prompter::instance()->information(QObject::tr("Error Creating Link"),
                                              QObject::tr("Node already has link to this folder."));
            return;
        }
        qCDebug(lcBrowsing) << "\nadd node\n";
        link->addNode(nodeIdValue);
        return;
    }
    AutoLink* link = new AutoLink(folder);
    link->addNode(nodeIdValue);
    model->addAutoLink(link);
    qCDebug(lcBrowsing) << "add   links, all " << model->allAutoLinks().size();
}

void TBnode::removeFromAutoLink(const QString& linkId)
{
    TBtreeModel* model = TBtreeModel::instance;
    if (!model)
        return;
    qCDebug(lcBrowsing) << "\nremove node from link\n";
    AutoLink* link = model->findAutoLinkById(linkId);
    if (link && link->holdsNode(nodeIdValue)) {
        link->removeNode(nodeIdValue);
        // removeAutoLink() deletes the link, so it must not be used after this call.
        if (link->nodeIds().isEmpty())
            model->removeAutoLink(link);
        else
            qCDebug(lcBrowsing) << "deleted link from node  " << nodeIdValue;
    }
    qCDebug(lcBrowsing) << "remove    links, all" << model->allAutoLinks().size();
}

void TBnode::removeFromAllAutoLinks()
{
    // autoLinks() builds a separate list, so links may leave the model's own list during the loop.
    for (AutoLink* link : autoLinks())
        removeFromAutoLink(link->linkId());
}

bool TBnode::deleteKeepingChildren()
{
    // The node's folder-link rows go in the node's own transaction; the links let go of it
    // only once that is stored, so a failed deletion keeps them.
    if (!BrowsingTreeAdministrator::instance()->removeNodeKeepChildren(nodeIdValue, sharedDatabase, false))
        return false;
    if (TBtreeModel::instance)
        TBtreeModel::instance->forgetDeletedLinkedNodes();
    return true;
}
