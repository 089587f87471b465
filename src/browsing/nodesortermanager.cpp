/*
 * Hands out the sorters that order the children of browsing nodes and keeps the manual ones across
 * database changes and restarts. The working maps serve the current database, while two stores
 * hold the manual sorters of the databases seen so far, by database key. loadOrders() fills the
 * working maps from the stores, which readOrders() fills from the settings; saveOrders() copies
 * the maps back and writeOrders() puts the stores into the settings. Maps and stores share the
 * same sorter pointers, so a sorter must be deleted through one of them only.
 */
#include "browsing/nodesortermanager.h"

#include <QCoreApplication>
#include <QDataStream>

#include "browsing/alphabetnodessorter.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/manualnodessorter.h"
#include "browsing/tbnode.h"
#include "database/database.h"
#include "database/settingscache.h"

NodeSorterManager* NodeSorterManager::self = nullptr;

NodeSorterManager* NodeSorterManager::instance()
{
    if (!self)
        self = new NodeSorterManager();
    return self;
}

void NodeSorterManager::destroyInstance()
{
    if (!self)
        return;
    NodeSorterManager* m = self;
    delete m;
    self = nullptr;
}

NodeSorterManager::NodeSorterManager() : QObject(QCoreApplication::instance())
{
    // Set before loading, so that a call to instance() made meanwhile finds this object and does
    // not build a second one.
    self = this;
    loadOrders();
}

NodeSorterManager::~NodeSorterManager()
{
    // The working maps must reach the stores before these are written. The manual sorters are then
    // deleted through the stores alone.
    saveOrders();
    writeOrders();
    for (SorterMap& m : treeOrderStore)
        qDeleteAll(m);
    for (SorterMap& m : nodeOrderStore)
        qDeleteAll(m);
    if (self == this)
        self = nullptr;
}

int NodeSorterManager::sortingType()
{
    return SettingsCache::instance()->value(SettingsKeys::nodeSortingTypeKey, 1).toInt();
}

void NodeSorterManager::setSortingType(SettingsKeys::NodeSortingType type)
{
    SettingsCache::instance()->setValue(SettingsKeys::nodeSortingTypeKey, int(type));
}

QString NodeSorterManager::databaseKey()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return QString();
    const DBSpecifier spec = sharedDatabase->getDBSpecifier();
    if (spec.type == DBSpecifier::LocalFile)
        return spec.path();
    const DBDetails d = spec.details();
    return d.host + d.databaseName + QString::number(d.port);
}

QString NodeSorterManager::settingsKeyFor(const QString& key)
{
    return SettingsKeys::browsingTreeOrderKey + QLatin1Char('/') + key;
}

// Key 0 stands for a node that is not a TBnode. Its manual sorter is then kept under the id of the
// current browsing tree instead.
qint64 NodeSorterManager::sorterKeyOf(Node* node)
{
    if (node->type() == Node::TBnodeType)
        return qint64(static_cast<TBnode*>(node)->nodeId());
    return 0;
}

AbstractNodesSorter* NodeSorterManager::sorterFor(Node* node)
{
    if (!node || (node->type() != Node::TBnodeType && node->type() != Node::EverythingType))
        return nullptr;
    const qint64 key = sorterKeyOf(node);
    const int s = sortingType();
    if (s == SettingsKeys::Alphabetical) {
        AlphabetNodesSorter*& sorter = alphabetSorters[key];
        if (!sorter)
            sorter = new AlphabetNodesSorter(node);
        else if (sorter->isStale())
            sorter->resync(node);
        return sorter;
    }
    if (s == SettingsKeys::Manual) {
        SorterMap& map = key != 0 ? manualSorters : treeSorters;
        const qint64 mapKey = key != 0 ? key : qint64(BrowsingTreeAdministrator::instance()->currentBrowsingTreeId());
        ManualNodesSorter*& sorter = map[mapKey];
        if (!sorter)
            sorter = new ManualNodesSorter(node);
        else if (sorter->isStale())
            sorter->resync(node);
        return sorter;
    }
    return nullptr;
}

