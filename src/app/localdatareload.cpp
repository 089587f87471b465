#include "app/localdatareload.h"

#include "app/popupmessager.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsingtreedialog.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/utilities.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/thumbnailcache.h"
#include "tags/tag.h"
#include "tags/tagmodel.h"
#include "tags/titlewidget.h"

LocalDataReload::LocalDataReload(const Views& views, QObject* parent)
    : QObject(parent), tree(views.tree), title(views.title), tags(views.tags), contents(views.contents), popups(views.popups),
      treeDialog(views.treeDialog)
{
}

void LocalDataReload::followBrowsingTree()
{
    if (!sharedDatabase || !sharedDatabase->isServer())
        return;
    BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
    bool exists = true;
    if (!trees->isBrowsingTreeExists(trees->currentBrowsingTreeId(), &exists) || exists)
        return;
    popups->showWarning(tr("Browsing tree error"),
                        tr("Selected browsing tree no longer exists.\nSelected default browsing tree."));
    trees->setBrowsingTreeId(BrowsingTreeAdministrator::defaultBrowsingTreeId());
    if (treeDialog)
        treeDialog->setSelectedBrowsingTree(BrowsingTreeAdministrator::defaultBrowsingTreeId());
    emit browsingTreeChanged();
}

void LocalDataReload::reload(bool fullUpdate)
{
    // Another user may have renamed, moved or changed any file: the records and thumbnails
    // kept for the files go, and the views read again what they show (now, and in the nodes
    // opened later). Only the files of the node shown are read now, as when a node opens, not
    // every file seen before.
    FileCache::dropAllRecords();
    ThumbnailCache::clearImages();
    if (!fullUpdate) {
        contents->reload();
        return;
    }
    // The reload rebuilds the rows; the user's open branches come back after it, and so does
    // the node whose files are shown.
    const QSet<QPair<id, id>> expandedBrowsingNodes = tree->expandedTagNodes();
    const TBtreeView::OpenNodeTrace openNode = tree->traceOpenNode();
    // Tags opened by hand are named in the title; their names are taken before the reload,
    // for a tag that another user deleted is gone from the database by now.
    const idList openedTags = !openNode.traced && title ? title->namedTags() : idList();
    QHash<id, QString> openNames;
    if (tags) {
        for (const QModelIndex& index : tags->indexesOfTags(openedTags)) {
            if (const Tag* tag = tags->tagAt(index))
                openNames.insert(tag->id(), tag->data(Tag::Name).toString());
        }
    }
    followBrowsingTree();

    emit reloadAll(false);

    tree->expandTagNodes(expandedBrowsingNodes);
    // The title and the files follow what another user changed: the open node is opened
    // again as it is now (its tags may have new names, the nodes above it other options);
    // one that is gone is said to be gone, and all files are shown in its place. Tags opened
    // by hand are named as they are now.
    if (openNode.traced) {
        if (!tree->reopenTracedNode(openNode)) {
            tree->openAllFilesNode();
            popups->showWarning(tr("Browsing node removed"),
                                tr("The browsing node \"%1\" that was open no longer exists: another user has "
                                   "removed it.\nAll files are shown instead.")
                                    .arg(openNode.name));
        }
    } else if (!openedTags.isEmpty()) {
        followOpenedTags(openedTags, openNames);
    } else if (title) {
        title->refreshNames();
    }
}

void LocalDataReload::followOpenedTags(const idList& opened, const QHash<id, QString>& openNames)
{
    const idList remaining = existingIds(sharedDatabase, QStringLiteral("tags"), QStringLiteral("tag_id"), opened);
    QStringList goneNames;
    for (id tag : opened) {
        if (remaining.contains(tag))
            continue;
        // A tag outside the group shown in the list was not read before the reload.
        const QString name = openNames.value(tag);
        goneNames << (name.isNull() ? tr("(tag %1)").arg(tag) : QStringLiteral("\"%1\"").arg(name));
    }
    if (goneNames.isEmpty()) {
        title->refreshNames();
        return;
    }
    tree->openAllFilesNode();
    const QString names = goneNames.join(QStringLiteral(", "));
    if (goneNames.size() == 1)
        popups->showWarning(tr("Tag removed"), tr("The tag %1 that was open no longer exists: another user has "
                                                  "removed it.\nAll files are shown instead.")
                                                   .arg(names));
    else
        popups->showWarning(tr("Tags removed"), tr("The tags %1 that were open no longer exist: another user has "
                                                   "removed them.\nAll files are shown instead.")
                                                    .arg(names));
}
