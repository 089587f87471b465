#include "files/contentsmodel.h"
#include "files/internalcounter.h"
#include "files/fileslog.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QPixmapCache>
#include <QPointer>
#include <QSettings>
#include <QSize>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <vector>

#include "platform/prompter.h"
#include "database/utilities.h"
#include "database/boundids.h"
#include "files/filenaming.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/opendatabasefiles.h"
#include "files/contentslinks.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/interactionstate.h"
#include "files/thumbnailconstants.h"

QList<ContentsModel*> ContentsModel::instances;

ContentsModel::ContentsModel(QObject* parent, QObject* worker)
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
    askedTimer.setObjectName(QStringLiteral("askedRowsTimer"));
    bulkTimer.setObjectName(QStringLiteral("bulkRowsTimer"));
    removalTimer.setObjectName(QStringLiteral("rowRemovalTimer"));
    removalTimer.setSingleShot(true);
    removalTimer.setInterval(0);
    connect(&removalTimer, &QTimer::timeout, this, &ContentsModel::removeLeavingRows);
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
        // The load of all rows brings every row's tag names; rows whose names were
        // forgotten since (their links changed) are asked for also by a sort.
        if (!loader.tagText(file, &text) && (shown || !loader.isLoadingAll()))
            loader.request(file, true);
        return text;
    }
    // Every cell of the thumbnail grid has the same size, loaded or not (the grid takes its
    // item size from the first row, which may not be loaded yet).
    if (role == Qt::SizeHintRole && iconMode && kind == File::NameKind)
        return QSize(thumbnailSize + 24, thumbnailSize + 40);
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
    return storeEditedText(ids.at(index.row()), dataKindOf(index.column()), value.toString());
}

bool ContentsModel::storeEditedText(id file, int kind, const QString& text)
{
    Database* db = database ? database : sharedDatabase;
    if (!db || file == noId)
        return false;

    if (kind == File::DescriptionKind) {
        if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
            return false;
        QSqlQuery current =
            db->query(QStringLiteral("SELECT file_description FROM files WHERE file_id=%1;").arg(file), true);
        if (!current.isActive())
            return false;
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
            const int row = rowOf(file);
            if (row >= 0) {
                const QModelIndex cell = index(row, columnOf(File::DescriptionKind));
                emit dataChanged(cell, cell);
            }
        }
        DatabaseModificationManager::instance()->updateModificationData();
        emit reloadFileMetadata();
        return ok;
    }
    if (kind == File::NameKind) {
        // The record is held while the rename may ask the user. A file that is no longer
        // shown (the rows changed after the edit) may have left the cache: it is read again.
        QSharedPointer<File> record = FileCache::sharedFileAt(file);
        if (!record && FileLoadingThread::loadFile(file, db))
            record = FileCache::sharedFileAt(file);
        if (!record || text.trimmed() == record->name)
            return false;
        if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
            return false;
        const bool ok = setFileName(record.data(), text);
        if (ok) {
            const int row = rowOf(file);
            if (row >= 0)
                updateRange(indexRange(row, row));
        }
        DatabaseModificationManager::instance()->updateModificationData();
        return ok;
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
    if (rowIndexStale) {
        const auto it = std::find(ids.cbegin(), ids.cend(), file);
        return it != ids.cend() ? int(it - ids.cbegin()) : -1;
    }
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
    // Rows that were still to be removed go with all the others.
    leaving.clear();
    removalTimer.stop();
    askedRows.clear();
    bulkRows.clear();
    askedTimer.stop();
    bulkTimer.stop();
    ids = newIds;
    // Result lists usually come in ascending order; then a row is found by binary search
    // and no index is built.
    rebuildRowIndex();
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

void ContentsModel::searchFiles(const QString& text)
{
    // The text is bound, never part of the statement; "%" and "_" in it act as wildcards.
    const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
    query(QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_name LIKE ? OR t0.id_code LIKE ? OR "
                         "t0.file_description LIKE ?;"),
          {pattern, pattern, pattern});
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
        // Files that later become visible in this result are loaded on request.
        loader.allowRequests();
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
    // Rows may have gone since they were noted.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return row < 0 || row >= ids.size(); }),
               rows.end());
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    QVector<indexRange> runs;
    int first = rows.first();
    int last = first;
    for (int i = 1; i <= rows.size(); ++i) {
        if (i < rows.size() && rows.at(i) <= last + 1) {
            last = qMax(last, rows.at(i));
            continue;
        }
        runs << indexRange(first, last);
        if (i < rows.size())
            first = last = rows.at(i);
    }
    // Every signal reaches the views, the sort proxy and whatever follows the model: rows
    // scattered over many runs are announced as the one range that holds them all.
    if (runs.size() > changedRangesLimit) {
        updateRange(indexRange(runs.first().first, runs.last().second));
        return;
    }
    for (const indexRange& run : qAsConst(runs))
        updateRange(run);
}