// Unlike sorterFor(), this creates nothing and does not resync, so the result can be null or
// stale.
AbstractNodesSorter* NodeSorterManager::existingSorterFor(Node* node) const
{
    if (!node || (node->type() != Node::TBnodeType && node->type() != Node::EverythingType))
        return nullptr;
    const qint64 key = sorterKeyOf(node);
    const int s = sortingType();
    if (s == SettingsKeys::Alphabetical)
        return alphabetSorters.value(key);
    if (s == SettingsKeys::Manual) {
        if (key != 0)
            return manualSorters.value(key);
        return treeSorters.value(qint64(BrowsingTreeAdministrator::instance()->currentBrowsingTreeId()));
    }
    return nullptr;
}

// Gives the sorters of both kinds, whatever the sorting type in force.
QList<AbstractNodesSorter*> NodeSorterManager::existingSortersOf(Node* node) const
{
    QList<AbstractNodesSorter*> sorters;
    if (!node || (node->type() != Node::TBnodeType && node->type() != Node::EverythingType))
        return sorters;
    const qint64 key = sorterKeyOf(node);
    if (AbstractNodesSorter* s = alphabetSorters.value(key))
        sorters.append(s);
    AbstractNodesSorter* manual =
        key != 0 ? manualSorters.value(key)
                 : treeSorters.value(qint64(BrowsingTreeAdministrator::instance()->currentBrowsingTreeId()));
    if (manual)
        sorters.append(manual);
    return sorters;
}

