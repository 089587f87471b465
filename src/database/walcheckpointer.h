#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class QSqlQuery;
class QThread;
class QTimer;

// Checkpoints the write-ahead logs of the local databases that the program has open, on a
// thread and a connection of its own, so that no commit of an add and no statement of the
// window waits for a checkpoint.
//
// A log is checkpointed when a transaction commits, every idleIntervalMs while the program
// is idle (statements outside a transaction write to the log too), and when the last
// instance that uses the database closes it. The checkpoints never wait for a reader (a log
// still read is checkpointed as far as it can be, and again later); once the log is wholly in
// the database file and longer than logSizeLimit(), it is cut back to nothing, and a
// connection that starts the log over cuts it to logSizeLimit(). Only one transaction that is
// still open can make the log longer than that: its pages wait in the log until it commits.
// While other connections commit faster than a pass folds their pages in, the writers are
// held back for a moment, between two of their commits, to cut the log (at most holdWaitMs
// of waiting for that moment, and foldUnderLockBytes folded in while they are held).
class WalCheckpointer : public QObject
{
    Q_OBJECT
public:
    static constexpr int idleIntervalMs = 1000;

    static constexpr qint64 defaultLogSizeLimit = 64 * 1024 * 1024;
    // Passes of one checkpoint at most while commits keep outdating them.
    static constexpr int maxPasses = 3;
    // How long the checkpointer waits for a moment between two commits to hold the writers
    // back; and the most that it folds into the database file while holding them.
    static constexpr int holdWaitMs = 50;
    static constexpr qint64 foldUnderLockBytes = 4 * 1024 * 1024;

    static WalCheckpointer* instance();
    // The size in bytes past which a log that is wholly checkpointed is cut back; the
    // connections that the program opens to a local database from then on cut a log they
    // start over to it as well.
    qint64 logSizeLimit() const;
    void setLogSizeLimit(qint64 bytes);

    // A local database opened for writing by one more instance.
    void attach(const QString& path);
    // One instance fewer: the last one's leaving checkpoints the log and cuts it back.
    void detach(const QString& path);
    // A transaction committed: the log is checkpointed soon after.
    void written(const QString& path);
    // Waits until every checkpoint asked for so far has run (tests and measurements).
    void waitForIdle();
    // Runs `hook` on the checkpointer's thread between a pass that found a long log wholly
    // in the database file and cutting it back (tests); an empty function removes it.
    void setBeforeCutForTesting(std::function<void(const QString&)> hook);
    // Stops the thread after the last checkpoints (at the end of the program).
    void shutDown();

signals:
    // A checkpoint ran: frames in the log, frames of it now in the database file. A log cut
    // back is signalled once more, with no frames.
    void checkpointed(const QString& path, int logFrames, int checkpointedFrames);

private:
    WalCheckpointer();
    ~WalCheckpointer() override;
    struct Log {
        int users = 0;
        QString connectionName;
        qint64 seenSize = -1;
        qint64 seenModified = -1;
        bool complete = false;
    };
    // These run on the checkpointer's thread.
    void checkpoint(const QString& path, bool final);
    void checkIdle();
    void noteLog(const QString& path, bool complete);
    void cut(QSqlQuery& q, const QString& path);
    bool cutBetweenCommits(const QString& name, QSqlQuery& q, const QString& path, int passFrames,
                           qint64 passLogBytes);
    static QString holderName(const QString& connectionName);
    static qint64 logSize(const QString& path);

    QThread* thread = nullptr;
    QObject* context = nullptr; // lives in thread
    QTimer* timer = nullptr;
    QMutex lock;                // guards logs
    QHash<QString, Log> logs;
    int connectionCounter = 0;
    bool stopped = false;
    std::function<void(const QString&)> beforeCut; // used on the thread only
    std::atomic<qint64> sizeLimit{defaultLogSizeLimit};
};