void ContentsModel::emitFilesChanged(const idList& files)
{
    QList<int> rows;
    rows.reserve(files.size());
    for (id file : files) {
        const int row = rowOf(file);
        if (row >= 0)
            rows << row;
    }
    emitRowsChanged(rows);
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
    // Rows may have moved since the thumbnail was asked for.
    if (row < 0 || row >= ids.size() || ids.at(row) != file)
        row = rowOf(file);
    if (row >= 0)
        updateRange(indexRange(row, row));
}

void ContentsModel::updateRange(indexRange range)
{
    const int first = qMax(range.first, 0);
    const int last = qMin(range.second, ids.size() - 1);
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, columns.size() - 1), {});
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
        // The node that is open now (opened before this reload arrived) shows its files
        // again; without one the model stays empty until a node is opened.
        const QString open = querySource ? querySource->openNodeQuery() : QString();
        if (!open.isEmpty())
            query(open, QVariantList());
        return;
    }
    QString text = querySource ? querySource->openNodeQuery() : QString();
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

void ContentsModel::rebuildRowIndex()
{
    rowIndex.clear();
    idsAscending = std::is_sorted(ids.cbegin(), ids.cend());
    if (idsAscending)
        return;
    rowIndex.reserve(ids.size());
    for (int row = 0; row < ids.size(); ++row)
        rowIndex.insert(ids.at(row), row);
}

void ContentsModel::removeRowsOf(const idList& files)
{
    QVector<int> rows;
    rows.reserve(files.size() + leaving.size());
    for (id file : files) {
        const int row = rowOf(file);
        if (row >= 0)
            rows << row;
    }
    for (id file : qAsConst(leaving)) {
        const int row = rowOf(file);
        if (row >= 0)
            rows << row;
    }
    leaving.clear();
    removeRows(std::move(rows));
}

void ContentsModel::removeLeavingRows()
{
    removeRowsOf(idList());
}

void ContentsModel::removeRows(QVector<int> rows)
{
    removalTimer.stop();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty())
        return;
    // The thumbnail thread reads the rows; it waits while they change.
    thumbnails.stopAndWait();
    int runs = 1;
    for (int i = 1; i < rows.size(); ++i)
        if (rows.at(i) != rows.at(i - 1) + 1)
            ++runs;
    if (rows.size() == ids.size() || runs > bulkRemovalRuns) {
        removeRowsTogether(rows);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Each run of adjacent rows goes in one removal, the last run first so that the rows of
    // the earlier runs keep their numbers, until the slice's time is used; the index of rows
    // is brought up to date once, at the end of the slice (meanwhile a row is looked for in
    // the rows themselves). What is left goes in the next slice.
    rowIndexStale = !idsAscending;
    idList gone;
    int end = rows.size() - 1;
    while (end >= 0 && (end == rows.size() - 1 || clock.elapsed() < removalSliceMs)) {
        int start = end;
        while (start > 0 && rows.at(start - 1) == rows.at(start) - 1)
            --start;
        const int first = rows.at(start);
        const int last = rows.at(end);
        beginRemoveRows(QModelIndex(), first, last);
        if (!idsAscending)
            for (int row = first; row <= last; ++row)
                gone << ids.at(row);
        ids.erase(ids.begin() + first, ids.begin() + last + 1);
        endRemoveRows();
        end = start - 1;
    }
    rowIndexStale = false;
    if (!idsAscending) {
        // Only the rows below the first removed row moved.
        for (id file : qAsConst(gone))
            rowIndex.remove(file);
        for (int row = rows.at(end + 1); row < ids.size(); ++row)
            rowIndex[ids.at(row)] = row;
    }
    shiftPendingRows(QVector<int>(rows.cbegin() + end + 1, rows.cend()));
    // The runs left wait for the next event; the rows before them kept their numbers.
    for (int i = 0; i <= end; ++i)
        leaving.insert(ids.at(rows.at(i)));
    if (!leaving.isEmpty())
        removalTimer.start();
}

void ContentsModel::removeRowsTogether(const QVector<int>& rows)
{
    // Where every row goes, or the rows are spread over many runs, one reset removes them
    // all: a removal per run would cost every view and the sort proxy a pass over all rows
    // for each run. The proxy is told the rows first and removes them in the order it shows.
    if (rows.size() < ids.size())
        emit rowsLeaving(rows);
    beginResetModel();
    idList kept;
    kept.reserve(ids.size() - rows.size());
    int next = 0;
    for (int row = 0; row < ids.size(); ++row) {
        if (next < rows.size() && rows.at(next) == row)
            ++next;
        else
            kept << ids.at(row);
    }
    ids.swap(kept);
    leaving.clear();
    if (idsAscending) {
        // Rows taken out of ascending ids leave them ascending.
        rowIndex.clear();
    } else {
        rebuildRowIndex();
    }
    shiftPendingRows(rows);
    endResetModel();
}

