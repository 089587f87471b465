/*
 * Overrides the statement builders of the abstract manager for a server, where several trees share
 * the node rows. The methods are const and return text, so the caller runs it and binds the tree
 * name where one is needed.
 */
#pragma once

#include "database/abstractqueriesmanager.h"

// Statements for a server database: link statements are confined to the current browsing
// tree (browsing_tree_id), and the trees are rows of browsing_trees.
class PostgresQueriesManager : public AbstractQueriesManager
{
public:
    QString childIdsQuery(const id& parentId) const override;
    QString insertLinkQuery(const id& parentId, const id& childId) const override;
    QString parentIdsQuery(const id& childId) const override;
    QString subtreeChildIdsQuery(const id& parentId) const override;
    QString deleteNodeQuery(const id& nodeId) const override;
    // With allTrees the links to the child go in every tree, otherwise just in the current one.
    QString deleteLinksToChildQuery(const id& childId, const bool& allTrees) const override;
    QString deleteLinkQuery(const id& childId, const id& parentId) const override;
    QString nextNodeIdQuery() const override;
    QString childNodeDetailsQuery(const id& parentId) const override;

    QString countTreesNamedQuery() const override;
    QString insertTreeQuery() const override;
    QString selectTreesQuery() const override;
    QString treeExistsQuery(const id& treeId) const override;
    // The new name is the statement's one bound value.
    QString renameTreeQuery(const id& treeId) const override;
    QString deleteTreeQuery(const id& treeId) const override;
    QString deleteTreeLinksQuery(const id& treeId) const override;
    QString treeNameQuery(const id& treeId) const override;
    QString treeTagIdsQuery() const override;
};
