/*
 * Serves file names and paths to a view row by row, from vectors filled at once or in batches on
 * demand. Both setFiles() forms set up the same batch bookkeeping, so data() reaches the texts
 * through name() and directory(), which call ensureRead() first, without knowing which form was
 * used. Reading fills mutable members from const methods and emits no model signal.
 */
#include "fileops/filelisttablemodel.h"

#include <QFileInfo>

FileListTableModel::FileListTableModel(DirectoryShown shown, QObject* parent)
    : QAbstractTableModel(parent), shown(shown)
{
}

void FileListTableModel::setFiles(QVector<QString> newNames, QVector<QString> newPaths)
{
    beginResetModel();
    names = std::move(newNames);
    paths = std::move(newPaths);
    rows = qMax(names.size(), paths.size());
    names.resize(rows);
    paths.resize(rows);
    // One batch covers the whole list and is marked read below, so ensureRead() returns at once;
    // qMax keeps the divisor above 0 for an empty list.
    batchRows = qMax(1, rows);
    reader = nullptr;
    batchRead = QBitArray(1, true);
    readCount = rows;
    endResetModel();
}

void FileListTableModel::setFiles(int newRows, int newBatchRows, BatchReader newReader)
{
    beginResetModel();
    rows = qMax(0, newRows);
    batchRows = qMax(1, newBatchRows);
    reader = std::move(newReader);
    names = QVector<QString>(rows);
    paths = QVector<QString>(rows);
    // Rounded up so that a short last batch has its own bit: 10 rows in batches of 4 give 13 / 4 =
    // 3.
    batchRead = QBitArray((rows + batchRows - 1) / batchRows, false);
    readCount = 0;
    endResetModel();
}

void FileListTableModel::ensureRead(int row) const
{
    const int batch = row / batchRows;
    if (batch >= batchRead.size() || batchRead.testBit(batch))
        return;
    // Marked before the reader runs, so a batch is not started twice if the reader leads back
    // here, nor asked for again when the answer is short.
    batchRead.setBit(batch);
    const int first = batch * batchRows;
    // With 10 rows in batches of 4, row 9 lies in batch 2: first is 8 and count is 2.
    const int count = qMin(batchRows, rows - first);
    readCount += count;
    if (!reader)
        return;
    const QVector<QPair<QString, QString>> read = reader(first, count);
    for (int i = 0; i < qMin(count, read.size()); ++i) {
        names[first + i] = read.at(i).first;
        paths[first + i] = read.at(i).second;
    }
}

QString FileListTableModel::name(int row) const
{
    if (row < 0 || row >= rows)
        return QString();
    ensureRead(row);
    return names.at(row);
}

QString FileListTableModel::directory(int row) const
{
    if (row < 0 || row >= rows)
        return QString();
    ensureRead(row);
    const QString& path = paths.at(row);
    // FolderOnly turns "/a/b.txt" into "/a" and a bare "b.txt" into ".".
    if (shown == WholePath || path.isEmpty())
        return path;
    // The path without its last component; QFileInfo asks the file system nothing for this.
    return QFileInfo(path).path();
}

int FileListTableModel::rowsRead() const
{
    return readCount;
}

int FileListTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows;
}

int FileListTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant FileListTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    return index.column() == 0 ? name(index.row()) : directory(index.row());
}

QVariant FileListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return QStringLiteral("Name");
    if (section == 1)
        return QStringLiteral("Directory");
    return QVariant();
}

Qt::ItemFlags FileListTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
