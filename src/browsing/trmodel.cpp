/*
 * Keeps a forest of tag nodes in memory in step with the tag_relationships table and serves it to
 * Qt views. A change goes to the database first; nodes and row signals follow only when the
 * statement succeeded, so a refused change leaves the tree as it was. Paths such as "3.7.9" carry
 * the structure, and the checks for duplicates and cycles match patterns against the stored paths,
 * not the nodes. Nodes enter and leave a static tag index from their constructors and destructors,
 * and lookups by tag read that index. A reload replaces the nodes, so node pointers must not be
 * kept across it.
 */
#include "browsing/trmodel.h"
#include "browsing/browsinglog.h"

#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include "platform/prompter.h"
#include "browsing/relationshippath.h"
#include "browsing/trnode.h"
#include "browsing/trrootnode.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "database/databasemodificationmanager.h"

TRmodel* TRmodel::instance = nullptr;

namespace {
// A tag can have a node in several trees, so one key may hold several nodes. The index is built on
// first use and shared by all models.
QMultiHash<id, TRnode*>& tagIndex()
{
    static QMultiHash<id, TRnode*> index;
    return index;
}

// True when some row matches one of the LIKE patterns; a failed statement counts as none.
bool anyPathLike(Database* db, const QStringList& patterns)
{
    if (!db)
        return false;
    QStringList conditions;
    QVariantList values;
    for (const QString& p : patterns) {
        conditions.append(QStringLiteral("relationship_path LIKE ?"));
        values.append(p);
    }
    // COUNT(*) yields a row even when nothing matches, so an invalid query below means a failed
    // statement. The patterns are bound as values; only their number shapes the SQL.
    const QSqlQuery q = db->query(QStringLiteral("SELECT COUNT(*) FROM tag_relationships WHERE ")
                                      + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(';'),
                                  true, values);
    return q.isValid() && q.value(0).toLongLong() != 0;
}
} // namespace

TRmodel::TRmodel(QObject* parent, Database* database)
    : QAbstractItemModel(parent), db(database ? database : sharedDatabase)
{
    // The newest model becomes the one through which updateNamesOfTag() signals. populate() needs
    // no reset signals here, since no view can be attached during construction.
    instance = this;
    rootNode = new TRrootNode(db);
    rootNode->populate();
}

TRmodel::~TRmodel()
{
    delete rootNode;
    rootNode = nullptr;
    // A model made later may have taken over the pointer, and it must keep it.
    if (instance == this)
        instance = nullptr;
}

TRrootNode* TRmodel::root() const
{
    return static_cast<TRrootNode*>(rootNode);
}

// ---------------------------------------------------------------- structure

QModelIndex TRmodel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || row >= rowCount(parent) || column >= columnCount(parent))
        return QModelIndex();
    Node* p = parent.isValid() ? nodeFromIndex(parent) : rootNode;
    if (!p) {
        qCWarning(lcBrowsing) << "**TRmodel::index(): parent node pointer is null. This should not happen.";
        return QModelIndex();
    }
    return createIndex(row, column, p->child(row));
}

QModelIndex TRmodel::parent(const QModelIndex& index) const
{
    Node* n = nodeFromIndex(index);
    if (!n)
        return QModelIndex();
    Node* p = n->parent();
    // The root has no index of its own, so its children must report an invalid parent, which is
    // how Qt marks top-level items.
    if (!p || p == rootNode || !p->parent())
        return QModelIndex();
    return createIndex(p->parent()->rowOfChild(p), 0, p);
}

int TRmodel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 carries children, by Qt's convention for tree models.
    if (parent.column() > 0)
        return 0;
    return NodeModel::rowCount(parent);
}

int TRmodel::columnCount(const QModelIndex& parent) const
{
    return NodeModel::columnCount(parent);
}

QVariant TRmodel::data(const QModelIndex& index, int role) const
{
    return NodeModel::data(index, role);
}

QVariant TRmodel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

Qt::ItemFlags TRmodel::flags(const QModelIndex& index) const
{
    // The empty area takes drops (new trees) but is no item to select.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
}

TRnode* TRmodel::nodeAt(const QModelIndex& index)
{
    Node* n = nodeFromIndex(index);
    // The cast is valid only after the type check; a node of another type gives null, which
    // callers treat like no node at all.
    return n && n->type() == Node::TRnodeType ? static_cast<TRnode*>(n) : nullptr;
}

