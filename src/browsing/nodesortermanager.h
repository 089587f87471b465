#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "platform/settingskeys.h"

class AbstractNodesSorter;
class AlphabetNodesSorter;
class ManualNodesSorter;
class Node;

// Decides which sorter orders the children of a node, keeps the sorters of every database
// used during the run, and stores the manual orders in the settings cache under
// "BrowsingTreeOrder/" followed by a key of the database.
class NodeSorterManager : public QObject
{
    Q_OBJECT
public:
    typedef QMap<qint64, ManualNodesSorter*> SorterMap;

    static NodeSorterManager* instance();
    static void destroyInstance();
    // The instance if it exists, else null; never creates one.
    static NodeSorterManager* existingInstance() { return self; }

    AbstractNodesSorter* sorterFor(Node* node);
    // The sorter that sorterFor would return, but only when it exists already.
    AbstractNodesSorter* existingSorterFor(Node* node) const;
    // The existing sorters of both orders of the node (none is made).
    QList<AbstractNodesSorter*> existingSortersOf(Node* node) const;
    void forgetNode(Node* node);
    // Drops the sorters of the open database's nodes that are no longer stored, and the ids
    // of such nodes from every saved manual order, so that a node given a freed id later
    // starts without the old node's places.
    void forgetNodesNotIn(const QSet<qint64>& storedIds);
    void saveOrders();
    void loadOrders();

    // The sort type from the settings cache (1 manual, 2 alphabetical; default 1).
    static int sortingType();
    static void setSortingType(SettingsKeys::NodeSortingType type);
    // The key of the shared database's orders; empty when none is open.
    static QString databaseKey();
    static QString settingsKeyFor(const QString& databaseKey);

    // Stored form of one database's orders: the browsing-tree map, then the node map.
    static QByteArray serialise(const SorterMap& treeMap, const SorterMap& nodeMap);
    // Reads both maps; a map whose reading fails part-way comes back empty. New sorters.
    static void deserialise(const QByteArray& bytes, SorterMap* treeMap, SorterMap* nodeMap);

private:
    NodeSorterManager();
    ~NodeSorterManager() override;

    SorterMap& nodeSortersFor(const QString& key);
    SorterMap& treeSortersFor(const QString& key);
    void readOrders(const QString& key);
    void writeOrders();
    static void writeMap(QDataStream& out, const SorterMap& map);
    static bool readMap(QDataStream& in, SorterMap* map);
    static qint64 sorterKeyOf(Node* node);

    QHash<QString, SorterMap> nodeOrderStore;
    QHash<QString, SorterMap> treeOrderStore;
    QMap<qint64, AlphabetNodesSorter*> alphabetSorters;
    SorterMap manualSorters;
    SorterMap treeSorters;
    QString currentKey;

    static NodeSorterManager* self;
};
