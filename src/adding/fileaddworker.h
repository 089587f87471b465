#pragma once

#include <QList>
#include <QModelIndex>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>

#include "adding/addingseams.h"
#include "adding/checksumahead.h"
#include "adding/databasecontentschoice.h"
#include "adding/fileadder.h"
#include "adding/presentableduplicates.h"
#include "adding/stopper.h"
#include "browsing/folderlinkhost.h"
#include "database/types.h"
#include "files/file.h"

class Database;
class ExternalFileAdder;
class ImportingAdder;
class TBnode;

// The one object through which files enter the database. It lives on a thread of its own
// and runs one operation at a time on a connection of its own, in a transaction with the
// savepoint "s1" renewed as the work proceeds; it may wait for the user's choice among
// duplicates, and ends by finalisation (commit) or cancellation (rollback).
//
// An add never holds the database while a person reads its list of duplicates: the files
// stored before the list is shown are committed first, and the chosen duplicates are stored
// in a transaction of their own after the answer (checked again against what other adds
// stored meanwhile). Another user's add, or another program, goes on meanwhile.
class FileAddWorker : public QObject, public Stopper
{
    Q_OBJECT
public:
    enum State { Ready = 1, Processing = 2, AwaitingDuplicateChoice = 3 };
    enum OperationVisibility { Background = 0, Visible = 1 };
    Q_ENUM(OperationVisibility)

    explicit FileAddWorker(QObject* parent = nullptr);
    ~FileAddWorker() override;

    int getState();
    // The state as the browsing tree sees it.
    AdderState adderState();
    OperationVisibility getOperationVisibility();
    bool getStopFlag() override;
    static bool getLinkToFiles();
    static void setLinkToFiles(bool link);
    static void registerMetaTypes();
    // The worker's own connection (open only while an operation runs, on the worker's thread).
    Database* database() const { return mDBToAddTo; }
    // Handed to the adder of each add that starts afterwards (ExternalFileAdder::setRecentChangeMs).
    void setRecentChangeMs(qint64 ms) { mRecentChangeMs = ms; }

    // Turns dropped or chosen entries into checked paths. Lines of a "text/uri-list" drop
    // are read as URLs; plain paths (from a file dialog) are used as they are.
    // Entries that cannot be added are reported at once, or, when leftOut is given, added
    // to it with their reasons.
    QList<FileInfoWithTags> formatPaths(const QStringList& paths, bool uriList, QStringList* leftOut = nullptr);

