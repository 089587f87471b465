#include "app/externalfilemodel.h"

#include <QLocale>
#include <utility>

#include "app/filestatworker.h"

namespace {
constexpr int sizeColumn = 1;
constexpr int dateColumn = 3;
} // namespace

ExternalFileModel::ExternalFileModel(QObject* parent, std::shared_ptr<const FileStatReader> reader)
    : QFileSystemModel(parent)
{
    // Before a root path is set, so that no file is ever listed with Qt's own provider.
    setIconProvider(&icons);
    qRegisterMetaType<QVector<FileStatReader::Facts>>("QVector<FileStatReader::Facts>");
    if (!reader)
        reader = std::make_shared<const FileStatReader>();
    worker = new FileStatWorker(std::move(reader));
    worker->moveToThread(&statThread);
    connect(&statThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &ExternalFileModel::readFiles, worker, &FileStatWorker::readFiles);
    connect(worker, &FileStatWorker::filesRead, this, &ExternalFileModel::filesRead);
    statThread.setObjectName(QStringLiteral("external file facts"));
    statThread.start();
}

ExternalFileModel::~ExternalFileModel()
{
    statThread.quit();
    statThread.wait();
}

Qt::ItemFlags ExternalFileModel::flags(const QModelIndex& index) const
{
    // No item is ever editable; the model's own cached information tells folders.
    const Qt::ItemFlags always = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
    if (index.isValid() && isDir(index))
        return always | Qt::ItemIsDropEnabled;
    return always;
}

bool ExternalFileModel::shownFacts(const QModelIndex& index, qint64* size, QDateTime* modified) const
{
    if (!index.isValid())
        return false;
    const auto it = fresh.constFind(filePath(index));
    if (it != fresh.constEnd()) {
        // A folder's size is the model's own word for it (none); its date is the answer.
        *size = it->folder ? QFileSystemModel::size(index) : it->size;
        *modified = it->modified;
    } else {
        *size = QFileSystemModel::size(index);
        *modified = lastModified(index);
    }
    return true;
}

QVariant ExternalFileModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole && !fresh.isEmpty() && index.isValid()
        && (index.column() == sizeColumn || index.column() == dateColumn)) {
        // The same words as the file-system model's own.
        const auto it = fresh.constFind(filePath(index));
        if (it != fresh.constEnd() && !(it->folder && index.column() == sizeColumn))
            return index.column() == sizeColumn ? QLocale::system().formattedDataSize(it->size)
                                                : QLocale::system().toString(it->modified, QLocale::ShortFormat);
    }
    return QFileSystemModel::data(index, role);
}

void ExternalFileModel::refreshFiles(const QStringList& paths)
{
    if (refreshing) {
        requestWaiting = true;
        waitingPaths = paths;
        return;
    }
    refreshing = true;
    emit readFiles(paths);
}

void ExternalFileModel::filesRead(const QStringList& paths, const QVector<FileStatReader::Facts>& facts)
{
    // The rows whose shown size or date change: those asked about and those of the last
    // refresh that were not asked about again (out of sight now). A folder's date changes
    // when a file in it comes or goes, which the folder that lists it does not hear of.
    QHash<QString, FileStatReader::Facts> answers;
    for (int i = 0; i < paths.size() && i < facts.size(); ++i)
        if (facts.at(i).present)
            answers.insert(paths.at(i), facts.at(i));
    QStringList touched = paths;
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
        if (!answers.contains(it.key()))
            touched << it.key();
    QList<QPersistentModelIndex> rows;
    QList<QPair<qint64, QDateTime>> before;
    for (const QString& path : qAsConst(touched)) {
        const QModelIndex row = index(path, 0);
        qint64 size = 0;
        QDateTime modified;
        if (!row.isValid() || !shownFacts(row, &size, &modified))
            continue;
        rows << row;
        before << qMakePair(size, modified);
    }
    fresh.swap(answers);
    for (int i = 0; i < rows.size(); ++i) {
        const QModelIndex row = rows.at(i);
        qint64 size = 0;
        QDateTime modified;
        if (!row.isValid() || !shownFacts(row, &size, &modified))
            continue;
        if (size != before.at(i).first || modified != before.at(i).second)
            emit dataChanged(row.sibling(row.row(), sizeColumn), row.sibling(row.row(), dateColumn));
    }
    refreshing = false;
    emit filesRefreshed();
    if (requestWaiting) {
        requestWaiting = false;
        refreshFiles(std::exchange(waitingPaths, QStringList()));
    }
}
