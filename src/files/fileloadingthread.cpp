#include "files/fileloadingthread.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>

#include "database/database.h"
#include "database/utilities.h"
#include "files/file.h"
#include "files/filecache.h"

const QString FileLoadingThread::idColumn = QStringLiteral("t0.file_id");

namespace {

const QString recordColumns = QStringLiteral(
    "SELECT t0.file_id, t0.file_size, t0.addition_date, t0.modification_date, t0.load_id, "
    "CASE WHEN COALESCE(t0.thumbnail_id, 0) > 0 THEN 1 ELSE 0 END, t0.internal, t0.file_name, "
    "t0.file_description, t0.id_code, p.path, p.rel_path "
    "FROM files AS t0 LEFT JOIN file_paths AS p ON t0.internal = 0 AND p.path_id = t0.storage_id "
    "WHERE t0.file_id IN ");

// Whether Database::relocateFilePaths would rewrite a stored path of an external file: the
// absolute path a is gone but the relative path r still leads to the file, or a exists and r
// leads nowhere. When both are gone the file is missing and nothing would be rewritten.
bool pathRepairNeeded(const QString& a, const QString& r, const QString& base)
{
    if (a.isEmpty() || r.isEmpty())
        return false;
    const bool relativeFound = QFileInfo::exists(base + QLatin1Char('/') + r) || QFileInfo::exists(r);
    return QFileInfo::exists(a) != relativeFound;
}

QList<idList> chunksOf(const idList& ids, int size)
{
    QList<idList> chunks;
    for (int i = 0; i < ids.size(); i += size)
        chunks << ids.mid(i, size);
    return chunks;
}

} // namespace

FileLoadingThread::FileLoadingThread(QObject* parent) : QThread(parent)
{
    FileCache::registerMetaTypes();
}

FileLoadingThread::~FileLoadingThread()
{
    reset();
    emit stoppedSignal();
    wait();
}

int FileLoadingThread::newRun()
{
    int run;
    {
        QMutexLocker locker(&runLock);
        run = ++runNumber;
    }
    loadingAll = false;
    {
        QMutexLocker locker(&requestLock);
        requested.clear();
        requestedSet.clear();
        tagsWanted.clear();
        servingRun = -1;
    }
    QMutexLocker locker(&tagLock);
    tagTexts.clear();
    return run;
}

void FileLoadingThread::startThread(Mode newMode)
{
    wait();
    mode = newMode;
    startedRun = runNumber.load();
    {
        QMutexLocker locker(&requestLock);
        active = true;
    }
    start(QThread::InheritPriority);
}

void FileLoadingThread::startQuery(const QString& query, const QVariantList& values)
{
    newRun();
    emit stoppedSignal();
    wait();
    {
        QMutexLocker locker(&queryLock);
        queryText = query;
        queryValues = values;
    }
    startThread(ResultListMode);
}

void FileLoadingThread::startLoading(const idList& ids)
{
    emit stoppedSignal();
    wait();
    loadIds = ids;
    {
        QMutexLocker locker(&requestLock);
        servingRun = runNumber.load();
    }
    loadingAll = true;
    startThread(LoadAllMode);
}

void FileLoadingThread::allowRequests()
{
    QMutexLocker locker(&requestLock);
    servingRun = runNumber.load();
}

void FileLoadingThread::sendStop()
{
    newRun();
    emit stoppedSignal();
}

QString FileLoadingThread::currentQuery() const
{
    QMutexLocker locker(&queryLock);
    return queryText;
}

QVariantList FileLoadingThread::currentValues() const
{
    QMutexLocker locker(&queryLock);
    return queryValues;
}

void FileLoadingThread::reset()
{
    newRun();
    FileCache::clear();
    QMutexLocker locker(&queryLock);
    queryText = QString();
    queryValues.clear();
}

void FileLoadingThread::request(id file, bool wantTags)
{
    bool needStart = false;
    {
        QMutexLocker locker(&requestLock);
        if (servingRun != runNumber.load())
            return;
        if (wantTags)
            tagsWanted.insert(file);
        if (!requestedSet.contains(file)) {
            requestedSet.insert(file);
            requested << file;
        }
        if (!active) {
            active = true;
            needStart = true;
        }
    }
    if (needStart) {
        wait();
        mode = RequestsOnlyMode;
        startedRun = runNumber.load();
        start(QThread::InheritPriority);
    }
}

bool FileLoadingThread::tagText(id file, QString* text) const
{
    QMutexLocker locker(&tagLock);
    auto it = tagTexts.constFind(file);
    if (it == tagTexts.constEnd())
        return false;
    if (text)
        *text = it.value();
    return true;
}

void FileLoadingThread::invalidate(const idList& files)
{
    QMutexLocker locker(&tagLock);
    for (id file : files)
        tagTexts.remove(file);
}

