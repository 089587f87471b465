#pragma once

#include <QSortFilterProxyModel>
#include <QVector>

// The one sort proxy between the contents model and both file views. Rows compare by the
// raw values of the model's sort role, so sizes, load ids and dates compare as numbers and
// dates in either view mode; equal values are ordered by file id.
//
// The values of the sorted column are kept as sort keys, one per source row, so that a
// sort of many rows reads each value once; changed rows refresh their keys before the
// proxy re-sorts them.
class Sorter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit Sorter(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    enum KeyType : quint8 { NoKey, TextKey, NumberKey, DateKey };
    struct Key {
        KeyType type = NoKey;
        quint64 number = 0;
        QString text;
    };

    void forgetKeys();
    void layoutChangedInSource();
    void refreshRows(const QList<int>& rows);
    void refreshKeys(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void buildKeys(int column) const;
    Key keyAt(int row, int column) const;
    quint64 idAt(int row) const;

    class ContentsModel* contents = nullptr;
    bool keepKeysOnLayoutChange = false;
    mutable int keyColumn = -1;
    mutable QVector<Key> keys;
    mutable QVector<quint64> ids;
};

// Shows the file or folder at the path selected in the system's file manager; false when
// nothing exists there.
bool selectFileInExplorer(const QString& path);
