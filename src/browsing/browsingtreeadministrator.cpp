/*
 * Runs the browsing tree's statements against the shared database and keeps the current tree, its
 * queries manager and the tree model. Statement texts mostly come from the queries manager, which
 * differs between local and server databases and carries the tree id, so it has to be renewed when
 * either changes. Changes that take several statements run inside an AtomicWork, whose destructor
 * undoes them on an early return; node objects are created or marked invalid only after the
 * commit. After a database is opened, restoreSelection() sets up the manager, picks the tree and
 * reloads the model.
 */
#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsinglog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <functional>

#include "browsing/atomicwork.h"
#include "browsing/autolink.h"
#include "browsing/browsingmetatypes.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "database/abstractqueriesmanager.h"
#include "database/boundids.h"
#include "database/namedrows.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/indexbuilder.h"
#include "database/postgresqueriesmanager.h"
#include "database/sqlitequeriesmanager.h"

namespace {

QMutex instanceLock;
BrowsingTreeAdministrator* administrator = nullptr;

// Tells only whether the statement failed. A statement that ran and gave no row is no failure;
// callers test isValid() for that.
bool failed(const QSqlQuery& q)
{
    return q.lastError().isValid();
}

} // namespace

BrowsingTreeAdministrator* BrowsingTreeAdministrator::instance()
{
    if (administrator)
        return administrator;
    QMutexLocker lock(&instanceLock);
    if (!administrator)
        administrator = new BrowsingTreeAdministrator(QCoreApplication::instance());
    return administrator;
}

BrowsingTreeAdministrator::BrowsingTreeAdministrator(QObject* parent) : QObject(parent)
{
    // Nodes and requirements travel in queued calls and signals once the tree is in use.
    registerBrowsingMetaTypes();
}

BrowsingTreeAdministrator::~BrowsingTreeAdministrator()
{
    {
        // The same lock that hasQueriesManager() and createQueriesManager() take, so that neither
        // meets a manager that is being deleted.
        QMutexLocker lock(&queriesLock);
        delete queries;
        queries = nullptr;
    }
    // Lets a later instance() create a new object instead of returning the destroyed one.
    if (administrator == this)
        administrator = nullptr;
}

// The model is made on the first call, with the worker known at that moment. setFileAddWorker()
// therefore has to run earlier, also before setBrowsingTreeId(), which calls this method.
TBtreeModel* BrowsingTreeAdministrator::tbTreeModel()
{
    if (!model)
        model = new TBtreeModel(this, worker);
    return model;
}

void BrowsingTreeAdministrator::setFileAddWorker(FileAddWorker* w)
{
    worker = w;
}

// False without a database too, so callers that need a connection test sharedDatabase themselves.
bool BrowsingTreeAdministrator::isServer()
{
    return sharedDatabase && sharedDatabase->getDBSpecifier().type != DBSpecifier::LocalFile;
}

bool BrowsingTreeAdministrator::hasQueriesManager() const
{
    QMutexLocker lock(&queriesLock);
    return queries != nullptr;
}

// ---------------------------------------------------------------- current tree

id BrowsingTreeAdministrator::currentBrowsingTreeId() const
{
    // A local database has a single tree without an id, so treeId is hidden there whatever value
    // it holds.
    return isServer() ? treeId : noId;
}

QString BrowsingTreeAdministrator::browsingTreeName() const
{
    return isServer() ? treeName : QString();
}

// Has to run after a change of the database or of treeId, because the manager is chosen by the one
// and given the other. The new manager is complete before the lock is taken; only the exchange
// happens under it.
void BrowsingTreeAdministrator::createQueriesManager()
{
    AbstractQueriesManager* fresh = nullptr;
    if (isServer())
        fresh = new PostgresQueriesManager();
    else
        fresh = new SQLiteQueriesManager();
    fresh->setBrowsingTreeId(treeId);
    QMutexLocker lock(&queriesLock);
    delete queries;
    queries = fresh;
}

void BrowsingTreeAdministrator::updateQueriesManager()
{
    createQueriesManager();
    if (sharedDatabase && sharedDatabase->isOpen() && !isServer())
        ensureIndexesSoon(sharedDatabase);
}

