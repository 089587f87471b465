#pragma once

#include <QAbstractItemModel>
#include <QMultiHash>

#include "browsing/nodemodel.h"
#include "database/types.h"

class Database;
class TRnode;
class TRrootNode;

// The item model of the tag-relationship forest. It creates relationships (a new tree, or a
// tag placed below a node, refused when the tag is in that tree already or would close a
// cycle), deletes a node with its subtree, and keeps the tag index, from which the contents
// queries widen a tag to the tags below it.
class TRmodel : public QAbstractItemModel, public NodeModel
{
    Q_OBJECT
public:
    // Results of creating a child relationship.
    enum RelationshipResult { Stored = 0, Refused = 1, NotStored = 2 };

    // database: the connection of the model (the shared database when null).
    explicit TRmodel(QObject* parent = nullptr, Database* database = nullptr);
    ~TRmodel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool createTopLevelRelationship(id tag);
    int createChildRelationship(const QModelIndex& parent, id childTag);
    // The checks and the insert of a child path; returns the result code and, on Stored,
    // the new path in newPath.
    static int createRelationshipPath(const QString& parentPath, const idList& parentIds, id childTag,
                                      Database* database, QString* newPath);
    static bool tagExistsInTree(id topTag, id tag, Database* database);
    static bool isCyclicRelationship(id parentTag, id childTag, Database* database);
    static idList nodePathIds(const TRnode* node);
    // Deletes the node and its subtree (after confirmation when it has children); true when
    // they were deleted.
    bool deleteRelationshipSubtree(const QModelIndex& index);

    // The tag and every tag below any of its nodes, each once; a tag in no tree gives itself.
    static idList tagAndDescendants(id tag);
    // Makes the views redraw the nodes of the tag (its name changed).
    static void updateNamesOfTag(id tag);
    static void registerNode(id tag, TRnode* node);
    static void unregisterNode(TRnode* node);
    // The live nodes of a tag, the most recently entered first.
    static QList<TRnode*> nodesOfTag(id tag);
    static int tagIndexSize();

    static TRnode* nodeAt(const QModelIndex& index);
    QModelIndex indexOf(TRnode* node) const;
    Database* database() const { return db; }

    // The one model of the program.
    static TRmodel* instance;

public slots:
    void reload();
    void clear();

private:
    TRrootNode* root() const;
    Database* db;
};
