/*
 * Keeps the browsing trees in memory as table rows and writes name edits to the database before
 * showing them. reload() fills the rows; addNewRow() appends an unsaved row, and the name edit
 * that reaches setData() then either stores it as a tree or takes it out again, while
 * removeEmptyRow() drops it when no name came. The selected tree is one id beside the rows, so
 * column 1 is worked out by comparison and not stored per row.
 */
#include "browsing/browsingtreetablemodel.h"
#include "browsing/browsinglog.h"

#include <QDebug>

namespace {
// The signed form is undone in setData(), where toLongLong() and the cast to id give the same id
// back.
QVariant idValue(id treeId)
{
    return QVariant::fromValue<qint64>(qint64(treeId)); // the new row's id reads -1
}

QString errorTitle()
{
    return BrowsingTreeTableModel::tr("Browsing tree error");
}
} // namespace

BrowsingTreeTableModel::BrowsingTreeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int BrowsingTreeTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has nothing below its cells, so a valid parent gets 0 here and in columnCount().
    return parent.isValid() ? 0 : rows.size();
}

int BrowsingTreeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

Qt::ItemFlags BrowsingTreeTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() > 1)
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant BrowsingTreeTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const BrowsingTreeEntry& row = rows.at(index.row());
    switch (role) {
    case TreeNameRole:
        return row.name;
    case TreeIdRole:
        return idValue(row.treeId);
    case SelectedTreeRole:
        return idValue(selectedTree);
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0)
            return row.name;
        return row.treeId == selectedTree;
    default:
        return QVariant();
    }
}

QVariant BrowsingTreeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Browsing tree name");
    if (section == 1)
        return tr("Select");
    return QVariant();
}

bool BrowsingTreeTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= rows.size())
        return false;
    if (index.column() != 0 || role != Qt::EditRole) {
        // The selection belongs to the whole model, so the index need only be a valid one; its row
        // plays no part.
        if (role == SelectedTreeRole)
            selectedTree = id(value.toLongLong());
        return true;
    }
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    const QString name = value.toString();
    const int row = index.row();
    // An unsaved row is inserted, not renamed. The result is true even when the row is removed,
    // and the index then no longer stands for it.
    if (rows.at(row).treeId == noId) {
        id created = noId;
        if (admin->countTreesNamed(name)) {
            emit showError(errorTitle(), tr("There is already a browsing tree with this name."));
            removeRowAt(row);
        } else if (!name.simplified().isEmpty() && admin->insertBrowsingTree(&created, name)) {
            // The id from the database replaces noId, so the next edit of this row takes the
            // rename path below.
            rows[row] = BrowsingTreeEntry(created, name);
            emit dataChanged(this->index(row, 0), this->index(row, 1));
        } else {
            removeRowAt(row); // a blank name, or the insert failed (and was reported)
        }
        return true;
    }
    if (name.simplified().isEmpty())
        return false;
    // Its own present name counts too: renaming a tree to its name is refused.
    if (admin->countTreesNamed(name)) {
        emit showError(errorTitle(), tr("There is already a browsing tree with this name."));
        return false;
    }
    // A refused rename (reported by the database) keeps the stored name on show.
    if (!admin->renameBrowsingTree(name, rows.at(row).treeId))
        return false;
    rows[row].name = name;
    emit dataChanged(index, index);
    return true;
}

void BrowsingTreeTableModel::removeRowAt(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    rows.removeAt(row);
    endRemoveRows();
}

void BrowsingTreeTableModel::reload()
{
    QList<BrowsingTreeEntry> trees;
    if (!BrowsingTreeAdministrator::instance()->browsingTrees(&trees))
        return;
    beginResetModel();
    rows.clear();
    const id defaultTree = BrowsingTreeAdministrator::defaultBrowsingTreeId();
    // Two passes move the default tree to the front and keep the order of the others: ids 3, 5, 7
    // with default 5 become 5, 3, 7. An unsaved row is gone after the reset.
    for (const BrowsingTreeEntry& tree : qAsConst(trees))
        if (tree.treeId == defaultTree)
            rows.append(tree);
    for (const BrowsingTreeEntry& tree : qAsConst(trees))
        if (tree.treeId != defaultTree)
            rows.append(tree);
    endResetModel();
}

QModelIndex BrowsingTreeTableModel::addNewRow()
{
    if (rows.isEmpty() || rows.last().treeId != noId) {
        // First and last are equal because one row is added: with 3 rows both are 3, and the index
        // returned below is that of row 3.
        beginInsertRows(QModelIndex(), rows.size(), rows.size());
        rows.append(BrowsingTreeEntry());
        endInsertRows();
    }
    return index(rows.size() - 1, 0);
}

void BrowsingTreeTableModel::removeEmptyRow()
{
    qCDebug(lcBrowsing) << " BrowsingTreeTableModel::removeEmptyRow " << qint64(selectedTree);
    // Only the last row can be unsaved, as addNewRow() appends it and adds no second one behind
    // it.
    if (!rows.isEmpty() && rows.last().treeId == noId)
        removeRowAt(rows.size() - 1);
}
