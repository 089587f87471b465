#pragma once

#include <QAbstractItemModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPixmap>
#include <QSet>

#include "browsing/nodemodel.h"
#include "database/types.h"
#include "files/contentslinks.h"

class AutoLink;
class Database;
class FileAddWorker;
class TBnode;

// The item model of the browsing tree. Children load lazily; nodes move within their parent
// in manual order by the drag format "tovik/nodeIDs"; the open node is process-wide state.
// It answers a contents model for the open node's query and builds its tag queries.
class TBtreeModel : public QAbstractItemModel, public NodeModel, public ContentsQuerySource
{
    Q_OBJECT
public:
    // Item data role of a browsing node's id (the int -1 for other rows).
    static constexpr int NodeIdRole = Qt::UserRole + 2;
    static const QString nodeIdsMimeType;

    TBtreeModel(QObject* parent, FileAddWorker* worker);
    ~TBtreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

    static Node* nodeAt(const QModelIndex& index);
    static TBnode* tbNodeAt(const QModelIndex& index);
    static TBnode* currentTBnode();
    static Node* hasOpenNode();
    static void refreshCurrentNode();
    static void refresh(const QModelIndex& index);
    static QModelIndex indexOfNodeId(const QAbstractItemModel* model, id nodeId, const QModelIndex& parent,
                                     int firstRow);
    static QModelIndex indexOfNode(const QAbstractItemModel* model, Node* node);

    void rePopulate(const QModelIndex& index);
    void setManualOrder(const bool& on) { manualOrder = on; }
    bool isManualOrder() const { return manualOrder; }
    bool moveNode(const QModelIndex& sourceParent, int sourceRow, const QModelIndex& destinationParent,
                  int destinationRow);
    TBnode* tbNodeWithId(id nodeId);

    // ---- folder links
    // Deletes every link object; the stored rows stay.
    void clearAutoLinks();
    // The model owns the link from now on.
    void addAutoLink(AutoLink* link);
    // Stops the link, deletes its rows and the object.
    void removeAutoLink(AutoLink* link);
    // The first link whose absolute path is exactly path; null when none is.
    AutoLink* findAutoLink(const QString& path) const;
    AutoLink* findAutoLinkById(const QString& linkId) const;
    // The links whose folder is found now (paths repaired as they are checked). A link whose
    // folder is missing stays in the list with its rows; only the user removes it.
    QList<AutoLink*> validAutoLinks();
    // Every link, whether its folder is found or not.
    QList<AutoLink*> allAutoLinks() const { return autoLinks; }
    // Takes the nodes of the tag out of their folder links (before the tag is deleted).
    void removeAutoLinksOfTag(id tagId);
    // Drops from the links the nodes whose link rows are gone; a link left without nodes goes.
    // Runs no statement but reading: the rows went with the nodes' deletion.
    void forgetDeletedLinkedNodes();
    // For a contents model: the query of the open node (null when none is open or it is
    // the root or a relationship node) and the contents-query builder.
    QString openNodeQuery() const override;
    QString contentsQuery(const listPair& requirements, bool relationships, const idList& anyOf) const override;

    // The drag form of "tovik/nodeIDs" and its reading (the above flag reads 0 when absent).
    static QByteArray encodeNodeId(qint64 nodeId);
    static QByteArray encodeNodeDrop(qint64 nodeId, bool above);
    static bool decodeNodeIds(const QByteArray& bytes, qint64* nodeId, bool* above);

    // ---- node operations
    // One new child node per tag below the parent (All files for an invalid parent).
    void createChildNodes(const QModelIndex& parent, const idList& tagIds);
    QModelIndex createChildNode(const QModelIndex& parent, id tagId);
    // Puts a new node of the tag between the node and its parent, in one transaction;
    // returns the new node's index (invalid, and nothing changed, when it failed).
    QModelIndex insertNodeAbove(const QModelIndex& index, id tagId);
    // Links the node's required tags to the files and unlinks its excluded tags, in one
    // transaction; false when the node is no browsing node or nothing was stored.
    bool giveFilesTagsAt(const idList& fileIds, const QModelIndex& index);
    static bool hasExcludedTags(const QModelIndex& index);
    static void setInverted(const QModelIndex& index, bool inverted);
    static bool isExportableNode(const QModelIndex& index);
    // One index: the node goes and its children move up. Several: each with its subtree,
    // after one question when some have children.
    void deleteNodes(const QModelIndexList& indexes);
    // True when the node and its subtree were deleted.
    bool deleteNodeWithSubtree(const QModelIndex& index, bool ask);
    void findAndUpdate(const QModelIndex& parent, const id& tagId);
    // The sorters let go of the nodes that are no longer stored.
    static void forgetSortersOfDeletedNodes(Database* db);
    // Nodes of the tag show its new name.
    static void updateNamesOfTag(id tagId);
    // The indexes of the tag's nodes below parent from firstRow on, below other nodes of the
    // tag too; loads the children of every node it enters.
    static QModelIndexList tagNodeIndexes(const QAbstractItemModel* model, id tagId, const QModelIndex& parent,
                                          int firstRow);

    // Populate operations announce the rows they insert through these.
    void announceRowsInserting(const QModelIndex& parent, int first, int last);
    void announceRowsInserted();
    static void recordNodeTagId(id tag);
    // The row of the child with the node id below parent, or -1.
    int rowOfNodeId(const QModelIndex& parent, id nodeId) const;
    // An index of this model for a node at a row (for code that holds a node, and tests).
    QModelIndex createIndexFor(int row, Node* node) const { return createIndex(row, 0, node); }

    static TBtreeModel* instance;
    static QPersistentModelIndex currentIndex;
    static bool currentNodeShown;
    // Every tag id that a browsing node has carried.
    static QSet<id> nodeTagIds;

signals:
    void filesNowHaveTags(idList files);

public slots:
    void reload();
    void clear();
    // Continuous watching of linked folders on or off.
    void autoLinkingTimeChanged(bool continuously);

private:
    QPixmap currentIcon;
    // The shared database when the model was made; the current shared one once that is gone.
    QPointer<Database> database;
    FileAddWorker* worker;
    bool manualOrder = true;
    QList<AutoLink*> autoLinks;
};