namespace {
// The indexes of a local database by name, with the statement that creates each. Without
// them a contents query scans all of file_tag for each tag, and loading a node's children
// scans all links. Server databases have them in their schema.
const QList<QPair<QString, QString>>& localIndexes()
{
    // With file_id in the index as well, SQLite can find the files of a tag from the index alone,
    // without visiting the rows of file_tag.
    static const QList<QPair<QString, QString>> indexes{
        {QStringLiteral("file_tag_tag_id_idx"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS file_tag_tag_id_idx ON file_tag (tag_id, file_id);")},
        {QStringLiteral("tb_node_links_parent_idx"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS tb_node_links_parent_idx ON tb_node_links (parent_id);")}};
    return indexes;
}
} // namespace

// Creates the indexes on the caller's connection and returns when they are done. False for a
// server, a closed or a read-only database, and when a statement failed.
bool BrowsingTreeAdministrator::ensureIndexes(Database* db)
{
    if (!db || !db->isOpen() || db->getDBSpecifier().type != DBSpecifier::LocalFile)
        return false;
    if (db->readOnly)
        return false;
    bool ok = true;
    // The statement stands to the left of "&& ok", so it runs even after an earlier one failed: if
    // the first index fails, the second is still tried and the result stays false.
    for (const auto& index : localIndexes())
        ok = !db->query(index.second, false).lastError().isValid() && ok;
    return ok;
}

const int BrowsingTreeAdministrator::backgroundIndexLinks = IndexBuilder::backgroundRows;

// Looks up which indexes are missing and then chooses by the size of file_tag: a small table is
// indexed at once through ensureIndexes(), a large one by the IndexBuilder. When a lookup fails,
// it falls back to ensureIndexes(), which does no harm for an index that exists.
bool BrowsingTreeAdministrator::ensureIndexesSoon(Database* db)
{
    if (!db || !db->isOpen() || db->getDBSpecifier().type != DBSpecifier::LocalFile || db->readOnly)
        return false;
    QStringList missing;
    for (const auto& index : localIndexes()) {
        const QSqlQuery known = db->query(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;"), false, {index.first});
        if (failed(known))
            return ensureIndexes(db);
        // No row in sqlite_master means that there is no index of this name.
        if (!known.isValid())
            missing << index.second;
    }
    if (missing.isEmpty())
        return true;
    // Counted only up to the limit, so that the count itself stays short.
    const QSqlQuery links = db->query(
        QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM file_tag LIMIT %1);").arg(backgroundIndexLinks + 1), false);
    // The one row beyond the limit tells "at the limit" from "above it". With a limit of 100, a
    // table of 100 links counts 100 and is indexed at once; one of 5000 links counts 101 and goes
    // to the background.
    if (failed(links) || !links.isValid() || links.value(0).toInt() <= backgroundIndexLinks)
        return ensureIndexes(db);
    qCDebug(lcBrowsing) << "Building" << missing.size() << "indexes in the background.";
    IndexBuilder::instance()->build(db->getDBSpecifier().path(), missing);
    // True means here that the work was handed over, not that the indexes exist already.
    return true;
}

// Gives each database a saved selection of its own. A database photos on host srv gives
// "BrowsingTree/Selection/photos_srv"; a local file has no host, so its key ends with the
// underscore. Changing this format would lose the selections saved so far.
QString BrowsingTreeAdministrator::selectionSettingsKey() const
{
    QString name, host;
    if (sharedDatabase) {
        const DBSpecifier spec = sharedDatabase->getDBSpecifier();
        if (spec.type == DBSpecifier::LocalFile) {
            name = spec.path();
        } else {
            name = spec.details().databaseName;
            host = spec.details().host;
        }
    }
    return QStringLiteral("BrowsingTree/Selection/") + name + QLatin1Char('_') + host;
}

// Writes *out only when it returns true. An empty statement means that the database has no named
// trees.
bool BrowsingTreeAdministrator::browsingTreeNameFromDatabase(QString* out, id tree)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.treeNameQuery(tree); }, &statement))
        return false;
    if (statement.isEmpty() || !sharedDatabase)
        return false;
    const QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q) || !q.isValid() || q.value(0).isNull())
        return false;
    *out = q.value(0).toString();
    return true;
}

