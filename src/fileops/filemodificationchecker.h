#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QPair>
#include <QThread>
#include <atomic>
#include <functional>

#include "database/types.h"
#include "fileops/deletedfilerepresentations.h"

class Database;

// The process-wide checker that keeps shown external files in step with the disk. Each cycle
// runs two passes on the checker's thread:
//  1. the modification pass sorts the queued external files into missing, present and
//     modified (another size, or a time on disk more than one second after the record);
//  2. the duplicate pass finds modified files whose new contents now equal another file.
// Back in the GUI thread the new duplicates are resolved: of each group of equal files one
// record is kept, the others' tags are merged into it and their records are deleted, at most
// mergeSlice of them in one event of that thread, so that the window stays responsive and
// other connections write between two slices; the user is told through modified(), whose
// description lists the removed records, once all are done.
//
// Wiring (by the owner): ContentsModel::resultsShown -> checkFiles; noLongerPresent ->
// FileCache::markAsMissing; present -> FileCache::markAsFound; modified ->
// MiscOperationThread::updateFromExternalFiles; stopChecking() when the database closes.
class FileModificationChecker : public QThread
{
    Q_OBJECT
public:
    // A group of equal files among which one record stays.
    struct Resolution {
        id keep = 0;
        idList removed;
    };

    // Creates the one checker with the given parent and makes it sharedFileModificationChecker.
    static FileModificationChecker* create(QObject* parent);
    explicit FileModificationChecker(QObject* parent = nullptr);
    ~FileModificationChecker() override;

    // GUI thread: queues the ids not queued yet and starts a cycle when idle. The list is
    // only kept here: the checker's thread leaves out the ids already queued, so that a
    // million ids cost the window nothing.
    void checkFiles(const idList& ids);
    // GUI thread: the ids waiting are dropped; a cycle that runs is asked to stop and its
    // results are dropped, not applied. Never waits: the results are emptied here when no
    // pass runs, else on this thread once the pass has ended (handleFinished). New duplicates
    // being merged: the slices merged stay merged, each file wholly; the rest are left as
    // they are (still changed on disk, found again by the next check of them).
    void stopChecking();
    // The ids waiting for the modification pass, oldest first.
    idList pendingIds() const;
    // True from the start of a cycle until its results have been applied.
    bool isChecking() const { return inCycle; }

    // Ids are read from the database in batches of this many.
    static constexpr int batchSize = 500;
    // Rows of the duplicate pass's working list written by one statement.
    static constexpr int rowsPerInsert = 100;
    // The files found missing or present are told in parts of at most this many, so that
    // the receivers on the window's thread take them in short slices.
    static constexpr int signalIds = 20000;
    // The new duplicates are merged on the GUI thread, this many (about 15 ms of work) in one
    // event and one transaction; the next ones in a later event.
    static constexpr int mergeSlice = 200;
    // How long a slice waits on the GUI thread for another connection's write lock. When the
    // lock stays taken, the slice and those after it are left for the next check (as after a
    // stop), so that the window never waits for another program slice after slice.
    static constexpr int mergeLockWaitMs = 200;

    // Tests only: runs on the checker's thread each time the duplicate pass has entered one
    // more changed file (its paths repaired), with the number of files entered so far. Set
    // while no cycle runs.
    void setRecordHookForTesting(std::function<void(int)> hook) { recordHook = std::move(hook); }
    // Tests only: runs on the checker's thread each time a path repair of a pass begins to
    // wait for another connection's write lock. Set while no cycle runs.
    void setLockWaitHookForTesting(std::function<void()> hook) { lockWaitHook = std::move(hook); }
    // Tests only: merges this many new duplicates in one event instead of mergeSlice.
    void setMergeSliceForTesting(int files) { slice = files > 0 ? files : mergeSlice; }

signals:
    void noLongerPresent(const idList& ids);
    void present(const QSet<id>& ids);
    void relocated(const idList& ids);
    void modified(const idList& ids, const DeletedFileRepresentations& deleted);
    // Something went wrong that the user is to be told of (a new duplicate that could not be
    // deleted).
    void error(const QString& title, const QString& text);
    // A cycle's results were applied (or dropped); the checker is idle or starts again.
    void cycleFinished();

protected:
    void run() override;

private slots:
    void handleFinished();

private:
    struct DiskState {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    static DiskState diskState(const QString& path);
    void startPass(int mode);
    void checkForModifiedFiles();
    // Moves up to most handed-over ids into the queue, leaving out the ids queued already.
    // The queue lock is held.
    void takeIncoming(int most);
    // Appends the id to the queue unless it waits there already. The queue lock is held.
    void enqueueFile(id file);
    // Repairs the stored paths of a file as Database::relocateFilePaths does, where one of
    // them leads nowhere: in a short write transaction of its own (beforeWrite runs first),
    // whose wait for another connection's write ends at a stop. False when the file is found
    // at neither path, or the check was stopped (*stopped set).
    bool repairPaths(id file, bool* stopped, const std::function<void()>& beforeWrite = {});
    // The recorded absolute path of a file after its paths were repaired, and the recorded
    // modification time plus one second (null with an empty path when there is no record).
    QPair<QString, QDateTime> recordedPathAndDate(id file);
    // True once a stop asked the running cycle to end.
    bool stopRequested() const { return discardResults.load(); }
    bool hasPending() const;
    QList<Resolution> checkForDuplicatesAmongModified(const QSet<id>& modifiedSet, Database* database);
    DeletedFileRepresentations describeDeletedFiles(const idList& files);
    // Merges and deletes the next slice of the new duplicates; the next slice follows in a
    // later event, after a pause as long as this one took, and after the last the cycle ends
    // (finishCycle) in an event of its own. A stop between two slices drops the rest
    // (dropResults); a slice that meets another connection's write lock ends the cycle with
    // what was merged before it, the rest left as they are.
    void applyNextSlice();
    // Merges the tags of each removed record into its kept one and deletes it, in one write
    // transaction; a group whose kept record is gone meanwhile is skipped, its files counted
    // as changed. False (nothing done) when another connection held the write lock for
    // mergeLockWaitMs.
    bool applyResolutions(const QList<QPair<id, id>>& removedAndKept);
    // Tells the results (a description of the merged duplicates) and ends the cycle.
    void finishCycle();
    // Ends a stopped cycle: its results are dropped.
    void dropResults();

    int checkMode = 0;
    mutable QMutex queueLock;
    QSet<id> modifiedFiles;
    QList<Resolution> newDuplicates;
    // The new duplicates not merged yet (the record that goes, the record that stays), in the
    // order of newDuplicates, from mergeAt; and what the slices applied so far found.
    QList<QPair<id, id>> merging;
    int mergeAt = 0;
    int slice = mergeSlice;
    DeletedFileRepresentations mergedDescription;
    DeletedFileRepresentations notMerged;
    idList fileQueue;
    QSet<id> queued;
    // Lists handed over by checkFiles() and not yet queued.
    QList<idList> incoming;
    int incomingAt = 0; // the ids of incoming.first() before this one are queued
    bool inCycle = false;
    // Set by a stop (or the destructor) while a cycle runs: the passes end at their next
    // look and the cycle's results are dropped.
    std::atomic_bool discardResults{false};
    std::function<void(int)> recordHook;
    std::function<void()> lockWaitHook;
};

extern FileModificationChecker* sharedFileModificationChecker;
