#include "database/blobreader.h"
#include "database/databaselog.h"

#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <sqlite3.h>

#include "database/database.h"

namespace {

std::atomic_bool directReadsEnabled{true};

// Whether the driver's connections run on the SQLite library that this program calls:
// 0 not known yet, 1 yes, -1 no. Known after the first local database asked.
std::atomic_int sameLibrary{0};

bool driverRunsOnOurLibrary(Database* database)
{
    const int known = sameLibrary.load();
    if (known != 0)
        return known > 0;
    const QSqlQuery row = database->query(QStringLiteral("SELECT sqlite_version(), sqlite_source_id();"), false);
    if (!row.isValid())
        return false; // not known: asked again by the next reader
    const bool same = row.value(0).toString() == QLatin1String(sqlite3_libversion()) &&
                      row.value(1).toString() == QLatin1String(sqlite3_sourceid()) &&
                      sqlite3_libversion_number() == SQLITE_VERSION_NUMBER;
    if (!same)
        qCWarning(lcDatabase).noquote() << "The SQLite driver runs on SQLite" << row.value(0).toString()
                                        << "and this program on" << sqlite3_libversion()
                                        << "; contents are read through statements.";
    sameLibrary = same ? 1 : -1;
    return same;
}

// The connection behind a driver handle; null when the handle is not an open SQLite one.
sqlite3* connectionOf(const QVariant& handle)
{
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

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
    database->useNativeHandle([&](const QVariant& handle) { sqliteHandle = connectionOf(handle) != nullptr; });
    usable = sqliteHandle && driverRunsOnOurLibrary(database);
}

BlobReader::~BlobReader()
{
    close();
}

bool BlobReader::sameConnection() const
{
    return database->openGeneration() == generation;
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
        sqlite3* connection = connectionOf(handle);
        if (!connection)
            return;
        const sqlite3_int64 row = sqlite3_int64(storageId);
        int rc;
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
    blobLength = length < 0 ? 0 : length;
    return length;
}

bool BlobReader::read(char* buffer, qint64 length, qint64 offset)
{
    error.clear();
    if (!blob || offset < 0 || length < 0 || offset + length > blobLength) {
        error = QStringLiteral("no block is open, or the range lies outside it");
        return false;
    }
    if (!sameConnection()) {
        close();
        usable = false;
        error = QStringLiteral("the database was closed");
        return false;
    }
    int rc = SQLITE_OK;
    const bool ran = database->useNativeHandle([&](const QVariant& handle) {
        sqlite3* connection = connectionOf(handle);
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

void BlobReader::close()
{
    if (!blob)
        return;
    sqlite3_blob* open = blob;
    blob = nullptr;
    blobLength = 0;
    // On the connection it was opened on, with its lock held; after a close of the database
    // the driver could not close that connection while the handle was open (it stays alive
    // until now), so the handle is freed without the lock.
    if (!sameConnection() || !database->useNativeHandle([&](const QVariant&) { sqlite3_blob_close(open); }))
        sqlite3_blob_close(open);
}
