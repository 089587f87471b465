#include "adding/filewriter.h"
#include "adding/addinglog.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSqlError>
#include <QSqlQuery>
#include <QtConcurrent>
#include <new>

#include "adding/duplicatemanager.h"
#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "database/utilities.h"
#include "files/thumbnailwriter.h"

bool tryAllocate(char*& buffer, qint64 size)
{
    buffer = new (std::nothrow) char[size_t(qMax<qint64>(size, 1))];
    return buffer != nullptr;
}

void resizeAllocate(char*& buffer, qint64& blockSize)
{
    while (!tryAllocate(buffer, blockSize)) {
        blockSize /= 2;
        qCDebug(lcAdding) << "**  resizeAllocate(): blockSize being shrunk to: " << double(blockSize) / 1000000.0 << "mb";
    }
}

FileWriter::FileWriter(Database* db) : database(db) {}

FileWriter::~FileWriter()
{
    releaseBuffer();
}

void FileWriter::setBlockSize(qint64 size)
{
    releaseBuffer();
    blockSize = quint64(size) < quint64(maxBlockSize) ? size : maxBlockSize;
    resizeAllocate(buffer, blockSize);
    bufferSize = blockSize;
}

void FileWriter::releaseBuffer()
{
    delete[] buffer;
    buffer = nullptr;
    bufferSize = 0;
    delete[] spare;
    spare = nullptr;
    spareSize = 0;
}

QByteArray FileWriter::readBlock(QFile& file, qint64 recordedSize, qint64 bytesRead, bool foldIntoChecksum)
{
    const qint64 remaining = recordedSize - bytesRead;
    if (remaining < blockSize) {
        blockSize = qMax<qint64>(remaining, 0);
        releaseBuffer();
        if (!tryAllocate(buffer, blockSize))
            resizeAllocate(buffer, blockSize);
    } else if (!buffer) {
        resizeAllocate(buffer, blockSize);
    }
    bufferSize = blockSize;
    qint64 n = blockSize > 0 ? file.read(buffer, blockSize) : 0;
    if (n < 0)
        n = 0;
    if (foldIntoChecksum)
        updateChecksum(buffer, n);
    return QByteArray::fromRawData(buffer, int(n));
}

void FileWriter::updateChecksum(const char* bytes, qint64 count)
{
    checksum = foldContentChecksum(checksum, bytes, count);
}

quint32 FileWriter::checksumOf(const QByteArray& bytes)
{
    FileWriter w(nullptr);
    w.updateChecksum(bytes.constData(), bytes.size());
    return w.checksum;
}

