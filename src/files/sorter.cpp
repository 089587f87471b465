/*
 * Shows the rows of a flat source model in sorted order without moving them there. proxyToSource
 * holds the source row of each shown row and sourceToProxy its inverse; identity stands for the
 * model's own order, without lists. Sort values are cached in keys: those below staleFrom have
 * been read, and pendingRows names rows to read again. Small models are sorted at once, while
 * large ones have keys read in timer slices and are then sorted on a worker thread. A result that
 * no longer fits the rows, column or direction is discarded and a new sort requested.
 */
#include "files/sorter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/desktopservices.h"
#include "files/contentsmodel.h"

namespace {
// Up to this many changed rows are announced to the views one by one, more as one range.
constexpr int rowsAnnouncedSingly = 64;
// The pause that gathers the changes of several batches of records into one background sort.
constexpr int backgroundSortDelayMs = 100;
} // namespace

Sorter::Sorter(QObject* parent) : QAbstractProxyModel(parent)
{
    // Both timers are single shot. readKeySlice restarts the first while keys remain unread, and
    // the zero interval lets the event loop run between slices. The second is not restarted while
    // it is active, so a steady stream of requests cannot keep postponing the sort.
    keySlices.setSingleShot(true);
    keySlices.setInterval(0);
    connect(&keySlices, &QTimer::timeout, this, &Sorter::readKeySlice);
    sortDelay.setSingleShot(true);
    sortDelay.setInterval(backgroundSortDelayMs);
    connect(&sortDelay, &QTimer::timeout, this, &Sorter::startBackgroundSort);
    connect(&sortWatcher, &QFutureWatcher<Order>::finished, this, &Sorter::backgroundSortDone);
}

Sorter::~Sorter()
{
    keySlices.stop();
    sortDelay.stop();
    // Disconnected before the wait, so that the end of a running sort cannot call
    // backgroundSortDone on an object that is being destroyed.
    sortWatcher.disconnect(this);
    sortWatcher.waitForFinished();
}

void Sorter::setSourceModel(QAbstractItemModel* model)
{
    // The new mapping is made inside the reset, so views do not see old rows against the new
    // model. A small model is already sorted when the reset ends; a large one appears in its own
    // order first, and sortLater asks for the rest.
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    // Null for another kind of model. Ids then come from column 0 through SortRole, and
    // rowsArrived and rowsLeaving are not connected.
    contents = qobject_cast<ContentsModel*>(model);
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &Sorter::sourceDataChanged);
        connect(model, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation orientation, int first, int last) {
                    if (orientation == Qt::Horizontal)
                        emit headerDataChanged(orientation, first, last);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this, &Sorter::sourceRowsInserted);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &Sorter::sourceRowsAboutToBeRemoved);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &Sorter::sourceRowsRemoved);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &Sorter::sourceAboutToBeReset);
        connect(model, &QAbstractItemModel::modelReset, this, &Sorter::sourceReset);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, &Sorter::sourceLayoutAboutToBeChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &Sorter::sourceLayoutChanged);
        if (contents) {
            connect(contents, &ContentsModel::rowsArrived, this, &Sorter::sourceRowsArrived);
            connect(contents, &ContentsModel::rowsLeaving, this, &Sorter::sourceRowsLeaving);
        }
    }
    resetMapping();
    sortMappingInPlace();
    endResetModel();
    sortLater();
}

// Covers the stages a sort passes through: reading keys, the gathering pause, the worker's run and
// a repeat that has been asked for.
bool Sorter::isSorting() const
{
    return keySlices.isActive() || sortDelay.isActive() || sortRunning || sortWanted || !pendingRows.isEmpty();
}

QModelIndex Sorter::index(int row, int col, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        return QModelIndex();
    return createIndex(row, col);
}

QModelIndex Sorter::parent(const QModelIndex&) const
{
    return QModelIndex();
}

QModelIndex Sorter::sibling(int row, int col, const QModelIndex&) const
{
    return index(row, col);
}

int Sorter::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // In the model's own order the list is empty and the count comes from rows, not from the
    // source model, which may already have changed its count before the handlers here have
    // followed.
    return identity ? rows : proxyToSource.size();
}

