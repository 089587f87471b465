#include "files/contentsmodel.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QPixmapCache>
#include <QSqlQuery>
#include <algorithm>

#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/interactionstate.h"

QList<ContentsModel*> ContentsModel::instances;
std::function<QString()> ContentsModel::openNodeQuery;
std::function<QString(const listPair&, bool, const idList&)> ContentsModel::contentsQueryBuilder;

ContentsModel::ContentsModel(QObject* parent, FileAddWorker* worker)
    : QAbstractItemModel(parent), worker(worker), database(sharedDatabase)
{
    FileCache::registerMetaTypes();
    instances.append(this);
    columns = {File::ThumbnailKind, File::NameKind,    File::ModificationDateKind, File::SizeKind,
               File::AdditionDateKind, File::TypeKind, File::TagsKind,             File::DescriptionKind,
               File::IdCodeKind,       File::LoadIdKind};
    for (int kind : columns)
        headers << File::headerText(kind);

    connect(&loader, &FileLoadingThread::stoppedSignal, this, &ContentsModel::threadStopped);
    QPixmapCache::setCacheLimit(1000);
    connect(&loader, &FileLoadingThread::resultsAre, this, &ContentsModel::receiveResults, Qt::QueuedConnection);
    connect(&loader, &FileLoadingThread::filesLoaded, this, &ContentsModel::filesArrived, Qt::QueuedConnection);
    connect(&thumbnails, &ThumbnailCache::thumbnailLoaded, this, &ContentsModel::thumbnailArrived,
            Qt::QueuedConnection);
    connect(FileCache::instance(), &FileCache::filesModified, this, &ContentsModel::updateFiles);
    connect(&loader, &FileLoadingThread::allFilesLoaded, this, &ContentsModel::allFilesArrived, Qt::QueuedConnection);
    askedTimer.setSingleShot(true);
    askedTimer.setInterval(askedBatchMs);
    connect(&askedTimer, &QTimer::timeout, this, &ContentsModel::flushAskedRows);
    bulkTimer.setSingleShot(true);
    bulkTimer.setInterval(bulkBatchMs);
    connect(&bulkTimer, &QTimer::timeout, this, &ContentsModel::flushBulkRows);
    qCDebug(lcFiles) << "ContentsModel constructor finished...";
}

ContentsModel::~ContentsModel()
{
    instances.removeAll(this);
    thumbnails.stopAndWait();
    loader.sendStop();
    loader.wait();
}

int ContentsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ids.size();
}

int ContentsModel::columnCount(const QModelIndex&) const
{
    return columns.size();
}

QModelIndex ContentsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= ids.size() || column < 0 || column >= columns.size())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ContentsModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

QVariant ContentsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
        return headers.at(section);
    return QVariant();
}

Qt::ItemFlags ContentsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    const int kind = dataKindOf(index.column());
    if (interaction && interaction->editModeActive() && (kind == File::NameKind || kind == File::DescriptionKind))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    const int column = index.column();
    if (!index.isValid() || row < 0 || row >= ids.size() || column < 0 || column >= columns.size())
        return QVariant();
    const bool valueRole = role == Qt::DisplayRole || role == Qt::EditRole || role == SortRole;
    const id file = ids.at(row);
    const int kind = columns.at(column);

    if (valueRole && kind == File::ThumbnailKind)
        return QVariant::fromValue<quint64>(file);
    // A sort reads every row; only what a view shows is asked for ahead of the load of all
    // records.
    const bool shown = role != SortRole;
    if (valueRole && kind == File::TagsKind) {
        QString text;
        if (!loader.tagText(file, &text) && shown)
            loader.request(file, true);
        return text;
    }
    if (!valueRole && role != Qt::DecorationRole)
        return QVariant();

    const File* record = FileCache::fileAt(file);
    if (!record) {
        // Loaded in the background; the row is repainted when it arrives.
        if (shown)
            loader.request(file);
        return QVariant();
    }
    if (valueRole) {
        const QVariant value = record->data(kind);
        if (iconMode && role != SortRole)
            return QString(value.toString() + QLatin1Char('\n'));
        return value;
    }
    if (kind == File::ThumbnailKind || (kind == File::NameKind && iconMode))
        return FileCache::decoration(record, &thumbnails, row);
    return QVariant();
}