id BrowsingTreeAdministrator::restoreSelection()
{
    // The saved tree may have been deleted since, or the database may never have had a saved one;
    // the second case gives the default tree at once.
    id tree = id(QSettings().value(selectionSettingsKey(), qint64(defaultBrowsingTreeId())).toLongLong());
    // The manager has to fit the open database before the next step, which has it build the
    // existence query.
    updateQueriesManager();
    bool exists = false;
    // A failed query counts like a missing tree. A local database reports that no tree exists and
    // so ends up with the default as well.
    if (!isBrowsingTreeExists(tree, &exists) || !exists)
        tree = defaultBrowsingTreeId();
    // Also saves the choice, so that a fallback to the default replaces a stored id that no longer
    // leads to a tree.
    setBrowsingTreeId(tree);
    return tree;
}

// The return value tells whether the question could be answered, *exists what the answer is. On
// false, *exists is left untouched.
bool BrowsingTreeAdministrator::isBrowsingTreeExists(id tree, bool* exists)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.treeExistsQuery(tree); }, &statement))
        return false;
    if (statement.isEmpty() || !sharedDatabase) {
        *exists = false; // a local database: no tree but its one
        return true;
    }
    const QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q))
        return false;
    qCDebug(lcBrowsing) << "BrowsingTreeAdministrator::isBrowsingTreeExists" << q.value(0);
    *exists = q.isValid() && q.value(0).toBool();
    return true;
}

// Answers whether at least one tree has the name, not how many. False also covers a failed query
// and a local database.
bool BrowsingTreeAdministrator::countTreesNamed(const QString& name)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.countTreesNamedQuery(); }, &statement)
        || statement.isEmpty() || !sharedDatabase)
        return false;
    const QSqlQuery q = sharedDatabase->query(statement, {name});
    return !failed(q) && q.isValid() && q.value(0).toInt() > 0;
}

// The insert statement itself has to yield the new tree's id as a row, since the id is read from
// its first column. *out is written only on success.
bool BrowsingTreeAdministrator::insertBrowsingTree(id* out, const QString& name)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.insertTreeQuery(); }, &statement)
        || statement.isEmpty() || !sharedDatabase)
        return false;
    const QSqlQuery q = sharedDatabase->query(statement, {name});
    if (failed(q) || !q.isValid())
        return false;
    *out = id(q.value(0).toLongLong());
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

// An empty name is refused before a statement is built. treeName is left as it is here;
// setBrowsingTreeId() reads it anew.
bool BrowsingTreeAdministrator::renameBrowsingTree(const QString& name, id tree)
{
    QString statement;
    if (name.isEmpty()
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.renameTreeQuery(tree); }, &statement)
        || statement.isEmpty() || !sharedDatabase)
        return false;
    if (failed(sharedDatabase->query(statement, {name})))
        return false;
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

bool BrowsingTreeAdministrator::deleteBrowsingTree(id tree)
{
    QString deleteTree, deleteLinks;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.deleteTreeQuery(tree); }, &deleteTree)
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.deleteTreeLinksQuery(tree); }, &deleteLinks)
        || deleteTree.isEmpty() || !sharedDatabase)
        return false;
    // The tree's row and its links go together or not at all; its nodes stay.
    AtomicWork work(sharedDatabase, true, QStringLiteral("deleteTreeSavepoint"));
    // Each early return from here on leaves the work uncommitted, and its destructor then undoes
    // what was deleted.
    if (!work.isOpen() || failed(sharedDatabase->query(deleteTree)) || failed(sharedDatabase->query(deleteLinks)))
        return false;
    if (!work.commit())
        return false;
    // Comes after the commit, so that a deletion that was undone is not recorded as a
    // modification.
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

// Appends to *out without clearing it first.
bool BrowsingTreeAdministrator::browsingTrees(QList<BrowsingTreeEntry>* out)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.selectTreesQuery(); }, &statement)
        || !sharedDatabase)
        return false;
    if (statement.isEmpty())
        return true; // a local database lists no trees
    QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q))
        return false;
    // A query comes back standing on its first row. The loop therefore starts with isValid();
    // starting with next() would skip that row. The other loops over results work the same way.
    for (bool more = q.isValid(); more; more = q.next())
        out->append(BrowsingTreeEntry(id(q.value(0).toLongLong()), q.value(1).toString()));
    return true;
}

