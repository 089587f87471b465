#include "files/fileloadingthread.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"
#include "database/utilities.h"
#include "files/file.h"
#include "files/filecache.h"

const QString FileLoadingThread::idColumn = QStringLiteral("t0.file_id");

namespace {

const QString recordSelect = QStringLiteral(
    "SELECT t0.file_id, t0.file_size, t0.addition_date, t0.modification_date, t0.load_id, "
    "CASE WHEN COALESCE(t0.thumbnail_id, 0) > 0 THEN 1 ELSE 0 END, t0.internal, t0.file_name, "
    "t0.file_description, t0.id_code, p.path, p.rel_path "
    "FROM files AS t0 LEFT JOIN file_paths AS p ON t0.internal = 0 AND p.path_id = t0.storage_id "
    "WHERE t0.file_id IN ");
const QString linkSelect = QStringLiteral("SELECT file_id, tag_id FROM file_tag WHERE file_id IN ");
const QString tagNameSelect = QStringLiteral("SELECT tag_id, tag_name FROM tags WHERE tag_id IN ");

// How many ids one statement on a local database takes as bound values.
constexpr int boundIds = 500;

QList<idList> chunksOf(const idList& ids, int size)
{
    QList<idList> chunks;
    for (int i = 0; i < ids.size(); i += size)
        chunks << ids.mid(i, size);
    return chunks;
}

// The value of a column as the driver of the program's other statements gives it.
QVariant variantOf(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    case SQLITE_NULL:
        return QVariant(QVariant::String);
    default:
        return QString(static_cast<const QChar*>(sqlite3_column_text16(statement, column)),
                       sqlite3_column_bytes16(statement, column) / int(sizeof(QChar)));
    }
}

QString textOf(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return QString();
    const void* text = sqlite3_column_text16(statement, column);
    return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(statement, column) / int(sizeof(QChar)));
}

// The rows of a statement over ids: on a local database read straight from SQLite by one
// prepared statement with the ids bound in batches, on a server by a statement per chunk.
// row(values) gets the columns of one row; it returns nothing.
class RowReader
{
public:
    RowReader(Database* db, const QString& select, int columns) : db(db), select(select), columns(columns) {}

    // False when a statement failed.
    template <typename Row>
    bool read(const idList& ids, Row row)
    {
        if (ids.isEmpty() || !db)
            return true;
        bool native = false;
        bool ok = true;
        if (db->isLocal() && SqliteHandle::driverRunsOnOurLibrary(db)) {
            db->useNativeHandle([&](const QVariant& handle) {
                sqlite3* connection = SqliteHandle::connectionOf(handle);
                if (!connection)
                    return;
                native = true;
                ok = readNative(connection, ids, row);
            });
        }
        if (native)
            return ok;
        for (const idList& chunk : chunksOf(ids, FileLoadingThread::chunkSize)) {
            QSqlQuery q = db->query(select + Database::toSqlList(chunk) + QLatin1Char(';'), true);
            if (!q.isActive())
                ok = false;
            if (!q.isValid())
                continue;
            QVector<QVariant> values(columns);
            do {
                for (int c = 0; c < columns; ++c)
                    values[c] = q.value(c);
                row(values, nullptr);
            } while (q.next());
        }
        return ok;
    }

private:
    template <typename Row>
    bool readNative(sqlite3* connection, const idList& ids, Row& row)
    {
        QString text = select + QLatin1Char('(');
        for (int i = 0; i < boundIds; ++i)
            text += i ? QLatin1String(",?") : QLatin1String("?");
        text += QLatin1Char(')');
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare16_v2(connection, text.utf16(), -1, &statement, nullptr) != SQLITE_OK) {
            qCWarning(lcFiles) << "*** the statement could not be prepared:" << sqlite3_errmsg(connection);
            sqlite3_finalize(statement);
            return false;
        }
        bool ok = true;
        for (int first = 0; first < ids.size(); first += boundIds) {
            // A short last batch repeats its last id, which selects nothing twice.
            const int last = qMin(first + boundIds, ids.size()) - 1;
            for (int i = 0; i < boundIds; ++i)
                sqlite3_bind_int64(statement, i + 1, qint64(ids.at(qMin(first + i, last))));
            int result = sqlite3_step(statement);
            // Another connection may hold the database for a moment as this read begins; the
            // read keeps trying as long as the program's other statements do.
            QElapsedTimer waited;
            waited.start();
            while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < Database::busyTimeoutMs) {
                sqlite3_reset(statement);
                QThread::msleep(10);
                result = sqlite3_step(statement);
            }
            for (; result == SQLITE_ROW; result = sqlite3_step(statement))
                row(QVector<QVariant>(), statement);
            if (result != SQLITE_DONE) {
                qCWarning(lcFiles) << "*** a statement failed:" << sqlite3_errmsg(connection);
                ok = false;
            }
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        return ok;
    }

    Database* db;
    QString select;
    int columns;
};