bool ContentsModel::setData(const QModelIndex& index, const QVariant& value, int)
{
    if (!index.isValid() || index.row() >= ids.size())
        return false;
    const int kind = dataKindOf(index.column());
    const id file = ids.at(index.row());
    Database* db = database ? database : sharedDatabase;
    if (!db)
        return false;

    if (kind == File::DescriptionKind) {
        if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
            return false;
        QSqlQuery current =
            db->query(QStringLiteral("SELECT file_description FROM files WHERE file_id=%1;").arg(file), true);
        if (!current.isActive())
            return false;
        const QString text = value.toString();
        if (current.isValid() && current.value(0).toString() == text)
            return false;
        current = QSqlQuery();
        const QSqlQuery update = db->query(
            QStringLiteral("UPDATE files SET file_description=? WHERE file_id=%1;").arg(file), true, {text});
        qCDebug(lcFiles) << "Data set to" << text;
        const bool ok = update.isActive();
        if (ok) {
            qCDebug(lcFiles) << "\nsuccess\n";
            if (File* record = FileCache::fileAt(file))
                record->setData(File::DescriptionKind, text);
            emit dataChanged(index, index);
        }
        DatabaseModificationManager::instance()->updateModificationData();
        emit reloadFileMetadata();
        return ok;
    }
    if (kind == File::NameKind) {
        // Renaming goes through the file operations (database row and file on disk), which
        // are not part of the model yet; the edit is refused and nothing changes.
        const File* record = FileCache::fileAt(file);
        if (!record || value.toString().trimmed() == record->name)
            return false;
        return false;
    }
    return false;
}

File* ContentsModel::fileAt(int row) const
{
    if (row < 0 || row >= ids.size()) {
        qCDebug(lcFiles) << "ContentsModel::fileAt(): index invalid!";
        return nullptr;
    }
    return FileCache::fileAt(ids.at(row));
}

id ContentsModel::idAt(int row) const
{
    return (row >= 0 && row < ids.size()) ? ids.at(row) : noId;
}

int ContentsModel::rowOf(id file) const
{
    if (!idsAscending)
        return rowIndex.value(file, -1);
    const auto it = std::lower_bound(ids.cbegin(), ids.cend(), file);
    return (it != ids.cend() && *it == file) ? int(it - ids.cbegin()) : -1;
}

int ContentsModel::dataKindOf(int column) const
{
    return (column >= 0 && column < columns.size()) ? columns.at(column) : -1;
}

int ContentsModel::columnOf(int dataKind) const
{
    return columns.indexOf(dataKind);
}

void ContentsModel::setRows(const idList& newIds)
{
    askedRows.clear();
    bulkRows.clear();
    askedTimer.stop();
    bulkTimer.stop();
    ids = newIds;
    rowIndex.clear();
    // Result lists usually come in ascending order; then a row is found by binary search
    // and no index is built.
    idsAscending = std::is_sorted(ids.cbegin(), ids.cend());
    if (idsAscending)
        return;
    rowIndex.reserve(ids.size());
    for (int row = 0; row < ids.size(); ++row)
        rowIndex.insert(ids.at(row), row);
}

void ContentsModel::stopThreads()
{
    loader.sendStop();
    loader.wait();
    thumbnails.stopAndWait();
}

void ContentsModel::query(const QString& text)
{
    query(text, QVariantList());
}

void ContentsModel::query(const QString& text, const QVariantList& values)
{
    qCDebug(lcFiles).noquote() << text;
    loader.sendStop();
    thumbnails.stopAndWait();
    resetToNoRows();
    loader.startQuery(text, values);
    emit statusUpdate(QStringLiteral("Querying..."));
}

void ContentsModel::receiveResults(const idList& results, int run)
{
    if (run != loader.currentRun()) {
        qCDebug(lcFiles) << "Dropping the results of an earlier query.";
        return;
    }
    resultsAre(results);
}

void ContentsModel::resultsAre(const idList& results)
{
    const int n = results.size();
    qCDebug(lcFiles) << "Showing" << n << "files.";
    thumbnails.stopAndWait();
    resetToNoRows();
    if (n == 0) {
        emit emptyResults();
    } else {
        beginInsertRows(QModelIndex(), 0, n - 1);
        setRows(results);
        emit resultsShown(results);
        endInsertRows();
    }
    emit enableViews(true);
    if (n == 0)
        emit threadStopped();
    else
        loader.startLoading(results);
}

void ContentsModel::emitRowsChanged(QList<int> rows)
{
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    const int lastColumn = columns.size() - 1;
    int first = rows.first();
    int last = first;
    for (int i = 1; i <= rows.size(); ++i) {
        if (i < rows.size() && rows.at(i) <= last + 1) {
            last = qMax(last, rows.at(i));
            continue;
        }
        emit dataChanged(index(first, 0), index(last, lastColumn));
        if (i < rows.size())
            first = last = rows.at(i);
    }
}

