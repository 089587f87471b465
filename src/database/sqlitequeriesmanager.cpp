/*
 * Builds the SQL text for the nodes and links of a local database and runs none of it. Most
 * statements are filled in steps: the first arg() puts in a fragment that carries markers of its
 * own, and the following calls replace those with the ids, lowest number first.
 */
#include "database/sqlitequeriesmanager.h"

QString SQLiteQueriesManager::childIdsQuery(const id& parentId) const
{
    // After the first arg() the text ends in "WHERE parent_id=%1;", and the second makes it "WHERE
    // parent_id=7;" for parent 7.
    return QStringLiteral("SELECT child_id FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("parent_id=%1"))
        .arg(parentId);
}

QString SQLiteQueriesManager::insertLinkQuery(const id& parentId, const id& childId) const
{
    // No columns are named, so the values go in by position: the parent has to come before the
    // child.
    return QStringLiteral("INSERT INTO tb_node_links VALUES (%1);")
        .arg(QStringLiteral("%1, %2"))
        .arg(parentId)
        .arg(childId);
}

QString SQLiteQueriesManager::parentIdsQuery(const id& childId) const
{
    return QStringLiteral("SELECT parent_id FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("child_id=%1"))
        .arg(childId);
}

QString SQLiteQueriesManager::subtreeChildIdsQuery(const id& parentId) const
{
    // Yields direct children only, so a caller that wants deeper levels has to ask again for each
    // child.
    return childIdsQuery(parentId);
}

QString SQLiteQueriesManager::deleteNodeQuery(const id& nodeId) const
{
    return QStringLiteral("DELETE FROM tb_nodes WHERE %1;").arg(QStringLiteral("node_id=%1")).arg(nodeId);
}

QString SQLiteQueriesManager::deleteLinksToChildQuery(const id& childId, const bool& allTrees) const
{
    // Every link to the child goes, whatever its parent; deleteLinkQuery() takes away a single
    // one.
    Q_UNUSED(allTrees) // one tree only
    return QStringLiteral("DELETE FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("child_id=%1"))
        .arg(childId);
}

QString SQLiteQueriesManager::deleteLinkQuery(const id& childId, const id& parentId) const
{
    // The ids are filled in parent first, against the order of the parameters: child 5 and parent
    // 2 give "parent_id=2 AND child_id=5".
    return QStringLiteral("DELETE FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("parent_id=%1 AND child_id=%2"))
        .arg(parentId)
        .arg(childId);
}

QString SQLiteQueriesManager::nextNodeIdQuery() const
{
    // Gives the highest id in use, not a free one; an empty table still returns one row, holding
    // NULL.
    return QStringLiteral("SELECT max(node_id) FROM tb_nodes;");
}

// A local database has one browsing tree and no browsing_trees table.
QString SQLiteQueriesManager::countTreesNamedQuery() const { return QString(); }
QString SQLiteQueriesManager::insertTreeQuery() const { return QString(); }
QString SQLiteQueriesManager::selectTreesQuery() const { return QString(); }
QString SQLiteQueriesManager::treeExistsQuery(const id&) const { return QString(); }
QString SQLiteQueriesManager::renameTreeQuery(const id&) const { return QString(); }
QString SQLiteQueriesManager::deleteTreeQuery(const id&) const { return QString(); }
QString SQLiteQueriesManager::deleteTreeLinksQuery(const id&) const { return QString(); }
QString SQLiteQueriesManager::treeNameQuery(const id&) const { return QString(); }

QString SQLiteQueriesManager::treeTagIdsQuery() const
{
    // The inner join leaves out nodes that no link has as its child, and the grouping returns a
    // tag once however many nodes carry it.
    return QStringLiteral("SELECT tag_id FROM tb_nodes A INNER JOIN (SELECT child_id FROM "
                          "tb_node_links %1) B ON A.node_id=B.child_id GROUP BY A.tag_id;")
        .arg(QString());
}

QString SQLiteQueriesManager::childNodeDetailsQuery(const id& parentId) const
{
    // Left joins keep a row for each link of the parent even where the node or its tag is missing;
    // those columns are then NULL.
    return QStringLiteral("SELECT l.child_id, n.tag_id, t.tag_name, n.inverted FROM tb_node_links AS l"
                          " LEFT JOIN tb_nodes AS n ON n.node_id=l.child_id"
                          " LEFT JOIN tags AS t ON t.tag_id=n.tag_id WHERE %1;")
        .arg(QStringLiteral("l.parent_id=%1"))
        .arg(parentId);
}