// One row of the record statement, before its record is made.
struct RecordRow {
    quint64 numbers[7];
    QString name;
    QString description;
    QString idCode;
    QString absolutePath;
    QString relativePath;
    bool repair = false;
};

// The folder that relative paths of external files start from, written with a closing "/".
QString folderPrefix(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Whether the relative path is in the form that QDir::relativeFilePath writes for a path
// inside the folder: no empty, "." or ".." parts and no leading "/".
bool plainRelativePath(const QString& r)
{
    int partStart = 0;
    for (int i = 0; i <= r.size(); ++i) {
        if (i < r.size() && r.at(i) != QLatin1Char('/'))
            continue;
        const QStringRef part = r.midRef(partStart, i - partStart);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        partStart = i + 1;
    }
    return true;
}

// Whether the stored relative path, taken from the folder, is the stored absolute path.
bool namesSamePath(const QString& a, const QString& r, const QString& prefix)
{
    return a.size() == prefix.size() + r.size() && a.startsWith(prefix) && QStringRef(&a, prefix.size(), r.size()) == r
        && plainRelativePath(r);
}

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
    clearTags();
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
    auto joined = tagTexts.constFind(file);
    if (joined != tagTexts.constEnd()) {
        if (text)
            *text = joined.value();
        return true;
    }
    auto it = tagRuns.constFind(file);
    if (it == tagRuns.constEnd())
        return false;
    if (!text)
        return true;
    const TagRun run = it.value();
    QString joinedText;
    for (quint32 i = 0; i < run.count; ++i) {
        if (i > 0)
            joinedText += QLatin1String(", ");
        joinedText += tagNames.at(int(tagIndexes.at(int(run.first + i))));
    }
    tagTexts.insert(file, joinedText);
    *text = joinedText;
    return true;
}

bool FileLoadingThread::hasTags(id file) const
{
    QMutexLocker locker(&tagLock);
    return tagRuns.contains(file);
}

void FileLoadingThread::invalidate(const idList& files)
{
    QMutexLocker locker(&tagLock);
    for (id file : files) {
        tagRuns.remove(file);
        tagTexts.remove(file);
    }
}

void FileLoadingThread::forgetAllTags()
{
    QMutexLocker locker(&tagLock);
    clearTags();
}

void FileLoadingThread::clearTags()
{
    tagRuns.clear();
    tagIndexes.clear();
    tagIndexes.squeeze();
    tagNames.clear();
    tagNameIndex.clear();
    tagTexts.clear();
}

