#include "database/linkedfilelookup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QWaitCondition>
#include <dirent.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "database/database.h"
#include "database/fileidentity.h"
#include "database/linkedfilemap.h"

namespace {

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void addOnce(QStringList& list, const QString& value)
{
    if (!value.isEmpty() && !list.contains(value))
        list << value;
}

// The other spellings of name that the folder may answer to with the same file: another
// letter case (a file system that compares names without case) or another Unicode
// normalisation (one that normalises names).
QStringList variantsOf(const QString& name)
{
    QStringList variants;
    for (const QString& other : {name.toLower(), name.toUpper(), name.normalized(QString::NormalizationForm_C),
                                 name.normalized(QString::NormalizationForm_D)})
        if (other != name)
            addOnce(variants, other);
    return variants;
}

// Whether the folder answers to another spelling of name with the same file.
bool foldsNames(const QString& folder, const QString& name, const FileIdentity& file)
{
    for (const QString& other : variantsOf(name))
        if (FileIdentity::ofPath(joined(folder, other)) == file)
            return true;
    return false;
}

// The other names in folder that equal name but for letter case (every letter, not ASCII
// alone) and normalisation, and stand for the same file. Reads the folder's entries; opens
// none of them.
QStringList otherSpellingNames(const QString& folder, const QString& name, const FileIdentity& file)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    const QString wanted = LinkedFileMap::folded(name);
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName == name || LinkedFileMap::folded(entryName) != wanted)
            continue;
        if (FileIdentity::ofPath(joined(folder, entryName)) == file)
            names << entryName;
    }
    ::closedir(dir);
    return names;
}

// The symbolic links beside folder (in its parent) that lead to it, as paths: the folder
// under another name (album2 -> album). Reads no more than maxEntries entries of the parent,
// and follows only the entries that are links.
QStringList linksBeside(const QString& folder, int maxEntries)
{
    QStringList links;
    const FileIdentity wanted = FileIdentity::ofPath(folder);
    const QString parent = QFileInfo(folder).path();
    if (!wanted.isValid() || parent == folder)
        return links;
    DIR* dir = ::opendir(QFile::encodeName(parent).constData());
    if (!dir)
        return links;
    int entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++entries > maxEntries)
            break;
        if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const QString link = joined(parent, QFile::decodeName(entry->d_name));
        if (QFileInfo(link).isSymLink() && FileIdentity::ofPath(link) == wanted)
            links << link;
    }
    ::closedir(dir);
    return links;
}

// The values with their composed and decomposed forms: a record holds a name as it was
// written, either way.
QStringList withForms(const QStringList& values)
{
    QStringList all;
    for (const QString& v : values) {
        addOnce(all, v);
        addOnce(all, v.normalized(QString::NormalizationForm_C));
        addOnce(all, v.normalized(QString::NormalizationForm_D));
    }
    return all;
}

// The rows of a look-up statement (file id, name, path, relative path) from the one it stands on.
void appendRecords(QSqlQuery& rows, QList<LinkedFileLookup::Record>* records)
{
    if (!rows.isValid())
        return;
    do {
        *records << LinkedFileLookup::Record{id(rows.value(0).toULongLong()), rows.value(1).toString(),
                                             rows.value(2).toString(), rows.value(3).toString()};
    } while (rows.next());
}

bool onWindowThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Up to so many linked paths, reading the tables without the indexes costs a few
// milliseconds, less than a busy machine may take to hand over the map: the question is
// then answered from the tables rather than left without an answer.
constexpr int smallLinkedRows = 10000;

bool fewLinkedRows(Database* database)
{
    QSqlQuery count = database->query(
        QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM file_paths LIMIT %1) AS few;").arg(smallLinkedRows + 1),
        false);
    const bool few = count.isValid() && count.value(0).toInt() <= smallLinkedRows;
    count.finish();
    return few;
}

constexpr int sharedNameFiles = LinkedFileLookup::sharedNameFiles;