int Sorter::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool Sorter::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QVariant Sorter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return QVariant();
    if (orientation == Qt::Horizontal)
        return sourceModel()->headerData(section, orientation, role);
    if (section < 0 || section >= rowCount())
        return QVariant();
    return sourceModel()->headerData(sourceRow(section), orientation, role);
}

QModelIndex Sorter::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() >= rowCount())
        return QModelIndex();
    return sourceModel()->index(sourceRow(proxyIndex.row()), proxyIndex.column());
}

QModelIndex Sorter::mapFromSource(const QModelIndex& sourceIndex) const
{
    // The limit is rows and not the source's own count: between a change in the source and its
    // handler here, the source can hold rows that the mapping does not know yet.
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() || sourceIndex.row() >= rows)
        return QModelIndex();
    const int row = shownRow(sourceIndex.row());
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

// Orders by key type first, then text by case-sensitive comparison or numbers and dates by value,
// and settles ties by id: two rows with the text "a" and ids 3 and 8 come out as 3, 8. Distinct
// ids thus leave no ties. It is static and works on its arguments alone, so the worker thread can
// use it too.
bool Sorter::ascending(const Key& x, const Key& y, quint64 xId, quint64 yId)
{
    if (x.type != y.type)
        return x.type < y.type;
    if (x.type == TextKey) {
        const int c = QString::compare(x.text, y.text, Qt::CaseSensitive);
        if (c != 0)
            return c < 0;
    } else if (x.type != NoKey && x.number != y.number) {
        return x.number < y.number;
    }
    return xId < yId;
}

bool Sorter::less(int a, int b) const
{
    // Descending swaps the operands instead of negating the result. A negated comparison would put
    // a row before itself, which std::sort does not allow. Ties therefore run by falling id as
    // well.
    if (order == Qt::DescendingOrder)
        std::swap(a, b);
    return ascending(keys.at(a), keys.at(b), idAt(a), idAt(b));
}

Sorter::Key Sorter::keyAt(int row) const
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
        // The top bit is flipped: -1 ms, the largest value when read as unsigned, becomes
        // 0x7FFFFFFFFFFFFFFF and sorts just below 0 ms, which becomes 0x8000000000000000.
        key.type = DateKey;
        // Milliseconds since the epoch, shifted so that unsigned order is time order.
        key.number = quint64(value.toDateTime().toMSecsSinceEpoch()) ^ (quint64(1) << 63);
        break;
    // A plain int lands here too: a model has to hand out its numbers as unsigned 64-bit values
    // for them to be sorted by value.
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

// Needs rows to be up to date and the entries of proxyToSource to lie from 0 to rows - 1. The
// order 2, 0, 1 gives the inverse 1, 2, 0; a source row that is not shown keeps -1.
void Sorter::rebuildSourceToProxy()
{
    sourceToProxy.fill(-1, rows);
    for (int row = 0; row < proxyToSource.size(); ++row)
        sourceToProxy[proxyToSource.at(row)] = row;
}

// Goes back to the model's own order with no keys read, but keeps the column and direction so that
// the caller can sort again. Raising rowsChange makes the result of a sort still running out of
// date.
void Sorter::resetMapping()
{
    keySlices.stop();
    rows = sourceModel() ? sourceModel()->rowCount() : 0;
    identity = true;
    removingInOrder = false;
    proxyToSource.clear();
    sourceToProxy.clear();
    keys.clear();
    staleFrom = 0;
    pendingRows.clear();
    ++rowsChange;
}

// Leaves a large model in its own order, as sorting it here would block; the callers follow up
// with sortLater.
void Sorter::sortMappingInPlace()
{
    // Without signals: the caller announces the whole model anew.
    if (column < 0 || large() || !readStaleKeys())
        return;
    proxyToSource.resize(rows);
    std::iota(proxyToSource.begin(), proxyToSource.end(), 0);
    std::sort(proxyToSource.begin(), proxyToSource.end(), [this](int a, int b) { return less(a, b); });
    identity = false;
    rebuildSourceToProxy();
}