void ContentsModel::filesArrived(const idList& files, int run, bool asked)
{
    if (run != loader.currentRun())
        return;
    QList<int>& rows = asked ? askedRows : bulkRows;
    for (id file : files) {
        const int row = rowOf(file);
        if (row >= 0)
            rows << row;
    }
    QTimer& timer = asked ? askedTimer : bulkTimer;
    if (!rows.isEmpty() && !timer.isActive())
        timer.start();
}

void ContentsModel::allFilesArrived(int run)
{
    if (run == loader.currentRun())
        flushBulkRows();
}

void ContentsModel::flushAskedRows()
{
    QList<int> rows;
    rows.swap(askedRows);
    announceRows(rows);
}

void ContentsModel::flushBulkRows()
{
    bulkTimer.stop();
    QList<int> rows;
    rows.swap(bulkRows);
    announceRows(rows);
}

void ContentsModel::announceRows(const QList<int>& rows)
{
    if (rows.size() < layoutChangeThreshold) {
        emitRowsChanged(rows);
        return;
    }
    // Nothing moves in this model; a sorting proxy sorts again in one pass, where changed
    // rows would be moved one by one.
    emit rowsArrived(rows);
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ContentsModel::thumbnailArrived(id file, int row)
{
    if (row < 0 || row >= ids.size() || ids.at(row) != file)
        row = rowOf(file);
    if (row < 0)
        return;
    emit dataChanged(index(row, 0), index(row, columns.size() - 1));
}

void ContentsModel::reload()
{
    reload(false);
}

void ContentsModel::reload(bool differentDatabase)
{
    if (differentDatabase) {
        qCDebug(lcFiles) << "Clearing data from previous database...------";
        thumbnails.stopAndWait();
        loader.sendStop();
        loader.wait();
        removeAllRows();
        loader.reset();
        ThumbnailCache::clearImages();
        emit enableViews(false);
        return;
    }
    QString text = openNodeQuery ? openNodeQuery() : QString();
    QVariantList values;
    if (text.isNull()) {
        text = loader.currentQuery();
        values = loader.currentValues();
    }
    query(text, values);
}

void ContentsModel::clear()
{
    thumbnails.stopAndWait();
    // A result list still on its way must not bring the rows back.
    loader.sendStop();
    removeAllRows();
}

void ContentsModel::removeAllRows()
{
    if (ids.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, ids.size() - 1);
    setRows(idList());
    endRemoveRows();
}

void ContentsModel::resetToNoRows()
{
    if (ids.isEmpty())
        return;
    beginResetModel();
    setRows(idList());
    endResetModel();
}

void ContentsModel::newFileSelected(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (const File* record = FileCache::fileAt(idAt(index.row())))
        emit showDifferentMetadata(record->id);
}

void ContentsModel::updateFiles(const idList& files)
{
    qCDebug(lcFiles) << "\nupdating ...\n" << files;
    for (id file : files)
        updateFile(file);
}

void ContentsModel::updateFile(id file)
{
    const int row = rowOf(file);
    if (row < 0)
        return;
    loader.invalidate({file});
    emit dataChanged(index(row, 0), index(row, columns.size() - 1));
}

void ContentsModel::staticForgetTagNames()
{
    for (ContentsModel* model : QList<ContentsModel*>(instances)) {
        model->loader.forgetAllTags();
        const int column = model->columnOf(File::TagsKind);
        if (!model->ids.isEmpty())
            emit model->dataChanged(model->index(0, column), model->index(model->ids.size() - 1, column));
    }
}

void ContentsModel::showTagContentsWithLogicalOperator(const idList& allOf, const idList& anyOf)
{
    qCDebug(lcFiles) << "\nContentsModel::showTagContentsWithLogicalOperator\n";
    if ((allOf.isEmpty() && anyOf.isEmpty()) || !contentsQueryBuilder)
        return;
    query(contentsQueryBuilder(listPair(allOf, idList()), true, anyOf));
}

void ContentsModel::showTagContents(const listPair& requirements, const listPair& anyOf)
{
    if (requirements.first.isEmpty() && requirements.second.isEmpty() && anyOf.first.isEmpty()
        && anyOf.second.isEmpty())
        return;
    if (!contentsQueryBuilder)
        return;
    query(contentsQueryBuilder(requirements, true, anyOf.first));
}
