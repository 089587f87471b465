#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "database/types.h"
#include "fileops/deletedfilerepresentations.h"
#include "fileops/fileextractor.h"
#include "fileops/fileoperationthread.h"

class BackgroundExport;
class Database;
class File;
class MultipleFileConflictHandler;

// The one background thread of file operations: extraction into a folder, deletion of files,
// opening an internal file through a temporary copy, export, and updating the records of
// changed external files. One operation at a time; a start request that arrives while one
// runs (or while the end of the last one is still being handled) is dropped, except update
// requests, which are kept and run as soon as the thread is free.
//
// Start methods, openFile() and the end handling run in the GUI thread; performOperation()
// on the thread. Results go out through queued signals:
//   error(title, text)           -> ContentsModel::error (shown by the main window)
//   reloadFiles()                -> ContentsModel::reload
//   removeDeletedFiles(ids)      -> ContentsModel::removeDeletedFiles
//   updatedFiles(ids, deleted)   -> MainWindow::notifyOfUpdatedFiles
//   databaseCreationWarning()    -> MainWindow::databaseCreationWarning
class MiscOperationThread : public FileOperationThread
{
    Q_OBJECT
public:
    enum OperationType {
        NoOperationType = 0,
        ExtractOperation = 1,
        DeleteOperation = 2,
        OpenDatabaseFile = 3,
        ExportOperation = 4,
        UpdateOperation = 5,
        ExternaliseOperation = 6
    };

    explicit MiscOperationThread(QObject* parent = nullptr);
    ~MiscOperationThread() override;

    // True while an operation runs or its end has not been handled yet.
    bool busy() const { return isRunning() || endPending; }
    // The program ends: the running operation is asked to stop at its next safe point (a file
    // extracted or deleted whole, an export not written) and no operation starts from now on.
    // (Cancel stops every operation but a deletion; the end stops a deletion too.)
    // Never waits; finished() tells the end of the running one.
    void endOperations();
    bool operationsEnded() const { return ended; }
    OperationType currentOperation() const { return operationType; }

