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
#include "database/sqlitereadconnection.h"
#include "database/utilities.h"
#include "files/file.h"
#include "files/filecache.h"

const QString FileLoadingThread::idColumn = QStringLiteral("t0.file_id");

namespace {

const QString recordStatement = QStringLiteral(
    "SELECT t0.file_id, t0.file_size, t0.addition_date, t0.modification_date, t0.load_id, "
    "CASE WHEN COALESCE(t0.thumbnail_id, 0) > 0 THEN 1 ELSE 0 END, t0.internal, t0.file_name, "
    "t0.file_description, t0.id_code, p.path, p.rel_path "
    "FROM files AS t0 LEFT JOIN file_paths AS p ON t0.internal = 0 AND p.path_id = t0.storage_id "
    "WHERE t0.file_id");
const QString recordSelect = recordStatement + QLatin1String(" IN ");
const QString linkStatement = QStringLiteral("SELECT file_id, tag_id FROM file_tag WHERE file_id");
const QString linkSelect = linkStatement + QLatin1String(" IN ");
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
    // Text in ASCII (most names and paths) is widened directly; other text is converted by
    // SQLite, as for the program's other statements.
    const unsigned char* bytes = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes) {
        bool ascii = true;
        for (int i = 0; i < size && ascii; ++i)
            ascii = bytes[i] < 0x80;
        if (ascii)
            return QString::fromLatin1(reinterpret_cast<const char*>(bytes), size);
    }
    const void* text = sqlite3_column_text16(statement, column);
    return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(statement, column) / int(sizeof(QChar)));
}

// The rows of a statement over ids. On a local database they are read straight from SQLite:
// through the loading thread's own read-only connection where it has one, else on the
// driver's connection, by one prepared statement with the ids bound in batches; on a server
// by a statement per chunk. row(values, statement) gets the columns of one row.
class RowReader
{
public:
    RowReader(Database* db, SqliteReadConnection* direct, const QString& select, int columns)
        : db(db), direct(direct), select(select), columns(columns)
    {
    }

