// Database: file rows, their stored blocks and the paths of linked files.
#include "database/database.h"
#include "database/namedrows.h"
#include "database/databaselog.h"

#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

namespace {

// The first column of the row the result stands on; an invalid value when there is none.
QVariant firstValue(const QSqlQuery& q)
{
    return q.isValid() ? q.value(0) : QVariant();
}

} // namespace

// ---------------------------------------------------------------- file rows and paths

bool Database::insertBlock(const QByteArray& data, id storageId, id nextId, bool continued)
{
    // The link row goes in before the data row, and nothing here takes it back if the second
    // insert fails; undoing that is left to the caller. A continue_id of 0 marks the last block of
    // a chain.
    qCDebug(lcDatabase) << "insertBlock()" << data.size();
    // Both statements are prepared once per connection and reused for every block.
    if (!execPrepared(QStringLiteral("INSERT INTO storage_info VALUES (?, ?);"),
                      {QVariant(qlonglong(storageId)), QVariant(qlonglong(continued ? nextId : 0))})) {
        qCWarning(lcDatabase) << "insertBlock(): could not link block" << storageId;
        return false;
    }
    return execPrepared(QStringLiteral("INSERT INTO storage VALUES (?, ?);"), {QVariant(qlonglong(storageId)), QVariant(data)});
}

// On a local database the next id is simply the following number, which holds only while the chain
// began past every used id and nobody else adds blocks meanwhile. A server hands out ids from its
// sequence, so concurrent writers get different ones; 0 means that it gave none.
id Database::chainedStorageId(id current)
{
    if (!isServer())
        return current + 1;
    return firstValue(query(QStringLiteral("SELECT nextval('storage_storage_id_seq');"))).toULongLong();
}

// Returns 0 when no id could be obtained, which writeBlockChain refuses as a first id.
id Database::newStorageId()
{
    if (isServer())
        return firstValue(query(QStringLiteral("SELECT nextval('storage_storage_id_seq');"))).toULongLong();
    // Past both tables of the chain: a storage row or a storage_info row left without its
    // partner (by an older fault or another program) is never taken over.
    QSqlQuery q = query(QStringLiteral("SELECT max((SELECT coalesce(max(storage_id), 0) FROM storage), "
                                       "(SELECT coalesce(max(storage_id), 0) FROM storage_info));"));
    // Without this test a failed query would read as 0 and yield id 1, which may be in use. With
    // storage ending at 7 and storage_info at 9 the result is 10; with both tables empty it is 1.
    if (q.lastError().isValid())
        return 0;
    return firstValue(q).toULongLong() + 1;
}

// Cuts the bytes into blocks of at most blockSize and links each to the next. With 10 bytes, a
// block size of 4 and first id 5, a local database gets blocks 5, 6 and 7 of 4, 4 and 2 bytes, and
// block 7 continues to 0. On false, the blocks already inserted stay until the caller undoes them.
bool Database::writeBlockChain(const QByteArray& bytes, id firstId, qint64 blockSize)
{
    if (firstId == 0 || blockSize <= 0)
        return false;
    id current = firstId;
    qint64 offset = 0;
    // The body runs once even for empty input, so an empty file still gets one block of length 0
    // and can be read back as a chain.
    do {
        const qint64 length = qMin<qint64>(blockSize, bytes.size() - offset);
        const bool more = offset + length < bytes.size();
        // The following id must be known before this block is written, because it is stored in
        // this block's own link row.
        const id next = more ? chainedStorageId(current) : 0;
        if (more && next == 0)
            return false;
        // The slice is wrapped without copying, so bytes must stay alive and unchanged while the
        // insert runs.
        if (!insertBlock(QByteArray::fromRawData(bytes.constData() + offset, int(length)), current, next, more))
            return false;
        offset += length;
        current = next;
    } while (offset < bytes.size());
    return true;
}

namespace {
// The ids of a chain from first on, with the total of their lengths; empty when the chain
// is broken, cyclic or longer than size, or take refused a block.
idList followBlockChain(Database* database, id first, qint64 size, const std::function<bool(const QByteArray&)>& take)
{
    idList chain;
    QSet<id> visited;
    qint64 total = 0;
    id current = first;
    while (current != 0) {
        // The length limit alone would not end a cycle of empty blocks, since they add nothing to
        // the total; the set of visited ids does.
        if (visited.contains(current)) {
            qCWarning(lcDatabase) << "Block chain from" << first << "returns to block" << current;
            return idList();
        }
        visited.insert(current);
        QSqlQuery q = database->query(
            QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                           "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;")
                .arg(current));
        // The join needs both the storage and the storage_info row, so a block lacking either one
        // breaks the chain here, as does a failed statement.
        if (!q.isValid()) {
            qCWarning(lcDatabase) << "Block chain from" << first << "breaks at block" << current;
            return idList();
        }
        const QByteArray data = q.value(0).toByteArray();
        const id next = q.value(1).toULongLong();
        q.finish();
        total += data.size();
        // Tested before take is called, so that no caller is handed more than size bytes.
        if (total > size) {
            qCWarning(lcDatabase) << "Block chain from" << first << "is longer than the file's" << size << "bytes";
            return idList();
        }
        // Blocks are handed over while the chain is still being followed: take may have received
        // several of them before a later fault makes the result empty.
        if (take && !take(data))
            return idList();
        chain << current;
        current = next;
    }
    // A chain can end properly with 0 and still be too short, which shows only once the total is
    // complete.
    if (total != size) {
        qCWarning(lcDatabase) << "Block chain from" << first << "holds" << total << "of" << size << "bytes";
        return idList();
    }
    return chain;
}
} // namespace