void FileLoadingThread::loadTags(const idList& files, int run)
{
    if (files.isEmpty())
        return;
    QVector<QPair<id, id>> links;
    if (!readTagLinks(files, sharedDatabase, &links))
        qCWarning(lcFiles) << "*** error loading the tags of" << files.size() << "files";
    // Each file's links side by side, in the order read.
    std::stable_sort(links.begin(), links.end(),
                     [](const QPair<id, id>& a, const QPair<id, id>& b) { return a.first < b.first; });
    // The names of tags met for the first time; a tag that no longer exists shows nothing.
    QSet<id> unknown;
    {
        QMutexLocker locker(&tagLock);
        for (const auto& link : qAsConst(links))
            if (!tagNameIndex.contains(link.second))
                unknown.insert(link.second);
    }
    const QHash<id, QString> names = readTagNames(unknown.values(), sharedDatabase);
    QMutexLocker locker(&runLock);
    if (stale(run))
        return;
    QMutexLocker tagLocker(&tagLock);
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (tagNameIndex.contains(it.key()))
            continue;
        tagNameIndex.insert(it.key(), quint32(tagNames.size()));
        tagNames << it.value();
    }
    tagRuns.reserve(tagRuns.size() + files.size());
    for (id file : files) {
        tagRuns.insert(file, TagRun());
        tagTexts.remove(file);
    }
    for (int i = 0; i < links.size();) {
        const id file = links.at(i).first;
        TagRun entry;
        entry.first = quint32(tagIndexes.size());
        for (; i < links.size() && links.at(i).first == file; ++i) {
            auto index = tagNameIndex.constFind(links.at(i).second);
            if (index != tagNameIndex.constEnd()) {
                tagIndexes << index.value();
                ++entry.count;
            }
        }
        auto it = tagRuns.find(file);
        if (it != tagRuns.end())
            it.value() = entry;
    }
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
        // The tags come with the records, so that sorting by the Tags column orders every
        // row, not only those already painted.
        idList needTags;
        for (id file : chunk)
            if (!hasTags(file))
                needTags << file;
        loadTags(needTags, run);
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
        if (withTags.contains(file) && !hasTags(file))
            needTags << file;
    }
    const QList<QSharedPointer<File>> records = readRecords(needRecords, sharedDatabase);
    idList available = cacheRecords(records, run);
    loadTags(needTags, run);
    if (stale(run))
        return false;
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
    const QString basePrefix = folderPrefix(base);
    // Records show paths relative to the folder of the open database.
    const QString shownBase =
        Database::baseFolder(sharedDatabase ? sharedDatabase->getDBSpecifier() : DBSpecifier());
    const QString shownPrefix = folderPrefix(shownBase);

    QVector<RecordRow> rows;
    rows.reserve(qMin(ids.size(), chunkSize));
    RowReader reader(db, recordSelect, 12);
    const bool ok = reader.read(ids, [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        RecordRow r;
        bool allConverted = true;
        for (int column = 0; column < 7; ++column) {
            if (statement && sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
                r.numbers[column] = quint64(sqlite3_column_int64(statement, column));
                continue;
            }
            bool converted = false;
            r.numbers[column] = (statement ? variantOf(statement, column) : values.at(column)).toULongLong(&converted);
            if (!converted) {
                qCDebug(lcFiles) << "FileLoadingThread::run(): value found was not an unsigned integer. Column"
                                 << column << " File id "
                                 << (statement ? variantOf(statement, 0) : values.at(0)).toString();
                allConverted = false;
            }
        }
        if (!allConverted)
            return;
        auto text = [&](int column) { return statement ? textOf(statement, column) : values.at(column).toString(); };
        r.name = text(7);
        r.description = text(8);
        r.idCode = text(9);
        if (r.numbers[6] == 0) {
            r.absolutePath = text(10);
            const QString stored = text(11);
            if (!r.absolutePath.isEmpty()) {
                if (!namesSamePath(r.absolutePath, stored, basePrefix))
                    r.repair = pathRepairNeeded(r.absolutePath, stored, base);
                if (!r.repair && basePrefix == shownPrefix && namesSamePath(r.absolutePath, stored, shownPrefix))
                    r.relativePath = stored;
                else if (!r.repair)
                    r.relativePath = QDir(shownBase).relativeFilePath(r.absolutePath);
            }
        }
        rows << r;
    });
    if (!ok)
        qCWarning(lcFiles) << "*** error loading metadata of files: a statement failed for" << ids.size() << "files";

    records.reserve(rows.size());
    for (RecordRow& r : rows) {
        const id file = r.numbers[0];
        if (r.repair) {
            // The statement is finished: the repair runs statements of its own.
            db->relocateFilePaths(file);
            r.absolutePath = db->getAbsoluteFilePath(file);
            r.relativePath = r.absolutePath.isEmpty() ? QString() : QDir(shownBase).relativeFilePath(r.absolutePath);
        }
        records << QSharedPointer<File>::create(file, r.numbers[1], quint32(r.numbers[2]), quint32(r.numbers[3]),
                                                 r.numbers[4], r.numbers[5] != 0, r.name, r.description, r.idCode,
                                                 r.absolutePath, r.relativePath);
    }
    return records;
}

bool FileLoadingThread::readTagLinks(const idList& ids, Database* db, QVector<QPair<id, id>>* links)
{
    RowReader reader(db, linkSelect, 2);
    return reader.read(ids, [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        if (statement)
            links->append(qMakePair(id(sqlite3_column_int64(statement, 0)), id(sqlite3_column_int64(statement, 1))));
        else
            links->append(qMakePair(id(values.at(0).toULongLong()), id(values.at(1).toULongLong())));
    });
}

QHash<id, QString> FileLoadingThread::readTagNames(const idList& tags, Database* db)
{
    QHash<id, QString> names;
    RowReader reader(db, tagNameSelect, 2);
    reader.read(tags, [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        if (statement)
            names.insert(id(sqlite3_column_int64(statement, 0)), textOf(statement, 1));
        else
            names.insert(id(values.at(0).toULongLong()), values.at(1).toString());
    });
    return names;
}

QHash<id, QString> FileLoadingThread::readTagTexts(const idList& ids, Database* db)
{
    QHash<id, QString> texts;
    if (ids.isEmpty() || !db) {
        for (id file : ids)
            texts.insert(file, QString());
        return texts;
    }
    QVector<QPair<id, id>> links;
    readTagLinks(ids, db, &links);
    QSet<id> tags;
    for (const auto& link : qAsConst(links))
        tags.insert(link.second);
    const QHash<id, QString> names = readTagNames(tags.values(), db);
    QHash<id, QStringList> joined;
    for (id file : ids)
        joined.insert(file, QStringList());
    for (const auto& link : qAsConst(links)) {
        auto name = names.constFind(link.second);
        if (name != names.constEnd())
            joined[link.first] << name.value();
    }
    texts.reserve(joined.size());
    for (auto it = joined.constBegin(); it != joined.constEnd(); ++it)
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
