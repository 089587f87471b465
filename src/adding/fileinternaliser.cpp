#include "adding/fileinternaliser.h"
#include "adding/addinglog.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <new>

#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"
#include "database/savepointguard.h"
#include "files/thumbnailwriter.h"

FileInternaliser::FileInternaliser(Database* database, Stopper* stopper)
    : database(database), stopper(stopper), writer(database)
{
}

FileInternaliser::Result FileInternaliser::fail(Result result, const QString& reason)
{
    qCDebug(lcAdding).noquote() << "Transfer of" << result.name << "failed:" << reason;
    result.outcome = Failed;
    result.reason = reason;
    return result;
}

FileInternaliser::Result FileInternaliser::transfer(id file)
{
    Result result;
    if (stopper && stopper->getStopFlag())
        throw stoppedException();

    // The file's own transaction: the blocks and the switch of its row are stored together
    // or not at all. It holds the write lock from its start, so that the storage ids taken
    // below stay free until the commit.
    const Database::WriteStart start = database->beginWriteTransaction(
        [this] { return stopper && stopper->getStopFlag(); },
        [this] {
            if (waitingForWriter)
                waitingForWriter();
        });
    if (start == Database::WriteStart::Stopped)
        throw stoppedException();
    if (start != Database::WriteStart::Began) {
        result.name = database->getFileName(file);
        return fail(result, tr("The database did not allow a change."));
    }
    SavepointGuard transaction(database, QString(), QString());

    // The row and, for a linked file, its paths, in one statement.
    QSqlQuery row = database->query(
        QStringLiteral("SELECT f.internal, f.storage_id, f.file_size, f.data_checksum, f.thumbnail_id, f.file_name, "
                       "p.path, p.rel_path FROM files AS f LEFT JOIN file_paths AS p ON f.internal=0 AND "
                       "p.path_id=f.storage_id WHERE f.file_id=%1;")
            .arg(file));
    if (row.lastError().isValid())
        return fail(result, tr("The database could not be read."));
    if (!row.isValid()) {
        result.outcome = NotInDatabase;
        return result;
    }
    const bool internal = row.value(0).toLongLong() != 0;
    const quint64 pathId = row.value(1).toULongLong();
    const qint64 storedSize = row.value(2).toLongLong();
    const quint32 storedChecksum = quint32(row.value(3).toULongLong());
    const bool hasThumbnail = row.value(4).toULongLong() != 0;
    result.name = row.value(5).toString();
    const QString absolutePath = row.value(6).toString();
    const QString relativePath = row.value(7).toString();
    row.finish();
    if (internal) {
        result.outcome = AlreadyInternal;
        return result;
    }
    if (startingFile)
        startingFile(result.name);

    result.path = Database::locateExternalFile(absolutePath, relativePath, database->getDBSpecifier());
    if (result.path.isEmpty()) {
        result.path = absolutePath;
        return fail(result, tr("The file was not found."));
    }

    // Opened without blocking and only as a regular file; the size of what was opened is
    // the size that the stored bytes must have.
    QFile source(result.path);
    qint64 openedSize = 0;
    switch (RegularFile::open(source, result.path, &openedSize)) {
    case RegularFile::NotOpened:
        return fail(result, tr("The file could not be opened for reading."));
    case RegularFile::NotRegular:
        return fail(result, tr("It is not a regular file (a pipe, socket or device)."));
    case RegularFile::Opened:
        break;
    }
    const qint64 modified = QFileInfo(result.path).lastModified().toSecsSinceEpoch();

    quint64 storageId = database->newStorageId();
    if (storageId == 0)
        return fail(result, tr("The database could not be read."));
    quint64 size = quint64(openedSize);
    quint64 fileId = file;
    quint64 noThumbnail = 0;
    quint64 nextThumbnail = 0;
    quint32 checksum = 0;
    FileWriter::WriteResult written = FileWriter::DatabaseFailed;
    writer.setBlockSize(openedSize);
    const FileWriteInfo info{&storageId, &nextThumbnail, &noThumbnail, &fileId, &size, result.name};
    try {
        written = writer.addFile(source, info, false, stopper, &checksum);
    } catch (const std::bad_alloc&) {
        written = FileWriter::MemoryFailed;
    } catch (const stoppedException&) {
        writer.releaseBuffer();
        throw; // the transaction is undone on the way out
    }
    writer.releaseBuffer();
    switch (written) {
    case FileWriter::Written:
        break;
    case FileWriter::ReadFailed:
        return fail(result, tr("The file changed while it was being read."));
    case FileWriter::MemoryFailed:
        return fail(result, tr("There was not enough memory to read it."));
    case FileWriter::DatabaseFailed:
        return fail(result, tr("The database refused its contents (the disk or the database may be full)."));
    }

    // Bytes that differ from what was recorded are stored as they are now, with their
    // details, as the update of changed linked files stores them.
    result.contentsChanged = qint64(size) != storedSize || checksum != storedChecksum;
    if (result.contentsChanged) {
        qCInfo(lcAdding).noquote() << "The linked file" << result.path << "changed since it was recorded;"
                                   << "its current contents are stored.";
        if (!FileWriter::storeChangedDetails(database, file, modified, checksum, qint64(size),
                                             QFileInfo(result.path).fileName()))
            return fail(result, tr("The database refused its new details."));
    }

    // The row now names the first block, and nothing marks the file as linked any more.
    // Another program that transferred the file meanwhile leaves no row to switch.
    const QSqlQuery switched = database->query(
        QStringLiteral("UPDATE files SET internal=1, storage_id=%1 WHERE file_id=%2 AND internal=0;")
            .arg(storageId)
            .arg(file));
    if (switched.lastError().isValid())
        return fail(result, tr("The database refused the change."));
    if (switched.numRowsAffected() != 1) {
        result.outcome = AlreadyInternal;
        return result;
    }
    if (database
            ->query(QStringLiteral("DELETE FROM file_paths WHERE path_id=%1 AND NOT EXISTS "
                                   "(SELECT 1 FROM files WHERE internal=0 AND storage_id=%1);")
                        .arg(pathId))
            .lastError()
            .isValid())
        return fail(result, tr("The database refused the change."));

    // The picture is read again from the file just stored, through the decoder, which takes
    // only what it needs of it: a large file is never held whole.
    if (result.contentsChanged && hasThumbnail) {
        const bool renewed = FileWriter::isImage(result.name) && FileWriter::renewThumbnailWith(database, file, [&] {
            QFile picture(result.path);
            qint64 pictureSize = 0;
            return RegularFile::open(picture, result.path, &pictureSize) == RegularFile::Opened
                       ? ThumbnailWriter::makeImage(&picture)
                       : QImage();
        });
        if (!renewed)
            qCDebug(lcAdding) << "The thumbnail of the changed file" << file << "could not be made again.";
    }

    if (!transaction.commit())
        return fail(result, tr("The database could not store it (the disk may be full, or the database refused "
                               "the changes)."));
    result.outcome = Transferred;
    return result;
}