// Collects the whole chain in memory. The target is emptied first and again on failure, so the
// caller sees either all size bytes or none; bytes must not be null.
bool Database::readBlockChain(id first, qint64 size, QByteArray* bytes)
{
    bytes->clear();
    if (first == 0)
        return false;
    const idList chain = followBlockChain(this, first, size, [bytes](const QByteArray& data) {
        bytes->append(data);
        return true;
    });
    if (chain.isEmpty())
        bytes->clear();
    return !chain.isEmpty();
}

// Passes the blocks on one at a time instead of collecting them. After false, whatever take has
// already received is incomplete and has to be discarded by the caller.
bool Database::readBlockChain(id first, qint64 size, const std::function<bool(const QByteArray&)>& take)
{
    if (first == 0 || !take)
        return false;
    return !followBlockChain(this, first, size, take).isEmpty();
}

bool Database::deleteBlockChain(id first, qint64 size)
{
    if (first == 0)
        return false;
    // The whole chain is followed before the first delete, because the links are in the rows about
    // to go. A broken chain, or a size that does not match, therefore deletes nothing.
    const idList chain = followBlockChain(this, first, size, nullptr);
    if (chain.isEmpty())
        return false;
    for (id block : chain) {
        // A failure here returns with the earlier blocks already deleted; only a transaction of
        // the caller can bring them back.
        if (query(QStringLiteral("DELETE FROM storage WHERE storage_id=%1;").arg(block)).lastError().isValid() ||
            query(QStringLiteral("DELETE FROM storage_info WHERE storage_id=%1;").arg(block)).lastError().isValid())
            return false;
    }
    return true;
}

// The local id is not reserved: two calls without an insert between them return the same number. A
// server's sequence moves on with each call, and 0 means that it returned nothing.
id Database::nextPathId()
{
    if (getDBSpecifier().type == DBSpecifier::LocalFile) {
        const idList ids = listResults(QStringLiteral("SELECT max(path_id) FROM file_paths;"));
        return (ids.isEmpty() ? 0 : ids.first()) + 1;
    }
    const idList ids = listResults(QStringLiteral("SELECT nextval('file_paths_path_id_seq');"));
    return ids.isEmpty() ? 0 : ids.first();
}

QString Database::getFileName(id file)
{
    return firstValue(query(QStringLiteral("SELECT file_name FROM files WHERE file_id=%1;").arg(file), true)).toString();
}

QString Database::getAbsoluteFilePath(id file)
{
    if (!isOpen())
        return QString();
    // For a file with internal=0, storage_id holds the key of its file_paths row. The condition
    // keeps the number from being taken for a path id in other files.
    const QSqlQuery q = query(
        QStringLiteral("SELECT path FROM file_paths, files WHERE file_id=%1 AND path_id=storage_id AND internal=0;").arg(file),
        true);
    if (q.lastError().isValid()) {
        qCDebug(lcDatabase) << "Invalid query in Database::getAbsoluteFilePath(id)";
        return QString();
    }
    return firstValue(q).toString();
}

QString Database::getRelativeFilePath(id file)
{
    if (!isOpen())
        return QString();
    return firstValue(query(
               QStringLiteral("SELECT rel_path FROM file_paths, files WHERE file_id=%1 AND path_id=storage_id AND internal=0;").arg(file),
               true))
        .toString();
}

// The folder that stored relative paths start from: the database file's own folder for a local
// database, otherwise one derived from the process's working directory.
QString Database::baseFolder(const DBSpecifier& spec)
{
    if (spec.type == DBSpecifier::LocalFile)
        return QFileInfo(spec.path()).absolutePath();
    return QFileInfo(QStringLiteral(".")).absolutePath();
}

bool Database::relocateFilePaths(id file)
{
    return relocate(getAbsoluteFilePath(file), getRelativeFilePath(file), file, false);
}

// Works like relocateFilePaths, but reads both paths from the attached import source; the final
// true sends the correction back there instead of to file_paths.
bool Database::relocateImportSourcePaths(id file)
{
    const QString a = firstValue(query(adaptQuery(
                          QStringLiteral("SELECT file_path FROM fileSource.files WHERE file_id=%1;").arg(file))))
                          .toString();
    const QString r = firstValue(query(adaptQuery(
                          QStringLiteral("SELECT file_rel_path FROM fileSource.files WHERE file_id=%1;").arg(file))))
                          .toString();
    return relocate(a, r, file, true);
}