bool FileWriter::isImage(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // Only the name counts: a dot in a folder name does not make a suffix.
    const int slash = qMax(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    if (slash > dot)
        return false;
    const QByteArray suffix = fileName.mid(dot + 1).toLower().toUtf8();
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(suffix) || suffix == "jpeg";
}

qint64 FileWriter::readFully(QFile& file, char* into, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        const qint64 n = file.read(into + total, count - total);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// Reading (with the checksum) and writing overlap: while block n goes into the database on
// this thread, block n + 1 is read and hashed on the writer's reading thread, into the other
// of two buffers. The stop flag is asked before each block is read, as without the overlap.
FileWriter::WriteResult FileWriter::addFile(QFile& file, const FileWriteInfo& info, bool external, Stopper* stopper,
                                            quint32* checksumResult, const ChecksumAhead::Known* known)
{
    struct ChecksumReset {
        quint32& c;
        ~ChecksumReset() { c = 0; }
    } reset{checksum};
    checksum = 0;

    // The thumbnail is decoded from the file once its bytes are stored, never from a copy of
    // them: a picture is judged by its header, and the decoder reads only what it needs.
    const bool isImg = isImage(QFileInfo(info.fileName.isEmpty() ? file.fileName() : info.fileName).fileName());
    const qint64 recordedSize = qint64(*info.fileSize);
    quint64 currentId = *info.storageId;
    const bool server = database->isServer();

    // The buffers: one block each; a second only when the file has more than one block.
    const qint64 firstLength = qMin(recordedSize, blockSize > 0 ? blockSize : maxBlockSize);
    if (!buffer || bufferSize < firstLength) {
        releaseBuffer();
        qint64 size = qMax<qint64>(firstLength, 1);
        try {
            resizeAllocate(buffer, size);
        } catch (const std::bad_alloc&) {
            return MemoryFailed;
        }
        bufferSize = size;
    }
    const qint64 step = qMin(bufferSize, qMax<qint64>(firstLength, 1));
    const bool pipelined = recordedSize > step;
    if (pipelined && spareSize < step) {
        delete[] spare;
        spareSize = 0;
        if (!tryAllocate(spare, step))
            return MemoryFailed;
        spareSize = step;
    }
    char* buffers[2] = {buffer, pipelined ? spare : buffer};

    qint64 scheduled = 0; // bytes asked of the reads so far
    auto startRead = [&](int which) {
        const qint64 length = qMin(step, recordedSize - scheduled);
        scheduled += length;
        char* into = buffers[which];
        const bool hashing = !known;
        auto readAndHash = [this, &file, into, length, hashing]() -> qint64 {
            const qint64 n = length > 0 ? readFully(file, into, length) : 0;
            if (hashing)
                updateChecksum(into, n);
            return n;
        };
        if (!pipelined) {
            QFutureInterface<qint64> done;
            done.reportStarted();
            done.reportResult(readAndHash());
            done.reportFinished();
            return done.future();
        }
        if (!readerPool) {
            readerPool.reset(new QThreadPool());
            readerPool->setMaxThreadCount(1);
        }
        return QtConcurrent::run(readerPool.get(), readAndHash);
    };
    auto askStop = [&]() {
        if (stopper && stopper->getStopFlag()) {
            qCDebug(lcAdding) << "FileWriter::addFile() - stopped! Exiting.";
            throw stoppedException();
        }
    };

    // What the file was when its reading began: bytes written to it meanwhile could leave
    // the stored copy part old and part new.
    const RegularFile::Signature opened = known ? known->signature : RegularFile::signatureOf(file);
    qint64 bytesRead = 0;
    int current = 0;
    askStop();
    QFuture<qint64> pending = startRead(current);
    // A read in flight is always waited for before the file or the buffers go.
    struct WaitOnExit {
        QFuture<qint64>& f;
        ~WaitOnExit() { f.waitForFinished(); }
    } waitOnExit{pending};
    do {
        const qint64 n = pending.result();
        if (n == 0 && recordedSize != 0) {
            qCDebug(lcAdding) << "The file ended before its size: it shrank while it was read.";
            return ReadFailed;
        }
        const QByteArray block = QByteArray::fromRawData(buffers[current], int(n));
        bytesRead += n;
        const bool more = bytesRead < recordedSize;
        if (more) {
            askStop();
            pending = startRead(1 - current);
        }
        quint64 nextId = currentId + 1;
        if (!external) {
            if (server && more)
                nextId = database->chainedStorageId(currentId);
            if (!database->insertBlock(block, currentId, nextId, more)) {
                qCDebug(lcAdding) << "Inserting block failed.";
                return DatabaseFailed;
            }
        }
        currentId = nextId;
        current = 1 - current;
    } while (bytesRead < recordedSize);
    // The bytes stored are the bytes the size promised: a file that grew meanwhile is not
    // the file that was measured.
    char extra;
    if (file.read(&extra, 1) != 0) {
        qCDebug(lcAdding) << "The file grew while it was read.";
        return ReadFailed;
    }
    // Decoded before the file is checked for changes, so that the thumbnail is of the bytes
    // stored.
    QImage thumbnail;
    const bool wantThumbnail = isImg && *info.thumbnailId != 0;
    if (wantThumbnail && file.seek(0))
        thumbnail = ThumbnailWriter::makeImage(&file);
    // A checksum taken before holds for the bytes read only if nothing wrote to the file
    // since; one computed here is of a copy that nothing tore.
    if (opened.valid() && RegularFile::signatureOf(file) != opened) {
        qCDebug(lcAdding) << "The file changed while it was read.";
        return ReadFailed;
    }
    if (known)
        checksum = known->checksum;
    file.close();
    nextStorageId = currentId;

    if (wantThumbnail) {
        if (!ThumbnailWriter::storeImage(thumbnail, info.thumbnailId, info.nextThumbnailId, database))
            *info.thumbnailId = 0;
    } else {
        *info.thumbnailId = 0;
    }
    if (checksumResult)
        *checksumResult = checksum;
    return Written;
}

QImage FileWriter::makeThumbnailImage(const QByteArray& imageBytes)
{
    return ThumbnailWriter::makeImage(imageBytes);
}

bool FileWriter::createThumbnail(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId,
                                 quint64* fileId, Database* database)
{
    Q_UNUSED(fileId)
    return ThumbnailWriter::store(imageBytes, thumbnailId, nextThumbnailId, database);
}

quint32 FileWriter::hashFile(const QString& path, Stopper* stopper, bool* ok)
{
    if (ok)
        *ok = false;
    QFile file(path);
    if (RegularFile::open(file, path) != RegularFile::Opened) {
        qCDebug(lcAdding) << "FileWriter::hashFile --- error opening file";
        return 0;
    }
    FileWriter w(nullptr);
    char* buf = nullptr;
    // A buffer of the file's size up to one block: small files are hashed by many threads.
    qint64 size = qBound<qint64>(1, file.size(), maxBlockSize);
    resizeAllocate(buf, size);
    bool readFailed = false;
    while (!file.atEnd()) {
        if (stopper && stopper->getStopFlag()) {
            qCDebug(lcAdding) << "\nFileWriter::hashFile stopped\n";
            delete[] buf;
            throw stoppedException();
        }
        const qint64 n = file.read(buf, qMax<qint64>(size, 1));
        if (n <= 0) {
            readFailed = n < 0;
            break;
        }
        w.updateChecksum(buf, n);
    }
    delete[] buf;
    if (ok)
        *ok = !readFailed;
    return w.checksum;
}

void FileWriter::updateSourceChecksum(id workingId, Stopper* stopper)
{
    if (!database->relocateImportSourcePaths(workingId))
        qCDebug(lcAdding) << "\nno no file\n";
    const QString path =
        database->query(DuplicateManager::adaptQuery(
                            QStringLiteral("SELECT file_path FROM fileSource.files WHERE file_id=%1;").arg(workingId), false))
            .value(0)
            .toString();
    bool ok = false;
    const quint32 sum = hashFile(path, stopper, &ok);
    if (!ok)
        return; // unreadable: stays "not computed" and so is no duplicate of anything
    database->query(DuplicateManager::adaptQuery(
        QStringLiteral("UPDATE fileSource.files SET data_checksum=%1 WHERE file_id=%2;").arg(sum).arg(workingId), false));
}

bool FileWriter::updateFile(id fileId, const bool* stopFlag, bool)
{
    if (stopFlag && *stopFlag)
        throw stoppedException();
    if (!database->relocateFilePaths(fileId)) {
        qCDebug(lcAdding) << "updateFile(): File was not external!";
        return false;
    }
    const QString path =
        database->query(QStringLiteral("SELECT path FROM file_paths, files WHERE file_id=%1 AND path_id=storage_id AND internal=0;")
                            .arg(fileId))
            .value(0)
            .toString();
    ChangedFile changed;
    if (!readChangedFile(path, false, [stopFlag] { return stopFlag && *stopFlag; }, &changed))
        return false;
    if (!storeChangedDetails(database, fileId, changed.modified, changed.checksum, changed.size, changed.name))
        return false;
    // The picture is decoded only for a file that has a thumbnail, as far as its decoder reads.
    return renewThumbnailWith(database, fileId, [&] {
        QFile file(path);
        return isImage(changed.name) && RegularFile::open(file, path) == RegularFile::Opened
                   ? ThumbnailWriter::makeImage(&file)
                   : QImage();
    });
}

bool FileWriter::readChangedFile(const QString& path, bool withThumbnail, const std::function<bool()>& stopped,
                                 ChangedFile* changed)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        qCDebug(lcAdding) << "updateFIle(): File does not exist! *******";
        return false;
    }
    const qint64 modified = info.lastModified().toSecsSinceEpoch();
    const qint64 size = info.size();
    const QString name = info.fileName();
    QFile file(path);
    if (RegularFile::open(file, path) != RegularFile::Opened) {
        qCDebug(lcAdding) << "Could not open file.";
        return false;
    }
    struct ChecksumReset {
        quint32& c;
        ~ChecksumReset() { c = 0; }
    } reset{checksum};
    checksum = 0;
    // The file is read one block at a time into one buffer; a picture's thumbnail is
    // decoded from the file afterwards, as far as its decoder reads.
    blockSize = qMin<qint64>(qMax<qint64>(size, 0), maxBlockSize);
    releaseBuffer();
    qint64 total = 0;
    try {
        while (total < size) {
            if (stopped && stopped()) {
                releaseBuffer();
                throw stoppedException();
            }
            const QByteArray block = readBlock(file, size, total, true);
            if (block.isEmpty())
                break;
            total += block.size();
        }
    } catch (const std::bad_alloc&) {
        total = -1;
    }
    releaseBuffer();
    char extra;
    if (total != size || file.read(&extra, 1) != 0) {
        qCDebug(lcAdding) << "Error reading from file: it changed while it was read, or memory ran out.";
        return false;
    }
    changed->modified = modified;
    changed->checksum = checksum;
    changed->size = total;
    changed->name = name;
    changed->thumbnail = withThumbnail && isImage(name) && file.seek(0) ? ThumbnailWriter::makeImage(&file) : QImage();
    return true;
}