void FileLoadingThread::forgetAllTags()
{
    QMutexLocker locker(&tagLock);
    tagTexts.clear();
}

void FileLoadingThread::run()
{
    const int run = startedRun;
    switch (mode) {
    case ResultListMode:
        getResultListInThread(run);
        break;
    case LoadAllMode:
        loadFilesInThread(run);
        break;
    case RequestsOnlyMode:
        break;
    }
    for (;;) {
        if (mode != ResultListMode && !stale(run) && serveRequests(run, chunkSize))
            continue;
        QMutexLocker locker(&requestLock);
        if (mode != ResultListMode && !stale(run) && !requested.isEmpty())
            continue;
        active = false;
        return;
    }
}

void FileLoadingThread::getResultListInThread(int run)
{
    qCDebug(lcFiles) << "Getting result list..." << (stale(run) ? "true" : "false");
    if (stale(run)) {
        // Stopped before it began.
        qCDebug(lcFiles) << "FileLoadingThread::getResultListInThread(): STOPPED";
        return;
    }
    QString text;
    QVariantList values;
    {
        QMutexLocker locker(&queryLock);
        text = queryText;
        values = queryValues;
    }
    text.replace(QLatin1Char('*'), idColumn);
    idList found = sharedDatabase ? sharedDatabase->listResults(text, values) : idList();
    // One row per file, even when a compound query names a file twice.
    idList ids;
    ids.reserve(found.size());
    QSet<id> seen;
    seen.reserve(found.size());
    for (id file : found)
        if (!seen.contains(file)) {
            seen.insert(file);
            ids << file;
        }
    qCDebug(lcFiles) << "getResultListInThread() has found " << ids.size() << " results";
    if (stale(run)) {
        qCDebug(lcFiles) << "FileLoadingThread::getResultListInThread(): STOPPED";
        return;
    }
    emit resultsAre(ids, run);
    qCDebug(lcFiles) << "Finished getting result list.";
}

void FileLoadingThread::loadFilesInThread(int run)
{
    qCDebug(lcFiles) << "FileLoadingThread::loadFilesInThread() Loading all files in node...";
    QElapsedTimer timer;
    timer.start();
    const QList<idList> chunks = chunksOf(loadIds, chunkSize);
    loadIds.clear();
    for (const idList& chunk : chunks) {
        // What a view waits for goes first.
        serveRequests(run, chunkSize / 4);
        if (stale(run)) {
            qCDebug(lcFiles) << "FileLoadingThread STOPPED.";
            return;
        }
        idList missing;
        for (id file : chunk)
            if (!FileCache::contains(file))
                missing << file;
        idList available = cacheRecords(readRecords(missing, sharedDatabase), run);
        // The tag names come with the records, so that sorting by the Tags column orders
        // every row, not only those already painted.
        idList needTags;
        for (id file : chunk)
            if (!tagText(file, nullptr))
                needTags << file;
        const QHash<id, QString> tags = readTagTexts(needTags, sharedDatabase);
        {
            QMutexLocker locker(&runLock);
            if (!stale(run)) {
                QMutexLocker tagLocker(&tagLock);
                for (auto it = tags.constBegin(); it != tags.constEnd(); ++it)
                    tagTexts.insert(it.key(), it.value());
            }
        }
        const QSet<id> cached(available.begin(), available.end());
        for (id file : needTags)
            if (!cached.contains(file) && FileCache::contains(file))
                available << file;
        if (stale(run)) {
            qCDebug(lcFiles) << "FileLoadingThread STOPPED.";
            return;
        }
        if (!available.isEmpty())
            emit filesLoaded(available, run, false);
    }
    loadingAll = false;
    emit allFilesLoaded(run);
    qCDebug(lcFiles) << "FileLoadingThread::loadFilesInThread() loading took" << timer.elapsed() << "msec.";
}

bool FileLoadingThread::serveRequests(int run, int limit)
{
    idList files;
    QSet<id> withTags;
    {
        QMutexLocker locker(&requestLock);
        while (!requested.isEmpty() && files.size() < limit) {
            const id file = requested.takeFirst();
            requestedSet.remove(file);
            files << file;
            if (tagsWanted.remove(file))
                withTags.insert(file);
        }
    }
    if (files.isEmpty())
        return false;

    idList needRecords;
    idList needTags;
    for (id file : files) {
        if (!FileCache::contains(file))
            needRecords << file;
        if (withTags.contains(file) && !tagText(file, nullptr))
            needTags << file;
    }
    const QList<QSharedPointer<File>> records = readRecords(needRecords, sharedDatabase);
    const QHash<id, QString> tags = readTagTexts(needTags, sharedDatabase);
    idList available = cacheRecords(records, run);
    {
        QMutexLocker locker(&runLock);
        if (stale(run))
            return false;
        QMutexLocker tagLocker(&tagLock);
        for (auto it = tags.constBegin(); it != tags.constEnd(); ++it)
            tagTexts.insert(it.key(), it.value());
    }
    QSet<id> loaded(available.begin(), available.end());
    // A record that could not be loaded is tried again at its next request (the next
    // paint of its row); nothing is repainted now, so a failing row asks no more than
    // the views paint it.
    for (id file : needRecords)
        if (!loaded.contains(file))
            qCWarning(lcFiles) << "*** error loading metadata of file" << file;
    // Everything asked for that can be shown now, also what the bulk load brought in
    // meanwhile: the views repaint those rows.
    for (id file : files)
        if (!loaded.contains(file) && (FileCache::contains(file) || needTags.contains(file))) {
            loaded.insert(file);
            available << file;
        }
    if (!available.isEmpty())
        emit filesLoaded(available, run, true);
    return true;
}