// Whether more than sharedNameFiles files of the database carry one of names, counted
// through the index of names (where it is missing, through the table as find() reads it).
bool sharedByMany(Database* database, const QStringList& names, bool* ok)
{
    *ok = true;
    if (names.isEmpty())
        return false;
    QVariantList values;
    QStringList marks;
    for (const QString& name : names) {
        values << name;
        marks << QStringLiteral("?");
    }
    QSqlQuery count = database->query(
        QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM files WHERE file_name IN (%1) LIMIT %2) AS shared;")
            .arg(marks.join(QLatin1Char(',')))
            .arg(sharedNameFiles + 1),
        false, values);
    *ok = !count.lastError().isValid() && count.isValid();
    const bool many = *ok && count.value(0).toInt() > sharedNameFiles;
    count.finish();
    return many;
}

// The names as the look-up statement takes them: in each normalisation, none where they are
// shared by many files (leftOut then tells so), unless allShared.
QStringList nameKeys(Database* database, const QStringList& names, bool allShared, bool* ok, bool* leftOut)
{
    *ok = true;
    const QStringList keys = withForms(names);
    *leftOut = !allShared && sharedByMany(database, keys, ok);
    return *leftOut ? QStringList() : keys;
}

// Whether the file at path has other hard links, which may be recorded in other folders.
bool hardLinked(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_nlink > 1;
}

// Text for a LIKE pattern with "!" as its escape: matches itself alone.
QString likeLiteral(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return escaped;
}

// Whether the folder of the file at path answers to other spellings of the file's name (a file
// system that compares names without letter case or normalises them): its own name may then
// be recorded in another letter case too, which an exact look-up of the path does not find.
bool foldingFolder(const QString& path)
{
    const QFileInfo info(path);
    const FileIdentity file = FileIdentity::ofPath(info.absoluteFilePath());
    return file.isValid() && !info.fileName().isEmpty() && foldsNames(info.absolutePath(), info.fileName(), file);
}

// The maps of the databases that lack the indexes, one per open, and the opens known to
// have them.
struct Registry {
    struct Entry {
        quint64 generation = 0;
        std::shared_ptr<LinkedFileMap> map;
    };
    QMutex lock;
    QHash<const Database*, Entry> maps;
    // Which indexes an open was last found to have, and when (steady clock, ms).
    struct Level {
        quint64 generation = 0;
        LinkedFileLookup::IndexLevel level = LinkedFileLookup::IndexLevel::None;
        qint64 at = 0;
    };
    QHash<const Database*, Level> levels;
    // What the owner of a database set for its questions and its map.
    QHash<const Database*, int> workerWaits;
    QHash<const Database*, std::shared_ptr<std::atomic_bool>> holds;

    std::shared_ptr<std::atomic_bool> holdOf(const Database* database)
    {
        std::shared_ptr<std::atomic_bool>& held = holds[database];
        if (!held)
            held = std::make_shared<std::atomic_bool>(false);
        return held;
    }
};

// How long indexes found missing are taken as missing without asking again: a server is
// then asked once a second, not with every question (indexes found all there stay so).
constexpr qint64 missingRecheckMs = 1000;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Registry& registry()
{
    static Registry r;
    return r;
}

// Lets go of the maps handed to it, one after another, on a thread of its own that lives as
// long as the program: letting go of a map waits for its reading or sorting to end, and even
// the start of a thread for it may wait on the caller's (for the memory of the process, which
// the reading of another map may be filling).
class Reaper
{
public:
    static Reaper& instance()
    {
        // Never destroyed: a map still being read at the end of the program ends with it.
        static Reaper* reaper = new Reaper();
        return *reaper;
    }
    void add(std::shared_ptr<LinkedFileMap> map)
    {
        QMutexLocker guard(&lock);
        maps.push_back(std::move(map));
        added.wakeOne();
    }

private:
    Reaper()
    {
        std::thread([this] {
            QMutexLocker guard(&lock);
            for (;;) {
                while (maps.empty())
                    added.wait(&lock);
                std::shared_ptr<LinkedFileMap> map = std::move(maps.front());
                maps.pop_front();
                guard.unlock();
                map.reset();
                guard.relock();
            }
        }).detach();
    }
    QMutex lock;
    QWaitCondition added;
    std::deque<std::shared_ptr<LinkedFileMap>> maps;
};