void ContentsModel::shiftPendingRows(const QVector<int>& removed)
{
    auto shifted = [&removed](QList<int>& pending) {
        QList<int> kept;
        kept.reserve(pending.size());
        for (int row : qAsConst(pending)) {
            const auto at = std::lower_bound(removed.cbegin(), removed.cend(), row);
            if (at == removed.cend() || *at != row)
                kept << row - int(at - removed.cbegin());
        }
        pending.swap(kept);
    };
    shifted(askedRows);
    shifted(bulkRows);
}

void ContentsModel::appendRows(const idList& files)
{
    if (files.isEmpty())
        return;
    const int first = ids.size();
    beginInsertRows(QModelIndex(), first, first + files.size() - 1);
    ids.append(files);
    rebuildRowIndex();
    endInsertRows();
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
    qCDebug(lcFiles) << "updating" << files.size() << "files";
    idList shown;
    shown.reserve(files.size());
    for (id file : files)
        if (rowOf(file) >= 0)
            shown << file;
    if (shown.isEmpty())
        return;
    loader.invalidate(shown);
    emitFilesChanged(shown);
}

void ContentsModel::updateFile(id file)
{
    const int row = rowOf(file);
    if (row < 0)
        return;
    loader.invalidate({file});
    updateRange(indexRange(row, row));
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
    if ((allOf.isEmpty() && anyOf.isEmpty()) || !querySource)
        return;
    query(querySource->contentsQuery(listPair(allOf, idList()), true, anyOf));
}

void ContentsModel::showTagContents(const listPair& requirements, const listPair& anyOf)
{
    if (requirements.first.isEmpty() && requirements.second.isEmpty() && anyOf.first.isEmpty()
        && anyOf.second.isEmpty())
        return;
    if (!querySource)
        return;
    query(querySource->contentsQuery(requirements, true, anyOf.first));
}

// ---------------------------------------------------------------------------------------
// File operations: questions about a selection, row refresh, renaming, descriptions,
// removal and deletion, drops and the hand-overs to the background workers.

const QString ContentsModel::fileIdsMimeType = QStringLiteral("tovik/fileID-list");

QByteArray ContentsModel::encodeFileIds(const idList& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (id file : files)
        out << quint64(file);
    return bytes;
}

idList ContentsModel::fileIDsFromIndexes(const QModelIndexList& indexes) const
{
    idList result;
    QSet<int> seen;
    for (const QModelIndex& index : indexes) {
        const int row = index.row();
        if (row < 0 || row >= ids.size()) {
            qCDebug(lcFiles) << "fileIDsFromIndexes: index not valid!";
            continue;
        }
        if (seen.contains(row))
            continue;
        seen.insert(row);
        result << ids.at(row);
    }
    return result;
}

QList<File*> ContentsModel::filesOfIndexes(const QModelIndexList& indexes) const
{
    QList<File*> result;
    for (id file : fileIDsFromIndexes(indexes))
        result << FileCache::fileAt(file);
    return result;
}

QList<QSharedPointer<File>> ContentsModel::heldFilesOfIndexes(const QModelIndexList& indexes,
                                                              idList* unavailable) const
{
    return heldFiles(fileIDsFromIndexes(indexes), unavailable);
}

QList<QSharedPointer<File>> ContentsModel::heldFiles(const idList& files, idList* unavailable) const
{
    if (unavailable)
        unavailable->clear();
    QHash<id, QSharedPointer<File>> found;
    idList notHeld;
    for (id file : files) {
        QSharedPointer<File> record = FileCache::sharedFileAt(file);
        if (record)
            found.insert(file, record);
        else
            notHeld << file;
    }
    // An operation takes every selected file, loaded or not: the records that the cache does
    // not hold are read for it (and the views load them as they always do).
    Database* db = database ? database : sharedDatabase;
    if (!notHeld.isEmpty() && db && db->isOpen()) {
        const QList<QSharedPointer<File>> read = FileLoadingThread::readRecords(notHeld, db, [] { return false; });
        for (const QSharedPointer<File>& record : read)
            found.insert(record->id, record);
    }
    QList<QSharedPointer<File>> result;
    for (id file : files) {
        const QSharedPointer<File> record = found.value(file);
        if (record) {
            result << record;
        } else {
            qCDebug(lcFiles) << "File operation: the record of file" << file << "cannot be had; left out.";
            if (unavailable)
                *unavailable << file;
        }
    }
    return result;
}

QString ContentsModel::leftOutText(const idList& files)
{
    QStringList names;
    int unnamed = 0;
    for (id file : files) {
        const QSharedPointer<File> record = FileCache::sharedFileAt(file);
        if (record)
            names << record->name;
        else
            ++unnamed;
    }
    QString text = tr("%n of the selected files could not be found in the database (another user or program may "
                      "have deleted them) and were left out:",
                      "", files.size());
    for (const QString& name : qAsConst(names))
        text += QStringLiteral("\n") + name;
    if (unnamed > 0)
        text += QStringLiteral("\n") + (names.isEmpty() ? tr("%n file(s) not shown yet", "", unnamed)
                                                          : tr("and %n other file(s) not shown yet", "", unnamed));
    return text;
}

