#pragma once

#include <QAbstractProxyModel>
#include <QFutureWatcher>
#include <QTimer>
#include <QVector>
#include <functional>

// The one sort proxy between the contents model and both file views. Rows compare by the
// raw values of the model's sort role, so sizes, load ids and dates compare as numbers and
// dates in either view mode; equal values are ordered by file id. Rows whose value is not
// known yet (their record is not loaded) come after the others in ascending order.
//
// The values of the sorted column are kept as sort keys, one per source row, so that a
// sort reads each value once. Up to backgroundSortRows rows, every change is sorted at once
// in the window's thread. Above it, no event of the window's thread does work that grows
// with all rows beyond a copy of the order: the keys of many new rows are read in slices,
// a few changed rows move to their place by binary search, and a sort of many changed rows
// runs on a worker thread while the rows stay where they are; its order is applied in one
// change of layout when it is done (a newer change of rows drops it).
class Sorter : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit Sorter(QObject* parent = nullptr);
    ~Sorter() override;

    // Above this many rows, sorts of many rows run on a worker thread.
    static constexpr int defaultBackgroundSortRows = 50000;
    void setBackgroundSortRows(int rows) { backgroundRows = rows; }
    // How many keys one slice of the window's thread reads.
    static constexpr int keySliceRows = 20000;
    // Up to this many changed rows of a large model move in place; more are sorted again.
    static constexpr int movedRowsLimit = 64;
    // Rows that the model removes together (ContentsModel::rowsLeaving) leave the views run
    // by run of adjacent shown rows up to this many runs; rows spread over more runs leave in
    // one change of layout, in which the selection and the current item follow the rows
    // that stay.
    static constexpr int defaultRemovedRunsLimit = 64;
    void setRemovedRunsLimit(int runs) { removedRunsLimit = runs; }

    // Whether changed values move their rows to their sorted place (on by default).
    void setDynamicSortFilter(bool enable) { dynamic = enable; }
    bool dynamicSortFilter() const { return dynamic; }
    int sortColumn() const { return column; }
    Qt::SortOrder sortOrder() const { return order; }
    // Whether the shown order still waits for keys or a background sort.
    bool isSorting() const;

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    // The column titles are the model's whether or not rows are shown.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // A background sort was applied (or found the order unchanged) and none is wanted.
    void sorted();

private:
    enum KeyType : quint8 { TextKey, NumberKey, DateKey, NoKey };
    struct Key {
        KeyType type = NoKey;
        quint64 number = 0;
        QString text;
        bool operator==(const Key& other) const
        {
            return type == other.type && number == other.number && text == other.text;
        }
    };
    // The order of the rows and its inverse (source row to shown row).
    using Order = QPair<QVector<int>, QVector<int>>;
    // Ascending order by key, then by file id.
    static bool ascending(const Key& x, const Key& y, quint64 xId, quint64 yId);

    Key keyAt(int row) const;
    quint64 idAt(int row) const;
    bool less(int a, int b) const;
    bool large() const { return rows > backgroundRows; }
    int sourceRow(int shown) const { return identity ? shown : proxyToSource.at(shown); }
    int shownRow(int source) const
    {
        if (identity)
            return source;
        // While runs of rows are removed one after the other, the inverse is made once at the
        // end; a look-up meanwhile searches the shown order.
        return sourceToProxyStale ? proxyToSource.indexOf(source) : sourceToProxy.value(source, -1);
    }

    void rebuildSourceToProxy();
    void resetMapping();
    void sortMappingInPlace();
    // Changes the order in one change of layout; persistent indexes follow their rows.
    void changeOrder(const std::function<void()>& change);
    void applyOrder(QVector<int> newOrder, QVector<int> inverse = QVector<int>());
    void readKeys(int from, int to);
    // Reads the keys of the stale rows now; false when no column is sorted.
    bool readStaleKeys();
    void readKeySlice();
    // The values of the rows may have changed: their keys are read again (later, in
    // slices, for a large model) and the rows whose key changed move.
    void keysChanged(const QVector<int>& changedRows);
    void refreshRows(const QVector<int>& changedRows);
    void orderChangedRows(QVector<int> changedRows);
    void sortAllNow();
    void sortLater();
    void startBackgroundSort();
    void backgroundSortDone();

    void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);
    void sourceRowsInserted(const QModelIndex& parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex& parent, int first, int last);
    void sourceAboutToBeReset();
    void sourceReset();
    void sourceLayoutAboutToBeChanged();
    void sourceLayoutChanged();
    void sourceRowsArrived(const QList<int>& rows);
    void sourceRowsLeaving(const QVector<int>& rows);
    // Removes the rows that left the model in its reset (old numbers, ascending) from what is
    // shown, keeping the order of the others.
    void removeLeftRows(const QVector<int>& gone);
    // Takes the shown rows (ascending) out of the shown order, as removeLeftRows says; settle
    // makes what follows from the new order (the inverse) before the views are told the end.
    void dropShownRows(const QVector<int>& shownRows, const std::function<void()>& settle);

    class ContentsModel* contents = nullptr;
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool dynamic = true;
    int backgroundRows = defaultBackgroundSortRows;

    // The rows of the model; shown in the model's order (identity) until a sort orders them.
    int rows = 0;
    bool identity = true;
    bool removingInOrder = false;
    QVector<int> proxyToSource;
    QVector<int> sourceToProxy;
    bool sourceToProxyStale = false;
    // The keys of the sorted column by source row, read up to staleFrom; rows whose values
    // changed wait in pendingRows to be read again.
    QVector<Key> keys;
    int staleFrom = 0;
    QVector<int> pendingRows;
    QTimer keySlices;

    // Rows that the model announced before the reset that removes them.
    QVector<int> leavingRows;
    bool leavingPending = false;
    int removedRunsLimit = defaultRemovedRunsLimit;
    // Rows announced by the model before a change of its layout: only their values changed.
    QList<int> arrived;
    bool arrivedPending = false;
    QList<QPersistentModelIndex> layoutSource;
    QModelIndexList layoutProxy;

    // The background sort works on shared copies of the keys and ids; the window's thread
    // reads changed keys only when it is done, so that nothing copies them. Rows that came
    // or went since it started (rowsChange) or another column make its order useless.
    QFutureWatcher<Order> sortWatcher;
    QTimer sortDelay;
    quint64 rowsChange = 0;
    quint64 sortStartedAt = 0;
    int sortColumnAtStart = -1;
    Qt::SortOrder sortOrderAtStart = Qt::AscendingOrder;
    bool sortRunning = false;
    bool sortWanted = false;
};

// Shows the file or folder at the path selected in the system's file manager; false when
// nothing exists there.
bool selectFileInExplorer(const QString& path);
