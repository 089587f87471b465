#include "files/sorter.h"

#include <QDateTime>
#include <QFileInfo>

#include "platform/desktopservices.h"
#include "files/contentsmodel.h"

Sorter::Sorter(QObject* parent) : QSortFilterProxyModel(parent) {}

void Sorter::setSourceModel(QAbstractItemModel* model)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    forgetKeys();
    contents = qobject_cast<ContentsModel*>(model);
    // Connected before the proxy's own handlers, so the keys are current when it re-sorts.
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &Sorter::refreshKeys);
        connect(model, &QAbstractItemModel::modelReset, this, &Sorter::forgetKeys);
        connect(model, &QAbstractItemModel::layoutChanged, this, &Sorter::layoutChangedInSource);
        if (contents)
            connect(contents, &ContentsModel::rowsArrived, this, &Sorter::refreshRows);
        connect(model, &QAbstractItemModel::rowsInserted, this, &Sorter::forgetKeys);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &Sorter::forgetKeys);
        connect(model, &QAbstractItemModel::rowsMoved, this, &Sorter::forgetKeys);
    }
    QSortFilterProxyModel::setSourceModel(model);
}

void Sorter::forgetKeys()
{
    keyColumn = -1;
    keys.clear();
    ids.clear();
}

void Sorter::layoutChangedInSource()
{
    // Rows whose records arrived had their keys refreshed already; nothing else moved.
    if (keepKeysOnLayoutChange)
        keepKeysOnLayoutChange = false;
    else
        forgetKeys();
}

void Sorter::refreshRows(const QList<int>& rows)
{
    keepKeysOnLayoutChange = true;
    if (keyColumn < 0)
        return;
    for (int row : rows)
        if (row >= 0 && row < keys.size())
            keys[row] = keyAt(row, keyColumn);
}

void Sorter::refreshKeys(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (keyColumn < 0)
        return;
    const int last = qMin(bottomRight.row(), keys.size() - 1);
    const bool keyColumnChanged = topLeft.column() <= keyColumn && keyColumn <= bottomRight.column();
    for (int row = qMax(0, topLeft.row()); row <= last; ++row) {
        if (keyColumnChanged)
            keys[row] = keyAt(row, keyColumn);
        if (topLeft.column() == 0)
            ids[row] = idAt(row);
    }
}

Sorter::Key Sorter::keyAt(int row, int column) const
{
    const QAbstractItemModel* model = sourceModel();
    const QVariant value = model->data(model->index(row, column), ContentsModel::SortRole);
    Key key;
    switch (value.userType()) {
    case QMetaType::QString:
        key.type = TextKey;
        key.text = value.toString();
        break;
    case QMetaType::ULongLong:
        key.type = NumberKey;
        key.number = value.toULongLong();
        break;
    case QMetaType::QDateTime:
        key.type = DateKey;
        // Milliseconds since the epoch, shifted so that unsigned order is time order.
        key.number = quint64(value.toDateTime().toMSecsSinceEpoch()) ^ (quint64(1) << 63);
        break;
    default:
        break;
    }
    return key;
}

quint64 Sorter::idAt(int row) const
{
    if (contents)
        return contents->idAt(row);
    const QAbstractItemModel* model = sourceModel();
    return model->data(model->index(row, 0), ContentsModel::SortRole).toULongLong();
}

void Sorter::buildKeys(int column) const
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    keys.resize(rows);
    ids.resize(rows);
    for (int row = 0; row < rows; ++row) {
        keys[row] = keyAt(row, column);
        ids[row] = idAt(row);
    }
    keyColumn = column;
}

bool Sorter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The keys are dropped whenever rows come or go, so a missing row means none are kept.
    if (left.column() != keyColumn || qMax(left.row(), right.row()) >= keys.size())
        buildKeys(left.column());
    const Key& a = keys.at(left.row());
    const Key& b = keys.at(right.row());
    if (a.type == b.type && a.type != NoKey) {
        if (a.type == TextKey) {
            const int c = QString::compare(a.text, b.text, Qt::CaseSensitive);
            if (c != 0)
                return c < 0;
        } else if (a.number != b.number) {
            return a.number < b.number;
        }
    }
    return ids.at(left.row()) < ids.at(right.row());
}

bool selectFileInExplorer(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    DesktopServices::instance()->showInFolder(QFileInfo(path).absoluteFilePath());
    return true;
}
