#include "adding/contentcomparer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QtConcurrent>
#include <algorithm>
#include <cstring>
#include <vector>

#include "adding/checksumahead.h"
#include "adding/filewriter.h"
#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"

namespace {
constexpr qint64 chunk = 1 << 20;

// A few bytes of a piece (its start, and words spread over it): pieces that differ here differ.
quint64 fingerprint(const QByteArray& bytes)
{
    const int n = bytes.size();
    quint64 h = quint64(n);
    const int step = qMax(1, n / 16);
    for (int at = 0; at < n; at += step) {
        quint64 word = 0;
        std::memcpy(&word, bytes.constData() + at, size_t(qMin(8, n - at)));
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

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

QVector<ContentComparer::Separation> ContentComparer::separate(const QStringList& paths, qint64 size, Stopper* stopper,
                                                                qint64 recentChangeMs)
{
    const int n = paths.size();
    // Written by the reading threads, one element each.
    std::vector<Separation> result(static_cast<size_t>(n));
    std::vector<char> lost(static_cast<size_t>(n), 0); // unreadable or changed: undecided
    std::vector<QByteArray> pieces(static_cast<size_t>(n));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Reads one piece of file i at offset; the file is lost when it cannot be read or is not
    // what it was at the first read.
    auto readPiece = [&](int i, qint64 offset, qint64 length) {
        QByteArray& bytes = pieces[size_t(i)];
        QFile file(paths[i]);
        if (RegularFile::open(file, paths[i]) != RegularFile::Opened) {
            lost[size_t(i)] = 1;
            return;
        }
        const RegularFile::Signature seen = RegularFile::signatureOf(file);
        if (offset == 0)
            result[size_t(i)].signature = seen;
        bytes.resize(int(length));
        if (!seen.valid() || seen != result[size_t(i)].signature || seen.size != size || !file.seek(offset)
            || FileWriter::readFully(file, bytes.data(), length) != length
            || RegularFile::signatureOf(file) != result[size_t(i)].signature)
            lost[size_t(i)] = 1;
    };

    // Files alike so far; a group in which a file could not be read or changed decides
    // nothing for its other files either (the lost one might hold their bytes).
    struct Group {
        QVector<int> members;
        bool tainted = false;
    };
    QList<Group> groups;
    if (n > 1) {
        Group all;
        for (int i = 0; i < n; ++i)
            all.members << i;
        groups << all;
    }
    const qint64 piece = qBound<qint64>(4096, (qint64(64) << 20) / qMax(1, n), chunk);
    for (qint64 offset = 0; offset < size && !groups.isEmpty(); offset += piece) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        const qint64 length = qMin(piece, size - offset);
        // The pieces of all files still undecided, read on the thread pool.
        QVector<int> reading;
        for (const Group& group : qAsConst(groups))
            reading << group.members;
        QtConcurrent::blockingMap(reading, [&](int i) { readPiece(i, offset, length); });
        QList<Group> next;
        for (const Group& group : qAsConst(groups)) {
            // Pieces are sorted by a few of their bytes, then compared whole with the first
            // piece of each kind found so far: files alike cost one comparison each.
            QHash<quint64, QVector<QVector<int>>> alike;
            bool tainted = group.tainted;
            for (int i : group.members) {
                if (lost[size_t(i)]) {
                    tainted = true;
                    continue;
                }
                const QByteArray& bytes = pieces[size_t(i)];
                QVector<QVector<int>>& kinds = alike[fingerprint(bytes)];
                auto kind = std::find_if(kinds.begin(), kinds.end(),
                                         [&](const QVector<int>& k) { return pieces[size_t(k.first())] == bytes; });
                if (kind == kinds.end())
                    kinds.append(QVector<int>{i});
                else
                    kind->append(i);
            }
            for (const QVector<QVector<int>>& kinds : qAsConst(alike))
                for (const QVector<int>& kind : kinds) {
                    if (kind.size() > 1)
                        next << Group{kind, tainted};
                    else if (!tainted)
                        result[size_t(kind.first())].distinct = true;
                }
        }
        groups.swap(next);
    }
    // A file that was read whole (or dropped out) without a change; one changed within the
    // moments before it was first read might change again without new time stamps.
    for (int i = 0; i < n; ++i)
        if (lost[size_t(i)] || !ChecksumAhead::settled(result[size_t(i)].signature, now, recentChangeMs))
            result[size_t(i)].distinct = false;
    return QVector<Separation>(result.begin(), result.end());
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
        // A read-only database is never written: a file found elsewhere is read where it is.
        if (!database->readOnly)
            database->relocateFilePaths(file);
        const QString stored = Database::locateExternalFile(
            database->getAbsoluteFilePath(file), database->getRelativeFilePath(file), database->getDBSpecifier());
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