// Lets go of a map that is needed no more without waiting for its thread here: a reading
// or sorting that it is in the middle of ends on the reaper's thread.
void retire(std::shared_ptr<LinkedFileMap> map)
{
    if (!map)
        return;
    map->stop();
    Reaper::instance().add(std::move(map));
}

std::shared_ptr<LinkedFileMap> mapOf(Database* database)
{
    std::shared_ptr<LinkedFileMap> replaced;
    Registry& r = registry();
    QMutexLocker guard(&r.lock);
    Registry::Entry& entry = r.maps[database];
    const quint64 generation = database->openGeneration();
    if (!entry.map || entry.generation != generation) {
        // Its thread is there before any map has to be let go of.
        Reaper::instance();
        replaced = std::move(entry.map);
        entry.map = std::make_shared<LinkedFileMap>(database->getDBSpecifier(), r.holdOf(database));
        entry.generation = generation;
    }
    std::shared_ptr<LinkedFileMap> map = entry.map;
    guard.unlock();
    // The map of an earlier open stops, outside the lock.
    retire(std::move(replaced));
    return map;
}

// The folders that relative paths of the database's linked files start from, as the
// program follows them (Database::locateExternalFile), each also in its canonical form.
QStringList relativeBases(Database* database)
{
    QStringList bases;
    const QString base = QDir::cleanPath(Database::baseFolder(database->getDBSpecifier()));
    addOnce(bases, base);
    addOnce(bases, QFileInfo(base).canonicalFilePath());
    addOnce(bases, QDir::currentPath());
    return bases;
}

} // namespace

QString LinkedFileLookup::endingExpression(const QString& column, bool server)
{
    // Both give what LinkedFileMap::endingOf gives: the text after the last but one "/", the
    // whole text where it has fewer. A server takes the last two parts of the reversed text.
    // SQLite, which has no reverse(), trims the text from its end by every character of it
    // but "/": what is left ends at its last "/"; the text before that "/", trimmed so,
    // ends at the last but one, which the ending follows.
    if (server)
        return QStringLiteral("right(%1, length(split_part(reverse(%1), '/', 1)) + length(split_part(reverse(%1), "
                              "'/', 2)) + 1)")
            .arg(column);
    const QString others = QStringLiteral("replace(%1, '/', '')").arg(column);
    const QString beforeLast = QStringLiteral("substr(%1, 1, length(rtrim(%1, %2)) - 1)").arg(column, others);
    return QStringLiteral("substr(%1, length(rtrim(%2, %3)) + 1)").arg(column, beforeLast, others);
}

QList<QPair<QString, QString>> LinkedFileLookup::indexes(bool local)
{
    return lookupIndexes() + endingIndexes(local);
}

QList<QPair<QString, QString>> LinkedFileLookup::lookupIndexes()
{
    return {
        {QStringLiteral("file_paths_path_idx"), QStringLiteral("file_paths (path)")},
        {QStringLiteral("file_paths_rel_path_idx"), QStringLiteral("file_paths (rel_path)")},
        {QStringLiteral("files_storage_id_idx"), QStringLiteral("files (storage_id)")},
        {QStringLiteral("files_file_name_idx"), QStringLiteral("files (file_name)")},
    };
}

QList<QPair<QString, QString>> LinkedFileLookup::endingIndexes(bool local)
{
    return {
        {QStringLiteral("file_paths_path_ending_idx"),
         QStringLiteral("file_paths ((%1))").arg(endingExpression(QStringLiteral("path"), !local))},
        {QStringLiteral("file_paths_rel_path_ending_idx"),
         QStringLiteral("file_paths ((%1))").arg(endingExpression(QStringLiteral("rel_path"), !local))},
    };
}

QStringList LinkedFileLookup::indexStatements()
{
    QStringList statements;
    for (const auto& index : indexes(true))
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2;").arg(index.first, index.second);
    return statements;
}

