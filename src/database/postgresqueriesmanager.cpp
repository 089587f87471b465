/*
 * Writes the SQL text for browsing trees on a server; nothing here runs a statement. Ids are put
 * into the text as numbers, while tree names are left as a question mark for the caller to bind.
 * Many statements are filled in two steps: the first arg() puts in a condition with markers of its
 * own, and the following ones fill those from the lowest number up. treeIdText() is read when the
 * text is built, not when it is run.
 */
#include "database/postgresqueriesmanager.h"

QString PostgresQueriesManager::childIdsQuery(const id& parentId) const
{
    // For parent 5 and tree 2, %1 first becomes the condition, then the ids fill it: WHERE
    // parent_id=5 AND browsing_tree_id=2.
    return QStringLiteral("SELECT child_id FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("parent_id=%1 AND browsing_tree_id=%2"))
        .arg(parentId)
        .arg(treeIdText());
}

QString PostgresQueriesManager::insertLinkQuery(const id& parentId, const id& childId) const
{
    // No columns are named, so the values rely on the table's column order: parent, child, tree.
    return QStringLiteral("INSERT INTO tb_node_links VALUES (%1);")
        .arg(QStringLiteral("%1, %2, %3"))
        .arg(parentId)
        .arg(childId)
        .arg(treeIdText());
}

QString PostgresQueriesManager::parentIdsQuery(const id& childId) const
{
    return QStringLiteral("SELECT parent_id FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral(" child_id=%1 AND browsing_tree_id=%2"))
        .arg(childId)
        .arg(treeIdText());
}

QString PostgresQueriesManager::subtreeChildIdsQuery(const id& parentId) const
{
    return childIdsQuery(parentId);
}

QString PostgresQueriesManager::deleteNodeQuery(const id& nodeId) const
{
    // Node rows are shared by all trees.
    return QStringLiteral("DELETE FROM tb_nodes WHERE %1;").arg(QStringLiteral("node_id=%1")).arg(nodeId);
}

QString PostgresQueriesManager::deleteLinksToChildQuery(const id& childId, const bool& allTrees) const
{
    if (allTrees) {
        return QStringLiteral("DELETE FROM tb_node_links WHERE %1;")
            .arg(QStringLiteral("child_id=%1"))
            .arg(childId);
    }
    return QStringLiteral("DELETE FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("child_id=%1 AND browsing_tree_id=%2"))
        .arg(childId)
        .arg(treeIdText());
}

// The child comes first here but the parent does in insertLinkQuery(); both are ids, so the
// compiler accepts a swap.
QString PostgresQueriesManager::deleteLinkQuery(const id& childId, const id& parentId) const
{
    return QStringLiteral("DELETE FROM tb_node_links WHERE %1;")
        .arg(QStringLiteral("parent_id=%1 AND child_id=%2 AND browsing_tree_id=%3"))
        .arg(parentId)
        .arg(childId)
        .arg(treeIdText());
}

QString PostgresQueriesManager::nextNodeIdQuery() const
{
    // Each run takes a new number, which a rollback does not give back, so ids may have gaps.
    return QStringLiteral("SELECT nextval('tb_nodes_node_id_seq');");
}

QString PostgresQueriesManager::countTreesNamedQuery() const
{
    return QStringLiteral("SELECT count(*) FROM browsing_trees WHERE lower(tree_name)=lower(?);");
}

QString PostgresQueriesManager::insertTreeQuery() const
{
    return QStringLiteral("INSERT INTO browsing_trees (tree_name) VALUES (?) RETURNING tree_id;");
}

QString PostgresQueriesManager::selectTreesQuery() const
{
    return QStringLiteral("SELECT * FROM %1;").arg(QStringLiteral("browsing_trees"));
}

QString PostgresQueriesManager::treeExistsQuery(const id& treeId) const
{
    // Gives one row either way; the answer is its value, not the presence of a row.
    return QStringLiteral("select exists(select 1 from browsing_trees where tree_id=%1)").arg(treeId);
}

QString PostgresQueriesManager::renameTreeQuery(const id& treeId) const
{
    return QStringLiteral("UPDATE browsing_trees SET tree_name=? WHERE tree_id=%1;").arg(treeId);
}

QString PostgresQueriesManager::deleteTreeQuery(const id& treeId) const
{
    // This names just the tree's own row; deleteTreeLinksQuery() is the statement for its links.
    return QStringLiteral("DELETE FROM browsing_trees WHERE tree_id=%1;").arg(treeId);
}

QString PostgresQueriesManager::deleteTreeLinksQuery(const id& treeId) const
{
    return QStringLiteral("DELETE FROM tb_node_links WHERE browsing_tree_id=%1;").arg(treeId);
}

QString PostgresQueriesManager::treeNameQuery(const id& treeId) const
{
    return QStringLiteral("SELECT tree_name FROM browsing_trees WHERE tree_id=%1;").arg(treeId);
}

QString PostgresQueriesManager::treeTagIdsQuery() const
{
    // Grouping gives each tag once however many nodes carry it. Only nodes linked as a child in
    // the tree count.
    return QStringLiteral("SELECT tag_id FROM tb_nodes A INNER JOIN (SELECT child_id FROM "
                          "tb_node_links %1) B ON A.node_id=B.child_id GROUP BY A.tag_id;")
        .arg(QStringLiteral(" WHERE browsing_tree_id=%1").arg(treeIdText()));
}

QString PostgresQueriesManager::childNodeDetailsQuery(const id& parentId) const
{
    // The left joins keep a link whose node or tag row is missing, with NULL in those columns.
    return QStringLiteral("SELECT l.child_id, n.tag_id, t.tag_name, n.inverted FROM tb_node_links AS l"
                          " LEFT JOIN tb_nodes AS n ON n.node_id=l.child_id"
                          " LEFT JOIN tags AS t ON t.tag_id=n.tag_id WHERE %1;")
        .arg(QStringLiteral("l.parent_id=%1 AND l.browsing_tree_id=%2"))
        .arg(parentId)
        .arg(treeIdText());
}