// Wraps a change of the mapping so that selections and current items follow their rows. Persistent
// indexes are turned into source rows before the change and back after it: with the order 2, 0, 1,
// shown row 0 is source row 2, and after a change to 0, 1, 2 it becomes shown row 2. The change
// may touch the mapping but not the source rows, or the remembered numbers would point elsewhere.
void Sorter::changeOrder(const std::function<void()>& change)
{
    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QVector<int> sources;
    sources.reserve(from.size());
    for (const QModelIndex& index : from)
        sources << (index.row() < rowCount() ? sourceRow(index.row()) : -1);
    change();
    QModelIndexList to;
    to.reserve(from.size());
    for (int i = 0; i < from.size(); ++i) {
        const int row = sources.at(i) < 0 ? -1 : shownRow(sources.at(i));
        to << (row < 0 ? QModelIndex() : index(row, from.at(i).column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
}

void Sorter::applyOrder(QVector<int> newOrder, QVector<int> inverse)
{
    // An unchanged order sends no signals. In the model's own order there is no list to compare
    // with, but the new order is a permutation, so being sorted means it is 0, 1, 2 and so on.
    // sortAllNow passes no inverse, so it is made below; the worker delivers one.
    if (identity ? std::is_sorted(newOrder.cbegin(), newOrder.cend()) : newOrder == proxyToSource)
        return;
    changeOrder([&] {
        identity = false;
        proxyToSource = std::move(newOrder);
        if (inverse.size() == rows)
            sourceToProxy = std::move(inverse);
        else
            rebuildSourceToProxy();
    });
}

// Writes keys for the rows from up to, but not including, to. Rows beyond the end are appended, so
// from must not be larger than keys.size(), or the keys would end up under the wrong rows.
void Sorter::readKeys(int from, int to)
{
    if (keys.capacity() < rows)
        keys.reserve(rows);
    for (int row = from; row < to; ++row) {
        if (row < keys.size())
            keys[row] = keyAt(row);
        else
            keys.append(keyAt(row));
    }
}

bool Sorter::readStaleKeys()
{
    if (column < 0)
        return false;
    // Pending rows from staleFrom on are skipped because readKeys reads them right after.
    for (int row : qAsConst(pendingRows))
        if (row >= 0 && row < staleFrom)
            keys[row] = keyAt(row);
    pendingRows.clear();
    readKeys(staleFrom, rows);
    staleFrom = rows;
    return true;
}

void Sorter::readKeySlice()
{
    // A running sort shares the keys; writing one now would copy them all. Its end starts
    // the slices again.
    if (column < 0 || sortRunning)
        return;
    // Changed rows use up the budget first and rows not read yet get what is left: with a budget
    // of 1000, 300 changed rows would leave room for 700 new ones. The sort waits until nothing is
    // left to read.
    int budget = keySliceRows;
    if (!pendingRows.isEmpty()) {
        const int taken = qMin(budget, pendingRows.size());
        const QVector<int> changed = pendingRows.mid(0, taken);
        // Taken out before refreshRows, which can reach sortLater or sortAllNow; both look at
        // pendingRows and would treat these rows as still waiting.
        pendingRows.remove(0, taken);
        budget -= taken;
        refreshRows(changed);
    }
    if (budget > 0 && staleFrom < rows) {
        const int end = qMin(rows, staleFrom + budget);
        readKeys(staleFrom, end);
        staleFrom = end;
        sortWanted = true;
    }
    if (!pendingRows.isEmpty() || staleFrom < rows)
        keySlices.start();
    else if (sortWanted)
        sortLater();
}

void Sorter::keysChanged(const QVector<int>& changedRows)
{
    if (column < 0 || changedRows.isEmpty())
        return;
    if (!large() && !sortRunning) {
        refreshRows(changedRows);
        return;
    }
    // Queued when the model is large or a sort is running. In the latter case the timer is left
    // alone, and backgroundSortDone starts it once the keys are no longer shared.
    pendingRows += changedRows;
    if (!sortRunning && !keySlices.isActive())
        keySlices.start();
}

// Reads the keys of the given rows again and passes on those that really differ, so an edit that
// leaves the sort value alone moves nothing. Rows from staleFrom on are left out, as they are
// still to be read anyway.
void Sorter::refreshRows(const QVector<int>& changedRows)
{
    QVector<int> changed;
    for (int row : changedRows) {
        if (row < 0 || row >= staleFrom)
            continue;
        Key key = keyAt(row);
        if (!(key == keys.at(row))) {
            keys[row] = std::move(key);
            changed << row;
        }
    }
    orderChangedRows(std::move(changed));
}

void Sorter::orderChangedRows(QVector<int> changedRows)
{
    if (column < 0 || changedRows.isEmpty())
        return;
    if (!large()) {
        sortAllNow();
        return;
    }
    // Moving rows one by one needs an existing sorted list and a full set of keys. The model's own
    // order has no list, and unread rows have no valid key, so these cases go to a full sort, as
    // do larger changes.
    if (changedRows.size() > movedRowsLimit || staleFrom < rows || identity) {
        sortLater();
        return;
    }
    std::sort(changedRows.begin(), changedRows.end());
    changedRows.erase(std::unique(changedRows.begin(), changedRows.end()), changedRows.end());
    // The other rows keep their order; each changed row moves where a binary search puts it.
    changeOrder([&] {
        for (int row : changedRows) {
            const int from = sourceToProxy.at(row);
            proxyToSource.remove(from);
            const auto place = std::lower_bound(proxyToSource.cbegin(), proxyToSource.cend(), row,
                                                [this](int a, int b) { return less(a, b); });
            const int to = int(place - proxyToSource.cbegin());
            proxyToSource.insert(to, row);
            // The shown numbers outside the two places stay the same, so a row moved from 5 to 2
            // needs entries 2 to 5 rewritten and no others.
            for (int shown = qMin(from, to); shown <= qMax(from, to); ++shown)
                sourceToProxy[proxyToSource.at(shown)] = shown;
        }
    });
}

// Sorts on the calling thread, reading missing keys first. It starts from the source order and not
// the shown one, so the result does not depend on earlier sorts.
void Sorter::sortAllNow()
{
    if (!readStaleKeys())
        return;
    QVector<int> newOrder(rows);
    std::iota(newOrder.begin(), newOrder.end(), 0);
    std::sort(newOrder.begin(), newOrder.end(), [this](int a, int b) { return less(a, b); });
    applyOrder(std::move(newOrder));
}

// Asks for a sort and may be called as often as wanted, since repeated requests merge. A small
// model is sorted at once; a large one goes on from whichever stage it has reached: a running
// sort, unread keys or the pause.
void Sorter::sortLater()
{
    if (column < 0)
        return;
    if (!large()) {
        // A sort that still runs (the model had more rows) is dropped when it ends.
        sortWanted = sortRunning;
        if (!sortRunning)
            sortAllNow();
        return;
    }
    // Set before the early returns below: the last key slice and backgroundSortDone look at it and
    // call back here when it is set.
    sortWanted = true;
    if (sortRunning)
        return;
    if (staleFrom < rows || !pendingRows.isEmpty()) {
        // The last slice asks again.
        if (!keySlices.isActive())
            keySlices.start();
        return;
    }
    if (!sortDelay.isActive())
        sortDelay.start();
}

void Sorter::startBackgroundSort()
{
    if (sortRunning || column < 0)
        return;
    // Rows may have come or changed during the pause; sorting now would use missing or old keys,
    // so the slices run first.
    if (staleFrom < rows || !pendingRows.isEmpty()) {
        sortLater();
        return;
    }
    // Cleared before the start, so a request that comes during the run sets it again and leads to
    // another sort afterwards.
    sortWanted = false;
    sortRunning = true;
    // These three values describe what the result will be valid for; backgroundSortDone compares
    // them with the state at that time.
    sortStartedAt = rowsChange;
    sortColumnAtStart = column;
    sortOrderAtStart = order;
    // Shared copies: the model's id list and the keys stay unchanged while it runs.
    const QVector<Key> sortKeys = keys;
    idList sortIds;
    if (contents) {
        sortIds = contents->rowIds();
    } else {
        sortIds.reserve(rows);
        for (int row = 0; row < rows; ++row)
            sortIds << idAt(row);
    }
    const bool descending = order == Qt::DescendingOrder;
    sortWatcher.setFuture(QtConcurrent::run([sortKeys, sortIds, descending] {
        // Limits the sort to rows that have both a key and an id. If that is fewer than rows, the
        // size check in backgroundSortDone refuses the result.
        const int n = qMin(sortKeys.size(), sortIds.size());
        Order result;
        result.first.resize(n);
        std::iota(result.first.begin(), result.first.end(), 0);
        const Key* k = sortKeys.constData();
        // The same rule as less, but on the captured copies: less reads members and the model,
        // which belong to the main thread.
        auto before = [&](int a, int b) {
            if (descending)
                std::swap(a, b);
            return ascending(k[a], k[b], sortIds.at(a), sortIds.at(b));
        };
        std::sort(result.first.begin(), result.first.end(), before);
        // The inverse is made here as well, so that applyOrder need not walk the rows for it on
        // the main thread.
        result.second.resize(n);
        for (int shown = 0; shown < n; ++shown)
            result.second[result.first.at(shown)] = shown;
        return result;
    }));
}

void Sorter::backgroundSortDone()
{
    sortRunning = false;
    Order result = sortWatcher.result();
    // A row inserted during the run raises rowsChange, so the finished order would point at wrong
    // rows and is dropped. Keys that merely changed do not spoil the result: it is applied, and
    // the changed rows are dealt with afterwards.
    const bool current = sortStartedAt == rowsChange && sortColumnAtStart == column && sortOrderAtStart == order
                         && result.first.size() == rows;
    if (current)
        applyOrder(std::move(result.first), std::move(result.second));
    else
        sortWanted = true;
    // Key reading was held back while the worker shared the keys, so it has to be started again
    // here.
    if (!pendingRows.isEmpty() || staleFrom < rows)
        keySlices.start();
    if (sortWanted)
        sortLater();
    else
        emit sorted();
}

void Sorter::sort(int sortColumn, Qt::SortOrder sortOrder)
{
    column = sortColumn;
    order = sortOrder;
    // A negative column brings back the model's own order. The lists are cleared within
    // changeOrder so that persistent indexes follow their rows. The result of a sort still running
    // is not applied, since its column no longer matches.
    if (column < 0) {
        keySlices.stop();
        sortWanted = false;
        keys.clear();
        staleFrom = 0;
        pendingRows.clear();
        if (!identity)
            changeOrder([this] {
                identity = true;
                proxyToSource.clear();
                sourceToProxy.clear();
            });
        return;
    }
    // The values are read again: a sort shows what the rows hold now.
    staleFrom = 0;
    // With staleFrom at 0 the whole model counts as unread, so notes about single rows are no
    // longer needed.
    pendingRows.clear();
    if (large())
        sortLater();
    else if (!sortRunning)
        sortAllNow();
    else
        sortWanted = true;
}

void Sorter::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid())
        return;
    // Cut to the rows the mapping knows, which also ends the call for an empty model, where bottom
    // is -1.
    const int top = qMax(0, topLeft.row());
    const int bottom = qMin(bottomRight.row(), rows - 1);
    if (top > bottom)
        return;
    // Keys are read again when dynamic is set and the sort column lies within the changed columns;
    // otherwise the order stays and the change is merely announced.
    if (dynamic && column >= 0 && topLeft.column() <= column && column <= bottomRight.column()) {
        if (large() && bottom - top + 1 > keySliceRows) {
            // Read again in slices, then sorted in the background.
            staleFrom = qMin(staleFrom, top);
            sortLater();
        } else {
            QVector<int> changed;
            changed.reserve(bottom - top + 1);
            for (int row = top; row <= bottom; ++row)
                changed << row;
            keysChanged(changed);
        }
    }
    // Neighbours in the source can be far apart here, with source rows 10 and 11 shown at 31 and
    // 4, so a small change is announced row by row. A larger one is announced for the whole model.
    // Both use the places the rows have after any sort above.
    if (bottom - top < rowsAnnouncedSingly) {
        for (int row = top; row <= bottom; ++row) {
            const int shown = shownRow(row);
            if (shown >= 0)
                emit dataChanged(index(shown, topLeft.column()), index(shown, bottomRight.column()), roles);
        }
    } else if (rowCount() > 0) {
        emit dataChanged(index(0, topLeft.column()), index(rowCount() - 1, bottomRight.column()), roles);
    }
}

void Sorter::sourceRowsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    // In the model's order the rows appear where they are; sorted, at the end and then move.
    const int shownFirst = identity ? first : proxyToSource.size();
    beginInsertRows(QModelIndex(), shownFirst, shownFirst + count - 1);
    if (!identity) {
        // Source rows from the insertion on have new numbers, and the entries must follow before
        // the new rows are appended. With one row inserted at 1, the order 2, 0, 1 becomes 3, 0, 2
        // and then 3, 0, 2, 1.
        for (int& row : proxyToSource)
            if (row >= first)
                row += count;
    }
    // Blank keys hold the places of the new rows, so that the keys behind them stay with their
    // rows.
    if (first < keys.size())
        keys.insert(first, count, Key());
    // Rows inserted below staleFrom now count as read although their keys are blank, so the code
    // further down must either read them at once or move staleFrom back to first.
    if (staleFrom > first)
        staleFrom += count;
    for (int& row : pendingRows)
        if (row >= first)
            row += count;
    rows += count;
    if (!identity) {
        for (int row = first; row <= last; ++row)
            proxyToSource << row;
        rebuildSourceToProxy();
    }
    // Views may ask for the new rows during this call, so the count and both lists have to be
    // finished before it.
    endInsertRows();
    ++rowsChange;
    if (column < 0)
        return;
    if (large() && count > movedRowsLimit) {
        staleFrom = qMin(staleFrom, first);
        sortLater();
        return;
    }
    QVector<int> added;
    for (int row = first; row <= last; ++row) {
        if (row < staleFrom)
            keys[row] = keyAt(row);
        added << row;
    }
    // The running sort began with the old rowsChange and its result will be refused, so another
    // one has to follow.
    if (sortRunning)
        sortWanted = true;
    else
        orderChangedRows(added);
}