idList ContentsModel::tagIDsOfFiles(const QModelIndexList& indexes) const
{
    return tagIDsOfFileIds(fileIDsFromIndexes(indexes));
}

idList ContentsModel::tagIDsOfFileIds(const idList& files) const
{
    if (files.isEmpty() || !database)
        return idList();
    // The ids as one bound value: a statement of a hundred thousand constants costs far more
    // to parse and plan than to run.
    QVariantList values;
    const QString chosen = BoundIds::condition(database, QStringLiteral("file_id"), files, &values);
    return database->listResults(QStringLiteral("SELECT DISTINCT tag_id FROM file_tag WHERE %1;").arg(chosen), values);
}

int ContentsModel::countInternal(const idList& files) const
{
    return InternalCounter::countOn(database, files);
}

int ContentsModel::countHeldInternal(const idList& files, idList* notHeld) const
{
    if (notHeld)
        notHeld->clear();
    int internal = 0;
    for (id file : files) {
        const File* record = FileCache::fileAt(file);
        if (!record) {
            if (notHeld)
                *notHeld << file;
        } else if (record->internal) {
            ++internal;
        }
    }
    return internal;
}

bool ContentsModel::allExternal(const QModelIndexList& indexes) const
{
    const idList files = fileIDsFromIndexes(indexes);
    return !files.isEmpty() && countInternal(files) == 0;
}

bool ContentsModel::allInternal(const QModelIndexList& indexes) const
{
    const idList files = fileIDsFromIndexes(indexes);
    return !files.isEmpty() && countInternal(files) == files.size();
}

idList ContentsModel::visibleAmong(const idList& candidates, bool* ok) const
{
    if (ok)
        *ok = true;
    QString text = loader.currentQuery().trimmed();
    if (candidates.isEmpty() || text.isEmpty() || !database) {
        if (ok)
            *ok = !text.isEmpty() || candidates.isEmpty();
        return idList();
    }
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    text.replace(QLatin1Char('*'), FileLoadingThread::idColumn);
    // The query runs whole as a subquery, so a compound query (INTERSECT, UNION, EXCEPT)
    // keeps its meaning.
    // The candidates go as one value bound after the query's own values: far faster than a
    // list of as many constants, on either engine.
    QVariantList values = loader.currentValues();
    const QString chosen = BoundIds::condition(database, QStringLiteral("file_id"), candidates, &values);
    // The ids come back as one text in one row: the statement reads every row of the query
    // itself, where a row each would cost the window's thread a step and a value per file.
    const QString gathered = database->isServer()
        ? QStringLiteral("SELECT string_agg(CAST(file_id AS text), ',') FROM (%1) AS shown WHERE %2;")
        : QStringLiteral("SELECT group_concat(file_id) FROM (%1) AS shown WHERE %2;");
    const QString statement = gathered.arg(text, chosen);
    qCDebug(lcFiles).noquote() << statement;
    QSqlQuery q = database->query(statement, true, values);
    if (!q.isActive()) {
        qCWarning(lcFiles) << "ContentsModel::visibleAmong(): the visibility check failed; no rows change.";
        if (ok)
            *ok = false;
        return idList();
    }
    const QString list = q.isValid() ? q.value(0).toString() : QString();
    q.finish();
    idList result;
    result.reserve(list.count(QLatin1Char(',')) + 1);
    id value = 0;
    bool digits = false;
    for (const QChar c : list) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9') {
            value = value * 10 + (u - '0');
            digits = true;
        } else {
            if (digits)
                result << value;
            value = 0;
            digits = false;
        }
    }
    if (digits)
        result << value;
    return result;
}