QModelIndex TRmodel::indexOf(TRnode* node) const
{
    if (!node || !node->parent())
        return QModelIndex();
    return createIndex(node->parent()->rowOfChild(node), 0, node);
}

// ---------------------------------------------------------------- reload and clear

void TRmodel::reload()
{
    qCDebug(lcBrowsing) << "TRmodel::reload()";
    beginResetModel();
    delete rootNode;
    // The order matters: old nodes unregister while they are deleted, and new ones register while
    // populate() builds them. Clearing any later would drop the new nodes from the index.
    tagIndex().clear();
    rootNode = new TRrootNode(db);
    rootNode->populate();
    endResetModel();
}

void TRmodel::clear()
{
    beginResetModel();
    rootNode->clearChildren();
    endResetModel();
}

// ---------------------------------------------------------------- creating relationships

bool TRmodel::tagExistsInTree(id topTag, id tag, Database* database)
{
    const QString t = QString::number(topTag), c = QString::number(tag);
    qCDebug(lcBrowsing) << "Checking for existence of tag" << tag << "in tree" << topTag;
    return anyPathLike(database, {t + QStringLiteral(".%.") + c + QStringLiteral(".%"), t + QStringLiteral(".%.") + c,
                                  t + QLatin1Char('.') + c + QStringLiteral(".%"), t + QLatin1Char('.') + c});
}

bool TRmodel::isCyclicRelationship(id parentTag, id childTag, Database* database)
{
    qCDebug(lcBrowsing) << "Checking for tags appearing in opposite order of parent:" << parentTag << "child"
                        << childTag;
    // A tag below itself is the shortest cycle and needs no query.
    bool verdict = parentTag == childTag;
    if (!verdict) {
        // Some stored path holds the child before the parent: the child is an ancestor.
        const QString c = QString::number(childTag), p = QString::number(parentTag);
        const QString dot = QStringLiteral(".");
        verdict = anyPathLike(database, {QStringLiteral("%.") + c + QStringLiteral(".%.") + p + QStringLiteral(".%"),
                                         QStringLiteral("%.") + c + QStringLiteral(".%.") + p,
                                         QStringLiteral("%.") + c + dot + p + QStringLiteral(".%"),
                                         QStringLiteral("%.") + c + dot + p,
                                         c + dot + p + QStringLiteral(".%"), c + dot + p,
                                         c + QStringLiteral(".%.") + p + QStringLiteral(".%"),
                                         c + QStringLiteral(".%.") + p});
    }
    qCDebug(lcBrowsing) << "Verdict is:" << verdict;
    return verdict;
}

int TRmodel::createRelationshipPath(const QString& parentPath, const idList& parentIds, id childTag,
                                    Database* database, QString* newPath)
{
    // Cleared before any check, so the caller finds a path here only when the result is Stored.
    newPath->clear();
    if (parentIds.isEmpty() || !database)
        return Refused;
    if (tagExistsInTree(parentIds.first(), childTag, database)) {
        qCDebug(lcBrowsing) << "Tag already appears in tree.";
        return Refused;
    }
    // Every ancestor is checked, not just the direct parent: adding 4 below "3.7" asks about 3 and
    // about 7, since the new path puts 4 under both.
    for (id ancestor : parentIds)
        if (isCyclicRelationship(ancestor, childTag, database)) {
            qCDebug(lcBrowsing) << "Cylic relationship constraint violated.";
            return Refused;
        }
    const QString path = parentPath + QLatin1Char('.') + QString::number(childTag);
    // Stored only while every tag of the path exists (another user may delete one meanwhile).
    const QSqlQuery insert = database->query(NamedRows::insertRelationship(database, idList(parentIds) << childTag),
                                             true, {path});
    // An insert whose condition finds a tag missing raises no error but affects no row, so both
    // the error and the row count are needed.
    if (insert.lastError().isValid() || insert.numRowsAffected() != 1) {
        qCDebug(lcBrowsing) << "In-database constraint violated.";
        return NotStored;
    }
    *newPath = path;
    return Stored;
}

idList TRmodel::nodePathIds(const TRnode* node)
{
    return node ? relationshipPathToIds(node->relationshipPath()) : idList();
}