idList FileLoadingThread::cacheRecords(const QList<QSharedPointer<File>>& records, int run)
{
    idList available;
    QMutexLocker locker(&runLock);
    if (stale(run))
        return available;
    available.reserve(records.size());
    for (const QSharedPointer<File>& record : records) {
        FileCache::insertIfAbsent(record->id, record);
        available << record->id;
    }
    return available;
}

QList<QSharedPointer<File>> FileLoadingThread::readRecords(const idList& ids, Database* db)
{
    QList<QSharedPointer<File>> records;
    if (ids.isEmpty() || !db)
        return records;
    const QString base = Database::baseFolder(db->getDBSpecifier());
    for (const idList& chunk : chunksOf(ids, chunkSize)) {
        QSqlQuery q = db->query(recordColumns + Database::toSqlList(chunk) + QLatin1Char(';'), true);
        if (!q.isActive())
            qCWarning(lcFiles) << "*** error loading metadata of files: the statement failed for" << chunk.size()
                               << "files";
        if (!q.isValid())
            continue;
        do {
            quint64 numbers[7];
            bool allConverted = true;
            for (int column = 0; column < 7; ++column) {
                bool ok = false;
                numbers[column] = q.value(column).toULongLong(&ok);
                if (!ok) {
                    qCDebug(lcFiles) << "FileLoadingThread::run(): value found was not an unsigned integer. Column"
                             << column << " File id " << q.value(0).toString();
                    allConverted = false;
                }
            }
            if (!allConverted)
                continue;
            const id file = numbers[0];
            QString absolutePath;
            if (numbers[6] == 0) {
                absolutePath = q.value(10).toString();
                if (pathRepairNeeded(absolutePath, q.value(11).toString(), base)) {
                    db->relocateFilePaths(file);
                    absolutePath = db->getAbsoluteFilePath(file);
                }
            }
            const QString relativePath = absolutePath.isEmpty() ? QString() : toDatabaseRelativePath(absolutePath);
            records << QSharedPointer<File>::create(file, numbers[1], quint32(numbers[2]), quint32(numbers[3]),
                                                     numbers[4], numbers[5] != 0, q.value(7).toString(),
                                                     q.value(8).toString(), q.value(9).toString(), absolutePath,
                                                     relativePath);
        } while (q.next());
    }
    return records;
}

QHash<id, QString> FileLoadingThread::readTagTexts(const idList& ids, Database* db)
{
    QHash<id, QStringList> names;
    for (id file : ids)
        names.insert(file, QStringList());
    if (!ids.isEmpty() && db) {
        for (const idList& chunk : chunksOf(ids, chunkSize)) {
            QSqlQuery q = db->query(QStringLiteral("SELECT file_tag.file_id, tags.tag_name FROM file_tag "
                                                   "JOIN tags ON tags.tag_id = file_tag.tag_id "
                                                   "WHERE file_tag.file_id IN %1;")
                                        .arg(Database::toSqlList(chunk)),
                                    true);
            if (!q.isValid())
                continue;
            do {
                names[id(q.value(0).toULongLong())] << q.value(1).toString();
            } while (q.next());
        }
    }
    QHash<id, QString> texts;
    texts.reserve(names.size());
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        texts.insert(it.key(), joinStrings(it.value(), QStringLiteral(", ")));
    return texts;
}

File* FileLoadingThread::loadFile(id file, Database* db)
{
    const QList<QSharedPointer<File>> records = readRecords({file}, db);
    if (records.isEmpty()) {
        qCDebug(lcFiles) << "Error getting files - expected integer columns did not contain integers." << file;
        return nullptr;
    }
    FileCache::insert(file, records.first());
    return records.first().data();
}

void FileLoadingThread::cacheNewFiles(const QList<File*>& records)
{
    qCDebug(lcFiles) << "FileLoadingThread::cacheNewFiles(...)";
    // The cache becomes the records' one owner; a record it holds already is not taken twice.
    for (File* record : records)
        if (record && FileCache::sharedFileAt(record->id).data() != record)
            FileCache::insert(record->id, record);
}
