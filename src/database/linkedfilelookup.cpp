#include "database/linkedfilelookup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <dirent.h>
#include <sys/stat.h>

#include "database/database.h"
#include "database/fileidentity.h"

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

// Whether the folder answers to another letter case of name with the same file (a file
// system that compares names without case).
bool foldsCase(const QString& folder, const QString& name, const FileIdentity& file)
{
    for (const QString& other : {name.toLower(), name.toUpper()})
        if (other != name && FileIdentity::ofPath(joined(folder, other)) == file)
            return true;
    return false;
}

// The other names in folder that equal name but for letter case (every letter, not ASCII
// alone) and stand for the same file. Reads the folder's entries; opens none of them.
QStringList otherCaseNames(const QString& folder, const QString& name, const FileIdentity& file)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName == name || entryName.size() != name.size()
            || QString::compare(entryName, name, Qt::CaseInsensitive) != 0)
            continue;
        if (FileIdentity::ofPath(joined(folder, entryName)) == file)
            names << entryName;
    }
    ::closedir(dir);
    return names;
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

QStringList LinkedFileLookup::indexStatements()
{
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS file_paths_path_idx ON file_paths (path);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS file_paths_rel_path_idx ON file_paths (rel_path);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS files_storage_id_idx ON files (storage_id);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS files_file_name_idx ON files (file_name);"),
    };
}

QStringList LinkedFileLookup::indexNames()
{
    return {QStringLiteral("file_paths_path_idx"), QStringLiteral("file_paths_rel_path_idx"),
            QStringLiteral("files_storage_id_idx"), QStringLiteral("files_file_name_idx")};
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
        // The folder may hold the same file under a name of another letter case: on a file
        // system that compares names without case, or as a hard link.
        const FileIdentity file = FileIdentity::ofPath(absolute);
        if (st.st_nlink > 1 || foldsCase(folder, name, file))
            names += otherCaseNames(folder, name, file);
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
    if (rows.isValid()) {
        do {
            records << Record{id(rows.value(0).toULongLong()), rows.value(1).toString(), rows.value(2).toString(),
                              rows.value(3).toString()};
        } while (rows.next());
    }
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

LinkedFileLookup::Record LinkedFileLookup::at(Database* database, const QString& path, id exceptFile, bool* ok)
{
    if (ok)
        *ok = true;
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
    const QList<Record> rows = find(database, spellings, relatives, names, exceptFile, ok);

    // A record of the path itself, in any spelling: also while its file is missing from disk.
    for (const Record& row : rows)
        if (spellings.contains(QDir::cleanPath(row.path)))
            return row;
    // Else a record that leads to the very file at path, by its recorded path or by its
    // relative path, wherever these lead to a file.
    const FileIdentity target = FileIdentity::ofPath(path);
    if (!target.isValid())
        return Record();
    for (const Record& row : rows) {
        if (FileIdentity::ofPath(row.path) == target)
            return row;
        if (row.relativePath.isEmpty())
            continue;
        for (const QString& base : bases)
            if (FileIdentity::ofPath(QDir(base).absoluteFilePath(row.relativePath)) == target)
                return row;
    }
    return Record();
}
