#pragma once

#include <QString>

#include "database/types.h"

// Builds the statements on browsing-tree links and trees for one kind of database. A local
// database holds one browsing tree; a server database holds several, told apart by the
// column browsing_tree_id of tb_node_links and listed in browsing_trees.
//
// Managers only build statement texts; the caller runs them. Ids are written in decimal.
// Statements that concern a tree name carry a "?" placeholder and the caller binds the
// name as the one value: a name never becomes part of a statement text.
class AbstractQueriesManager
{
public:
    AbstractQueriesManager();
    virtual ~AbstractQueriesManager();

    // The current browsing tree; written as a signed number, so noId gives -1.
    virtual void setBrowsingTreeId(const id& treeId);
    id browsingTreeId() const { return treeId; }

    // ---- links between nodes
    virtual QString childIdsQuery(const id& parentId) const = 0;
    virtual QString insertLinkQuery(const id& parentId, const id& childId) const = 0;
    virtual QString parentIdsQuery(const id& childId) const = 0;
    virtual QString subtreeChildIdsQuery(const id& parentId) const = 0;
    virtual QString deleteNodeQuery(const id& nodeId) const = 0;
    // allTrees: the child's links in every tree (server database); ignored on a local one.
    virtual QString deleteLinksToChildQuery(const id& childId, const bool& allTrees) const = 0;
    virtual QString deleteLinkQuery(const id& childId, const id& parentId) const = 0;
    // One row, one column: the next free node id (local: the largest id so far, to which
    // the caller adds 1; server: the next value of the node id sequence).
    virtual QString nextNodeIdQuery() const = 0;
    // The children of a node in the current tree with their stored details, one row each:
    // child_id, tag_id, tag_name, inverted (NULL columns when the node row or tag is gone).
    virtual QString childNodeDetailsQuery(const id& parentId) const = 0;

    // ---- statements alike for both kinds. Columns, table, condition and values are
    // the program's own fixed text and numbers, never outside text.
    virtual QString selectQuery(const QString& columns, const QString& table, const QString& condition) const;
    // selectQuery without its condition: the text keeps the placeholder %3 where the
    // condition goes, for the caller to fill with arg().
    virtual QString selectQueryWithoutCondition(const QString& columns, const QString& table) const;
    virtual QString insertQuery(const QString& table, const QString& values) const;
    // fileIdList: a parenthesised list as Database::toSqlList makes it, not empty.
    virtual QString countFileTagsQuery(const id& tagId, const QString& fileIdList) const;
    virtual QString deleteFileTagsQuery(const id& tagId, const QString& fileIdList) const;

    // ---- browsing trees (empty texts on a local database, except treeTagIdsQuery)
    // Bind the tree name as the one value.
    virtual QString countTreesNamedQuery() const = 0;
    // Bind the tree name as the one value; the result's one column is the new tree_id.
    virtual QString insertTreeQuery() const = 0;
    virtual QString selectTreesQuery() const = 0;
    virtual QString treeExistsQuery(const id& treeId) const = 0;
    // Bind the new tree name as the one value.
    virtual QString renameTreeQuery(const id& treeId) const = 0;
    virtual QString deleteTreeQuery(const id& treeId) const = 0;
    virtual QString deleteTreeLinksQuery(const id& treeId) const = 0;
    virtual QString treeNameQuery(const id& treeId) const = 0;
    // The tag ids of the nodes linked in the current tree (local: in the one tree).
    virtual QString treeTagIdsQuery() const = 0;

protected:
    // The current tree id as it is written into statements.
    QString treeIdText() const { return QString::number(qint64(treeId)); }

private:
    id treeId = noId;
};