void NodeSorterManager::forgetNodesNotIn(const QSet<qint64>& storedIds)
{
    for (auto it = alphabetSorters.begin(); it != alphabetSorters.end();) {
        // Key 0 belongs to the Everything node, which has no stored id to look for.
        if (it.key() != 0 && !storedIds.contains(it.key())) {
            delete it.value();
            it = alphabetSorters.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = manualSorters.begin(); it != manualSorters.end();) {
        if (!storedIds.contains(it.key())) {
            delete it.value();
            it = manualSorters.erase(it);
        } else {
            it.value()->forgetSavedIdsNotIn(storedIds);
            ++it;
        }
    }
    for (ManualNodesSorter* s : qAsConst(treeSorters))
        s->forgetSavedIdsNotIn(storedIds);
    // The stores hold the same sorters as the maps of the open database.
    nodeOrderStore[currentKey] = manualSorters;
    // Without these two copies the stores would still hold pointers to the sorters deleted above.
    treeOrderStore[currentKey] = treeSorters;
}

void NodeSorterManager::forgetNode(Node* node)
{
    if (!node)
        return;
    // The qualified call reads the plain child list whatever a subclass overrides, so no sorter is
    // consulted while sorters are being deleted.
    for (Node* c : node->Node::children())
        forgetNode(c);
    if (node->type() != Node::TBnodeType && node->type() != Node::EverythingType)
        return;
    const qint64 key = sorterKeyOf(node);
    if (key == 0)
        delete treeSorters.take(qint64(BrowsingTreeAdministrator::instance()->currentBrowsingTreeId()));
    delete alphabetSorters.take(key);
    delete manualSorters.take(key);
}

// The stores learn here of manual sorters created or deleted in the working maps since the last
// copy. The alphabetical ones are not stored; sorterFor() builds them again on demand.
void NodeSorterManager::saveOrders()
{
    qDeleteAll(alphabetSorters);
    alphabetSorters.clear();
    nodeOrderStore[currentKey] = manualSorters;
    treeOrderStore[currentKey] = treeSorters;
}

void NodeSorterManager::loadOrders()
{
    // The sorters in use go back to the store of their database first, so that loading
    // again, or without a close in between, loses none of them.
    if (nodeOrderStore.contains(currentKey) || treeOrderStore.contains(currentKey))
        saveOrders();
    const QString k = databaseKey();
    manualSorters = nodeSortersFor(k);
    treeSorters = treeSortersFor(k);
    // Changed last, because saveOrders() above must file the sorters under the old key.
    currentKey = k;
}

NodeSorterManager::SorterMap& NodeSorterManager::nodeSortersFor(const QString& key)
{
    if (!nodeOrderStore.contains(key))
        readOrders(key);
    // Where nothing was stored this inserts an empty map, so the key counts as loaded from then
    // on.
    return nodeOrderStore[key];
}

NodeSorterManager::SorterMap& NodeSorterManager::treeSortersFor(const QString& key)
{
    if (!treeOrderStore.contains(key))
        readOrders(key);
    return treeOrderStore[key];
}

// One settings entry holds both maps, so one read fills both stores. A tree map already in memory
// ends the call, since replacing it would lose its sorters.
void NodeSorterManager::readOrders(const QString& key)
{
    const QByteArray bytes = SettingsCache::instance()->value(settingsKeyFor(key), QByteArray()).toByteArray();
    if (bytes.isEmpty() || treeOrderStore.contains(key))
        return;
    SorterMap treeMap, nodeMap;
    deserialise(bytes, &treeMap, &nodeMap);
    // Sorters of a database seen before keep what they hold in memory.
    if (nodeOrderStore.contains(key)) {
        qDeleteAll(nodeMap);
        nodeMap = nodeOrderStore.value(key);
    }
    treeOrderStore.insert(key, treeMap);
    nodeOrderStore.insert(key, nodeMap);
}

void NodeSorterManager::writeOrders()
{
    for (auto it = treeOrderStore.constBegin(); it != treeOrderStore.constEnd(); ++it)
        SettingsCache::instance()->setValue(settingsKeyFor(it.key()),
                                           serialise(it.value(), nodeOrderStore.value(it.key())));
}

void NodeSorterManager::writeMap(QDataStream& out, const SorterMap& map)
{
    out << quint32(map.size());
    // Entries from last to first, as the stream form of a map has them.
    auto it = map.constEnd();
    // The end is past the last entry, so the loop steps back before it reads. Keys 3 and 8 give
    // the count 2, then 8 with its sorter, then 3 with its sorter.
    while (it != map.constBegin()) {
        --it;
        out << it.key() << *it.value();
    }
}

// All or nothing: a failed read deletes the sorters read so far and leaves the map empty. The
// count only bounds the loop and reserves no memory, so one that is too large ends at the first
// failed read.
bool NodeSorterManager::readMap(QDataStream& in, SorterMap* map)
{
    quint32 n = 0;
    in >> n;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        qint64 key = 0;
        in >> key;
        ManualNodesSorter* s = new ManualNodesSorter();
        in >> *s;
        if (in.status() != QDataStream::Ok) {
            delete s;
            break;
        }
        // If a key is repeated, the sorter read last wins and the earlier one is deleted.
        delete map->value(key);
        map->insert(key, s);
    }
    if (in.status() != QDataStream::Ok) {
        qDeleteAll(*map);
        map->clear();
        return false;
    }
    return true;
}

QByteArray NodeSorterManager::serialise(const SorterMap& treeMap, const SorterMap& nodeMap)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // deserialise() relies on the tree map coming first, as nothing in the bytes marks which map
    // is which.
    writeMap(out, treeMap);
    writeMap(out, nodeMap);
    return bytes;
}

// Damage in the tree map leaves both maps empty; damage in the node map alone leaves the tree map
// in use.
void NodeSorterManager::deserialise(const QByteArray& bytes, SorterMap* treeMap, SorterMap* nodeMap)
{
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    readMap(in, treeMap);
    // The stream holds only ids, and reading assigns a fresh sorter, so the fixed-row setting has
    // to be given again.
    for (ManualNodesSorter* s : *treeMap)
        s->setHasFixedRows(true);
    // The node map follows the tree map; after a failed tree map the stream stays failed.
    readMap(in, nodeMap);
}