QStringList LinkedFileLookup::indexNames()
{
    QStringList names;
    for (const auto& index : indexes(true))
        names << index.first;
    return names;
}

QStringList LinkedFileLookup::endingIndexNames()
{
    QStringList names;
    for (const auto& index : endingIndexes(true))
        names << index.first;
    return names;
}

QStringList LinkedFileLookup::pathSpellings(const QString& path)
{
    QStringList spellings;
    if (path.isEmpty())
        return spellings;
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QString folder = QDir::cleanPath(info.absolutePath());
    const QString name = info.fileName();
    addOnce(spellings, absolute);
    addOnce(spellings, info.canonicalFilePath());

    QStringList names{name};
    struct stat st;
    if (!name.isEmpty() && ::stat(QFile::encodeName(absolute).constData(), &st) == 0) {
        // The folder may hold the same file under a name of another letter case or
        // normalisation: on a file system that compares names so, or as a hard link.
        const FileIdentity file = FileIdentity::ofPath(absolute);
        if (st.st_nlink > 1 || foldsNames(folder, name, file))
            names += otherSpellingNames(folder, name, file);
    }
    QStringList folders{folder};
    addOnce(folders, QFileInfo(folder).canonicalFilePath());
    for (const QString& f : qAsConst(folders))
        for (const QString& n : qAsConst(names))
            addOnce(spellings, QDir::cleanPath(joined(f, n)));
    return spellings;
}

QList<LinkedFileLookup::Record> LinkedFileLookup::find(Database* database, const QStringList& paths,
                                                      const QStringList& relativePaths, const QStringList& names,
                                                      id exceptFile, bool* ok)
{
    QList<Record> records;
    if (ok)
        *ok = true;
    if (!database || !database->isOpen()) {
        if (ok)
            *ok = false;
        return records;
    }
    QVariantList values;
    for (const QStringList* keys : {&paths, &relativePaths, &names}) {
        if (keys->isEmpty())
            continue;
        values << QVariant(qlonglong(exceptFile));
        for (const QString& k : *keys)
            values << k;
    }
    if (values.isEmpty())
        return records;

    QSqlQuery rows =
        database->query(statement(paths.size(), relativePaths.size(), names.size()), false, values);
    if (rows.lastError().isValid()) {
        if (ok)
            *ok = false;
        rows.finish();
        return records;
    }
    appendRecords(rows, &records);
    rows.finish();
    return records;
}

QString LinkedFileLookup::statement(int paths, int relativePaths, int names)
{
    // One SELECT per kind of key, each an exact look-up of the values as they stand (an
    // empty list asks nothing: "IN ()" is refused by PostgreSQL). From a path to its row in
    // files through files_storage_id_idx, from a name to its path by the path's key.
    auto placeholders = [](int n) {
        QStringList marks;
        for (int i = 0; i < n; ++i)
            marks << QStringLiteral("?");
        return marks.join(QLatin1Char(','));
    };
    QStringList selects;
    if (paths > 0)
        selects << QStringLiteral("SELECT f.file_id, f.file_name, p.path, p.rel_path FROM file_paths AS p JOIN files "
                                  "AS f ON f.storage_id=p.path_id WHERE f.internal=0 AND f.file_id<>? AND p.path IN (%1)")
                       .arg(placeholders(paths));
    if (relativePaths > 0)
        selects << QStringLiteral("SELECT f.file_id, f.file_name, p.path, p.rel_path FROM file_paths AS p JOIN files "
                                  "AS f ON f.storage_id=p.path_id WHERE f.internal=0 AND f.file_id<>? AND p.rel_path "
                                  "IN (%1)")
                       .arg(placeholders(relativePaths));
    if (names > 0)
        selects << QStringLiteral("SELECT f.file_id, f.file_name, p.path, p.rel_path FROM files AS f JOIN file_paths "
                                  "AS p ON p.path_id=f.storage_id WHERE f.internal=0 AND f.file_id<>? AND f.file_name "
                                  "IN (%1)")
                       .arg(placeholders(names));
    return selects.join(QStringLiteral(" UNION ")) + QLatin1Char(';');
}