FileWriter::StoreResult FileWriter::storeChangedFile(Database* database, id fileId, quint64 thumbnailId,
                                                     const ChangedFile& changed)
{
    // The same statement for every file, prepared once on the connection.
    if (!database->execPrepared(QStringLiteral("UPDATE files SET modification_date=?, data_checksum=?, file_size=?, "
                                               "file_name=? WHERE file_id=?;"),
                                {changed.modified, qint64(changed.checksum), changed.size, changed.name,
                                 qulonglong(fileId)})) {
        qCDebug(lcAdding) << "Could not update file information.";
        return StoreResult::Failed;
    }
    if (thumbnailId == 0)
        return StoreResult::Stored;
    if (database->query(QStringLiteral("DELETE FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnailId))
            .lastError()
            .isValid())
        return StoreResult::Failed;
    // The new thumbnail takes the old one's id: no value is drawn from the sequence.
    const QByteArray png = changed.thumbnail.isNull() ? QByteArray() : ThumbnailWriter::encode(changed.thumbnail);
    if (!png.isEmpty()) {
        if (database->query(QStringLiteral("INSERT INTO thumbnails VALUES (%1, ?);").arg(thumbnailId), true, {png})
                .lastError()
                .isValid()) {
            qCDebug(lcAdding) << "***Error: could not insert thumbnail into database.";
            return StoreResult::Failed;
        }
        return StoreResult::Stored;
    }
    qCDebug(lcAdding) << (changed.thumbnail.isNull() ? "Not an image!" : "***Error: could not encode the thumbnail.");
    if (database->query(QStringLiteral("UPDATE files SET thumbnail_id=0 WHERE file_id=%1;").arg(fileId))
            .lastError()
            .isValid())
        return StoreResult::Failed;
    return changed.thumbnail.isNull() ? StoreResult::NoPicture : StoreResult::Stored;
}

bool FileWriter::storeChangedDetails(Database* database, id fileId, qint64 modified, quint32 sum, qint64 size,
                                     const QString& name)
{
    QSqlQuery u = database->query(
        QStringLiteral("UPDATE files SET modification_date=%1, data_checksum=%2, file_size=%3, file_name=? WHERE file_id=%4;")
            .arg(modified)
            .arg(sum)
            .arg(size)
            .arg(fileId),
        true, {name});
    if (u.lastError().isValid()) {
        qCDebug(lcAdding) << "Could not update file information.";
        return false;
    }
    return true;
}

bool FileWriter::renewThumbnail(Database* database, id fileId, const QByteArray& imageBytes)
{
    return renewThumbnailWith(database, fileId, [&imageBytes] { return makeThumbnailImage(imageBytes); });
}

bool FileWriter::renewThumbnailWith(Database* database, id fileId, const std::function<QImage()>& make)
{
    // Locked on a server: a thumbnail is never stored for a file that another user is
    // deleting, and a deletion that comes later waits and removes the new one.
    quint64 thumbId = database->query(QStringLiteral("SELECT thumbnail_id FROM files WHERE file_id=%1%2;")
                                          .arg(fileId)
                                          .arg(NamedRows::keyShare(database, QStringLiteral("files"))))
                          .value(0)
                          .toULongLong();
    if (thumbId == 0)
        return true;
    if (database->query(QStringLiteral("DELETE FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbId)).lastError().isValid())
        return false;
    quint64 next = thumbId;
    quint64 newId = 0;
    const bool result = ThumbnailWriter::storeImage(make(), &newId, &next, database);
    if (newId == 0)
        database->query(QStringLiteral("UPDATE files SET thumbnail_id=0 WHERE file_id=%1;").arg(fileId));
    return result;
}
