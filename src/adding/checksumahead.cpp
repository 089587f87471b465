#include "adding/checksumahead.h"
#include "adding/addinglog.h"

#include <QDateTime>
#include <QFile>
#include <QtConcurrent>
#include <new>

#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/types.h"
#include "database/utilities.h"

ChecksumAhead::ChecksumAhead(Stopper* stopper) : mStopper(stopper) {}

ChecksumAhead::~ChecksumAhead()
{
    cancel();
}

bool ChecksumAhead::hash(const QString& path, Known* known, bool* readable, bool forDuplicateCheck)
{
    *readable = false;
    QFile file(path);
    if (RegularFile::open(file, path) != RegularFile::Opened)
        return false;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const RegularFile::Signature before = RegularFile::signatureOf(file);
    // A file whose time stamps lie within the last moments before the hash began may be
    // changed again without new time stamps: its checksum is never kept (nor computed,
    // unless the duplicate check needs it).
    const bool trusted = settled(before, started, mRecentChangeMs);
    if (!trusted && !forDuplicateCheck)
        return false;
    // The pieces are small: several files are hashed at once, beside the writer's blocks.
    constexpr qint64 pieceSize = 1 << 20;
    std::unique_ptr<char[]> piece(new (std::nothrow) char[pieceSize]);
    if (!piece || !before.valid())
        return false;
    quint32 sum = 0;
    qint64 total = 0;
    for (;;) {
        if (mCancelled)
            return false;
        // Hashing ahead ends with the add (cancel); only the duplicate check, which the add
        // waits for, answers a stop itself.
        if (forDuplicateCheck && mStopper && mStopper->getStopFlag())
            throw stoppedException();
        const qint64 n = file.read(piece.get(), pieceSize);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        sum = foldContentChecksum(sum, piece.get(), n);
        total += n;
    }
    *readable = true;
    known->checksum = sum;
    known->signature = RegularFile::signatureOf(file);
    return trusted && known->signature == before && total == before.size;
}

bool ChecksumAhead::settled(const RegularFile::Signature& signature, qint64 nowMs, qint64 recentChangeMs)
{
    const qint64 recentNs = (nowMs - recentChangeMs) * 1000000;
    return recentChangeMs < 0 || (signature.changedNs < recentNs && signature.modifiedNs < recentNs);
}

quint32 ChecksumAhead::hashNow(const QString& path, bool* ok)
{
    Known known;
    bool readable = false;
    const bool keep = hash(path, &known, &readable, true);
    if (ok)
        *ok = readable;
    if (!readable)
        return 0;
    if (keep) {
        QMutexLocker lock(&mLock);
        mKnown.insert(path, known);
    }
    return known.checksum;
}

void ChecksumAhead::hashInBackground(const QStringList& paths)
{
    QStringList wanted;
    {
        QMutexLocker lock(&mLock);
        for (const QString& path : paths)
            if (!mKnown.contains(path) && QFileInfo(path).size() > maxBlockSize)
                wanted << path;
    }
    if (wanted.isEmpty())
        return;
    if (!mPool) {
        mPool.reset(new QThreadPool());
        // A quarter of the cores: together a few times faster than the writer stores blocks.
        mPool->setMaxThreadCount(qMax(1, QThread::idealThreadCount() / 4));
    }
    for (const QString& path : wanted) {
        QtConcurrent::run(mPool.get(), [this, path] {
            Known known;
            bool readable = false;
            if (hash(path, &known, &readable, false)) {
                QMutexLocker lock(&mLock);
                mKnown.insert(path, known);
            }
        });
    }
}

bool ChecksumAhead::take(const QString& path, const RegularFile::Signature& signature, Known* known)
{
    QMutexLocker lock(&mLock);
    const auto found = mKnown.constFind(path);
    if (found == mKnown.constEnd() || !signature.valid() || found->signature != signature)
        return false;
    *known = found.value();
    return true;
}

void ChecksumAhead::cancel()
{
    mCancelled = true;
    if (mPool) {
        mPool->clear();
        mPool->waitForDone();
    }
    mCancelled = false;
}