void ContentsModel::refreshVisibility(const idList& files)
{
    // Sorted copies answer "which of these" by binary search: a hundred thousand files are
    // not hashed one by one on the window's thread.
    idList sorted = files;
    std::sort(sorted.begin(), sorted.end());
    const bool repeated = std::adjacent_find(sorted.cbegin(), sorted.cend()) != sorted.cend();
    idList shown;
    QList<int> shownRows;
    idList others;
    {
        QSet<id> seen;
        for (id file : files) {
            if (repeated) {
                if (seen.contains(file))
                    continue;
                seen.insert(file);
            }
            const int row = rowOf(file);
            if (row >= 0) {
                shown << file;
                shownRows << row;
            } else {
                others << file;
            }
        }
    }
    bool removed = false;
    if (!shown.isEmpty()) {
        bool ok = false;
        idList still = visibleAmong(shown, &ok);
        if (ok) {
            std::sort(still.begin(), still.end());
            still.erase(std::unique(still.begin(), still.end()), still.end());
            // The ids come from the shown ones: as many means that every row stays.
            QVector<int> goneRows;
            std::vector<bool> goes;
            if (still.size() < shown.size()) {
                goes.resize(size_t(shown.size()), false);
                for (int i = 0; i < shown.size(); ++i) {
                    if (!std::binary_search(still.cbegin(), still.cend(), shown.at(i))) {
                        goes[size_t(i)] = true;
                        goneRows << shownRows.at(i);
                    }
                }
            }
            if (!leaving.isEmpty())
                for (id file : qAsConst(still))
                    leaving.remove(file); // selected again while its removal waited
            if (!goneRows.isEmpty()) {
                for (id file : qAsConst(leaving)) {
                    const int row = rowOf(file);
                    if (row >= 0)
                        goneRows << row;
                }
                leaving.clear();
                removeRows(std::move(goneRows));
                removed = true;
                // The rows of the files that stay moved up.
                idList stay;
                QList<int> stayRows;
                for (int i = 0; i < shown.size(); ++i) {
                    if (goes[size_t(i)])
                        continue;
                    const int row = rowOf(shown.at(i));
                    if (row >= 0) {
                        stay << shown.at(i);
                        stayRows << row;
                    }
                }
                shown.swap(stay);
                shownRows.swap(stayRows);
            }
        }
        // The links of the files that stay changed: their rows show their tags anew, all of
        // them in a few announcements.
        if (!shown.isEmpty()) {
            loader.invalidate(shown);
            emitRowsChanged(shownRows);
        }
    }
    if (!others.isEmpty()) {
        bool ok = false;
        const idList newly = visibleAmong(others, &ok);
        if (ok && !newly.isEmpty()) {
            qCDebug(lcFiles) << ":::::Showing" << newly.size() << "files not previously visible.";
            thumbnails.stopAndWait();
            loader.invalidate(newly);
            appendRows(newly);
            loader.allowRequests();
        }
    }
    if (removed)
        emit reloadFileMetadata();
}

void ContentsModel::staticRefreshVisibility(const idList& files)
{
    if (files.isEmpty())
        return;
    for (ContentsModel* model : QList<ContentsModel*>(instances))
        model->refreshVisibility(files);
}

void ContentsModel::filesManipulated(const QList<File*>& records)
{
    qCDebug(lcFiles) << "filesManipulated(QList<File*>)" << records.size();
    idList files;
    for (File* record : records)
        if (record)
            files << record->id;
    staticRefreshVisibility(files);
}

