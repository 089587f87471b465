#pragma once

#include <QAbstractTableModel>
#include <QBitArray>
#include <QPair>
#include <QString>
#include <QVector>
#include <functional>

// Files listed in two read-only columns, "Name" and "Directory": each row a file's name and
// its stored path, the directory column showing either the whole path or only its folder.
// The rows cost no widget or item each. They are either handed over whole, or read a batch
// at a time when a row of the batch is first asked for (shown, or measured for a column's
// width), so that a list of many files is read only as far as it is looked at.
class FileListTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum DirectoryShown { WholePath, FolderOnly };
    // The name and stored path of each of count rows from first, in row order; a row left
    // out at the end, or given empty texts, shows nothing.
    using BatchReader = std::function<QVector<QPair<QString, QString>>(int first, int count)>;

    explicit FileListTableModel(DirectoryShown shown, QObject* parent = nullptr);

    // Every row at once: names[i] and paths[i] make row i (the shorter vector is filled up
    // with empty texts).
    void setFiles(QVector<QString> names, QVector<QString> paths);
    // rows rows, read by the reader batchRows at a time, each batch once, when first needed.
    void setFiles(int rows, int batchRows, BatchReader reader);

    QString name(int row) const;
    // What the directory column shows for the row.
    QString directory(int row) const;
    // How many rows have been read so far.
    int rowsRead() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Shown only: neither selectable nor editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Reads the batch that holds the row, unless it was read already.
    void ensureRead(int row) const;

    DirectoryShown shown;
    int rows = 0;
    int batchRows = 1;
    BatchReader reader;
    // Filled as batches are read.
    mutable QVector<QString> names;
    mutable QVector<QString> paths;
    mutable QBitArray batchRead;
    mutable int readCount = 0;
};
