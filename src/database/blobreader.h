#pragma once

#include <QString>
#include <QtGlobal>

class Database;
struct sqlite3_blob;

// Reads the contents blocks of a local database (the column data of the table storage, by
// storage_id) straight from the SQLite library into the caller's memory, without the two
// copies that reading them as query values costs (library -> QVariant -> QByteArray).
//
// A reader belongs to the thread that makes it and reads on that thread's connection,
// holding the lock that the connection's statements take during each call. It works when
// the connection's driver runs on the same SQLite library as this program (checked once per
// process: the handle's type and the library's version and source id); elsewhere, on a
// server database and after the database was closed, available() is false and open()
// refuses, and the caller reads the block with a statement.
//
// An open block (and the row a copy wrote last) holds a statement on the connection: close()
// it before the transaction it was used in ends. close() and the destructor are safe on
// every path.
class BlobReader
{
public:
    explicit BlobReader(Database* database);
    ~BlobReader();
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;

    bool available() const { return usable; }
    // Opens the data of block storageId and returns its length in bytes; -1 when it cannot
    // be read directly (no such row, data neither a blob nor text, no usable connection):
    // the caller then reads the row with a statement, which tells a missing block from one
    // that is there. The block opened before is left.
    qint64 open(quint64 storageId);
    // Copies length bytes from offset of the open block into buffer; false when no block is
    // open, the range lies outside it, or the library fails (the block is closed then).
    bool read(char* buffer, qint64 length, qint64 offset);
    // Copies the whole open block into the row storageId of the table storage of the attached
    // database schema, whose data must be a blob of the same length already (an INSERT of
    // zeroblob(length)), a piece at a time through buffer: no copy of the whole block is ever
    // held in memory. False when a read or a write fails.
    bool copyOpenBlockTo(const QString& schema, quint64 storageId, QByteArray& buffer);
    // Frees the open block and the row written last (if any).
    void close();
    // Why the last open() or read() failed.
    QString lastError() const { return error; }

    // False makes every reader of the process unavailable (its callers read with statements),
    // so that tests and measurements can compare both ways.
    static void setDirectReadsEnabled(bool enabled);

private:
    bool sameConnection() const;
    // True, with the reader closed and unavailable from then on, when the database was closed
    // (or opened again) since the reader was made.
    bool connectionGone();

    Database* database;
    sqlite3_blob* blob = nullptr;
    sqlite3_blob* target = nullptr; // the row copyOpenBlockTo() wrote last
    QByteArray targetSchema;
    qint64 blobLength = 0;
    quint64 generation = 0;
    bool usable = false;
    QString error;
};