    // False when a statement failed.
    template <typename Row>
    bool read(const idList& ids, Row row)
    {
        if (ids.isEmpty() || !db)
            return true;
        if (direct) {
            // A statement that the own connection cannot prepare is run by the driver.
            if (sqlite3_stmt* statement = direct->statement(probeText()))
                return readBatches(direct->handle(), statement, ids, row);
        }
        bool native = false;
        bool ok = true;
        if (db->isLocal() && SqliteHandle::driverRunsOnOurLibrary(db)) {
            db->useNativeHandle([&](const QVariant& handle) {
                sqlite3* connection = SqliteHandle::connectionOf(handle);
                if (!connection)
                    return;
                native = true;
                sqlite3_stmt* statement = nullptr;
                if (sqlite3_prepare16_v2(connection, probeText().utf16(), -1, &statement, nullptr) != SQLITE_OK) {
                    qCWarning(lcFiles) << "*** the statement could not be prepared:" << sqlite3_errmsg(connection);
                    ok = false;
                } else {
                    ok = readBatches(connection, statement, ids, row);
                }
                sqlite3_finalize(statement);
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

    // The rows whose file_id lies in [first, last], read in the order of the key by one
    // statement on the own connection (rangeSelect ends where the range is appended), or
    // where that cannot be prepared, the rows of the ids as read() reads them; false when a
    // statement failed.
    template <typename Row>
    bool readRange(const QString& rangeSelect, const idList& ids, id first, id last, Row row)
    {
        sqlite3_stmt* statement = direct ? direct->statement(rangeSelect + QLatin1String(" BETWEEN ?1 AND ?2")) : nullptr;
        if (!statement)
            return read(ids, row);
        sqlite3_bind_int64(statement, 1, qint64(first));
        sqlite3_bind_int64(statement, 2, qint64(last));
        return stepAll(direct->handle(), statement, row);
    }

private:
    QString probeText() const
    {
        QString text = select + QLatin1Char('(');
        for (int i = 0; i < boundIds; ++i)
            text += i ? QLatin1String(",?") : QLatin1String("?");
        text += QLatin1Char(')');
        return text;
    }

    // Steps the bound statement to its end and resets it, which ends its read transaction.
    template <typename Row>
    static bool stepAll(sqlite3* connection, sqlite3_stmt* statement, Row& row)
    {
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
        const bool ok = result == SQLITE_DONE;
        if (!ok)
            qCWarning(lcFiles) << "*** a statement failed:" << sqlite3_errmsg(connection);
        sqlite3_reset(statement);
        return ok;
    }

    template <typename Row>
    bool readBatches(sqlite3* connection, sqlite3_stmt* statement, const idList& ids, Row& row)
    {
        bool ok = true;
        for (int first = 0; first < ids.size(); first += boundIds) {
            // A short last batch repeats its last id, which selects nothing twice.
            const int last = qMin(first + boundIds, ids.size()) - 1;
            for (int i = 0; i < boundIds; ++i)
                sqlite3_bind_int64(statement, i + 1, qint64(ids.at(qMin(first + i, last))));
            ok = stepAll(connection, statement, row) && ok;
        }
        return ok;
    }

    Database* db;
    SqliteReadConnection* direct;
    QString select;
    int columns;
};

// A row whose stored paths are repaired once the statement is finished, before its record
// is made (at its place among the records read).
struct PendingRepair {
    int index = 0;
    quint64 numbers[7];
    QString name;
    QString description;
    QString idCode;
};

// The files whose records FileCache holds with unrepaired stored paths (their repair was
// put off while another connection held the write lock): a later load reads them again.
QMutex unrepairedLock;
QSet<id> unrepairedFiles;

// A text column read into a string kept from row to row, so that texts the record only
// looks at or shares parts of (id code, paths) take no allocation of their own.
class ScratchText
{
public:
    // The column's text; a NULL column reads as a null string.
    const QString& read(sqlite3_stmt* statement, int column)
    {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
            null = true;
            return nullText();
        }
        null = false;
        const unsigned char* bytes = sqlite3_column_text(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        bool ascii = bytes != nullptr;
        for (int i = 0; i < size && ascii; ++i)
            ascii = bytes[i] < 0x80;
        if (ascii) {
            // resize() keeps the capacity of an unshared string; text() is never null after it.
            text.resize(size);
            QChar* out = text.data();
            for (int i = 0; i < size; ++i)
                out[i] = QChar(ushort(bytes[i]));
        } else {
            const void* wide = sqlite3_column_text16(statement, column);
            text.setUnicode(static_cast<const QChar*>(wide), sqlite3_column_bytes16(statement, column) / int(sizeof(QChar)));
            if (text.isNull())
                text = QLatin1String("");
        }
        return text;
    }
    const QString& take(const QString& value)
    {
        null = value.isNull();
        text = value;
        return this->value();
    }
    const QString& value() const { return null ? nullText() : text; }
    // The text made of a prefix and a name, in the kept string.
    const QString& join(const QString& prefix, const QStringRef& name)
    {
        null = false;
        text.resize(0);
        text.append(prefix);
        text.append(name);
        return text;
    }

private:
    static const QString& nullText()
    {
        static const QString none;
        return none;
    }
    QString text;
    bool null = true;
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

// Tells, without asking the disk where it can, whether the two stored paths of an external
// file name the same file: the relative path taken from the database's folder spells the
// absolute path, or the folders of both resolve to one folder (through symbolic links, "."
// and ".." parts, or the folder's canonical spelling) and their last parts are one name.
// Each folder is resolved once for all the files in it.
class StoredPathCheck
{
public:
    explicit StoredPathCheck(const QString& base) : base(base), prefix(folderPrefix(base)) {}

    bool sameFile(const QString& a, const QString& r)
    {
        if (namesSamePath(a, r, prefix))
            return true;
        const int slashA = a.lastIndexOf(QLatin1Char('/'));
        const int slashR = r.lastIndexOf(QLatin1Char('/'));
        if (slashA < 0 || r.startsWith(QLatin1Char('/')))
            return false;
        const QStringRef name = a.midRef(slashA + 1);
        if (name != r.midRef(slashR + 1) || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
        const QString& folderOfA = resolved(a.leftRef(slashA), false);
        if (folderOfA.isEmpty())
            return false;
        return folderOfA == resolved(slashR < 0 ? QStringRef() : r.leftRef(slashR), true);
    }

private:
    // The canonical spelling of a folder of absolute paths (relative false) or of relative
    // paths taken from the database's folder; empty when it does not exist.
    const QString& resolved(const QStringRef& folder, bool relative)
    {
        Last& memo = last[relative ? 1 : 0];
        if (memo.valid && folder == memo.folder)
            return memo.canonical;
        memo.valid = true;
        memo.folder = folder.toString();
        QHash<QString, QString>& cache = known[relative ? 1 : 0];
        auto found = cache.constFind(memo.folder);
        if (found != cache.constEnd()) {
            memo.canonical = found.value();
        } else {
            const QString path = relative ? base + QLatin1Char('/') + memo.folder
                                          : (memo.folder.isEmpty() ? QStringLiteral("/") : memo.folder);
            memo.canonical = QFileInfo(path).canonicalFilePath();
            cache.insert(memo.folder, memo.canonical);
        }
        return memo.canonical;
    }

    struct Last {
        bool valid = false;
        QString folder;
        QString canonical;
    };
    QString base;
    QString prefix;
    Last last[2];
    QHash<QString, QString> known[2];
};

// The paths relative to the folder of the shown database, as QDir::relativeFilePath writes
// them, computed once for each folder of absolute paths: the path of a file in a folder that
// does not lie on the way to the shown folder is that of its folder, "/" and its name.
class ShownRelativePaths
{
public:
    explicit ShownRelativePaths(const QString& shownBase)
        : shown(shownBase), shownParts(QDir::cleanPath(shown.absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts))
    {
    }

    // The path of a, written into out (where it is the folder's prefix and the name, without
    // a string of its own).
    const QString& into(const QString& a, ScratchText* out)
    {
        const int slash = a.lastIndexOf(QLatin1Char('/'));
        const QStringRef name = a.midRef(slash + 1);
        if (slash <= 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return out->take(shown.relativeFilePath(a));
        const QStringRef folder = a.leftRef(slash);
        if (!known || folder != lastFolder) {
            known = true;
            lastFolder = folder.toString();
            lastPrefix = prefixOf(lastFolder);
        }
        if (lastPrefix.isNull())
            return out->take(shown.relativeFilePath(a));
        return out->join(lastPrefix, name);
    }

private:
    // What the paths of the folder's files start with, or a null string where the folder
    // is on the way to the shown folder (then a file's name may be one of its parts).
    QString prefixOf(const QString& folder) const
    {
        const QString clean = QDir::cleanPath(folder);
        if (QDir::isRelativePath(clean) || QDir::isRelativePath(QDir::cleanPath(shown.absolutePath())))
            return QString();
        const QVector<QStringRef> parts = clean.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
        int common = 0;
        while (common < parts.size() && common < shownParts.size() && parts.at(common) == shownParts.at(common))
            ++common;
        if (common >= parts.size())
            return QString();
        return shown.relativeFilePath(clean) + QLatin1Char('/');
    }

    QDir shown;
    QStringList shownParts;
    bool known = false;
    QString lastFolder;
    QString lastPrefix;
};

// A part of the files' key that a statement reads whole, keeping the rows of the wanted
// ids (ascending) only.
struct IdRange {
    const std::vector<id>* wanted = nullptr;
    bool contains(id file) const { return std::binary_search(wanted->begin(), wanted->end(), file); }
    id first() const { return wanted->front(); }
    id last() const { return wanted->back(); }
};

// The links (file, tag) of the files, or of the wanted files of the range.
bool readTagLinksFrom(const idList& ids, Database* db, SqliteReadConnection* direct, const IdRange* range,
                      QVector<QPair<id, id>>* links)
{
    RowReader reader(db, direct, linkSelect, 2);
    auto readRow = [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        if (statement) {
            const id file = id(sqlite3_column_int64(statement, 0));
            if (!range || range->contains(file))
                links->append(qMakePair(file, id(sqlite3_column_int64(statement, 1))));
        } else {
            links->append(qMakePair(id(values.at(0).toULongLong()), id(values.at(1).toULongLong())));
        }
    };
    return range ? reader.readRange(linkStatement, ids, range->first(), range->last(), readRow) : reader.read(ids, readRow);
}

QHash<id, QString> readTagNamesFrom(const idList& tags, Database* db, SqliteReadConnection* direct)
{
    QHash<id, QString> names;
    RowReader reader(db, direct, tagNameSelect, 2);
    reader.read(tags, [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        if (statement)
            names.insert(id(sqlite3_column_int64(statement, 0)), textOf(statement, 1));
        else
            names.insert(id(values.at(0).toULongLong()), values.at(1).toString());
    });
    return names;
}

// The records of the ids (or of the wanted ids of the range), read through the own
// connection where there is one; check tells whether stored paths agree (one for the call
// when null). Once stopRequested (when given) answers true, no more stale paths are repaired
// and the records that waited for a repair are left out. The repairs wait for the write lock
// as long as wait allows (one for the call when null); the records whose repair it put off
// are made with their stored paths and named in unrepaired (when given).
QVector<QSharedPointer<File>> readRecordsFrom(const idList& ids, Database* db, SqliteReadConnection* direct,
                                              const IdRange* range, StoredPathCheck* check,
                                              const std::function<bool()>& stopRequested = {},
                                              FileLoadingThread::RepairWait* wait = nullptr,
                                              idList* unrepaired = nullptr)
{
    QVector<QSharedPointer<File>> records;
    if (ids.isEmpty() || !db)
        return records;
    const QString base = Database::baseFolder(db->getDBSpecifier());
    const QString basePrefix = folderPrefix(base);
    // Records show paths relative to the folder of the open database.
    const QString shownBase =
        Database::baseFolder(sharedDatabase ? sharedDatabase->getDBSpecifier() : DBSpecifier());
    const QString shownPrefix = folderPrefix(shownBase);
    ShownRelativePaths shownPaths(shownBase);
    // Only the paths of a local database are rewritten (Database::relocate): on a server the
    // relative paths are taken from no folder of the database, and a repair would run a
    // transaction and three reads for each file only to show the stored path again.
    const bool repairsPaths = db->getDBSpecifier().type == DBSpecifier::LocalFile;

    std::unique_ptr<StoredPathCheck> ownCheck;
    if (!check) {
        ownCheck.reset(new StoredPathCheck(base));
        check = ownCheck.get();
    }

    // Each record is made as its row is read, in one allocation with its counts; only its
    // name and description get strings of their own. The id code and the paths are read
    // into strings kept from row to row, from which the record takes what it keeps.
    records.reserve(qMin(range ? int(range->wanted->size()) : ids.size(), FileLoadingThread::chunkSize));
    QVector<PendingRepair> repairs;
    ScratchText idCode, absolutePath, storedPath, relativePath;
    static const QString none;
    RowReader reader(db, direct, recordSelect, 12);
    auto readRow = [&](const QVector<QVariant>& values, sqlite3_stmt* statement) {
        if (range && statement && !range->contains(id(sqlite3_column_int64(statement, 0))))
            return;
        quint64 numbers[7];
        bool allConverted = true;
        for (int column = 0; column < 7; ++column) {
            if (statement && sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
                numbers[column] = quint64(sqlite3_column_int64(statement, column));
                continue;
            }
            bool converted = false;
            numbers[column] = (statement ? variantOf(statement, column) : values.at(column)).toULongLong(&converted);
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
        auto scratch = [&](ScratchText& into, int column) -> const QString& {
            return statement ? into.read(statement, column) : into.take(values.at(column).toString());
        };
        const QString name = text(7);
        const QString description = text(8);
        scratch(idCode, 9);
        const QString* absolute = &none;
        const QString* relative = &none;
        bool repair = false;
        if (numbers[6] == 0) {
            absolute = &scratch(absolutePath, 10);
            const QString& stored = scratch(storedPath, 11);
            if (!absolute->isEmpty()) {
                if (repairsPaths && !check->sameFile(*absolute, stored))
                    repair = pathRepairNeeded(*absolute, stored, base);
                if (!repair && basePrefix == shownPrefix && namesSamePath(*absolute, stored, shownPrefix))
                    relative = &stored;
                else if (!repair)
                    relative = &shownPaths.into(*absolute, &relativePath);
            }
        }
        if (repair) {
            // Made once the statement is finished: the repair runs statements of its own.
            PendingRepair pending;
            pending.index = records.size();
            std::copy(numbers, numbers + 7, pending.numbers);
            pending.name = name;
            pending.description = description;
            pending.idCode = idCode.value(); // the next row's read leaves this copy as it is
            repairs << pending;
            records << QSharedPointer<File>();
            return;
        }
        records << QSharedPointer<File>::create(numbers[0], numbers[1], quint32(numbers[2]), quint32(numbers[3]),
                                                 numbers[4], numbers[5] != 0, name, description, idCode.value(),
                                                 *absolute, *relative, numbers[6] != 0);
    };
    const bool ok = range ? reader.readRange(recordStatement, ids, range->first(), range->last(), readRow)
                          : reader.read(ids, readRow);
    if (!ok)
        qCWarning(lcFiles) << "*** error loading metadata of files: a statement failed for" << ids.size() << "files";

    FileLoadingThread::RepairWait ownWait;
    if (!wait)
        wait = &ownWait;
    for (const PendingRepair& r : qAsConst(repairs)) {
        const id file = r.numbers[0];
        if (stopRequested) {
            if (stopRequested())
                break;
            if (wait->spent) {
                // Another connection held the write lock for long: shown as stored for now.
                if (unrepaired)
                    *unrepaired << file;
            } else {
                // Each repair writes one row by its key, in a transaction of its own whose wait
                // for another connection's write ends at a stop, or once the load has waited
                // for it long enough.
                Database::WriteStart start = Database::WriteStart::Failed;
                bool waitedEnough = false;
                if (!db->readOnly) {
                    QElapsedTimer waited;
                    waited.start();
                    start = db->beginWriteTransaction(
                        [&] {
                            if (stopRequested())
                                return true;
                            waitedEnough = wait->waitedMs + waited.elapsed() >= FileLoadingThread::repairWaitMs;
                            return waitedEnough;
                        },
                        {});
                    wait->waitedMs += waited.elapsed();
                }
                if (start == Database::WriteStart::Stopped && !waitedEnough)
                    break;
                if (waitedEnough) {
                    qCDebug(lcFiles) << "Another connection writes: the stored paths of file" << file
                                     << "and of the files after it are repaired by a later load.";
                    wait->spent = true;
                    if (unrepaired)
                        *unrepaired << file;
                } else {
                    db->relocateFilePaths(file);
                    if (start == Database::WriteStart::Began && !db->commit())
                        db->rollback();
                }
            }
        } else {
            db->relocateFilePaths(file);
        }
        const QString absolute = db->getAbsoluteFilePath(file);
        const QString relative = absolute.isEmpty() ? QString() : QDir(shownBase).relativeFilePath(absolute);
        records[r.index] = QSharedPointer<File>::create(file, r.numbers[1], quint32(r.numbers[2]), quint32(r.numbers[3]),
                                                        r.numbers[4], r.numbers[5] != 0, r.name, r.description,
                                                        r.idCode, absolute, relative, r.numbers[6] != 0);
    }
    if (!repairs.isEmpty())
        records.removeAll(QSharedPointer<File>()); // stopped before their repair
    return records;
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
    {
        QMutexLocker locker(&unrepairedLock);
        unrepairedFiles.clear();
    }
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
    const TagRun* found = tagRuns.find(file);
    if (!found)
        return false;
    if (!text)
        return true;
    const TagRun run = *found;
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
    return tagRuns.find(file) != nullptr;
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

void FileLoadingThread::loadTags(const idList& files, int run, const std::vector<id>* range,
                                 SqliteReadConnection* connection)
{
    if (files.isEmpty())
        return;
    // Only the loading thread reads tag links, one call at a time: the buffer is reused.
    QVector<QPair<id, id>>& links = linkBuffer;
    links.clear();
    IdRange scanned;
    scanned.wanted = range;
    if (!readTagLinksFrom(files, sharedDatabase, connection, range ? &scanned : nullptr, &links))
        qCWarning(lcFiles) << "*** error loading the tags of" << files.size() << "files";
    // Each file's links side by side, in the order read (a scan reads them so already).
    auto byFile = [](const QPair<id, id>& a, const QPair<id, id>& b) { return a.first < b.first; };
    if (!std::is_sorted(links.begin(), links.end(), byFile))
        std::stable_sort(links.begin(), links.end(), byFile);
    // The names of tags met for the first time; a tag that no longer exists shows nothing.
    QSet<id> unknown;
    {
        QMutexLocker locker(&tagLock);
        for (const auto& link : qAsConst(links))
            if (!tagNameIndex.contains(link.second))
                unknown.insert(link.second);
    }
    const QHash<id, QString> names = readTagNamesFrom(unknown.values(), sharedDatabase, connection);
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
    // The links of all the files to come are kept in one array: it grows once to its size
    // as far as the files so far tell, rather than by doubling through copies.
    const int needed = tagIndexes.size() + links.size();
    if (needed > tagIndexes.capacity() && expectedFiles > tagRuns.size() && tagRuns.size() > 0) {
        const double perFile = double(needed) / double(tagRuns.size() + files.size());
        tagIndexes.reserve(qMax(needed, int(perFile * expectedFiles * 1.05)));
    }
    for (id file : files) {
        tagRuns.set(file, TagRun());
        tagTexts.remove(file);
    }
    for (int i = 0; i < links.size();) {
        const id file = links.at(i).first;
        TagRun entry;
        entry.first = quint32(tagIndexes.size());
        for (; i < links.size() && links.at(i).first == file; ++i) {
            quint32 index;
            if (tagNameIndex.find(links.at(i).second, &index)) {
                tagIndexes << index;
                ++entry.count;
            }
        }
        if (tagRuns.find(file))
            tagRuns.set(file, entry);
    }
}

bool FileLoadingThread::TagNameIndex::find(id tag, quint32* index) const
{
    if (tag < denseLimit) {
        const quint32 entry = tag < id(dense.size()) ? dense.at(int(tag)) : 0;
        if (entry && index)
            *index = entry - 1;
        return entry != 0;
    }
    auto it = sparse.constFind(tag);
    if (it == sparse.constEnd())
        return false;
    if (index)
        *index = it.value();
    return true;
}

void FileLoadingThread::TagNameIndex::insert(id tag, quint32 index)
{
    if (tag < denseLimit) {
        if (tag >= id(dense.size()))
            dense.resize(int(qMin(denseLimit, qMax(tag + 1, id(dense.size()) * 2))));
        dense[int(tag)] = index + 1;
        return;
    }
    sparse.insert(tag, index);
}

void FileLoadingThread::TagNameIndex::clear()
{
    dense = QVector<quint32>();
    sparse.clear();
}

bool FileLoadingThread::scanSuits(const idList& ids)
{
    if (ids.size() < 2)
        return false;
    for (int i = 1; i < ids.size(); ++i)
        if (ids.at(i) <= ids.at(i - 1))
            return false;
    return double(ids.size()) >= scanDensity * (double(ids.last() - ids.first()) + 1.0);
}

std::vector<id> FileLoadingThread::scanRange(const idList& chunk) const
{
    std::vector<id> range;
    if (direct && scanSuits(chunk))
        range.assign(chunk.begin(), chunk.end());
    return range;
}

const FileLoadingThread::TagRunIndex::Entry* FileLoadingThread::TagRunIndex::entryOf(id file) const
{
    auto it = std::lower_bound(sorted.cbegin(), sorted.cend(), file, [](const Entry& e, id f) { return e.file < f; });
    return it != sorted.cend() && it->file == file ? &*it : nullptr;
}

const FileLoadingThread::TagRun* FileLoadingThread::TagRunIndex::find(id file) const
{
    if (const Entry* e = entryOf(file))
        return e->run.first == gone ? nullptr : &e->run;
    auto it = loose.constFind(file);
    return it == loose.constEnd() ? nullptr : &it.value();
}

void FileLoadingThread::TagRunIndex::set(id file, const TagRun& run)
{
    if (sorted.isEmpty() || sorted.constLast().file < file) {
        if (!loose.isEmpty() && loose.remove(file))
            --present;
        sorted.append(Entry{file, run});
        ++present;
        return;
    }
    if (const Entry* e = entryOf(file)) {
        Entry& entry = sorted[int(e - sorted.constData())];
        if (entry.run.first == gone)
            ++present;
        entry.run = run;
        return;
    }
    auto it = loose.find(file);
    if (it == loose.end()) {
        loose.insert(file, run);
        ++present;
    } else {
        it.value() = run;
    }
}

void FileLoadingThread::TagRunIndex::remove(id file)
{
    if (const Entry* e = entryOf(file)) {
        Entry& entry = sorted[int(e - sorted.constData())];
        if (entry.run.first != gone) {
            entry.run.first = gone;
            --present;
        }
        return;
    }
    if (loose.remove(file))
        --present;
}

void FileLoadingThread::TagRunIndex::clear()
{
    sorted.clear();
    sorted.squeeze();
    loose.clear();
    present = 0;
}

void FileLoadingThread::run()
{
    const int run = startedRun;
    // Each run may wait for the write lock again to repair stored paths.
    if (repairWaitRun != run) {
        repairWait = RepairWait();
        repairWaitRun = run;
    }
    // Bulk reads of a local database go through a read-only connection of the thread's own,
    // which needs no lock around each call into SQLite; it is closed when the run ends.
    direct = SqliteReadConnection::openFor(sharedDatabase);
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
        break;
    }
    // Whoever starts the thread again waits for this function to return first.
    direct.reset();
    linkBuffer = QVector<QPair<id, id>>();
}

namespace {

// Binds a value as the SQLite driver binds it.
void bindValue(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (value.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (int(value.type())) {
    case QVariant::Bool:
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QVariant::Double:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QVariant::ByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QString text = value.toString();
        sqlite3_bind_text16(statement, index, text.utf16(), text.size() * int(sizeof(QChar)), SQLITE_TRANSIENT);
        break;
    }
    }
}

// The first column of every row of the statement as Database::listResults reads it, on the
// own connection; false when this statement cannot be read there (the caller asks the
// database then).
bool readIds(sqlite3* connection, const QString& text, const QVariantList& values, idList* ids)
{
    sqlite3_stmt* statement = nullptr;
    const void* tail = nullptr;
    if (sqlite3_prepare16_v2(connection, text.utf16(), -1, &statement, &tail) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    // One statement only, as the driver takes it.
    const QString rest = QString(static_cast<const QChar*>(tail)).trimmed();
    if ((!rest.isEmpty() && rest != QLatin1String(";")) || sqlite3_bind_parameter_count(statement) != values.size()) {
        sqlite3_finalize(statement);
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        bindValue(statement, i + 1, values.at(i));
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        switch (sqlite3_column_type(statement, 0)) {
        case SQLITE_INTEGER:
            ids->append(id(sqlite3_column_int64(statement, 0)));
            break;
        case SQLITE_NULL:
            break;
        default: {
            bool ok = false;
            const qlonglong n = variantOf(statement, 0).toLongLong(&ok);
            if (ok)
                ids->append(id(n));
            break;
        }
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
        ids->clear();
        return false;
    }
    return true;
}

} // namespace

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
    idList found;
    if (!direct || !readIds(direct->handle(), Database::rewriteQuotes(text), values, &found))
        found = sharedDatabase ? sharedDatabase->listResults(text, values) : idList();
    // One row per file, even when a compound query names a file twice. Ids that come
    // ascending are distinct already, as those of most queries do; others are looked at
    // in a sorted copy, and only where one repeats are the later rows of it dropped.
    bool distinct = true;
    for (int i = 1; i < found.size() && distinct; ++i)
        distinct = found.at(i - 1) < found.at(i);
    if (!distinct) {
        std::vector<id> sorted(found.begin(), found.end());
        std::sort(sorted.begin(), sorted.end());
        distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    idList ids;
    if (distinct) {
        ids.swap(found);
    } else {
        ids.reserve(found.size());
        QSet<id> seen;
        seen.reserve(found.size());
        for (id file : qAsConst(found))
            if (!seen.contains(file)) {
                seen.insert(file);
                ids << file;
            }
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
    idList all;
    all.swap(loadIds);
    expectedFiles = all.size();
    // Most rows of a table (such as all files) are read best by scanning the table in the
    // order of its key: ids that do not come ascending are sorted for it then (the rows that
    // views show are asked for, and served, first anyway).
    if (direct && !all.isEmpty() && !std::is_sorted(all.begin(), all.end())) {
        idList sorted = all;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        if (double(sorted.size()) >= scanDensity * (double(sorted.last() - sorted.first()) + 1.0))
            all.swap(sorted);
    }
    // The cache grows once for the records to come rather than by halves as they come, where
    // it is mostly empty (a new query emptied it).
    const int cached = FileCache::count();
    if (cached < all.size() / 2)
        FileCache::reserve(cached + all.size());
    const QList<idList> chunks = chunksOf(all, chunkSize);
    all.clear();
    for (const idList& chunk : chunks) {
        // What a view waits for goes first.
        serveRequests(run, chunkSize / 4);
        if (stale(run)) {
            qCDebug(lcFiles) << "FileLoadingThread STOPPED.";
            return;
        }
        // Records cached with unrepaired paths are read again, so that their paths are
        // repaired now that the write lock may be free.
        QSet<id> putOff;
        {
            QMutexLocker locker(&unrepairedLock);
            putOff = unrepairedFiles;
        }
        idList missing;
        for (id file : chunk)
            if (!FileCache::contains(file) || putOff.contains(file))
                missing << file;
        const std::vector<id> recordRange = scanRange(missing);
        IdRange scanned;
        scanned.wanted = &recordRange;
        idList unrepaired;
        const QVector<QSharedPointer<File>> records =
            readRecordsFrom(missing, sharedDatabase, direct.get(), recordRange.empty() ? nullptr : &scanned, nullptr,
                            [this, run] { return stale(run); }, &repairWait, &unrepaired);
        idList available = cacheRecords(records, run, unrepaired);
        // The tags come with the records, so that sorting by the Tags column orders every
        // row, not only those already painted.
        idList needTags;
        for (id file : chunk)
            if (!hasTags(file))
                needTags << file;
        const std::vector<id> tagRange = scanRange(needTags);
        loadTags(needTags, run, tagRange.empty() ? nullptr : &tagRange, direct.get());
        std::vector<id> sortedAvailable(available.begin(), available.end());
        std::sort(sortedAvailable.begin(), sortedAvailable.end());
        for (id file : needTags)
            if (!std::binary_search(sortedAvailable.begin(), sortedAvailable.end(), file) && FileCache::contains(file))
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
    idList unrepaired;
    const QVector<QSharedPointer<File>> records =
        readRecordsFrom(needRecords, sharedDatabase, direct.get(), nullptr, nullptr, [this, run] { return stale(run); },
                        &repairWait, &unrepaired);
    idList available = cacheRecords(records, run, unrepaired);
    loadTags(needTags, run, nullptr, direct.get());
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

idList FileLoadingThread::cacheRecords(const QVector<QSharedPointer<File>>& records, int run,
                                      const idList& unrepaired)
{
    idList available;
    QMutexLocker locker(&runLock);
    if (stale(run))
        return available;
    available.reserve(records.size());
    QMutexLocker putOffLocker(&unrepairedLock);
    const QSet<id> stillUnrepaired(unrepaired.begin(), unrepaired.end());
    for (const QSharedPointer<File>& record : records) {
        if (stillUnrepaired.contains(record->id)) {
            FileCache::insertIfAbsent(record->id, record);
            unrepairedFiles.insert(record->id);
        } else if (unrepairedFiles.remove(record->id)) {
            // Its paths are repaired now: it replaces the record shown with the stored ones.
            FileCache::insert(record->id, record);
        } else {
            FileCache::insertIfAbsent(record->id, record);
        }
        available << record->id;
    }
    return available;
}

QList<QSharedPointer<File>> FileLoadingThread::readRecords(const idList& ids, Database* db,
                                                           const std::function<bool()>& stopRequested,
                                                           idList* unrepaired)
{
    if (unrepaired)
        unrepaired->clear();
    const QVector<QSharedPointer<File>> records =
        readRecordsFrom(ids, db, nullptr, nullptr, nullptr, stopRequested, nullptr, unrepaired);
    return QList<QSharedPointer<File>>(records.begin(), records.end());
}

bool FileLoadingThread::readTagLinks(const idList& ids, Database* db, QVector<QPair<id, id>>* links)
{
    return readTagLinksFrom(ids, db, nullptr, nullptr, links);
}

QHash<id, QString> FileLoadingThread::readTagNames(const idList& tags, Database* db)
{
    return readTagNamesFrom(tags, db, nullptr);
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
    // The window waits for the record: its path repair waits for another connection's write
    // as a load of the loading thread does, repairWaitMs at most (the read is never stopped).
    idList unrepaired;
    const QVector<QSharedPointer<File>> records =
        readRecordsFrom({file}, db, nullptr, nullptr, nullptr, [] { return false; }, nullptr, &unrepaired);
    if (records.isEmpty()) {
        qCDebug(lcFiles) << "Error getting files - expected integer columns did not contain integers." << file;
        return nullptr;
    }
    FileCache::insert(file, records.first());
    QMutexLocker putOffLocker(&unrepairedLock);
    if (unrepaired.isEmpty())
        unrepairedFiles.remove(file);
    else
        unrepairedFiles.insert(file); // shown with its stored paths until a later load repairs them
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