// The order matters. The name is looked up through the manager that exists already, so one must
// have been created before. The new manager then gets the new treeId, and only after that is the
// model reloaded; reloading earlier would build its statements for the former tree.
void BrowsingTreeAdministrator::setBrowsingTreeId(id tree)
{
    treeId = tree;
    QString name;
    // Without a name the former one stays in treeName; on a local database browsingTreeName()
    // hides it.
    if (browsingTreeNameFromDatabase(&name, tree))
        treeName = name;
    emit browsingTreeNameChanged(treeName);
    QSettings().setValue(selectionSettingsKey(), qint64(tree));
    createQueriesManager();
    tbTreeModel()->reload();
}

// ---------------------------------------------------------------- nodes

TBnode* BrowsingTreeAdministrator::createNode(Node* parent, id tagId, bool inverted, bool ownTransaction)
{
    // Stores the node's row and its link to the parent, and makes the object only after the
    // commit. A failure returns null, undoes the rows and leaves no object behind.
    Database* db = sharedDatabase;
    QString nextIdStatement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.nextNodeIdQuery(); }, &nextIdStatement) || !db)
        return nullptr;
    AtomicWork work(db, ownTransaction, QStringLiteral("createNodeSavepoint"));
    if (!work.isOpen())
        return nullptr;

    const QSqlQuery next = db->query(nextIdStatement);
    if (failed(next))
        return nullptr;
    // The server's statement yields an id that is ready to use, the local one the number to count
    // on from: 41 gives 42, and null, read as 0, gives 1.
    const id nodeId = isServer() ? id(next.value(0).toLongLong()) : id(next.value(0).toLongLong() + 1);

    // No node of a tag that another user deleted meanwhile.
    const QSqlQuery insert = db->query(NamedRows::insertNode(db, nodeId, tagId, inverted));
    // Inserting nothing because the tag is gone is no SQL error, so the number of rows has to be
    // checked as well.
    if (failed(insert) || insert.numRowsAffected() != 1)
        return nullptr;
    // Parent 0 stands for the top level of the tree. It is used without a parent and for a parent
    // that is not a browsing node.
    const id parentId =
        parent && parent->type() == Node::TBnodeType ? static_cast<TBnode*>(parent)->nodeId() : id(0);
    QString linkStatement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.insertLinkQuery(parentId, nodeId); },
                        &linkStatement))
        return nullptr;
    if (failed(db->query(linkStatement)))
        return nullptr;
    // Read before the commit, so that a failure here still undoes the new node.
    const QSqlQuery nameQuery =
        db->query(QStringLiteral("SELECT tag_name FROM tb_nodes NATURAL JOIN tags WHERE node_id=%1;").arg(nodeId));
    if (failed(nameQuery))
        return nullptr;
    if (!work.commit())
        return nullptr;
    TBnode* node = new TBnode(parent, tagId, nodeId, inverted);
    node->setName(nameQuery.isValid() ? nameQuery.value(0).toString() : QString());
    return node;
}

// Walks the links level by level and appends every node below nodeId, but not nodeId itself. With
// the links 1 to 2, 1 to 3 and 3 to 1, starting at 1 gives 2 and 3; the way back to 1 is dropped
// because 1 counts as seen from the start. The caller makes sure that there is a database. On
// failure *out may hold part of the result.
bool BrowsingTreeAdministrator::collectSubtree(id nodeId, QList<id>* out)
{
    QSet<id> seen{nodeId};
    QList<id> pending{nodeId};
    while (!pending.isEmpty()) {
        const id current = pending.takeFirst();
        QString statement;
        if (!buildStatement([&](const AbstractQueriesManager& q) { return q.subtreeChildIdsQuery(current); },
                            &statement))
            return false;
        QSqlQuery q = sharedDatabase->query(statement);
        if (failed(q))
            return false;
        for (bool more = q.isValid(); more; more = q.next()) {
            const id child = id(q.value(0).toLongLong());
            if (q.value(0).isNull() || seen.contains(child))
                continue; // a broken link or a cycle ends here
            seen.insert(child);
            pending.append(child);
            out->append(child);
        }
    }
    return true;
}