// Tries the absolute path, then the relative one under the base folder, then the relative one from
// the working directory; the first that exists wins. With the database in /data, "docs/a.pdf" is
// looked for as /data/docs/a.pdf first. Empty when none exists.
QString Database::locateExternalFile(const QString& absolutePath, const QString& relativePath,
                                     const DBSpecifier& specifier)
{
    if (!absolutePath.isEmpty() && QFileInfo::exists(absolutePath))
        return absolutePath;
    if (relativePath.isEmpty())
        return QString();
    if (specifier.type == DBSpecifier::LocalFile || specifier.type == DBSpecifier::RemoteServer) {
        const QString underBase = baseFolder(specifier) + QLatin1Char('/') + relativePath;
        if (QFileInfo::exists(underBase))
            return QFileInfo(underBase).absoluteFilePath();
    }
    if (QFileInfo::exists(relativePath))
        return QFileInfo(relativePath).absoluteFilePath();
    return QString();
}

// Decides which of the two stored paths of an external file still leads to it and
// rewrites the other one. The file-system checks run outside the query lock.
bool Database::relocate(const QString& absolutePath, const QString& relativePath, id file, bool importSource)
{
    // With only one path stored there is nothing to correct the other from. The true returned here
    // does not say that the file exists.
    if (absolutePath.isEmpty() || relativePath.isEmpty())
        return true;
    const DBSpecifier spec = getDBSpecifier();
    const bool local = spec.type == DBSpecifier::LocalFile;
    if (QFileInfo::exists(absolutePath)) {
        // The relative path is rewritten only when it leads nowhere.
        if (!locateExternalFile(QString(), relativePath, spec).isEmpty())
            return true;
        // With base folder /data/db, the file /data/docs/a.pdf becomes "../docs/a.pdf", which
        // locateExternalFile resolves again by joining it to the same folder.
        const QString newRelative = QDir(baseFolder(spec)).relativeFilePath(absolutePath);
        if (importSource) {
            query(adaptQuery(
                      QStringLiteral("UPDATE fileSource.files SET file_rel_path=? WHERE file_id=%1;").arg(file)),
                  true, {newRelative});
        } else if (local) {
            // By the row's key: path and rel_path have no index.
            query(QStringLiteral("UPDATE file_paths SET rel_path=? WHERE path_id=(SELECT storage_id FROM files WHERE "
                                 "file_id=%1 AND internal=0);")
                      .arg(file),
                  true, {newRelative});
        }
        return true;
    }

    // The absolute path leads nowhere, so an empty one is passed and only the relative path is
    // tried.
    const QString found = locateExternalFile(QString(), relativePath, spec);
    if (!found.isEmpty()) {
        if (importSource) {
            query(adaptQuery(
                      QStringLiteral("UPDATE fileSource.files SET file_path=? WHERE file_id=%1;").arg(file)),
                  true, {found});
        } else if (local) {
            // For an internal file the inner select yields no row, the comparison is with NULL and
            // nothing is updated, even if a path row happens to have the same number.
            query(QStringLiteral("UPDATE file_paths SET path=? WHERE path_id=(SELECT storage_id FROM files WHERE "
                                 "file_id=%1 AND internal=0);")
                      .arg(file),
                  true, {found});
        }
        return true;
    }
    // Neither path leads to a file; both stay as stored, so a later call can succeed once the file
    // is back.
    return false;
}

bool Database::isInternal(id file)
{
    // A missing row also reads as 0 and gives false; containsFile tells the two cases apart.
    return firstValue(query(QStringLiteral("SELECT internal FROM files WHERE file_id=%1;").arg(file), true)).toInt() != 0;
}

bool Database::containsFile(id file)
{
    return firstValue(query(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(file), true)).toLongLong() > 0;
}

quint64 Database::getFileSize(id file)
{
    return firstValue(query(QStringLiteral("SELECT file_size FROM files WHERE file_id=%1;").arg(file), true)).toULongLong();
}

quint32 Database::getDataChecksum(id file)
{
    // Read as 64 bits and then narrowed, so that checksums above 2147483647 are not lost in a
    // signed 32-bit conversion.
    return quint32(
        firstValue(query(QStringLiteral("SELECT data_checksum FROM files WHERE file_id=%1;").arg(file), true)).toULongLong());
}

void Database::linkFileToTag(id file, const idList& tags)
{
    // Insert-if-absent: on PostgreSQL a failed insert would abort the caller's transaction.
    for (id tag : tags) {
        query(NamedRows::linkFileToTag(this, file, tag), true);
    }
}

QStringList Database::getTagNames(id file)
{
    QStringList names;
    // NATURAL JOIN matches on every column name the two tables share, so a new column of the same
    // name in both would change which tags are found.
    QSqlQuery q = query(QStringLiteral("SELECT tag_name FROM file_tag NATURAL JOIN tags WHERE file_id=%1;").arg(file), true);
    if (!q.isValid())
        return names;
    // The result already stands on its first row; calling next() before reading would skip the
    // first tag.
    do {
        names << q.value(0).toString();
    } while (q.next());
    return names;
}