// In sorted order the rows are taken out of the shown list now, while the source still has them.
// The entries that stay keep their old source numbers until sourceRowsRemoved renumbers them. In
// the model's own order the rows form one range, and the removal stays open until then.
void Sorter::sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (identity) {
        // Ended when the model has removed them.
        removingInOrder = true;
        beginRemoveRows(QModelIndex(), first, last);
        return;
    }
    const int count = last - first + 1;
    if (count >= proxyToSource.size()) {
        beginRemoveRows(QModelIndex(), 0, proxyToSource.size() - 1);
        proxyToSource.clear();
        rebuildSourceToProxy();
        endRemoveRows();
        return;
    }
    QVector<int> shown;
    shown.reserve(count);
    for (int row = first; row <= last; ++row)
        if (shownRow(row) >= 0)
            shown << shownRow(row);
    // dropShownRows finds its runs by comparing neighbours, so it needs the shown rows in rising
    // order.
    std::sort(shown.begin(), shown.end());
    // Runs of adjacent shown rows go together, or, spread over many, in one change of layout;
    // the inverse of the order is made again once, at the end.
    dropShownRows(shown, [this] { rebuildSourceToProxy(); });
}

// Closes the gap in the source numbers: after rows 2 and 3 are gone, an entry 5 becomes 3. The
// shown order itself does not change here.
void Sorter::sourceRowsRemoved(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    if (!identity) {
        for (int& row : proxyToSource)
            if (row > last)
                row -= count;
    }
    // In a model that is still being read, keys can be shorter than rows, so the cut stops at its
    // end: with 5 keys and rows 3 to 8 removed, 2 keys go.
    if (first < keys.size())
        keys.remove(first, qMin(last, keys.size() - 1) - first + 1);
    pendingRows.erase(std::remove_if(pendingRows.begin(), pendingRows.end(),
                                     [first, last](int row) { return row >= first && row <= last; }),
                      pendingRows.end());
    for (int& row : pendingRows)
        if (row > last)
            row -= count;
    // With staleFrom at 10, removing rows 4 to 6 gives 7, while removing 8 to 12 cuts into the
    // unread part and gives 8.
    if (staleFrom > last)
        staleFrom -= count;
    else if (staleFrom > first)
        staleFrom = first;
    rows -= count;
    if (!identity)
        rebuildSourceToProxy();
    ++rowsChange;
    if (removingInOrder) {
        removingInOrder = false;
        endRemoveRows();
    }
    if (sortRunning)
        sortWanted = true;
}