namespace {
// Lists a node's descendants in memory, each parent before its children. The qualified call takes
// the base class's children(), so an override in a derived class does not run. A child of another
// type is skipped together with all below it.
void collectLoaded(Node* node, QList<TBnode*>* out)
{
    for (Node* c : node->Node::children()) {
        if (c->type() != Node::TBnodeType)
            continue;
        out->append(static_cast<TBnode*>(c));
        collectLoaded(c, out);
    }
}
} // namespace

bool BrowsingTreeAdministrator::deleteNodeWithSubtree(TBnode* node, bool ownTransaction)
{
    if (!node || !hasQueriesManager() || !sharedDatabase)
        return false;
    Database* db = sharedDatabase;
    AtomicWork work(db, ownTransaction, QStringLiteral("deleteSubtreeSavepoint"));
    if (!work.isOpen())
        return false;

    // Every node below it in the database, and any loaded below it in memory.
    QList<id> ids{node->nodeId()};
    if (!collectSubtree(node->nodeId(), &ids))
        return false;
    QList<TBnode*> loaded;
    collectLoaded(node, &loaded);
    // Joins both lists without duplicates: with 5, 6, 7 from the database and 6, 9 loaded, the ids
    // 5, 6, 7, 9 are deleted. The database part alone would miss a loaded node whose link is gone.
    QSet<id> known(ids.begin(), ids.end());
    for (TBnode* n : loaded)
        if (!known.contains(n->nodeId())) {
            known.insert(n->nodeId());
            ids.append(n->nodeId());
        }

    // Each node loses its own row, the links that lead to it and its folder link rows. Links from
    // a parent to its children need no step of their own, because the children are in the list
    // too.
    for (id n : ids) {
        QString deleteLinks;
        if (!buildStatement([&](const AbstractQueriesManager& q) { return q.deleteLinksToChildQuery(n, false); },
                            &deleteLinks))
            return false;
        if (failed(db->query(QStringLiteral("DELETE FROM tb_nodes WHERE node_id=%1").arg(n))))
            return false;
        if (failed(db->query(deleteLinks)))
            return false;
        if (!deleteAutoLinkRows(db, n))
            return false;
    }
    if (!work.commit())
        return false;
    // Only after the commit: when the deletion is undone, the nodes in memory must stay valid.
    node->setValid(false);
    for (TBnode* n : loaded)
        n->setValid(false);
    return true;
}

// Takes a node out of the tree and moves its children up to its parent. With 1 above 5 and 5 above
// 8 and 9, removing 5 puts 8 and 9 directly below 1. All statements are built before the work
// begins, except those for the single children.
bool BrowsingTreeAdministrator::removeNodeKeepChildren(id nodeId, Database* db, const bool& allTrees,
                                                       bool ownTransaction)
{
    if (!db)
        return false;
    QString parentStatement, childrenStatement, deleteNode, deleteLinks;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.parentIdsQuery(nodeId); }, &parentStatement)
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.subtreeChildIdsQuery(nodeId); },
                           &childrenStatement)
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.deleteNodeQuery(nodeId); }, &deleteNode)
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.deleteLinksToChildQuery(nodeId, allTrees); },
                           &deleteLinks))
        return false;
    AtomicWork work(db, ownTransaction, QStringLiteral("removeNodeSavepoint"));
    if (!work.isOpen())
        return false;
    // Parent and children are read before anything is deleted, because the links deleted below are
    // what tells them.
    const QSqlQuery parentQuery = db->query(parentStatement);
    if (failed(parentQuery))
        return false;
    // The first parent found takes the children. Without one they move to the top level, 0.
    const id parentId = parentQuery.isValid() ? id(parentQuery.value(0).toLongLong()) : id(0);
    QSqlQuery childQuery = db->query(childrenStatement);
    if (failed(childQuery))
        return false;
    idList children;
    for (bool more = childQuery.isValid(); more; more = childQuery.next())
        if (!childQuery.value(0).isNull())
            children.append(id(childQuery.value(0).toLongLong()));
    if (failed(db->query(deleteNode)) || failed(db->query(deleteLinks)))
        return false;
    // Its folder links go with it: a later node given the same id must not inherit them.
    if (!deleteAutoLinkRows(db, nodeId))
        return false;
    // Each child first loses its link to the removed node and then gets one to parentId. Without
    // the first step the old link would remain and point to a node that no longer exists.
    for (id child : children) {
        QString unlink, relink;
        if (!buildStatement([&](const AbstractQueriesManager& q) { return q.deleteLinksToChildQuery(child, allTrees); },
                            &unlink)
            || !buildStatement([&](const AbstractQueriesManager& q) { return q.insertLinkQuery(parentId, child); },
                               &relink))
            return false;
        if (failed(db->query(unlink)))
            return false;
        // Id 0 stands for the top level and is never put below a parent.
        if (child != 0 && failed(db->query(relink)))
            return false;
    }
    // When the commit fails, the destructor undoes whatever is still open, so false means that the
    // tree is unchanged.
    return work.commit();
}