    // ---- extraction (GUI thread)
    void extractFiles(const idList& ids, const QString& folder);
    // The same for files shown under these names (one per id, in order): a file that the
    // database no longer holds is named as it was shown, not by its missing record.
    void extractShownFiles(const idList& ids, const QStringList& shownNames, const QString& folder);
    void extractFileList(const QList<File*>& files, const QString& folder);
    const ExtractionJob& extractionJob() const { return job; }
    // Sorts the files whose name is taken in the folder into identical (same bytes) and
    // different ones.
    static void findExtractionConflicts(const idList& ids, const QString& folder, QSet<id>& different,
                                        QSet<id>& identical, Database* database);
    // The stored name and size of each file, read a batch of files per statement; a file
    // that the database does not hold is absent.
    struct StoredNameAndSize {
        QString name;
        qint64 size = 0;
    };
    static QHash<id, StoredNameAndSize> storedNamesAndSizes(const idList& ids, Database* database);
    // Files read in one statement by storedNamesAndSizes.
    static constexpr int nameBatch = 500;
    static QString uniqueFileName(const QString& name, const QDir& folder);
    // The question about one name conflict, FileNaming::askUserIfUserNewName: 0 cancel, 1
    // replace, 2 use the new name. Kind 0 or 1: extraction wording; 2: rename wording; other
    // kinds ask nothing and give 0. With kept (why the file in the folder must stay) the
    // question says so and offers no "Replace": 0 or 2.
    static int askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName, int kind,
                                    const QString& kept = QString());
    // How this thread's conflicts dialog is run: 1 Ok, 0 Cancel. Set by whoever creates the
    // thread (tests answer the dialog); an empty function, the default, runs exec().
    using ConflictDialogRunner = std::function<int(MultipleFileConflictHandler&)>;
    void setConflictDialogRunner(ConflictDialogRunner run) { runConflictDialog = std::move(run); }

    // ---- deletion
    void deleteFiles(const idList& ids, const QString& word);
    void deleteFileList(const QList<File*>& files, const QString& word);
    // Deletes at once on the calling thread (tells removeDeletedFiles of the files deleted).
    // deleted, beforeDelete, lockWaitMs and lockBusy as with deleteFilesFromDatabase.
    bool deleteFilesNow(const idList& ids, idList* deleted = nullptr,
                        const std::function<bool(id)>& beforeDelete = {}, int lockWaitMs = -1,
                        bool* lockBusy = nullptr);
    // Deletes the files' records, tags, thumbnails, paths and exactly the blocks of their
    // chains, in one transaction. False when some file could not be deleted or the commit
    // failed; deleted then holds the files that are gone. beforeDelete runs for each file
    // just before its deletion, with it: when it fails, or the deletion fails, what it
    // changed is undone with the file's deletion and the file is kept. While another
    // connection holds the write lock it waits lockWaitMs (below 0: as long as a statement
    // waits); when the lock stays taken, nothing is deleted and lockBusy (when given) is set.
    // The files' rows are taken (all locked first on a server, then each deleted) before the
    // rows that name them are deleted. betweenStatements runs after each deleting statement of a file with
    // the file and the statement's number (0 deletes the file's row, 1 its tag links), in
    // the deletion's transaction: the place where another user's statement may come.
    // A stop (stopFlag set) ends the deletion between two files: the files deleted by then
    // are gone whole and committed, the others are kept whole; a stop is no failure.
    static bool deleteFilesFromDatabase(Database* database, const idList& ids, idList* deleted = nullptr,
                                        const std::function<void(int, int)>& onProgress = {},
                                        const std::function<bool(id)>& beforeDelete = {}, int lockWaitMs = -1,
                                        bool* lockBusy = nullptr, const std::atomic_bool* stopFlag = nullptr,
                                        const std::function<void(id, int)>& betweenStatements = {});

    // ---- opening
    void openDatabaseFile(id file);
    FileExtractor* extractor() { return &fileExtractor; }

    // ---- export (takes ownership of the request)
    void startExport(BackgroundExport* request);

    // ---- externalising: not offered; does nothing
    void externaliseFiles(const idList& ids, const QString& folder);

    // Re-reads changed external files, a batch of files per transaction (ExternalFileUpdater);
    // the ids that could not be updated. gone (when given) receives the files that the
    // database no longer holds (deleted meanwhile): neither updated nor failed.
    static idList updateExternalFiles(const idList& ids, Database* database, const std::atomic_bool* stopFlag,
                                      idList* gone = nullptr);
    // Failed updates named in the error message; the rest are counted.
    static constexpr int failuresNamed = 50;

signals:
    void removeDeletedFiles(const idList& ids);
    // The end of an extraction in which every file was written, left as it was or skipped
    // as chosen (or that was stopped): what was done, said to the user. An extraction in
    // which some file failed says it all through error() instead.
    void extractionEnded(const QString& title, const QString& text);
    void databaseCreationWarning();
    void updatedFiles(const idList& updated, const DeletedFileRepresentations& deleted);

public slots:
    void updateFromExternalFiles(const idList& ids, const DeletedFileRepresentations& deleted);
    void stop() override;

private slots:
    void openFile();
    void handleFinished();

protected:
    void performOperation() override;

private:
    void begin(OperationType type, const QString& title, bool show);
    void extractInThread();
    void deleteInThread();
    void extractToTemporaryInThread();
    void exportInThread();
    void updateInThread();
    static QString operationName(OperationType type);
    // What the last extraction did, a line each kind (the files written, left, skipped and
    // not tried).
    QStringList extractionSummary() const;

    OperationType operationType = NoOperationType;
    bool endPending = false;
    // Set by endOperations(): no operation starts any more.
    bool ended = false;
    // Set with ended: a deletion, which Cancel does not interrupt, stops between two files
    // only when the program ends.
    std::atomic_bool endingFlag{false};
    idList ids;
    ExtractionJob job;
    // Of the last extraction's files: those left as they were (identical copies are in the
    // folder) and those skipped as chosen at a conflict.
    int identicalCount = 0;
    int skippedCount = 0;
    DeletedFileRepresentations deletedRepresentations;
    QString pathToOpen;
    id fileToOpen = 0;
    std::unique_ptr<BackgroundExport> exportRequest;
    // Update requests that arrived while the thread was busy.
    idList pendingUpdateIds;
    DeletedFileRepresentations pendingDeleted;
    idList updateFailures;
    idList updateGone;
    FileExtractor fileExtractor;
    ConflictDialogRunner runConflictDialog;
};

extern MiscOperationThread* sharedMiscOperationThread;
