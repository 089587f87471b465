#include "files/sorter.h"

#include <QDateTime>
#include <QFileInfo>

#include "app/desktopservices.h"
#include "files/contentsmodel.h"

Sorter::Sorter(QObject* parent) : QSortFilterProxyModel(parent) {}

namespace {
// -1, 0 or 1; 0 also when the values cannot be compared.
int compareValues(const QVariant& a, const QVariant& b)
{
    if (a.userType() != b.userType() || !a.isValid())
        return 0;
    switch (a.userType()) {
    case QMetaType::QString: {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case QMetaType::ULongLong: {
        const quint64 x = a.toULongLong();
        const quint64 y = b.toULongLong();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        return 0;
    }
}
} // namespace

bool Sorter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QAbstractItemModel* model = left.model();
    const int c = compareValues(model->data(left, ContentsModel::SortRole), model->data(right, ContentsModel::SortRole));
    if (c != 0)
        return c < 0;
    const quint64 leftId = model->data(model->index(left.row(), 0), ContentsModel::SortRole).toULongLong();
    const quint64 rightId = model->data(model->index(right.row(), 0), ContentsModel::SortRole).toULongLong();
    return leftId < rightId;
}

bool selectFileInExplorer(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    DesktopServices::instance()->showInFolder(QFileInfo(path).absoluteFilePath());
    return true;
}