void Sorter::sourceAboutToBeReset()
{
    // Rows that leave together: what is shown changes when the model has removed them.
    if (leavingPending)
        return;
    beginResetModel();
}

void Sorter::sourceReset()
{
    // The source resets itself, but the rows that leave were named beforehand, so the reset
    // becomes a removal and the views can keep their selection. sourceAboutToBeReset began no
    // reset in this case, so none may be ended here.
    if (leavingPending) {
        leavingPending = false;
        removeLeftRows(std::exchange(leavingRows, QVector<int>()));
        return;
    }
    resetMapping();
    sortMappingInPlace();
    endResetModel();
    if (large())
        sortLater();
}

// Just notes the rows. The signal has to come before the source's modelAboutToBeReset, because the
// flag decides how that one is handled.
void Sorter::sourceRowsLeaving(const QVector<int>& sourceRows)
{
    leavingRows = sourceRows;
    leavingPending = true;
}

void Sorter::removeLeftRows(const QVector<int>& gone)
{
    const int oldRows = rows;
    // The new number of each old row of the model, -1 for the rows that left.
    QVector<int> newRowOf(oldRows);
    int kept = 0;
    {
        // gone is walked in step with the rows and must rise without duplicates. Of 5 rows with 1
        // and 3 gone, the new numbers are 0, -1, 1, -1, 2 and kept is 3. An entry out of order
        // would stop the walk, leave kept too high and end in the full reset below.
        int next = 0;
        for (int row = 0; row < oldRows; ++row) {
            if (next < gone.size() && gone.at(next) == row) {
                newRowOf[row] = -1;
                ++next;
            } else {
                newRowOf[row] = kept++;
            }
        }
    }
    if (!sourceModel() || kept != sourceModel()->rowCount()) {
        // Not the rows announced: everything is shown anew.
        beginResetModel();
        resetMapping();
        sortMappingInPlace();
        endResetModel();
        if (large())
            sortLater();
        return;
    }
    // What is kept of the rows follows them.
    if (!keys.isEmpty()) {
        QVector<Key> keptKeys;
        keptKeys.reserve(qMin(keys.size(), kept));
        for (int row = 0; row < keys.size() && row < oldRows; ++row)
            if (newRowOf.at(row) >= 0)
                keptKeys << keys.at(row); // read only: a running sort may share them
        keys.swap(keptKeys);
    }
    // Counts the read rows that stay: if 10 were read and 3 of them left, staleFrom becomes 7.
    int stale = 0;
    for (int row = 0; row < staleFrom && row < oldRows; ++row)
        if (newRowOf.at(row) >= 0)
            ++stale;
    staleFrom = stale;
    QVector<int> pending;
    for (int row : qAsConst(pendingRows))
        if (row >= 0 && row < oldRows && newRowOf.at(row) >= 0)
            pending << newRowOf.at(row);
    pendingRows.swap(pending);
    rows = kept;
    ++rowsChange;
    if (sortRunning)
        sortWanted = true;

    // The shown order in the model's new numbers, -1 where a row left; the rows that stay
    // keep their order.
    const bool wasIdentity = identity;
    // This local list hides the member of the same name, which holds the sort direction.
    QVector<int> order;
    if (wasIdentity) {
        order = newRowOf;
    } else {
        order = proxyToSource;
        for (int& row : order)
            row = (row >= 0 && row < oldRows) ? newRowOf.at(row) : -1;
    }
    QVector<int> leftShown;
    for (int shown = 0; shown < order.size(); ++shown)
        if (order.at(shown) < 0)
            leftShown << shown;
    // For the model's own order the lists are filled just for the removal. The rows that stay are
    // then numbered 0 to kept - 1 in sequence, so identity describes them again and the lists can
    // go.
    const auto finish = [this, wasIdentity] {
        if (wasIdentity) {
            identity = true;
            proxyToSource.clear();
            sourceToProxy.clear();
        } else {
            rebuildSourceToProxy();
        }
    };
    if (kept == 0) {
        beginResetModel();
        proxyToSource.clear();
        identity = false;
        finish();
        endResetModel();
        return;
    }
    // Switched off even for the model's own order: rows already has the new count, while views
    // must still see the old one until the removals are announced. Without identity, rowCount
    // takes it from proxyToSource, which still includes the rows that left.
    identity = false;
    proxyToSource = std::move(order);
    if (leftShown.isEmpty()) {
        finish();
        return;
    }
    dropShownRows(leftShown, finish);
}