QString LinkedFileLookup::endingStatement(int endings, bool server)
{
    // A search of each ending index through the very expression it holds (SQLite takes an
    // index of an expression for that expression alone). The paths' rows alone: joined to
    // files here, a server without statistics of the expression yet (an index just made)
    // would take a few rows for thousands and read the whole of files to join them.
    QStringList marks;
    for (int i = 0; i < endings; ++i)
        marks << QStringLiteral("?");
    QStringList selects;
    for (const QString& column : {QStringLiteral("path"), QStringLiteral("rel_path")})
        selects << QStringLiteral("SELECT path_id FROM file_paths WHERE %1 IN (%2)")
                       .arg(endingExpression(column, server), marks.join(QLatin1Char(',')));
    return selects.join(QStringLiteral(" UNION ")) + QLatin1Char(';');
}

QList<LinkedFileLookup::Record> LinkedFileLookup::findByEnding(Database* database, const QStringList& names,
                                                              const QStringList& endings, id exceptFile, bool* ok)
{
    QList<Record> records;
    if (ok)
        *ok = database && database->isOpen();
    if (!database || !database->isOpen() || endings.isEmpty())
        return records;
    QSqlQuery rows;
    // Asked anew each time until they are found (a catalog look-up, where the statement
    // without them reads every file of the names), so that a build just ended serves at once.
    if (endingIndexesPresent(database)) {
        QVariantList values;
        for (int kind = 0; kind < 2; ++kind)
            for (const QString& ending : endings)
                values << ending;
        QSqlQuery paths = database->query(endingStatement(endings.size(), database->isServer()), false, values);
        if (paths.lastError().isValid()) {
            if (ok)
                *ok = false;
            paths.finish();
            return records;
        }
        QList<id> pathIds;
        if (paths.isValid()) {
            do {
                pathIds << id(paths.value(0).toULongLong());
            } while (paths.next());
        }
        paths.finish();
        // Their files, by the paths' keys.
        bool read = true;
        const QList<Record> found = rowsOf(database, pathIds, exceptFile, &read, true);
        if (!read) {
            if (ok)
                *ok = false;
            return records;
        }
        for (const Record& row : found)
            if (endings.contains(LinkedFileMap::endingOf(row.path))
                || (!row.relativePath.isEmpty() && endings.contains(LinkedFileMap::endingOf(row.relativePath))))
                records << row;
        return records;
    } else {
        // Until the ending indexes are built (or where none may be): the files of the names,
        // through their index, those of other endings left out in the statement.
        if (names.isEmpty())
            return records;
        QVariantList values{qlonglong(exceptFile)};
        QStringList nameMarks;
        for (const QString& name : names) {
            values << name;
            nameMarks << QStringLiteral("?");
        }
        // The ending follows a "/" of the path, or starts a relative path of two parts.
        QStringList conditions;
        for (const QString& ending : endings) {
            const QString pattern = QStringLiteral("%/") + likeLiteral(ending);
            values << pattern << pattern;
            conditions << QStringLiteral("('/' || p.path) LIKE ? ESCAPE '!'")
                       << QStringLiteral("('/' || p.rel_path) LIKE ? ESCAPE '!'");
        }
        rows = database->query(
            QStringLiteral("SELECT f.file_id, f.file_name, p.path, p.rel_path FROM files AS f JOIN file_paths AS p ON "
                           "p.path_id=f.storage_id WHERE f.internal=0 AND f.file_id<>? AND f.file_name IN (%1) AND "
                           "(%2);")
                .arg(nameMarks.join(QLatin1Char(',')), conditions.join(QStringLiteral(" OR "))),
            false, values);
    }
    if (rows.lastError().isValid()) {
        if (ok)
            *ok = false;
        rows.finish();
        return records;
    }
    QList<Record> found;
    appendRecords(rows, &found);
    rows.finish();
    // LIKE of a local database takes ASCII letters of either case: the endings compare as
    // they stand here.
    for (const Record& row : qAsConst(found))
        if (endings.contains(LinkedFileMap::endingOf(row.path))
            || (!row.relativePath.isEmpty() && endings.contains(LinkedFileMap::endingOf(row.relativePath))))
            records << row;
    return records;
}

