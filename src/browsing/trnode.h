#pragma once

#include <QHash>
#include <QStringList>

#include "browsing/visiblenode.h"
#include "database/types.h"

class Database;

// The stored relationship paths grouped by the path of their parent ("" for top-level
// paths), each group in the order in which the database returned it.
typedef QHash<QString, QStringList> RelationshipRows;

// A node of the tag-relationship tree: one tag below its parent tag, stored as one row of
// tag_relationships whose path names the tags from the tree's top down to this one.
// Constructing a node builds its whole subtree at once.
class TRnode : public VisibleNode
{
public:
    // Reads the node's subtree from the database in one statement.
    TRnode(Node* parent, id tagId, const QString& path, Database* database);
    // Builds the subtree from rows that were read already.
    TRnode(Node* parent, id tagId, const QString& path, Database* database, const RelationshipRows& rows);
    ~TRnode() override;

    // Reads the subtree again and builds the children.
    void populate() override;
    int capabilities() const override { return ShowsName | AcceptsTags; }
    // The tag's current name, read from the database on every request.
    QString name() const override;

    id tagId() const { return tagIdValue; }
    QString relationshipPath() const { return path; }

    // Deletes the stored rows of the node and of its whole subtree in one statement: all of
    // them or none. The caller detaches and deletes the node afterwards.
    bool deleteRelationshipRows();
    // The tag ids of the subtree, depth first, each node after its descendants.
    idList subtreeTagIds() const;

    // The stored paths below underPath (every stored path when underPath is empty), grouped
    // by parent path, in the order of their creation on a local database. ok is false when
    // the statement failed.
    static RelationshipRows readRows(Database* database, const QString& underPath, bool* ok = nullptr);
    // The condition (with its bound values) that selects the paths strictly below path by
    // a range on the path, which the primary key's index answers.
    static QString belowCondition(Database* database, const QString& path, QVariantList* values);

private:
    void build(const RelationshipRows& rows);
    void appendSubtreeTagIds(idList* out) const;

    const id tagIdValue;
    const QString path;
    Database* const db;
};