// Takes the given places out of the shown order and tells the views. The places must rise and lie
// within proxyToSource; settle is called once, after the list is final, and has to bring
// sourceToProxy and identity into line with it.
void Sorter::dropShownRows(const QVector<int>& shownRows, const std::function<void()>& settle)
{
    int runs = 0;
    for (int i = 0; i < shownRows.size(); ++i)
        if (i == 0 || shownRows.at(i) != shownRows.at(i - 1) + 1)
            ++runs;
    if (runs <= removedRunsLimit) {
        // Run by run, the last first, so that the earlier runs keep their place; a row looked
        // up meanwhile is searched in the shown order. The inverse of the order is made once,
        // after the last run.
        sourceToProxyStale = true;
        int end = shownRows.size() - 1;
        // Places 2, 3 and 7 make two runs: 7 goes first, then 2 to 3, whose numbers are still
        // right because nothing before them has moved.
        while (end >= 0) {
            int start = end;
            while (start > 0 && shownRows.at(start - 1) == shownRows.at(start) - 1)
                --start;
            beginRemoveRows(QModelIndex(), shownRows.at(start), shownRows.at(end));
            proxyToSource.remove(shownRows.at(start), end - start + 1);
            endRemoveRows();
            end = start - 1;
        }
        sourceToProxyStale = false;
        settle();
        return;
    }
    // Spread over many runs: one change of layout, where a removal per run would cost every
    // view a pass over all rows for each run. Persistent indexes (the selection, the current
    // item) follow the rows that stay; those of the rows that left become invalid.
    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
    // Translates old places into new ones for the persistent indexes: with 1 and 3 dropped from 5
    // rows it holds 0, -1, 1, -1, 2.
    QVector<int> newShownOf(proxyToSource.size());
    QVector<int> newOrder;
    newOrder.reserve(proxyToSource.size() - shownRows.size());
    int next = 0;
    for (int shown = 0; shown < proxyToSource.size(); ++shown) {
        if (next < shownRows.size() && shownRows.at(next) == shown) {
            newShownOf[shown] = -1;
            ++next;
        } else {
            newShownOf[shown] = newOrder.size();
            newOrder << proxyToSource.at(shown);
        }
    }
    const QModelIndexList from = persistentIndexList();
    proxyToSource = std::move(newOrder);
    // Must come before the new indexes are made and layoutChanged is sent: index() checks against
    // rowCount(), and views may look up rows as soon as they hear the signal.
    settle();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const int row = index.row() >= 0 && index.row() < newShownOf.size() ? newShownOf.at(index.row()) : -1;
        to << (row < 0 ? QModelIndex() : this->index(row, index.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
}

// Marks the source's next layout change as records being filled in, so that
// sourceLayoutAboutToBeChanged and sourceLayoutChanged keep the mapping instead of making it anew.
void Sorter::sourceRowsArrived(const QList<int>& arrivedRows)
{
    arrived = arrivedRows;
    arrivedPending = true;
}

void Sorter::sourceLayoutAboutToBeChanged()
{
    if (arrivedPending)
        return;
    emit layoutAboutToBeChanged();
    // Each shown index is paired with a persistent index of the source, which the source moves
    // along with its row. sourceLayoutChanged maps these back, so the two lists must keep the same
    // sequence.
    layoutProxy = persistentIndexList();
    layoutSource.clear();
    for (const QModelIndex& index : qAsConst(layoutProxy))
        layoutSource << QPersistentModelIndex(mapToSource(index));
}

void Sorter::sourceLayoutChanged()
{
    if (arrivedPending) {
        // Records arrived; no row of the model moved. Their keys are read again and the
        // views repaint.
        arrivedPending = false;
        QVector<int> changed;
        changed.reserve(arrived.size());
        for (int row : qAsConst(arrived))
            if (row >= 0 && row < rows)
                changed << row;
        arrived.clear();
        // Comes before the repaint below, so that a small model is already in its new order when
        // the views read it.
        keysChanged(changed);
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        return;
    }
    // Rows of the model may have moved: the mapping is made again.
    resetMapping();
    sortMappingInPlace();
    QModelIndexList to;
    to.reserve(layoutSource.size());
    // An index whose source row is gone maps to an invalid one, which drops it from the selection.
    for (const QPersistentModelIndex& source : qAsConst(layoutSource))
        to << mapFromSource(source);
    changePersistentIndexList(layoutProxy, to);
    layoutProxy.clear();
    layoutSource.clear();
    emit layoutChanged();
    // Until the background sort is done, a large model is shown in its own order.
    if (large())
        sortLater();
}

// Returns false for an empty path or a file that does not exist. True means that the request was
// handed on, not that a folder window opened. A relative path is resolved against the working
// directory.
bool selectFileInExplorer(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    DesktopServices::instance()->showInFolder(QFileInfo(path).absoluteFilePath());
    return true;
}
