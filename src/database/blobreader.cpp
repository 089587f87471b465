/*
 * Moves block bytes between SQLite's incremental blob handles and the caller's memory. The
 * constructor decides once whether the connection can be used and notes the database's open
 * generation; open() then points the source handle at a row, and read() or copyOpenBlockTo() works
 * on it. Both handles are kept between calls and moved from row to row. These calls compare the
 * generation before they use a handle, and a change makes the reader unusable for good. Library
 * calls run inside useNativeHandle(), except for the frees in close() when that cannot run.
 */
#include "database/blobreader.h"
#include "database/databaselog.h"

#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"

namespace {

// Atomic because readers on several threads may look at it. The constructor is the one place that
// does, so a change leaves readers made earlier as they are.
std::atomic_bool directReadsEnabled{true};

// Bytes copied per step from one block to another.
constexpr qint64 copyPiece = 1024 * 1024;

} // namespace

void BlobReader::setDirectReadsEnabled(bool enabled)
{
    directReadsEnabled = enabled;
}

BlobReader::BlobReader(Database* db) : database(db)
{
    if (!database || !directReadsEnabled || !database->isOpen() || !database->isLocal())
        return;
    generation = database->openGeneration();
    bool sqliteHandle = false;
    database->useNativeHandle([&](const QVariant& handle) { sqliteHandle = SqliteHandle::connectionOf(handle) != nullptr; });
    usable = sqliteHandle && SqliteHandle::driverRunsOnOurLibrary(database);
}

BlobReader::~BlobReader()
{
    close();
}

// Dereferences database, which may be null in a reader that never became usable; callers check
// usable or an open handle first.
bool BlobReader::sameConnection() const
{
    return database->openGeneration() == generation;
}

bool BlobReader::connectionGone()
{
    if (sameConnection())
        return false;
    close();
    usable = false;
    error = QStringLiteral("the database was closed");
    return true;
}

qint64 BlobReader::open(quint64 storageId)
{
    error.clear();
    if (!usable || !sameConnection()) {
        close();
        usable = false;
        error = QStringLiteral("no direct reads on this connection");
        return -1;
    }
    qint64 length = -1;
    const bool ran = database->useNativeHandle([&](const QVariant& handle) {
        sqlite3* connection = SqliteHandle::connectionOf(handle);
        if (!connection)
            return;
        const sqlite3_int64 row = sqlite3_int64(storageId);
        int rc;
        // An open handle is moved to the new row, which saves the library preparing its access to
        // the table again.
        if (blob) {
            rc = sqlite3_blob_reopen(blob, row);
            if (rc != SQLITE_OK) {
                // A handle that failed to move is of no further use.
                sqlite3_blob_close(blob);
                blob = nullptr;
            }
        } else {
            rc = sqlite3_blob_open(connection, "main", "storage", "data", row, 0, &blob);
            if (rc != SQLITE_OK) {
                // The handle may be set even on failure; it must be closed all the same.
                if (blob)
                    sqlite3_blob_close(blob);
                blob = nullptr;
            }
        }
        if (rc == SQLITE_OK)
            length = sqlite3_blob_bytes(blob);
        else
            error = QString::fromUtf8(sqlite3_errmsg(connection));
    });
    if (!ran) {
        close();
        usable = false;
        error = QStringLiteral("the database is closed");
        return -1;
    }
    // After a failure the stored length is 0 while the caller gets -1; an empty block gives 0 for
    // both.
    blobLength = length < 0 ? 0 : length;
    return length;
}