QList<LinkedFileLookup::Record> LinkedFileLookup::rowsOf(Database* database, const QList<id>& files, id exceptFile,
                                                        bool* ok, bool byPath)
{
    QList<Record> records;
    if (ok)
        *ok = database && database->isOpen();
    if (!database || !database->isOpen())
        return records;
    // In parts, so that a name shared by many files makes no statement too long.
    constexpr int part = 500;
    for (int from = 0; from < files.size(); from += part) {
        const int count = std::min(part, int(files.size()) - from);
        QVariantList values{qlonglong(exceptFile)};
        QStringList marks;
        for (int i = from; i < from + count; ++i) {
            values << qlonglong(files.at(i));
            marks << QStringLiteral("?");
        }
        QSqlQuery rows = database->query(
            QStringLiteral("SELECT f.file_id, f.file_name, p.path, p.rel_path FROM files AS f JOIN file_paths AS p ON "
                           "p.path_id=f.storage_id WHERE f.internal=0 AND f.file_id<>? AND %1 IN (%2);")
                .arg(byPath ? QStringLiteral("f.storage_id") : QStringLiteral("f.file_id"), marks.join(QLatin1Char(','))),
            false, values);
        if (rows.lastError().isValid()) {
            if (ok)
                *ok = false;
            rows.finish();
            return {};
        }
        appendRecords(rows, &records);
        rows.finish();
    }
    return records;
}

bool LinkedFileLookup::indexesPresent(Database* database)
{
    return indexLevel(database, false) == IndexLevel::All;
}

bool LinkedFileLookup::lookupIndexesPresent(Database* database, bool recentAnswer)
{
    if (!database || !database->isOpen())
        return false;
    {
        // Found once for an open, they stay: only the ending indexes are asked about again.
        Registry& r = registry();
        QMutexLocker guard(&r.lock);
        const Registry::Level known = r.levels.value(database);
        if (known.generation == database->openGeneration() && known.level != IndexLevel::None)
            return true;
    }
    return indexLevel(database, recentAnswer) != IndexLevel::None;
}

bool LinkedFileLookup::endingIndexesPresent(Database* database, bool recentAnswer)
{
    return indexLevel(database, recentAnswer) == IndexLevel::All;
}

LinkedFileLookup::IndexLevel LinkedFileLookup::indexLevel(Database* database, bool recentAnswer)
{
    if (!database || !database->isOpen())
        return IndexLevel::None;
    const quint64 generation = database->openGeneration();
    {
        Registry& r = registry();
        QMutexLocker guard(&r.lock);
        const Registry::Level known = r.levels.value(database);
        if (known.generation == generation && known.level == IndexLevel::All)
            return IndexLevel::All;
        if (recentAnswer && known.generation == generation && steadyMs() - known.at < missingRecheckMs)
            return known.level;
    }
    // Which of the indexes are there (on a server: valid, ready to be searched); any other
    // index of the tables is no concern of this.
    QVariantList names;
    QStringList marks;
    for (const QString& name : indexNames()) {
        names << name;
        marks << QStringLiteral("?");
    }
    const QString statement =
        database->isServer()
            ? QStringLiteral("SELECT c.relname FROM pg_index AS i JOIN pg_class AS c ON c.oid=i.indexrelid WHERE "
                             "c.relname IN (%1) AND i.indisvalid AND i.indisready AND pg_table_is_visible(c.oid);")
                  .arg(marks.join(QLatin1Char(',')))
            : QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name IN (%1);")
                  .arg(marks.join(QLatin1Char(',')));
    QSqlQuery present = database->query(statement, false, names);
    QStringList found;
    if (!present.lastError().isValid() && present.isValid()) {
        do {
            found << present.value(0).toString();
        } while (present.next());
    }
    present.finish();
    auto all = [&found](const QList<QPair<QString, QString>>& wanted) {
        for (const auto& index : wanted)
            if (!found.contains(index.first))
                return false;
        return true;
    };
    const IndexLevel level = !all(lookupIndexes()) ? IndexLevel::None
                             : all(endingIndexes(!database->isServer())) ? IndexLevel::All
                                                                          : IndexLevel::Lookups;
    std::shared_ptr<LinkedFileMap> unneeded;
    Registry& r = registry();
    QMutexLocker guard(&r.lock);
    r.levels.insert(database, Registry::Level{generation, level, steadyMs()});
    // With the look-up indexes the map is needed no more.
    if (level != IndexLevel::None)
        unneeded = r.maps.take(database).map;
    guard.unlock();
    retire(std::move(unneeded));
    return level;
}

