#include "adding/contentcomparer.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <cstring>

#include "adding/filewriter.h"
#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"

namespace {
constexpr qint64 chunk = 1 << 20;

bool openBoth(QFile& a, const QString& pathA, QFile& b, const QString& pathB)
{
    return RegularFile::open(a, pathA) == RegularFile::Opened && RegularFile::open(b, pathB) == RegularFile::Opened;
}

// The contents that a database holds for one of its files, read piece by piece: the blocks
// of an internal file along continue_id (bounded by the file's size and by the blocks already
// read), or the linked file on disk. A broken chain or an unreadable file ends in failed().
class StoredReader
{
public:
    StoredReader(Database* db, const QString& schema, id file) : mDb(db), mSchema(schema)
    {
        QSqlQuery row = db->query(
            QStringLiteral("SELECT internal, storage_id, file_size FROM %1files WHERE file_id=%2;").arg(schema).arg(file));
        if (!row.isValid())
            return;
        mInternal = row.value(0).toInt() == 1;
        mNext = row.value(1).toULongLong();
        mSize = row.value(2).toLongLong();
        row.finish();
        if (mInternal) {
            mOk = true;
            return;
        }
        QString path;
        if (schema.isEmpty()) {
            db->relocateFilePaths(file);
            path = db->getAbsoluteFilePath(file);
        } else {
            QSqlQuery q = db->query(QStringLiteral("SELECT path FROM %1file_paths WHERE path_id=%2;").arg(schema).arg(mNext));
            path = q.isValid() ? q.value(0).toString() : QString();
        }
        mOk = !path.isEmpty() && RegularFile::open(mDisk, path) == RegularFile::Opened && mDisk.size() == mSize;
    }

    qint64 size() const { return mSize; }
    bool failed() const { return !mOk; }
    bool atEnd() const { return mOk && mRead == mSize && (mInternal ? mNext == 0 : mDisk.atEnd()); }

    // The next piece; empty at the end or on a failure.
    QByteArray next()
    {
        if (!mOk)
            return QByteArray();
        if (!mInternal) {
            const QByteArray data = mDisk.read(chunk);
            mRead += data.size();
            if (mRead > mSize)
                mOk = false;
            return mOk ? data : QByteArray();
        }
        if (mNext == 0)
            return QByteArray();
        if (mVisited.contains(mNext)) {
            mOk = false;
            return QByteArray();
        }
        mVisited.insert(mNext);
        QSqlQuery block = mDb->query(QStringLiteral("SELECT s.data, i.continue_id FROM %1storage AS s, %1storage_info AS i "
                                                    "WHERE s.storage_id=%2 AND i.storage_id=%2;")
                                         .arg(mSchema)
                                         .arg(mNext));
        if (!block.isValid()) {
            mOk = false;
            return QByteArray();
        }
        const QByteArray data = block.value(0).toByteArray();
        mNext = block.value(1).toULongLong();
        block.finish();
        mRead += data.size();
        if (mRead > mSize || (data.isEmpty() && mNext != 0))
            mOk = false;
        return mOk ? data : QByteArray();
    }

private:
    Database* mDb;
    QString mSchema;
    QFile mDisk;
    QSet<quint64> mVisited;
    bool mOk = false;
    bool mInternal = false;
    quint64 mNext = 0;
    qint64 mSize = 0;
    qint64 mRead = 0;
};
} // namespace

bool ContentComparer::sameStoredFiles(Database* database, const QString& schemaA, id a, const QString& schemaB, id b,
                                      Stopper* stopper)
{
    StoredReader x(database, schemaA, a), y(database, schemaB, b);
    if (x.failed() || y.failed() || x.size() != y.size())
        return false;
    QByteArray bufX, bufY;
    while (true) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        if (bufX.isEmpty())
            bufX = x.next();
        if (bufY.isEmpty())
            bufY = y.next();
        if (x.failed() || y.failed())
            return false;
        if (bufX.isEmpty() || bufY.isEmpty())
            return bufX.isEmpty() && bufY.isEmpty() && x.atEnd() && y.atEnd();
        const int n = qMin(bufX.size(), bufY.size());
        if (std::memcmp(bufX.constData(), bufY.constData(), size_t(n)) != 0)
            return false;
        bufX.remove(0, n);
        bufY.remove(0, n);
    }
}

bool ContentComparer::sameFiles(const QString& pathA, const QString& pathB, Stopper* stopper)
{
    QFile a(pathA), b(pathB);
    if (!openBoth(a, pathA, b, pathB) || a.size() != b.size())
        return false;
    if (QFileInfo(pathA).canonicalFilePath() == QFileInfo(pathB).canonicalFilePath())
        return true;
    while (true) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        const QByteArray x = a.read(chunk);
        const QByteArray y = b.read(chunk);
        if (x != y)
            return false;
        if (x.isEmpty())
            return a.atEnd() && b.atEnd();
    }
}

bool ContentComparer::sameAsDatabaseFile(const QString& path, id file, Database* database, Stopper* stopper)
{
    QSqlQuery row = database->query(
        QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!row.isValid())
        return false;
    const bool internal = row.value(0).toInt() == 1;
    const quint64 storageId = row.value(1).toULongLong();
    const qint64 size = row.value(2).toLongLong();
    row.finish();

    if (!internal) {
        database->relocateFilePaths(file);
        const QString stored = database->getAbsoluteFilePath(file);
        return !stored.isEmpty() && sameFiles(path, stored, stopper);
    }

    QFile disk(path);
    if (RegularFile::open(disk, path) != RegularFile::Opened || disk.size() != size)
        return false;
    QSet<quint64> visited;
    quint64 current = storageId;
    qint64 compared = 0;
    while (true) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        if (current == 0 || visited.contains(current))
            return false;
        visited.insert(current);
        QSqlQuery block = database->query(
            QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                           "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;")
                .arg(current));
        if (!block.isValid())
            return false;
        const QByteArray data = block.value(0).toByteArray();
        const quint64 next = block.value(1).toULongLong();
        block.finish();
        if (compared + data.size() > size || disk.read(data.size()) != data)
            return false;
        compared += data.size();
        if (next == 0)
            return compared == size && disk.atEnd();
        current = next;
    }
}