// Deletes a node's folder link rows and then those links that no other node holds. If 5 and 7
// share link A and only 5 holds B, deleting 5 removes B and keeps A for 7. It opens no transaction
// of its own; both callers here run it inside an AtomicWork.
bool BrowsingTreeAdministrator::deleteAutoLinkRows(Database* db, id nodeId)
{
    // Read first: once the node's rows are deleted, nothing tells which links it held.
    QSqlQuery held = db->query(QStringLiteral("SELECT DISTINCT link_id FROM tb_nodes_autolinks WHERE node_id=%1;")
                                   .arg(nodeId));
    if (failed(held))
        return false;
    QStringList links;
    for (bool more = held.isValid(); more; more = held.next())
        links.append(held.value(0).toString());
    // Ends the reading before the next statement deletes from the same table.
    held.finish();
    if (failed(db->query(QStringLiteral("DELETE FROM tb_nodes_autolinks WHERE node_id=%1;").arg(nodeId))))
        return false;
    for (const QString& link : qAsConst(links)) {
        if (failed(db->query(QStringLiteral("DELETE FROM tb_autolinks WHERE link_id=? AND NOT EXISTS (SELECT 1 FROM "
                                            "tb_nodes_autolinks WHERE link_id=?);"),
                             {link, link})))
            return false;
    }
    return true;
}

bool BrowsingTreeAdministrator::deleteNodeLink(id parent, id child)
{
    QString statement;
    // The query takes the child first and then the parent, the reverse of this method's own order.
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.deleteLinkQuery(child, parent); }, &statement)
        || !sharedDatabase)
        return false;
    return !failed(sharedDatabase->query(statement));
}

// Runs on the connection given, so that a caller can make it part of a transaction there.
bool BrowsingTreeAdministrator::insertNodeLink(id parent, id child, Database* db)
{
    QString statement;
    if (!db
        || !buildStatement([&](const AbstractQueriesManager& q) { return q.insertLinkQuery(parent, child); },
                           &statement))
        return false;
    return !failed(db->query(statement));
}

// An empty list means either that there are no children or that they could not be read.
idList BrowsingTreeAdministrator::childNodeIds(id parent)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.childIdsQuery(parent); },
                        &statement) || !sharedDatabase)
        return idList();
    return sharedDatabase->listResults(statement);
}

// Fetches id, tag, name and inverted flag of all children with one query, instead of several for
// each child.
QList<NodeDetails> BrowsingTreeAdministrator::childNodeDetails(id parent)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.childNodeDetailsQuery(parent); },
                        &statement) || !sharedDatabase)
        return {};
    QList<NodeDetails> rows;
    QSqlQuery q = sharedDatabase->query(statement, false);
    if (failed(q)) {
        // An old database without the inverted column: load the nodes one by one.
        for (id child : childNodeIds(parent)) {
            // A node without a parent that serves only to read the values and is gone after each
            // pass. initialiseNode() runs three queries for them and loads the node's folder links
            // as well.
            TBnode probe(nullptr, child);
            initialiseNode(&probe);
            rows.append({child, probe.tagId(), probe.name(), probe.isInverted()});
        }
        return rows;
    }
    for (bool more = q.isValid(); more; more = q.next()) {
        if (q.value(0).isNull())
            continue;
        NodeDetails d;
        d.nodeId = id(q.value(0).toLongLong());
        d.tagId = id(q.value(1).toLongLong());
        d.name = q.value(2).toString();
        // A null reads as 0, so such a node is not inverted.
        d.inverted = q.value(3).toLongLong() != 0;
        rows.append(d);
    }
    return rows;
}

