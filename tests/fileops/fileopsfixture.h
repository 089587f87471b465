#pragma once

// Shared by the fileops tests: a fresh database opened as the shared one, files rows written
// through the shared database fixture (internal files as block chains with chosen
// storage ids, external files as links), and helpers for files on disk.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "adding/filewriter.h"
#include "database/database.h"
#include "../files/filesfixture.h"
#include "databasefixture.h"

namespace FileopsFixture {

inline QByteArray patternBytes(qint64 n, quint32 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (qint64 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[int(i)] = char(x & 0xff);
    }
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder (relative path -> bytes).
inline QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> result;
    const QDir dir(folder);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        result[f.fileName()] = readFile(f.absoluteFilePath());
    return result;
}

inline bool run(Database* db, const QString& statement, const QVariantList& values = QVariantList())
{
    QSqlQuery q = db->query(statement, true, values);
    return q.isActive() && !q.lastError().isValid();
}

// Stores bytes as the blocks of an internal file: blockIds[i] holds the i-th piece of
// blockSize bytes, chained in list order. The file row gets storage_id = blockIds.first().
inline bool addInternal(Database* db, id file, const QString& name, const QByteArray& bytes,
                        const QList<quint64>& blockIds, qint64 blockSize)
{
    DatabaseFixture::File row(name);
    row.withId(file)
        .withSize(bytes.size())
        .withLoad(1)
        .withCode(QStringLiteral("I%1").arg(file, 6, 10, QLatin1Char('0')))
        .withChecksum(FileWriter::checksumOf(bytes))
        .withStorage(blockIds.value(0, 1))
        .withThumbnail(0);
    DatabaseFixture rows(db);
    return (blockIds.isEmpty() || rows.storeBlocks(bytes, blockIds, blockSize)) && rows.addFile(row) == file;
}

// Consecutive block ids from first, as many as the bytes need (at least one).
inline QList<quint64> consecutiveBlocks(quint64 first, qint64 size, qint64 blockSize)
{
    return DatabaseFixture::consecutiveBlocks(first, size, blockSize);
}

// A link to a file on disk, recorded with its size and the given modification time.
inline bool addExternal(Database* db, id file, const QString& path, const QString& relativePath, qint64 size,
                        qint64 modifiedSeconds)
{
    DatabaseFixture::File row(QFileInfo(path).fileName());
    row.at(path, relativePath)
        .withId(file)
        .withStorage(1000000 + file)
        .withSize(size)
        .withDates(0, modifiedSeconds)
        .withLoad(1)
        .withCode(QStringLiteral("E%1").arg(file, 6, 10, QLatin1Char('0')))
        .withChecksum(FileWriter::checksumOf(readFile(path)))
        .withThumbnail(0);
    return DatabaseFixture(db).addFile(row) == file;
}

// Writes a file and links it, recorded with its current modification time.
inline bool addExternalFile(Database* db, id file, const QString& path, const QByteArray& bytes)
{
    if (!writeFile(path, bytes))
        return false;
    const QDateTime mtime = QFileInfo(path).lastModified();
    return addExternal(db, file, path, QFileInfo(path).fileName(), bytes.size(), mtime.toSecsSinceEpoch());
}

inline bool setModificationTime(const QString& path, const QDateTime& time)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
}

inline qint64 count(Database* db, const QString& statement)
{
    return db->query(statement).value(0).toLongLong();
}

// A fresh local database in a temporary folder, opened as the shared database; the shared
// instance that it made is closed and forgotten again when it goes.
class LocalDatabase
{
public:
    bool open(const QString& name = QStringLiteral("fileops.tov"))
    {
        madeShared = sharedDatabase == nullptr;
        const bool ok = files.open(name);
        path = files.path;
        return ok;
    }
    ~LocalDatabase()
    {
        if (sharedDatabase)
            sharedDatabase->close();
        if (madeShared)
            sharedDatabase = nullptr; // the files fixture deletes the instance it made
    }
    Database* db() const { return sharedDatabase; }
    QString folder(const QString& sub) const
    {
        const QString p = files.dir.filePath(sub);
        QDir().mkpath(p);
        return p;
    }

    QString path;

private:
    FilesFixture files;
    bool madeShared = false;
};

} // namespace FileopsFixture
