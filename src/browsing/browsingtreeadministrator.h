#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include "database/abstractqueriesmanager.h"
#include "database/types.h"

class Database;
class FileAddWorker;
class Node;
class TBnode;
class TBtreeModel;

// What a browsing node's rows say about it.
struct NodeDetails {
    id nodeId = 0;
    id tagId = 0;
    QString name;
    bool inverted = false;
};

// One browsing tree of a server database as the tree dialog lists it; the id -1 marks a
// row that is not stored yet.
struct BrowsingTreeEntry {
    BrowsingTreeEntry() = default;
    BrowsingTreeEntry(id treeId, const QString& treeName) : treeId(treeId), name(treeName) {}
    id treeId = noId;
    QString name;
    bool operator==(const BrowsingTreeEntry& other) const { return treeId == other.treeId && name == other.name; }
};

// The one object through which the browsing trees reach the database: it owns the
// browsing-tree model and the statement builder of the open database and current tree, and
// makes every change of the node rows.
class BrowsingTreeAdministrator : public QObject
{
    Q_OBJECT
public:
    static BrowsingTreeAdministrator* instance();

    TBtreeModel* tbTreeModel();
    void setFileAddWorker(FileAddWorker* worker);

    // ---- nodes
    // Creates the rows of a new node below parent and returns the node, not yet attached;
    // null (and no rows) when a statement failed. ownTransaction false joins the caller's
    // transaction under a savepoint.
    TBnode* createNode(Node* parent, id tagId, bool inverted, bool ownTransaction = true);
    // Deletes the node, every node below it in the current tree and their links, in one
    // transaction of its own (ownTransaction) or under a savepoint of the caller's.
    bool deleteNodeWithSubtree(TBnode* node, bool ownTransaction);
    // Removes one node with its folder-link rows and moves its children up to its parent.
    // ownTransaction false joins the caller's transaction under a savepoint.
    bool removeNodeKeepChildren(id nodeId, Database* database, const bool& allTrees, bool ownTransaction = true);
    // Both are false when the statement failed. insertNodeLink is callable from another
    // thread with that thread's connection.
    bool deleteNodeLink(id parent, id child);
    bool insertNodeLink(id parent, id child, Database* database);
    idList childNodeIds(id parent);
    QList<NodeDetails> childNodeDetails(id parent);
    void initialiseNode(TBnode* node);
    // Makes the folder links of the nodes that the model does not hold yet.
    void loadAutoLinks(const idList& nodeIds);
    static void applyDetails(TBnode* node, const NodeDetails& details);

    // ---- file tags of the tag linking dialog
    bool tagFiles(id file, id tag);
    // The same for many files, a statement per piece of them; only files that the database
    // holds get the link.
    bool tagFiles(const idList& files, id tag);
    bool countTaggedFiles(id tag, const QString& fileList, int* count);
    bool untagFiles(id tag, const QString& fileList);
    // Unlinks the files from the tag in one statement, their ids bound as one value.
    bool untagFiles(const idList& files, id tag);
    bool tagsInBrowsingTree(idList* out);
    bool tagNames(const idList& tags, QHash<id, QString>* out);

    // ---- the current browsing tree
    id currentBrowsingTreeId() const;
    static id defaultBrowsingTreeId() { return 0; }
    QString browsingTreeName() const;
    void createQueriesManager();
    // Called when a database has been opened: a new statement builder, and on a local
    // database the indexes that the contents queries and the tree loading rely on.
    void updateQueriesManager();
    // Adds the indexes on file_tag (tag_id, file_id) and tb_node_links (parent_id) to a
    // writable local database that lacks them; true when they are there afterwards.
    static bool ensureIndexes(Database* database);
    // The same for the opening of a database: a missing index of a database with more than
    // backgroundIndexLinks tag links is built by the IndexBuilder, so that the window does
    // not wait for it; true when the indexes are there or their build was started.
    static bool ensureIndexesSoon(Database* database);
    static const int backgroundIndexLinks;
    QString selectionSettingsKey() const;
    bool browsingTreeNameFromDatabase(QString* out, id treeId);
    bool hasQueriesManager() const;
    // Makes current the tree stored as the selection of the open server database, or the
    // default tree when that one is gone; returns it.
    id restoreSelection();
    // True when the statement ran; *exists tells whether the tree is stored (always false on
    // a local database).
    bool isBrowsingTreeExists(id treeId, bool* exists);
    // Whether some tree has exactly the name (letter case counts).
    bool countTreesNamed(const QString& name);
    bool insertBrowsingTree(id* out, const QString& name);
    bool renameBrowsingTree(const QString& name, id treeId);
    // The tree's row and all its links, together or not at all; the nodes stay.
    bool deleteBrowsingTree(id treeId);
    // Appends every stored tree, in the engine's order.
    bool browsingTrees(QList<BrowsingTreeEntry>* out);

public slots:
    void setBrowsingTreeId(id treeId);

signals:
    void browsingTreeDuplicated();
    void browsingTreeNameChanged(QString name);

private:
    explicit BrowsingTreeAdministrator(QObject* parent);
    ~BrowsingTreeAdministrator() override;
    static bool isServer();
    // Builds a statement with the current queries manager; false when there is none.
    template <typename Build>
    bool buildStatement(Build build, QString* out) const
    {
        QMutexLocker lock(&queriesLock);
        if (!queries)
            return false;
        *out = build(*queries);
        return true;
    }
    // Node ids of the subtree below nodeId in the current tree (not nodeId itself).
    bool collectSubtree(id nodeId, QList<id>* out);
    // Deletes the node's folder-link rows, and the row of every folder that it leaves
    // without nodes, inside the caller's transaction; false when a statement failed.
    static bool deleteAutoLinkRows(Database* db, id nodeId);

    id treeId = noId;
    QString treeName;
    TBtreeModel* model = nullptr;
    FileAddWorker* worker = nullptr;
    AbstractQueriesManager* queries = nullptr;
    // Guards queries: the file-adding worker builds link statements from its own thread.
    mutable QMutex queriesLock;
};