// Takes over values that are loaded already, where initialiseNode() would query the database for
// each node.
void BrowsingTreeAdministrator::applyDetails(TBnode* node, const NodeDetails& details)
{
    node->setTagId(details.tagId);
    node->setName(details.name);
    node->setInverted(details.inverted);
}

// Fills a node from the database by its id. A node without a row gets tag 0 and an empty name, not
// an error.
void BrowsingTreeAdministrator::initialiseNode(TBnode* node)
{
    if (!node || !sharedDatabase)
        return;
    const QString n = QString::number(node->nodeId());
    const QSqlQuery tag = sharedDatabase->query(QStringLiteral("SELECT tag_id FROM tb_nodes WHERE node_id=%1;").arg(n));
    node->setTagId(tag.isValid() ? id(tag.value(0).toLongLong()) : id(0));
    const QSqlQuery name =
        sharedDatabase->query(QStringLiteral("SELECT tag_name FROM tb_nodes NATURAL JOIN tags WHERE node_id=%1;")
                                  .arg(n));
    node->setName(name.isValid() ? name.value(0).toString() : QString());
    // Asked for separately, so that a database without this column costs only the flag: the failed
    // query counts as not inverted, while tag and name are still set.
    const QSqlQuery inv =
        sharedDatabase->query(QStringLiteral("SELECT inverted FROM tb_nodes WHERE node_id=%1;").arg(n), false);
    node->setInverted(!failed(inv) && inv.isValid() && inv.value(0).toLongLong() != 0);
    loadAutoLinks(idList{node->nodeId()});
}

// Makes sure that the tree model has an AutoLink for each link of the given nodes. Without a model
// there is nobody to keep the objects, so nothing is loaded.
void BrowsingTreeAdministrator::loadAutoLinks(const idList& nodeIds)
{
    TBtreeModel* tree = TBtreeModel::instance;
    if (!tree || !sharedDatabase || nodeIds.isEmpty())
        return;
    // DISTINCT gives a link once even when several of the nodes hold it.
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT DISTINCT t1.link_id, link_abs_path, link_rel_path FROM tb_nodes_autolinks AS t1, "
                       "tb_autolinks AS t2 WHERE node_id IN %1 AND t1.link_id=t2.link_id;")
            .arg(Database::toSqlList(nodeIds)));
    if (failed(q))
        return;
    if (!q.isValid()) {
        qCDebug(lcBrowsing) << "\n no link for this node\n";
        return;
    }
    QList<QStringList> rows;
    // Starts without a test, since the return above has made sure that there is a first row.
    for (bool more = true; more; more = q.next())
        rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
    // The rows are copied and the query is ended before any object is made, because the AutoLink
    // constructor runs statements of its own and may even update tb_autolinks.
    q.finish();
    for (const QStringList& row : qAsConst(rows)) {
        // One object serves every node linked to the same folder. A link whose folder is
        // missing now is kept as well: its rows go only when the user removes the link.
        if (tree->findAutoLinkById(row.at(0)))
            continue;
        // The object loads its nodes itself, all that are stored for the link and not just those
        // in nodeIds.
        tree->addAutoLink(new AutoLink(row.at(1), row.at(2), row.at(0)));
    }
}

// ---------------------------------------------------------------- file tags

bool BrowsingTreeAdministrator::tagFiles(id file, id tag)
{
    if (!hasQueriesManager() || !sharedDatabase)
        return false;
    // A link that exists already is left as it is.
    return !failed(sharedDatabase->query(NamedRows::linkFileToTag(sharedDatabase, file, tag)));
}