bool BlobReader::read(char* buffer, qint64 length, qint64 offset)
{
    error.clear();
    // In a block of 10 bytes, offset 8 with length 2 passes and with length 3 does not. A refused
    // range leaves the block open, unlike a failure of the library further down.
    if (!blob || offset < 0 || length < 0 || offset + length > blobLength) {
        error = QStringLiteral("no block is open, or the range lies outside it");
        return false;
    }
    if (connectionGone())
        return false;
    int rc = SQLITE_OK;
    const bool ran = database->useNativeHandle([&](const QVariant& handle) {
        sqlite3* connection = SqliteHandle::connectionOf(handle);
        // blobLength bounds the range, and a block is never longer than an int can count.
        rc = sqlite3_blob_read(blob, buffer, int(length), int(offset));
        if (rc != SQLITE_OK)
            error = QString::fromUtf8(connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc));
    });
    if (!ran || rc != SQLITE_OK) {
        if (!ran)
            error = QStringLiteral("the database is closed");
        qCWarning(lcDatabase).noquote() << "Reading a contents block failed:" << error;
        close();
        return false;
    }
    return true;
}

bool BlobReader::copyOpenBlockTo(const QString& schema, quint64 storageId, QByteArray& buffer)
{
    error.clear();
    if (!blob) {
        error = QStringLiteral("no block is open");
        return false;
    }
    if (connectionGone())
        return false;
    const QByteArray schemaName = schema.toUtf8();
    const qint64 length = blobLength;
    bool ok = false;
    const bool ran = database->useNativeHandle([&](const QVariant& handle) {
        sqlite3* connection = SqliteHandle::connectionOf(handle);
        if (!connection)
            return;
        const sqlite3_int64 row = sqlite3_int64(storageId);
        int rc = SQLITE_OK;
        // Reopening changes the row but not the database or table, so the handle is reused only
        // for the same schema.
        if (target && targetSchema == schemaName) {
            rc = sqlite3_blob_reopen(target, row);
        } else {
            if (target)
                sqlite3_blob_close(target);
            target = nullptr;
            rc = sqlite3_blob_open(connection, schemaName.constData(), "storage", "data", row, 1, &target);
            targetSchema = schemaName;
        }
        // Writing through a blob handle cannot change a value's length, so a row of another size
        // is refused before the first byte is written.
        if (rc == SQLITE_OK && sqlite3_blob_bytes(target) != length)
            rc = SQLITE_MISMATCH;
        // A block of 2.5 MiB is copied in pieces of 1, 1 and 0.5 MiB; an empty block gives piece 0
        // and the loop is not entered. The buffer only grows here, so a caller can pass the same
        // one for block after block.
        const int piece = int(qMin<qint64>(length, copyPiece));
        if (rc == SQLITE_OK && buffer.size() < piece)
            buffer.resize(piece);
        for (qint64 offset = 0; rc == SQLITE_OK && offset < length; offset += piece) {
            const int n = int(qMin<qint64>(piece, length - offset));
            rc = sqlite3_blob_read(blob, buffer.data(), n, int(offset));
            if (rc == SQLITE_OK)
                rc = sqlite3_blob_write(target, buffer.constData(), n, int(offset));
        }
        ok = rc == SQLITE_OK;
        // The message is read before the target is closed, as a later library call may replace it.
        // The source block stays open after a failed copy.
        if (!ok) {
            error = rc == SQLITE_MISMATCH ? QStringLiteral("the row written has another length")
                                          : QString::fromUtf8(sqlite3_errmsg(connection));
            if (target)
                sqlite3_blob_close(target);
            target = nullptr;
        }
    });
    if (!ran)
        error = QStringLiteral("the database is closed");
    if (!ok)
        qCWarning(lcDatabase).noquote() << "Copying a contents block failed:" << error;
    return ok;
}

void BlobReader::close()
{
    // Also keeps the destructor of a reader without a database from reaching the calls on it
    // below.
    if (!blob && !target)
        return;
    sqlite3_blob* open[2] = {blob, target};
    blob = nullptr;
    target = nullptr;
    blobLength = 0;
    auto closeAll = [&]() {
        for (sqlite3_blob* handle : open)
            if (handle)
                sqlite3_blob_close(handle);
    };
    // On the connection they were opened on, with its lock held; after a close of the
    // database the driver could not close that connection while a handle was open (it stays
    // alive until now), so the handles are freed without the lock.
    if (!sameConnection() || !database->useNativeHandle([&](const QVariant&) { closeAll(); }))
        closeAll();
}