void LinkedFileLookup::setWorkerWait(Database* database, int ms)
{
    Registry& r = registry();
    QMutexLocker guard(&r.lock);
    r.workerWaits.insert(database, ms);
}

void LinkedFileLookup::holdMapReading(Database* database, bool hold)
{
    Registry& r = registry();
    QMutexLocker guard(&r.lock);
    *r.holdOf(database) = hold;
}

bool LinkedFileLookup::isReady(Database* database)
{
    if (!database || !database->isOpen())
        return false;
    if (lookupIndexesPresent(database))
        return true;
    return mapOf(database)->isCurrent(database);
}

void LinkedFileLookup::prepare(Database* database)
{
    if (database && database->isOpen() && !lookupIndexesPresent(database))
        mapOf(database);
}

void LinkedFileLookup::release(Database* database)
{
    std::shared_ptr<LinkedFileMap> map;
    Registry& r = registry();
    QMutexLocker guard(&r.lock);
    map = r.maps.take(database).map;
    r.levels.remove(database);
    r.workerWaits.remove(database);
    const std::shared_ptr<std::atomic_bool> held = r.holds.take(database);
    if (held)
        *held = false;
    guard.unlock();
    // A reading or sorting of a large map ends on a thread of the pool, not on the caller's
    // (the window closing its database).
    retire(std::move(map));
}

LinkedFileLookup::Record LinkedFileLookup::at(Database* database, const QString& path, id exceptFile, bool* ok)
{
    Outcome outcome = Outcome::Known;
    const Record found = at(database, path, exceptFile, &outcome);
    if (ok)
        *ok = outcome == Outcome::Known;
    return found;
}