// Stores the row first and adds the node only on Stored. It leaves updateModificationData() to the
// caller, unlike deleteRelationshipSubtree(), so that a drop of several tags can call it once.
int TRmodel::createChildRelationship(const QModelIndex& parent, id childTag)
{
    qCDebug(lcBrowsing) << "Attempting to create tag relationship...";
    TRnode* p = nodeAt(parent);
    if (!p)
        return Refused;
    const idList ids = nodePathIds(p);
    qCDebug(lcBrowsing) << ids;
    QString path;
    const int code = createRelationshipPath(p->relationshipPath(), ids, childTag, db, &path);
    if (code != Stored)
        return code;
    // The new node goes last, which agrees with the creation order that a local database returns
    // on the next reload. The row must be counted before beginInsertRows(), while the child is not
    // yet there.
    const int n = rowCount(parent);
    beginInsertRows(parent, n, n);
    p->appendChild(new TRnode(p, childTag, path, db));
    endInsertRows();
    return code;
}

bool TRmodel::createTopLevelRelationship(id tag)
{
    if (!db)
        return false;
    // A tree's top path is the bare tag id, so a second tree for the same tag would repeat a
    // stored path. No separate check is made; the outcome of the insert decides.
    const QString path = QString::number(tag);
    // Stored only while the tag exists (another user may delete it meanwhile).
    const QSqlQuery insert = db->query(NamedRows::insertRelationship(db, {tag}), true, {path});
    if (insert.lastError().isValid() || insert.numRowsAffected() != 1)
        return false;
    const int n = rootNode->childCount();
    beginInsertRows(QModelIndex(), n, n);
    rootNode->appendChild(new TRnode(rootNode, tag, path, db));
    endInsertRows();
    return true;
}

// ---------------------------------------------------------------- deleting

bool TRmodel::deleteRelationshipSubtree(const QModelIndex& index)
{
    // Comes before the index is resolved, because a reload replaces the nodes that indexes refer
    // to.
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    TRnode* node = nodeAt(index);
    if (!node)
        return false;
    if (node->childCount() > 0
        && Prompter::instance()->message(QMessageBox::Warning, QString(),
                                         tr("Do you really want to delete a non-leaf node from this tree?"),
                                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            != QMessageBox::Ok)
        return false;
    // The answer may come long after the check above: another user's change meanwhile
    // reloads the views (told as every edit tells it), and nothing is deleted.
    if (node->childCount() > 0 && !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    // One statement deletes the rows of the whole subtree: all of them or none. The nodes
    // leave the model only when their rows are gone.
    Node* parentNode = node->parent();
    // Parent index and row are taken while the node is still attached; once it is detached they
    // can no longer be found.
    const QModelIndex parentIndex = parent(index);
    const int row = parentNode->rowOfChild(node);
    // On failure nothing has been signalled or detached yet, so the model still matches the table.
    if (!node->deleteRelationshipRows())
        return false;
    beginRemoveRows(parentIndex, row, row);
    // takeChild() only detaches. The delete that follows runs the destructor, which takes the node
    // and its descendants out of the tag index.
    parentNode->takeChild(node);
    delete node;
    endRemoveRows();
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

// ---------------------------------------------------------------- tag index

void TRmodel::registerNode(id tag, TRnode* node)
{
    tagIndex().insert(tag, node);
}

void TRmodel::unregisterNode(TRnode* node)
{
    // Key and node are both given, so other nodes of the same tag stay registered.
    if (node)
        tagIndex().remove(node->tagId(), node);
}

QList<TRnode*> TRmodel::nodesOfTag(id tag)
{
    return tagIndex().values(tag);
}

int TRmodel::tagIndexSize()
{
    return tagIndex().size();
}

// Merges the subtrees of all nodes of the tag, from memory. If tag 7 sits at "3.7" with 9 below it
// and also at "5.7" alone, the result holds 9 and 7 once each.
idList TRmodel::tagAndDescendants(id tag)
{
    idList result;
    QSet<id> seen;
    const auto range = tagIndex().equal_range(tag);
    for (auto it = range.first; it != range.second; ++it)
        for (id t : it.value()->subtreeTagIds())
            if (!seen.contains(t)) {
                seen.insert(t);
                result.append(t);
            }
    // Reached only when the tag has no node, since each subtree list includes its own top.
    if (!seen.contains(tag))
        result.append(tag);
    return result;
}

void TRmodel::updateNamesOfTag(id tag)
{
    if (!instance)
        return;
    const auto range = tagIndex().equal_range(tag);
    for (auto it = range.first; it != range.second; ++it) {
        const QModelIndex idx = instance->indexOf(it.value());
        // The empty role list means that all roles may have changed. No node needs an update
        // first, because TRnode::name() reads the name anew.
        emit instance->dataChanged(idx, idx, {});
    }
}