bool BrowsingTreeAdministrator::tagFiles(const idList& files, id tag)
{
    if (!hasQueriesManager() || !sharedDatabase)
        return false;
    // Pieces of files in the order of their ids, as every statement that locks many rows
    // locks them (on a server), each piece's ids bound as one value. Links that exist already
    // are left as they are; files and a tag that another user is deleting get none.
    constexpr int piece = 5000;
    // A sorted copy; the caller's list keeps its order.
    idList ordered = files;
    std::sort(ordered.begin(), ordered.end());
    // 12000 files make three pieces, starting at 0, 5000 and 10000, the last with 2000 ids. There
    // is no transaction here, so when a later piece fails, the earlier ones stay unless the caller
    // has one open. An empty list runs no statement and succeeds.
    for (int at = 0; at < ordered.size(); at += piece) {
        QVariantList values;
        const QString chosen =
            BoundIds::condition(sharedDatabase, QStringLiteral("f.file_id"), ordered.mid(at, piece), &values);
        if (failed(sharedDatabase->query(NamedRows::linkSelectedFilesToTag(sharedDatabase, chosen, tag), true, values)))
            return false;
    }
    return true;
}

// fileList is the SQL text of a list in parentheses. *count is written only when the result is
// true.
bool BrowsingTreeAdministrator::countTaggedFiles(id tag, const QString& fileList, int* count)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.countFileTagsQuery(tag, fileList); },
                        &statement)
        || !sharedDatabase)
        return false;
    if (fileList.trimmed() == QLatin1String("()")) { // no files: nothing to count, no statement
        *count = 0;
        return true;
    }
    const QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q))
        return false;
    *count = q.isValid() ? q.value(0).toInt() : 0;
    return true;
}

bool BrowsingTreeAdministrator::untagFiles(id tag, const QString& fileList)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.deleteFileTagsQuery(tag, fileList); },
                        &statement)
        || !sharedDatabase)
        return false;
    if (fileList.trimmed() == QLatin1String("()")) // no files: nothing to delete, no statement
        return true;
    return !failed(sharedDatabase->query(statement));
}

// Takes ids instead of SQL text and binds them as values. Note the order of the arguments: here
// the files come first, in the overload above the tag.
bool BrowsingTreeAdministrator::untagFiles(const idList& files, id tag)
{
    if (!hasQueriesManager() || !sharedDatabase)
        return false;
    if (files.isEmpty())
        return true;
    QVariantList values;
    const QString chosen = BoundIds::condition(sharedDatabase, QStringLiteral("file_id"), files, &values);
    // The tag goes in first: a number cannot contain a place marker that the second arg() would
    // replace, while the text of the condition could.
    return !failed(sharedDatabase->query(
        QStringLiteral("DELETE FROM file_tag WHERE tag_id=%1 AND %2;").arg(tag).arg(chosen), true, values));
}

// Appends to *out in the order in which the query delivers the tags.
bool BrowsingTreeAdministrator::tagsInBrowsingTree(idList* out)
{
    QString statement;
    if (!buildStatement([&](const AbstractQueriesManager& q) { return q.treeTagIdsQuery(); },
                        &statement) || !sharedDatabase)
        return false;
    QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q))
        return false;
    for (bool more = q.isValid(); more; more = q.next()) {
        qCDebug(lcBrowsing) << "MainWindow::showTags" << q.value(0);
        out->append(id(q.value(0).toLongLong()));
    }
    return true;
}

// Adds the names to *out and replaces entries it holds for the same ids. A tag without a row gets
// no entry, so callers must expect gaps.
bool BrowsingTreeAdministrator::tagNames(const idList& tags, QHash<id, QString>* out)
{
    if (!hasQueriesManager() || !sharedDatabase)
        return false;
    if (tags.isEmpty())
        return true; // nothing to look up; an empty IN list is an error on a server
    QStringList ids;
    for (id t : tags)
        ids.append(QString::number(t));
    QString statement;
    // The tags 3 and 4 give "tag_id IN (3, 4)". Only numbers go into the text, so nothing has to
    // be quoted.
    const QString condition = QStringLiteral("tag_id IN (%1)").arg(ids.join(QStringLiteral(", ")));
    auto select = [&](const AbstractQueriesManager& q) {
        return q.selectQuery(QStringLiteral("tag_id, tag_name"), QStringLiteral("tags"), condition);
    };
    if (!buildStatement(select, &statement))
        return false;
    QSqlQuery q = sharedDatabase->query(statement);
    if (failed(q))
        return false;
    for (bool more = q.isValid(); more; more = q.next())
        out->insert(id(q.value(0).toLongLong()), q.value(1).toString());
    return true;
}