LinkedFileLookup::Record LinkedFileLookup::at(Database* database, const QString& path, id exceptFile,
                                              Outcome* outcome)
{
    *outcome = Outcome::Known;
    if (path.isEmpty() || !database || !database->isOpen())
        return Record();
    const QStringList spellings = pathSpellings(path);
    const QStringList bases = relativeBases(database);
    QStringList relatives;
    QStringList names;
    for (const QString& spelling : spellings) {
        for (const QString& base : bases)
            addOnce(relatives, QDir(base).relativeFilePath(spelling));
        const QString name = QFileInfo(spelling).fileName();
        addOnce(names, name);
        // Names are stored without the blanks around them.
        addOnce(names, name.trimmed());
    }

    // The name of a file of other hard links is looked up by itself, however many files
    // carry it: its other links may be recorded in other folders.
    const bool wholeName = hardLinked(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QList<Record> rows;
    bool ok = true;
    bool namesLeftOut = false;
    // Whether the map answered (else the tables were read).
    bool throughMap = false;
    int wait = windowWaitMs;
    if (lookupIndexesPresent(database, true)) {
        // Searched as they stand, in each normalisation. Where the file system folds names, a
        // record of the folder in another letter case is found by the name alone, as the map
        // finds it by its folded path.
        const QStringList keys = nameKeys(database, names, wholeName || foldingFolder(path), &ok, &namesLeftOut);
        if (ok)
            rows = find(database, withForms(spellings), withForms(relatives), keys, exceptFile, &ok);
    } else {
        // The map finds the candidates by their folded keys; their rows are read by id.
        QList<id> files;
        const bool window = onWindowThread();
        if (!window) {
            Registry& r = registry();
            QMutexLocker guard(&r.lock);
            const int set = r.workerWaits.value(database, -1);
            wait = set < 0 ? workerWaitMs : set;
        }
        const LinkedFileMap::Answer answer = mapOf(database)->candidates(
            database, spellings, relatives, names, wait, &files, wholeName ? -1 : sharedNameFiles, &namesLeftOut);
        if (answer == LinkedFileMap::Answer::Known) {
            throughMap = true;
            rows = rowsOf(database, files, exceptFile, &ok);
        } else if (!window || lookupIndexesPresent(database) || fewLinkedRows(database)) {
            // The indexes may have come meanwhile (the last one outdates the map); else, not
            // the window, or few linked files: the tables are read here rather than waiting
            // on for a map that changes keep outdating.
            const QStringList keys =
                nameKeys(database, names, wholeName || foldingFolder(path), &ok, &namesLeftOut);
            if (ok)
                rows = find(database, withForms(spellings), withForms(relatives), keys, exceptFile, &ok);
        } else {
            *outcome = answer == LinkedFileMap::Answer::NotYet ? Outcome::NotYet : Outcome::Failed;
            return Record();
        }
    }
    if (!ok) {
        *outcome = Outcome::Failed;
        return Record();
    }

    // A record of the path itself, in any spelling: also while its file is missing from disk.
    for (const Record& row : rows)
        if (spellings.contains(QDir::cleanPath(row.path)))
            return row;
    // Else a record that leads to the very file at path, as the program follows it: by its
    // recorded path where that leads to a file, else by its relative path (from the
    // database's folder, the working folder last).
    const FileIdentity target = FileIdentity::ofPath(path);
    if (!target.isValid())
        return Record();
    const DBSpecifier spec = database->getDBSpecifier();
    QList<id> compared;
    for (const Record& row : rows) {
        const QString located = Database::locateExternalFile(row.path, row.relativePath, spec);
        if (!located.isEmpty() && FileIdentity::ofPath(located) == target)
            return row;
        compared << row.file;
    }
    if (!namesLeftOut)
        return Record();

    // A name of many files: the files recorded with the same last folder and name as a
    // spelling of path, through a link to a folder above it made elsewhere, or through a
    // link beside its folder (found through the ending indexes, or the map). A link
    // elsewhere to the last folder itself is not followed back so.
    QStringList endings;
    for (const QString& spelling : spellings)
        addOnce(endings, LinkedFileMap::endingOf(spelling));
    // The folder under another name through a link beside it (album2 -> album), as a record
    // made through that link ends ("album2/folder.jpg"); the file's folder as asked and in
    // its canonical form.
    {
        const QFileInfo asked(path);
        QStringList folders{QDir::cleanPath(asked.absolutePath())};
        addOnce(folders, QFileInfo(folders.first()).canonicalFilePath());
        for (const QString& folder : qAsConst(folders))
            for (const QString& link : linksBeside(folder, besideEntries))
                for (const QString& name : qAsConst(names))
                    addOnce(endings, LinkedFileMap::endingOf(joined(link, name)));
    }
    QList<Record> sameEnding;
    if (throughMap) {
        QList<id> files;
        const LinkedFileMap::Answer answer =
            mapOf(database)->candidates(database, {}, {}, {}, wait, &files, -1, nullptr, endings);
        if (answer != LinkedFileMap::Answer::Known) {
            *outcome = answer == LinkedFileMap::Answer::NotYet ? Outcome::NotYet : Outcome::Failed;
            return Record();
        }
        for (id file : qAsConst(compared))
            files.removeAll(file);
        sameEnding = rowsOf(database, files, exceptFile, &ok);
    } else {
        sameEnding = findByEnding(database, withForms(names), withForms(endings), exceptFile, &ok);
    }
    if (!ok) {
        *outcome = Outcome::Failed;
        return Record();
    }
    for (const Record& row : qAsConst(sameEnding)) {
        if (compared.contains(row.file))
            continue;
        const QString located = Database::locateExternalFile(row.path, row.relativePath, spec);
        if (!located.isEmpty() && FileIdentity::ofPath(located) == target)
            return row;
    }
    return Record();
}