void ContentsModel::staticUpdateFiles(const idList& files)
{
    for (ContentsModel* model : QList<ContentsModel*>(instances)) {
        // The rows are read in the GUI thread.
        QPointer<ContentsModel> guarded(model);
        QMetaObject::invokeMethod(
            model,
            [guarded, files] {
                if (guarded)
                    guarded->emitFilesChanged(files);
            },
            QThread::currentThread() == model->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    }
}

void ContentsModel::updateThumbnail(id file)
{
    qCDebug(lcFiles) << "Update thumbnail.";
    const int row = rowOf(file);
    if (row < 0)
        return;
    ThumbnailCache::removeThumbnail(file);
    emit dataChanged(index(row, 0), index(row, 0));
}

void ContentsModel::removeDeletedFiles(const idList& files)
{
    staticRefreshVisibility(files);
    FileCache::remove(files);
    ThumbnailCache::removeThumbnails(files);
}

void ContentsModel::showManipulatedFiles(const idList& manipulated, const QList<File*>& added)
{
    qCDebug(lcFiles) << "::::::ContentsModel::showManipulatedFiles(): manipulated" << manipulated.size() << "added:"
                     << added.size();
    if (manipulated.isEmpty() && added.isEmpty())
        return;
    FileLoadingThread::cacheNewFiles(added);
    if (loader.currentQuery().isEmpty())
        return;
    staticRefreshVisibility(manipulated);
    filesManipulated(added);
}

void ContentsModel::updateDescription(id file, const QString& text)
{
    if (!database || database->readOnly)
        return;
    const int row = rowOf(file);
    if (row >= 0) {
        setData(index(row, columnOf(File::DescriptionKind)), text);
        return;
    }
    // A file that the list does not show is edited as one that it shows: checked before,
    // recorded as this program's own change after.
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    const QSqlQuery update =
        database->query(QStringLiteral("UPDATE files SET file_description=? WHERE file_id=%1;").arg(file), true, {text});
    if (update.isActive())
        if (File* record = FileCache::fileAt(file))
            record->setData(File::DescriptionKind, text);
    DatabaseModificationManager::instance()->updateModificationData();
}

bool ContentsModel::isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool ContentsModel::setFileName(File* file, const QString& requested)
{
    qCDebug(lcFiles) << "ContentsModel::setFileName()";
    Database* db = sharedDatabase;
    if (!file || !db)
        return false;
    // The record stays valid while the user is asked.
    const QSharedPointer<File> held = FileCache::sharedFileAt(file->id);
    const id fileId = file->id;
    QString name = requested.trimmed();
    if (!isPlainFileName(name)) {
        Prompter::instance()->warning(tr("Renaming File"),
                                      tr("\"%1\" cannot be used as a file name: a name cannot be empty, \".\" or "
                                         "\"..\", and cannot hold \"/\" or \"\\\".")
                                          .arg(name));
        return false;
    }
    const bool internal = db->isInternal(fileId);
    QString oldPath;
    QString newPath;
    QString displaced; // a file that Replace moved aside, restored when the rename fails
    if (!internal) {
        qCDebug(lcFiles) << "Renamed file is external...";
        if (!db->relocateFilePaths(fileId))
            qCDebug(lcFiles) << "\nSet file name:  wrong path\n";
        oldPath = db->getAbsoluteFilePath(fileId);
        const QFileInfo oldInfo(oldPath);
        if (oldPath.isEmpty() || !oldInfo.exists()) {
            Prompter::instance()->warning(tr("Renaming File"),
                                          tr("The file cannot be renamed: it is no longer at \"%1\".").arg(oldPath));
            return false;
        }
        // A database file that this program has open is never moved away under SQLite.
        if (OpenDatabaseFiles::contains(oldPath)) {
            Prompter::instance()->warning(tr("Renaming File"),
                                          tr("The file \"%1\" cannot be renamed: it is a file of a database that this "
                                             "program has open.")
                                              .arg(oldPath));
            return false;
        }
        const QDir folder = oldInfo.absoluteDir();
        newPath = folder.absoluteFilePath(name);
        // The joined path must stay in the file's folder.
        if (QFileInfo(newPath).absoluteDir() != folder)
            return false;
        // A file of an open database, or another file that this database links (also one
        // missing from disk, whose record holds the path), is never replaced: only another
        // name is offered.
        const QString kept = FileNaming::whyKept(newPath, db, fileId);
        if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink() || !kept.isEmpty()) {
            // Nor is a path that a linked file missing from disk still holds offered.
            const QString suggestion = FileNaming::uniqueFileName(name, folder, [&](const QString& candidate) {
                return FileNaming::linkedFileAt(folder.absoluteFilePath(candidate), db, fileId) != 0;
            });
            const int choice =
                FileNaming::askUserIfUserNewName(folder.path(), name, suggestion, FileNaming::RenameKind, kept);
            // The answer may come long after the check made before the edit: another user's
            // change meanwhile reloads the views (told as every edit tells it), and nothing is
            // renamed.
            if ((choice == FileNaming::Replace || choice == FileNaming::UseNewName)
                && !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
                return false;
            switch (choice) {
            case FileNaming::Replace:
                // Asked again: the file in the way may have become one of them meanwhile.
                if (const QString now = FileNaming::whyKept(newPath, db, fileId); !now.isEmpty()) {
                    Prompter::instance()->warning(tr("Renaming File"),
                                                  tr("The file \"%1\" cannot be replaced: %2.").arg(newPath, now));
                    return false;
                }
                displaced = FileNaming::uniqueFileName(name + QStringLiteral(".replaced"), folder);
                displaced = folder.absoluteFilePath(displaced);
                if (!QFile::rename(newPath, displaced)) {
                    Prompter::instance()->warning(tr("Renaming File"),
                                                  tr("The file \"%1\" could not be replaced.").arg(newPath));
                    return false;
                }
                break;
            case FileNaming::UseNewName:
                name = suggestion;
                newPath = folder.absoluteFilePath(name);
                break;
            default:
                return false;
            }
        }
        if (!QFile::rename(oldPath, newPath)) {
            if (!displaced.isEmpty())
                QFile::rename(displaced, newPath);
            Prompter::instance()->warning(tr("Renaming File"),
                                          tr("The file \"%1\" could not be renamed to \"%2\".").arg(oldPath, name));
            return false;
        }
    }

    // The name and, for a linked file, its path change together or not at all.
    bool ok = db->beginTransaction();
    if (ok) {
        ok = db->query(QStringLiteral("UPDATE files SET file_name=? WHERE file_id=%1;").arg(fileId), true, {name})
                 .isActive();
        if (!ok)
            qCDebug(lcFiles) << "Query error when renaming file.";
    }
    const QString relativePath = internal ? QString() : toDatabaseRelativePath(newPath);
    if (ok && !internal) {
        const QString statement = QStringLiteral("UPDATE file_paths SET path=?, rel_path=? WHERE path_id=(SELECT "
                                                 "storage_id FROM files WHERE file_id=%1);")
                                      .arg(fileId);
        qCDebug(lcFiles).noquote() << statement;
        ok = db->query(statement, true, {newPath, relativePath}).isActive();
        if (!ok)
            qCDebug(lcFiles) << "File path manipulation query failed.";
    }
    if (ok)
        ok = db->commit();
    else
        db->rollback();
    if (!ok) {
        // The database keeps the old name: the file goes back to it.
        if (!internal) {
            QFile::rename(newPath, oldPath);
            if (!displaced.isEmpty())
                QFile::rename(displaced, newPath);
        }
        Prompter::instance()->warning(tr("Renaming File"), tr("The new name could not be stored in the database."));
        emit reloadFileMetadata();
        return false;
    }
    if (!displaced.isEmpty())
        QFile::remove(displaced);
    file->setData(File::NameKind, name);
    if (!internal) {
        file->setData(File::AbsolutePathKind, newPath);
        qCDebug(lcFiles) << "____relative path" << relativePath;
        file->setData(File::RelativePathKind, relativePath);
    }
    qCDebug(lcFiles) << "Data set to" << name;
    emit reloadFileMetadata();
    return true;
}

void ContentsModel::deleteFiles(const QModelIndexList& selection, int mode)
{
    deleteFileIds(fileIDsFromIndexes(selection), mode);
}

idList ContentsModel::existingFiles(const idList& files) const
{
    if (!database || files.isEmpty())
        return idList();
    // One statement, the ids bound as one value: a selection of a hundred thousand files
    // is no longer two hundred statements of constants. Where the ids can be a table, only
    // the ids that are no file come back (usually none), not every file.
    QVariantList values;
    const QString asked = BoundIds::rows(database, files, &values);
    if (!asked.isEmpty()) {
        QSqlQuery q = database->query(QStringLiteral("SELECT a.id FROM %1 AS a WHERE NOT EXISTS (SELECT 1 FROM files AS f "
                                                     "WHERE f.file_id = a.id);")
                                          .arg(asked),
                                      true, values);
        if (!q.isActive())
            return idList();
        idList missing;
        if (q.isValid()) {
            do
                missing << id(q.value(0).toULongLong());
            while (q.next());
        }
        q.finish();
        std::sort(missing.begin(), missing.end());
        // Each file once, in the order given; sorted copies answer by binary search, so that
        // a hundred thousand files are not hashed one by one.
        idList sorted = files;
        std::sort(sorted.begin(), sorted.end());
        const bool repeated = std::adjacent_find(sorted.cbegin(), sorted.cend()) != sorted.cend();
        if (missing.isEmpty() && !repeated)
            return files;
        QSet<id> taken;
        idList result;
        result.reserve(files.size());
        for (id file : files) {
            if (std::binary_search(missing.cbegin(), missing.cend(), file))
                continue;
            if (repeated) {
                if (taken.contains(file))
                    continue;
                taken.insert(file);
            }
            result << file;
        }
        return result;
    }
    const QString chosen = BoundIds::condition(database, QStringLiteral("file_id"), files, &values);
    QSqlQuery q = database->query(QStringLiteral("SELECT file_id FROM files WHERE %1;").arg(chosen), true, values);
    QSet<id> present;
    present.reserve(files.size());
    if (q.isValid()) {
        do
            present.insert(q.value(0).toULongLong());
        while (q.next());
    }
    idList result;
    result.reserve(present.size());
    for (id file : files)
        if (present.remove(file))
            result << file;
    return result;
}

void ContentsModel::deleteFileIds(const idList& selected, int mode)
{
    if (selected.isEmpty() || (mode != 0 && mode != 1))
        return;
    Database* db = database ? database : sharedDatabase;
    if (!db || db->readOnly) {
        Database::showReadOnlyWarning();
        return;
    }
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    const idList present = existingFiles(selected);
    // Files that the database no longer holds are named.
    idList leftOut;
    {
        idList sortedPresent = present;
        std::sort(sortedPresent.begin(), sortedPresent.end());
        for (id file : selected)
            if (!std::binary_search(sortedPresent.cbegin(), sortedPresent.cend(), file) && !leftOut.contains(file))
                leftOut << file;
    }
    if (mode == 0) {
        // A removal from the node unlinks ids: no record is read or held for it.
        if (!leftOut.isEmpty())
            emit error(tr("Removing Files"), leftOutText(leftOut));
        const id tag = tagActions ? tagActions->openNodeTagId() : noId;
        if (tag != noId && !present.isEmpty()) {
            if (untagFileIds(present, tag))
                emit fileTagsChanged();
            FileCache::remove(present);
            ThumbnailCache::removeThumbnails(present);
        }
        DatabaseModificationManager::instance()->updateModificationData();
        return;
    }
    // Held: the confirmation below runs an event loop in which dropped records would go.
    // Files whose records are not loaded are read for the deletion; those that cannot be
    // read are named.
    idList unavailable;
    operationFiles = heldFiles(present, &unavailable);
    leftOut << unavailable;
    if (!leftOut.isEmpty())
        emit error(tr("Deleting Files"), leftOutText(leftOut));
    QList<File*> records;
    idList files;
    for (const QSharedPointer<File>& record : operationFiles) {
        records << record.data();
        files << record->id;
    }
    if (!records.isEmpty()) {
        QString what = countInternal(files) == 0 ? QStringLiteral("link") : QStringLiteral("file");
        if (records.size() > 1)
            what += QLatin1Char('s');
        // The question names what is deleted: the file, or the count and the first names.
        const int named = 3;
        QStringList names;
        for (int i = 0; i < records.size() && i < named; ++i)
            names << QStringLiteral("\"%1\"").arg(records.at(i)->data(File::NameKind).toString());
        QString question;
        if (records.size() == 1) {
            question = tr("Do you really want to delete the selected %1 %2?").arg(what, names.first());
        } else {
            if (records.size() > named)
                names << QStringLiteral("...");
            question = tr("Do you really want to delete the %1 selected %2 (%3)?")
                           .arg(records.size())
                           .arg(what, names.join(QStringLiteral(", ")));
        }
        if (askOkCancelWarning(question) == QMessageBox::Ok)
            emit deleteFilesRequested(files, what);
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

bool ContentsModel::untagFiles(const QList<File*>& files, id tag)
{
    idList ids;
    ids.reserve(files.size());
    for (File* record : files)
        if (record)
            ids << record->id;
    return untagFileIds(ids, tag);
}

bool ContentsModel::untagFileIds(const idList& ids, id tag)
{
    Database* db = sharedDatabase;
    if (!db || !db->beginTransaction())
        return false;
    // One statement for all the files, their ids bound as one value: a removal of many
    // thousand files from a node costs what a removal of a few does.
    QVariantList values;
    const QString chosen = BoundIds::condition(db, QStringLiteral("file_id"), ids, &values);
    if (!db->query(QStringLiteral("DELETE FROM file_tag WHERE tag_id=%1 AND %2;").arg(tag).arg(chosen), true, values)
             .isActive()) {
        db->rollback();
        return false;
    }
    if (!db->commit()) {
        Prompter::instance()->warning(tr("Removing Files"), tr("The change could not be stored in the database."));
        return false;
    }
    // After the commit: a rolled-back change shows nothing.
    staticRefreshVisibility(ids);
    return true;
}

void ContentsModel::extractFiles(const QString& folder, const QModelIndexList& selection)
{
    idList unavailable;
    idList files;
    QStringList names;
    for (const QSharedPointer<File>& record : heldFilesOfIndexes(selection, &unavailable)) {
        files << record->id;
        names << record->name;
    }
    if (!unavailable.isEmpty())
        emit error(tr("Extract Files"), leftOutText(unavailable));
    if (!files.isEmpty())
        emit extractFilesRequested(files, names, folder);
}

void ContentsModel::externaliseFiles(const QString& folder, const QModelIndexList& selection)
{
    const idList files = existingFiles(fileIDsFromIndexes(selection));
    if (!files.isEmpty())
        emit externaliseFilesRequested(files, folder);
}

bool ContentsModel::internaliseFiles(const QModelIndexList& selection)
{
    return internaliseFileIds(fileIDsFromIndexes(selection));
}

bool ContentsModel::internaliseFileIds(const idList& selected)
{
    const idList files = existingFiles(selected);
    if (files.isEmpty())
        return false;
    // As every edit: a database that another user changed since it was read is reloaded
    // first, and the transfer is not made.
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    const bool called = worker && QMetaObject::invokeMethod(worker, "internaliseFiles", Qt::QueuedConnection,
                                                            Q_ARG(idList, files));
    if (!called) {
        qCCritical(lcFiles) << "The adding worker did not take the files to transfer into the database.";
        emit error(tr("Transfer to Internal"), tr("The files could not be handed over for the transfer; nothing "
                                                  "was changed."));
    }
    return called;
}

void ContentsModel::editFileTags(const QModelIndexList& selection, const idList& tags)
{
    editTagsOfFileIds(fileIDsFromIndexes(selection), tags);
}

void ContentsModel::editTagsOfFileIds(const idList& selected, const idList& tags)
{
    const idList files = existingFiles(selected);
    if (files.isEmpty() || !tagActions)
        return;
    // The dialog refreshes every model once the links are stored.
    tagActions->editTagsOfFiles(files, tags);
}

void ContentsModel::showRelatedFiles(const QModelIndex& index)
{
    const idList tags = tagIDsOfFiles({index});
    qCDebug(lcFiles) << "Make Tags Requirements: Tags:" << tags;
    if (tagActions)
        tagActions->openTags(tags);
}

QStringList ContentsModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), fileIdsMimeType};
}

Qt::DropActions ContentsModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

bool ContentsModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    qCDebug(lcFiles) << "\nDROMMIMEDATA\n";
    if (!data || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    const QStringList formats = data->formats();
    if (formats.contains(QStringLiteral("text/uri-list")))
        emit addFilesUnderCurrent(data->data(QStringLiteral("text/uri-list")));
    if (formats.contains(fileIdsMimeType)) {
        const QByteArray payload = data->data(fileIdsMimeType);
        // The tag side refreshes every model and metadata box once the links are stored.
        if (tagActions && !tagActions->dropOnOpenNode(payload))
            tagActions->applyRequirements(payload);
    }
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}

QString getExportTarget(const QString& filter)
{
    QSettings settings;
    const QString folder = settings.value(QStringLiteral("MainWindow/lastDBdir"), QDir::homePath()).toString();
    const QString caption = QCoreApplication::translate("ContentsModel", "Export Target");
    const QString path = Prompter::instance()->saveFileName(nullptr, caption, folder, filter);
    if (!path.isEmpty())
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    return path;
}