    // The same as the add slots for a node, with what the operation needs of the node.
    Q_INVOKABLE void addPathsToTarget(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                      FileAddWorker::OperationVisibility visibility);

signals:
    void operationStarting(const QString& text, FileAddWorker::OperationVisibility visibility);
    void doingSomething(const QString& text);
    void prepareProgressBar();
    void progressUnknown();
    void progress(float percent);
    void error(const QString& title, const QString& text);
    // What a stored import took over and left out (an information, not an error).
    void operationReport(const QString& title, const QString& text);
    void duplicatesReady(const PresentableDuplicates& duplicates);
    void finishedEntireOperation(FileAddWorker::OperationVisibility visibility);
    void manipulatedFiles(const idList& ids, const QList<File*>& files);
    void refreshTagRelatedModels(const QModelIndex& index);
    void reloadFiles();
    void signalStopped();
    void errorHalted();
    // The worker is ready again after an operation, however the operation ended (emitted on
    // the worker's thread).
    void operationEnded();

public:
    // The program ends: a running operation is stopped keeping what it stored (as sendStop),
    // and no request that comes later starts one. Any thread.
    void endOperations();
    bool operationsEnded() const { return mEnded.load(); }

public slots:
    void sendStop(StopType type);
    void sendStop();
    // The stop that the window sends when it has lost its connection to the database: an add
    // that it ends while its list of duplicates is open tells what became of its files.
    void stopOnLostConnection();
    void addFiles(const QString& text, const idList& tags);
    void addFiles(const QString& text, const QModelIndex& index, TBnode* node);
    // A "text/uri-list" dropped on a node, with what the add needs of the node by value.
    void addFiles(const QString& text, const AddTarget& target);
    void addFiles(const QStringList& paths, const QModelIndex& index, TBnode* node,
                  FileAddWorker::OperationVisibility visibility = Visible);
    void addDuplicates(const idList& chosen);
    // Copies the contents of the listed linked files into the database, each file in a
    // transaction of its own; internal files are skipped, and the files that cannot be
    // copied stay linked and are named in one error.
    void internaliseFiles(const idList& files);
    // Merges another local database, or the tags and descriptions of a shell database, into
    // the open database.
    void importSQLiteDB(const DatabaseContentsChoice& choice);
    void importShellDB(const DatabaseContentsChoice& choice);

protected slots:
    void recordManipulatedFiles(const idList& ids, const QList<File*>& files);
    void finaliseOperation();
    void cancelOperation();

public:
    Q_INVOKABLE void emitFinishedEntireOperation();

private:
    void setState(int state);
    void setStopFlag(bool flag, int type, int state);
    void requestStop(StopType type, bool connectionLost);
    bool stoppedOnLostConnection();
    void connectFileAdder(ExternalFileAdder* adder);
    bool checkConditions();
    void runAdd(const QStringList& lines, bool uriList, const QModelIndex& index, const AddTarget& target,
                const idList& tags, OperationVisibility visibility, bool withTags);
    void addExternalFiles(const QList<FileInfoWithTags>& pairs, const AddTarget& target, idList tags,
                          bool duplicateManagement);
    void getNextIds(id& fileId, id& loadId, id& thumbnailId);
    void addSingleFile(const FileInfoWithTags& pair, id& fileId, id& loadId, id& thumbnailId, QList<File*>& files);
    void addChosenDuplicates(const idList& chosen);
    void addLoop(const QList<FileInfoWithTags>& toAdd);
    void renewSavepoint();
    void endFirstStage(const char* logText);
    // Commits what the first stage stored, before the user is asked. False when the commit
    // failed: the operation has then ended, reported.
    bool commitBeforeAsking();
    // Begins the transaction of the chosen duplicates after a committed first stage. False
    // when it did not begin: the operation then ends as a stop or a reported failure.
    bool beginAfterAnswer();
    QString storeFailureText(bool lost) const;
    // What an add stopped while its list was open, its connection gone, did.
    QString lostWhileListedText() const;
    // Names the kept duplicates that are linked to files stored meanwhile under other names
    // (path, stored name), in one message.
    void reportLinkedMeanwhile(const QList<QPair<QString, QString>>& linked);
    void endOnDuplicateManagementError(const DuplicateManager::CriticalDMError& e);
    void applyQueuedTags(const char* failureLog);
    // Deletes the records that were made for the views but will not reach them.
    void dropRecords();
    // Names every file and folder that the operation left out, with its reason, in one
    // message.
    void reportLeftOut();
    // ---- imports
    bool beginImport(const char* refusal);
    void addDuplicates_import(const idList& chosen);
    void endImportWithError(const QString& title, const QString& text);
    bool runImportStage(const std::function<void()>& stage, const char* name, const QString& errorTitle,
                        const QString& errorText);
    // After the commit: detaches the source, takes the importer's results, deletes it.
    // True when tags, groups or nodes changed.
    bool finishImporter();

    int mState = Ready;
    QMutex mStateMutex;
    QModelIndex mTargetIndex;
    idList mManipulatedFileIds;
    QList<File*> mManipulatedFiles;
    OperationVisibility mOperationVisibility = Background;
    QMutex mVisibilityMutex;
    bool mStopFlag = false;
    // Set by endOperations(): no operation starts any more.
    std::atomic_bool mEnded{false};
    StopType mStopType = KeepProgress;
    QMutex mStopMutex;
    bool mStopOnLostConnection = false; // under mStopMutex, with mStopFlag
    QMutex mOperationLock;
    Database* mDBToAddTo;
    ExternalFileAdder* mExternalFileAdder = nullptr;
    std::atomic<qint64> mRecentChangeMs{ChecksumAhead::defaultRecentChangeMs};
    ImportingAdder* mImporter = nullptr;
    QStringList mLeftOut; // of the running operation
    QString mImportReport; // of the running import, told once it is stored
    bool mLinkFiles = false; // of the running operation: link (true) or copy into the database
    // The running add's first stage was committed before its duplicates were listed.
    bool mStoredBeforeAsking = false;

    // The ids of the running operation, read from the database once per operation.
    bool mIdsRead = false;
    id mNextFileId = 0;
    id mNextLoadId = 0;
    id mNextThumbnailId = 0;
};

Q_DECLARE_METATYPE(FileAddWorker::OperationVisibility)
Q_DECLARE_METATYPE(StopType)
