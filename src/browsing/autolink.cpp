/*
 * Ties one folder to a set of browsing nodes, in memory and in the tables tb_autolinks and
 * tb_nodes_autolinks. A new link stores its row at once, while a link read from its row first
 * looks for its folder with checkPaths(); both then watch the folder and load their nodes. A
 * change in the folder goes from the QFileSystemWatcher to slotDirectoryModified(), which hands
 * the folder and the nodes to the tree view. The node list and the flags hold the same ids, so
 * code that changes one has to change the other.
 */
#include "browsing/autolink.h"
#include "browsing/browsinglog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QUuid>

#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/utilities.h"

namespace {
bool exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Read once for each link, at construction. A link that exists already changes only through
// startContinuous() and stopContinuous().
bool readContinuous()
{
    return QSettings().value(QStringLiteral("PreferencesDialog/autoLinkContinuously"), false).toBool();
}
} // namespace

AutoLink::AutoLink(const QString& absolutePath)
    : id_(QUuid::createUuid().toString()), absPath(absolutePath), relPath(toDatabaseRelativePath(absolutePath)),
      continuous(readContinuous())
{
    createWatcher();
    watch();
    storeLink();
    loadNodes();
}

AutoLink::AutoLink(const QString& absolutePath, const QString& relativePath, const QString& linkId)
    : id_(linkId), absPath(absolutePath), relPath(relativePath), continuous(readContinuous())
{
    // Comes first because it may correct absPath, which watch() uses below. The watch() call
    // inside checkPaths() does nothing at this point, as there is no watcher yet.
    valid = checkPaths();
    createWatcher();
    watch();
    loadNodes();
}

QString AutoLink::resolveRelative(const QString& relativePath)
{
    // With a base folder of /data/db, the relative path ../pics gives /data/pics. The empty string
    // returned without a path or a database counts as not found in checkPaths().
    if (relativePath.isEmpty() || !sharedDatabase)
        return QString();
    // Only against the database's folder: the working folder of the program says nothing
    // about where the database's folders are.
    return QDir::cleanPath(QDir(Database::baseFolder(sharedDatabase->getDBSpecifier())).absoluteFilePath(relativePath));
}

bool AutoLink::checkPaths()
{
    const QString candidate = resolveRelative(relPath);
    bool found = true;
    // The absolute path wins: when both paths lead to something that exists, neither is changed,
    // even if they differ.
    if (exists(absPath)) {
        if (!exists(candidate)) {
            // The database moved without the folder: the relative path is stale.
            relPath = toDatabaseRelativePath(absPath);
            if (sharedDatabase)
                sharedDatabase->query(QStringLiteral("UPDATE tb_autolinks SET link_rel_path=? WHERE link_id=?;"),
                                      {relPath, id_});
        }
    } else if (exists(candidate)) {
        // The database moved together with the folder: the absolute path is stale.
        absPath = candidate;
        if (sharedDatabase)
            sharedDatabase->query(QStringLiteral("UPDATE tb_autolinks SET link_abs_path=? WHERE link_id=?;"),
                                  {absPath, id_});
    } else {
        found = false;
    }
    if (found)
        watch();
    return found;
}

void AutoLink::createWatcher()
{
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &AutoLink::slotDirectoryModified);
}

void AutoLink::watch()
{
    if (!watcher)
        return;
    // When absPath has changed from /a/pics to /b/pics, the first is dropped and the second added.
    // The list is a copy, so removing paths during the loop does not disturb it. A missing folder
    // is not added; a later call picks it up.
    const QStringList watched = watcher->directories();
    for (const QString& path : watched)
        if (path != absPath)
            watcher->removePath(path);
    if (!watched.contains(absPath) && QFileInfo(absPath).isDir())
        watcher->addPath(absPath);
}

bool AutoLink::isWatching() const
{
    return watcher && watcher->directories().contains(absPath);
}

void AutoLink::storeLink()
{
    if (!sharedDatabase)
        return;
    // A row that exists already is left as it is.
    sharedDatabase->query(QStringLiteral("INSERT INTO tb_autolinks (link_id, link_abs_path, link_rel_path) "
                                         "SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT) WHERE NOT EXISTS "
                                         "(SELECT 1 FROM tb_autolinks WHERE link_id=?);"),
                          {id_, absPath, relPath, id_});
}

void AutoLink::loadNodes()
{
    if (!sharedDatabase)
        return;
    const idList stored =
        sharedDatabase->listResults(QStringLiteral("SELECT node_id FROM tb_nodes_autolinks WHERE link_id=?;"), {id_});
    for (id n : stored) {
        if (!nodes.contains(n))
            nodes.append(n);
        // Each stored node starts out due for a check. Loading again also sets a flag that was
        // cleared meanwhile back to true.
        flags.insert(n, true);
    }
}

void AutoLink::addNode(id nodeId)
{
    // The node id replaces %1 in both places, and the link id is bound twice, for the new row and
    // for the test. Adding a node a second time leaves one row.
    if (sharedDatabase)
        sharedDatabase->query(QStringLiteral("INSERT INTO tb_nodes_autolinks (link_id, node_id) SELECT CAST(? AS TEXT), "
                                             "%1 WHERE NOT EXISTS (SELECT 1 FROM tb_nodes_autolinks WHERE link_id=? "
                                             "AND node_id=%1);")
                                  .arg(nodeId),
                              {id_, id_});
    if (!nodes.contains(nodeId))
        nodes.append(nodeId);
    flags.insert(nodeId, true);
}

void AutoLink::removeNode(id nodeId)
{
    if (sharedDatabase)
        sharedDatabase->query(QStringLiteral("DELETE FROM tb_nodes_autolinks WHERE node_id = %1;").arg(nodeId));
    nodes.removeAll(nodeId);
    flags.remove(nodeId);
}

void AutoLink::forgetNode(id nodeId)
{
    nodes.removeAll(nodeId);
    flags.remove(nodeId);
}

void AutoLink::removeLink()
{
    if (!sharedDatabase)
        return;
    sharedDatabase->query(QStringLiteral("DELETE FROM tb_nodes_autolinks WHERE link_id=?;"), {id_});
    sharedDatabase->query(QStringLiteral("DELETE FROM tb_autolinks WHERE link_id=?;"), {id_});
}

void AutoLink::stopWatching()
{
    // Cut before the rows go, so that a later change of the folder no longer reaches the view
    // through this link. The object and its node list stay.
    if (watcher)
        disconnect(watcher, &QFileSystemWatcher::directoryChanged, this, &AutoLink::slotDirectoryModified);
    removeLink();
}

void AutoLink::setNodeFlag(id nodeId, bool due)
{
    // An id that the link does not hold is ignored, so flags gains no entry without a partner in
    // nodes.
    if (flags.contains(nodeId))
        flags.insert(nodeId, due);
}

void AutoLink::startContinuous()
{
    continuous = true;
    slotDirectoryModified(absPath);
}

void AutoLink::checkNow()
{
    if (TBtreeView::browsingTreeView)
        TBtreeView::browsingTreeView->checkForNewFilesInLinkedFolder(nodes);
}

void AutoLink::slotDirectoryModified(const QString& path)
{
    qCDebug(lcBrowsing) << "AutoLink::slotDirectoryModified" << path;
    // The view finds the link by its folder: hand it the folder as the link knows it.
    if (TBtreeView::browsingTreeView)
        TBtreeView::browsingTreeView->folderFromLinkModified(absPath, nodes, false);
}
