#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "adding/checksumahead.h"
#include "database/types.h"

class Database;
class QFile;
class Stopper;

// What the file adder hands the writer for one file; every field is the address of a value
// that the caller owns.
struct FileWriteInfo {
    quint64* storageId = nullptr;       // first block (for an external file its path id, unused)
    quint64* nextThumbnailId = nullptr; // advanced when a thumbnail is stored
    quint64* thumbnailId = nullptr;     // in: the id to give the thumbnail (0: none); out: stored id or 0
    quint64* fileId = nullptr;
    quint64* fileSize = nullptr;        // the recorded size, taken before reading
    QString fileName;                   // decides whether a thumbnail is made
};

// Allocates size bytes; false instead of an exception when memory is exhausted.
bool tryAllocate(char*& buffer, qint64 size);
// Allocates a buffer of blockSize bytes, halving blockSize until the allocation succeeds.
void resizeAllocate(char*& buffer, qint64& blockSize);

// Turns files on disk into database contents: block chains of the table storage, the
// content checksum and thumbnails. One writer is used by one thread at a time.
class FileWriter
{
public:
    explicit FileWriter(Database* database);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void setBlockSize(qint64 size);
    void releaseBuffer();
    qint64 currentBlockSize() const { return blockSize; }

    // Reads the next block; a view on the writer's buffer, valid until the next read.
    QByteArray readBlock(QFile& file, qint64 recordedSize, qint64 bytesRead, bool foldIntoChecksum);
    void updateChecksum(const char* bytes, qint64 count);
    quint32 currentChecksum() const { return checksum; }

    static bool isImage(const QString& fileName);

    enum WriteResult {
        Written,
        ReadFailed,     // the file gave fewer or more bytes than its size promised (it changed)
        DatabaseFailed, // a row of the block chain or of the thumbnail was refused
        MemoryFailed
    };
    // Writes the blocks of an open file (none for an external file) and computes the
    // checksum of exactly the bytes written, in the same pass. With a known checksum (taken
    // for the file as it was opened) the bytes are not hashed again; the file must then
    // have the same signature once they are read, or it changed (ReadFailed).
    WriteResult addFile(QFile& file, const FileWriteInfo& info, bool external, Stopper* stopper,
                        quint32* checksumResult, const ChecksumAhead::Known* known = nullptr);
    // The storage id that follows the last block written by addFile (local databases).
    quint64 storageIdAfterLastFile() const { return nextStorageId; }

    static bool createThumbnail(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId,
                                quint64* fileId, Database* database);
    // The thumbnail image for the encoded image bytes (a null image when they are no image).
    static QImage makeThumbnailImage(const QByteArray& imageBytes);

    // The checksum of a file on disk; 0 for a file that cannot be opened or read, with ok
    // (when given) telling the two apart.
    static quint32 hashFile(const QString& path, Stopper* stopper, bool* ok = nullptr);
    // Computes and stores the checksum of one working-list file. A file that cannot be read
    // keeps -1 (not computed), so that it never counts as a duplicate.
    void updateSourceChecksum(id workingId, Stopper* stopper);
    // Re-reads a changed external file and refreshes its stored details and thumbnail.
    bool updateFile(id fileId, const bool* stopFlag, bool unused = false);

    // What a changed external file holds now, read from the disk alone.
    struct ChangedFile {
        qint64 modified = 0; // seconds since the epoch
        quint32 checksum = 0;
        qint64 size = 0;
        QString name;        // with its suffix
        QImage thumbnail;    // made only when asked for; null when the file is no picture
    };
    // Reads the file at path whole, for its checksum, and takes its time, size and name; with
    // withThumbnail and a picture's name, its new thumbnail image too. False when it is not
    // there or could not be read as it was found (it changed while it was read, or memory ran
    // out). stopped() is asked before each block: true throws stoppedException.
    bool readChangedFile(const QString& path, bool withThumbnail, const std::function<bool()>& stopped,
                         ChangedFile* changed);
    // Stores what was read of a changed file: its details and, where it has a thumbnail
    // (thumbnailId not 0), the new one under the same id, or none when it is no picture any
    // more (NoPicture: the details are stored, the thumbnail is gone). Failed: a statement
    // failed (what the others did is the caller's to undo). Runs in the caller's transaction.
    enum class StoreResult { Stored, NoPicture, Failed };
    static StoreResult storeChangedFile(Database* database, id fileId, quint64 thumbnailId, const ChangedFile& changed);
    // What is stored of a file whose contents changed on disk: its modification date,
    // checksum, size and name. False when the row was not updated.
    static bool storeChangedDetails(Database* database, id fileId, qint64 modified, quint32 checksum, qint64 size,
                                    const QString& name);
    // Makes a file's thumbnail again from its new bytes, under the same id; a file without a
    // thumbnail keeps none, and bytes that are no picture leave it without one (false).
    static bool renewThumbnail(Database* database, id fileId, const QByteArray& imageBytes);
    // The same with the new thumbnail image made by make (a null image: no picture), which
    // is called only for a file that has a thumbnail.
    static bool renewThumbnailWith(Database* database, id fileId, const std::function<QImage()>& make);

    // The checksum function over a whole byte array, from 0.
    static quint32 checksumOf(const QByteArray& bytes);

    // Reads until count bytes are read or the file ends; the number of bytes read.
    static qint64 readFully(QFile& file, char* into, qint64 count);

private:
    quint32 checksum = 0;
    qint64 blockSize = maxBlockSize;
    char* buffer = nullptr;
    qint64 bufferSize = 0;  // bytes allocated at buffer
    char* spare = nullptr;  // the second buffer of a file of more than one block
    qint64 spareSize = 0;
    // One thread that reads the next block while this one writes (made on first use).
    std::unique_ptr<QThreadPool> readerPool;
    Database* database;
    quint64 nextStorageId = 0;
};
