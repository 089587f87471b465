#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <memory>

#include "adding/regularfile.h"

class Stopper;

// Content checksums of the files that an add is about to store, computed before the writer
// reaches them: by the duplicate check, or on threads of their own while the files before
// them are written. The writer of a file with a checksum here reads and stores its blocks
// without hashing them, so that hashing no longer sets the pace of a large add.
//
// A checksum is kept with the signature of the file taken before and after it was read, and
// given out only for a file whose signature is still the same; a file changed within
// recentChangeMs() before it was hashed is not trusted (its time stamps might not tell the
// change from a later one) and is hashed by the writer as before.
class ChecksumAhead
{
public:
    struct Known {
        quint32 checksum = 0;
        RegularFile::Signature signature;
    };

    // How long before it is read a file's last change must lie for the file to be trusted.
    static constexpr qint64 defaultRecentChangeMs = 3000;

    explicit ChecksumAhead(Stopper* stopper);
    ~ChecksumAhead();
    ChecksumAhead(const ChecksumAhead&) = delete;
    ChecksumAhead& operator=(const ChecksumAhead&) = delete;

    // Hashes the file on the calling thread and keeps the result; the checksum (0 and ok
    // false when the file cannot be opened or read). Throws stoppedException on a stop.
    quint32 hashNow(const QString& path, bool* ok);
    // Starts hashing, in order, the files of more than one block that have no checksum yet.
    void hashInBackground(const QStringList& paths);
    // The checksum kept for the file, if its signature (of the file as now opened) is the
    // one it was hashed with. Never waits for a hash in progress.
    bool take(const QString& path, const RegularFile::Signature& signature, Known* known);
    // Stops the background hashing and waits for it.
    void cancel();

    // Whether a file with this signature was last changed more than recentChangeMs before
    // the time (milliseconds since the epoch), long enough for its signature to show any
    // later change. A negative recentChangeMs trusts every file, however recently changed.
    static bool settled(const RegularFile::Signature& signature, qint64 nowMs, qint64 recentChangeMs);
    // The time that this instance asks of a file's last change (defaultRecentChangeMs unless
    // set; negative: every file is trusted). Set it before hashing begins.
    qint64 recentChangeMs() const { return mRecentChangeMs; }
    void setRecentChangeMs(qint64 ms) { mRecentChangeMs = ms; }

private:
    // Hashes one file; a result to keep only when the file stayed the same and is old
    // enough. For the duplicate check the checksum is computed in any case, and a stop
    // throws; otherwise a file too recent to keep is not read.
    bool hash(const QString& path, Known* known, bool* readable, bool forDuplicateCheck);

    Stopper* mStopper;
    QMutex mLock; // guards mKnown
    QHash<QString, Known> mKnown;
    std::atomic_bool mCancelled{false};
    std::unique_ptr<QThreadPool> mPool;
    std::atomic<qint64> mRecentChangeMs{defaultRecentChangeMs};
};
