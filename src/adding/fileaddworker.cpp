/*
 * Carries out the operations that bring files into the database, one at a time: adding files from
 * disk, importing another database and transferring linked files inside. An add stores what has no
 * duplicate, hands out the list of duplicates and waits; addDuplicates takes the answer.
 * finaliseOperation then commits and announces the result, while cancelOperation undoes the open
 * transaction. The state runs from Ready through Processing, and AwaitingDuplicateChoice where a
 * choice is asked, back to Ready, and a new request is refused until then. A stop only raises a
 * flag and queues the ending behind the slot that is running.
 */
#include "adding/fileaddworker.h"
#include "adding/addinglog.h"

#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "adding/externalfileadder.h"
#include "adding/fileinternaliser.h"
#include "adding/importingadder.h"
#include "adding/stoppedexception.h"
#include "browsing/tbnode.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "files/filecache.h"
#include "files/thumbnailcache.h"

namespace {
// The one savepoint name of the worker. The add loop sets and renews it, a stop or a failed tag
// step goes back to it, and finaliseOperation releases it; all of them must use the same name.
const QString s1 = QStringLiteral("s1");

} // namespace

// Qt can pass a type through a queued connection or invocation only if it is registered, so a type
// newly used in a signal or slot that crosses threads belongs in this list too.
void FileAddWorker::registerMetaTypes()
{
    qRegisterMetaType<id>("id");
    qRegisterMetaType<idList>("idList");
    qRegisterMetaType<PresentableDuplicates>("PresentableDuplicates");
    qRegisterMetaType<FileAddWorker::OperationVisibility>("FileAddWorker::OperationVisibility");
    qRegisterMetaType<AddTarget>("AddTarget");
    qRegisterMetaType<StopType>("StopType");
    qRegisterMetaType<TBnode*>("TBnode*");
    qRegisterMetaType<QList<File*>>("QList<File*>");
    qRegisterMetaType<DatabaseContentsChoice>("DatabaseContentsChoice");
}

// Writes the link setting back with true as its default. getLinkToFiles falls back to false for a
// missing key, so it is this write that makes linking the default on a fresh installation; a
// stored choice is written back unchanged.
FileAddWorker::FileAddWorker(QObject* parent)
    : QObject(parent), mDBToAddTo(new Database(DBSpecifier(), true, this))
{
    registerMetaTypes();
    QSettings settings;
    settings.setValue(QStringLiteral("MainWindow/linkToFiles"),
                      settings.value(QStringLiteral("MainWindow/linkToFiles"), true).toBool());
}

// The adder and the importer were created with mDBToAddTo, so they go before it.
FileAddWorker::~FileAddWorker()
{
    delete mExternalFileAdder;
    delete mImporter;
    delete mDBToAddTo;
}

// Locked because the state is also read by requestStop and others outside the worker's own flow.
// Where both locks are needed, mStopMutex is taken before mStateMutex; the opposite order could
// deadlock.
int FileAddWorker::getState()
{
    QMutexLocker lock(&mStateMutex);
    return mState;
}

// Reduces the internal state to what callers may act on: everything but Ready and
// AwaitingDuplicateChoice counts as busy.
AdderState FileAddWorker::adderState()
{
    switch (getState()) {
    case Ready:
        return AdderState::Ready;
    case AwaitingDuplicateChoice:
        return AdderState::AwaitingDuplicateChoice;
    default:
        return AdderState::Busy;
    }
}

FileAddWorker::OperationVisibility FileAddWorker::getOperationVisibility()
{
    QMutexLocker lock(&mVisibilityMutex);
    return mOperationVisibility;
}

bool FileAddWorker::getStopFlag()
{
    QMutexLocker lock(&mStopMutex);
    qCDebug(lcAdding) << "getStopFlag():  Returning " << (mStopFlag ? "true" : "false");
    return mStopFlag;
}

// The stored setting only. A running add uses mLinkFiles, which runAdd fixes at its start, so a
// change of the setting in the middle of an add does not mix linked and copied files.
bool FileAddWorker::getLinkToFiles()
{
    return QSettings().value(QStringLiteral("MainWindow/linkToFiles"), false).toBool();
}

void FileAddWorker::setLinkToFiles(bool link)
{
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), link);
}

void FileAddWorker::setState(int state)
{
    qCDebug(lcAdding) << "setState(" << state << ")";
    QMutexLocker lock(&mStateMutex);
    mState = state;
}

// Sets the flag and, in the same locked step, the stop type and the state, so that requestStop
// cannot slip in between. A type that is neither KeepProgress nor DiscardProgress leaves mStopType
// as it was, and a state of 4 leaves the state alone; the operations end with (false, 3, Ready).
void FileAddWorker::setStopFlag(bool flag, int type, int state)
{
    qCDebug(lcAdding) << "setStopFlag():  Setting to " << (flag ? "true" : "false");
    bool ended = false;
    {
        QMutexLocker lock(&mStopMutex);
        mStopFlag = flag;
        // The reason for a stop has no meaning without the stop, so it goes with the flag and
        // cannot colour the messages of the next operation.
        if (!flag)
            mStopOnLostConnection = false;
        if (type == KeepProgress || type == DiscardProgress)
            mStopType = StopType(type);
        if (state != 4) {
            // Looked at before the state is overwritten: only a real change to Ready counts as an
            // end, so ending an operation twice announces it once.
            ended = state == Ready && getState() != Ready;
            setState(state);
        }
    }
    // Emitted after the lock is released, so a directly connected slot may ask for the stop flag
    // or the state.
    if (ended)
        emit operationEnded();
}

// The adder lives for one operation; Qt drops these connections when it is deleted, so they are
// made anew for each add.
void FileAddWorker::connectFileAdder(ExternalFileAdder* adder)
{
    connect(adder, &ExternalFileAdder::doingSomething, this, &FileAddWorker::doingSomething);
    connect(adder, &ExternalFileAdder::startProgress, this, &FileAddWorker::prepareProgressBar);
    connect(adder, &ExternalFileAdder::progressUnknown, this, &FileAddWorker::progressUnknown);
    connect(adder, &ExternalFileAdder::progress, this, &FileAddWorker::progress);
    connect(adder, &ExternalFileAdder::manipulatedFiles, this, &FileAddWorker::recordManipulatedFiles);
}

// Collects what the adder reports until it is announced with manipulatedFiles. The File objects in
// the list belong to the worker until then; dropRecords deletes them if they are never announced.
void FileAddWorker::recordManipulatedFiles(const idList& ids, const QList<File*>& files)
{
    mManipulatedFileIds << ids;
    mManipulatedFiles << files;
}

// Turns linked files into internal ones. Unlike the add slots it tells the user when it is refused
// because the worker is busy, and it does not go through finaliseOperation: it opens, transfers,
// closes and returns to Ready within this one call.
void FileAddWorker::internaliseFiles(const idList& files)
{
    if (files.isEmpty())
        return;
    const QString title = tr("Transfer to Internal");
    if (mEnded)
        return; // the program ends
    if (getState() != Ready || getStopFlag()) {
        qCDebug(lcAdding) << "FileAddWorker::internaliseFiles(): Invalid state. Returning.";
        emit error(title, tr("Files are being added, imported or transferred. Transfer these files when that "
                             "has finished."));
        return;
    }
    if (sharedDatabase && sharedDatabase->isOpen() && sharedDatabase->readOnly) {
        qCDebug(lcAdding) << "FileAddWorker::internaliseFiles(): the database is read-only. Returning.";
        emit error(title, tr("The database is read-only: no file can be transferred into it."));
        return;
    }
    // Held to the end of the transfers. The early return below releases it through the locker, the
    // normal end by the explicit unlock before the last signal.
    QMutexLocker operation(&mOperationLock);
    setState(Processing);
    {
        QMutexLocker lock(&mVisibilityMutex);
        mOperationVisibility = Visible;
    }
    mTargetIndex = QModelIndex();
    // The connection first: a transfer that cannot begin shows no progress window.
    const int opened = sharedDatabase ? mDBToAddTo->open(sharedDatabase->getDBSpecifier()) : Database::ErrorOpeningConnection;
    // An unopened connection ends the operation at once. Going to Ready through setStopFlag also
    // clears a stop that came meanwhile, which would otherwise refuse every later request.
    if (opened != Database::OpenSuccess) {
        emit error(tr("Error opening connection to database"),
                   tr("There was an error when opening a connection to the database for the purpose of "
                      "adding files."));
        mDBToAddTo->close();
        setStopFlag(false, 3, Ready);
        return;
    }
    emit operationStarting(tr("Transferring files into database..."), Visible);

    // Each file is transferred in a transaction of its own: a file that fails, or the one
    // being copied when a stop comes, stays linked as it was; the others go on.
    FileInternaliser internaliser(mDBToAddTo, this);
    internaliser.waitingForWriter = [this] {
        emit doingSomething(tr("Another program is writing to the database.\nWaiting for it to finish..."));
    };
    internaliser.startingFile = [this](const QString& name) { emit doingSomething(tr("Transferring ") + name); };
    idList transferred;
    idList changed;
    QStringList failures;
    bool stopped = false;
    emit prepareProgressBar();
    const int n = files.size();
    for (int i = 0; i < n && !stopped; ++i) {
        try {
            const FileInternaliser::Result result = internaliser.transfer(files[i]);
            switch (result.outcome) {
            case FileInternaliser::Transferred:
                transferred << files[i];
                // Only files whose contents differ from what the database knew lose their
                // thumbnails; the thumbnails of the others still fit.
                if (result.contentsChanged)
                    changed << files[i];
                break;
            case FileInternaliser::Failed:
                failures << tr("%1 (%2): %3").arg(result.name, QDir::toNativeSeparators(result.path), result.reason);
                break;
            case FileInternaliser::AlreadyInternal:
            case FileInternaliser::NotInDatabase:
                qCDebug(lcAdding) << "internaliseFiles(): file" << files[i] << "is not linked; skipped.";
                break;
            }
        } catch (const stoppedException&) {
            // Leaves the loop through its condition, so files transferred before the stop are
            // still announced below. The file in hand is in neither list.
            qCDebug(lcAdding) << "internaliseFiles() stopped";
            stopped = true;
        } catch (...) {
            qCWarning(lcAdding) << "internaliseFiles(): unknown error with file" << files[i];
            failures << tr("%1: an unknown error occurred.").arg(mDBToAddTo->getFileName(files[i]));
        }
        // Counts files dealt with, whatever became of them: with four files the bar shows 25, 50,
        // 75 and 100.
        emit progress(float(double(i + 1) / double(n) * 100.0));
    }
    mDBToAddTo->close();

    // Runs after a stop or after failures too, since each transferred file was committed by
    // itself.
    if (!transferred.isEmpty()) {
        ThumbnailCache::removeThumbnails(changed);
        FileCache::notifyFilesModified(transferred);
        emit manipulatedFiles(transferred, QList<File*>());
        DatabaseModificationManager::instance()->updateModificationData();
    }
    if (!failures.isEmpty())
        emit error(tr("Error transferring files"),
                   tr("%n file(s) could not be transferred into the database and stay linked:", nullptr,
                      failures.size())
                       + QStringLiteral("\n\n") + failures.join(QStringLiteral("\n\n")));
    if (stopped)
        emit signalStopped();
    // Ready comes before the lock is released and before the final signal, so a receiver of that
    // signal can start the next operation. The finaliseOperation that a stop has queued will find
    // Ready and do nothing.
    setStopFlag(false, 3, Ready);
    operation.unlock();
    emit finishedEntireOperation(Visible);
}

// Deletes the File objects that were collected but will not be handed to anyone. It must not be
// called after manipulatedFiles was emitted with the same list unless that list was cleared first.
// The collected ids are left alone.
void FileAddWorker::dropRecords()
{
    qDeleteAll(mManipulatedFiles);
    mManipulatedFiles.clear();
}

// Reports in one message all that was left out: paths refused by formatPaths, files the adder
// could not store and failures of an import. The list is emptied afterwards so that nothing is
// reported twice.
void FileAddWorker::reportLeftOut()
{
    if (mLeftOut.isEmpty())
        return;
    if (mLeftOut.size() == 1)
        emit error(tr("Error adding file "), mLeftOut.first());
    else
        emit error(tr("Error adding files"),
                   tr("%n files or folders were not added:", nullptr, mLeftOut.size()) + QStringLiteral("\n\n")
                       + mLeftOut.join(QStringLiteral("\n\n")));
    mLeftOut.clear();
}

// A slot of its own so that requestStop can queue it behind the ending of the operation; the
// visibility is read when it runs.
void FileAddWorker::emitFinishedEntireOperation()
{
    emit finishedEntireOperation(getOperationVisibility());
}

// ---- stopping, finalisation, cancellation

void FileAddWorker::endOperations()
{
    mEnded = true;
    sendStop(KeepProgress);
}

void FileAddWorker::sendStop()
{
    qCDebug(lcAdding) << "FileAddWorker::sendStop() **************************";
    sendStop(KeepProgress);
}

void FileAddWorker::stopOnLostConnection()
{
    qCDebug(lcAdding) << "FileAddWorker::stopOnLostConnection()";
    requestStop(KeepProgress, true);
}

// Tells a stop caused by a lost connection from one the user asked for; finaliseOperation uses it
// to decide whether an explanation is due.
bool FileAddWorker::stoppedOnLostConnection()
{
    QMutexLocker lock(&mStopMutex);
    return mStopFlag && mStopOnLostConnection;
}

void FileAddWorker::sendStop(StopType type)
{
    requestStop(type, false);
}

// Raises the flag and returns at once; it may be called from another thread. Running work notices
// the flag at its next look and leaves by an exception, then the queued calls end the operation.
// While the list of duplicates is open no slot is running, so the queued calls alone do the work.
void FileAddWorker::requestStop(StopType type, bool connectionLost)
{
    qCDebug(lcAdding) << "FileAddWorker::sendStop(StopType) ******************";
    {
        // The look at the state and the raising of the flag are one step: the worker turns
        // Ready only through setStopFlag, under the same lock, so an operation that ends
        // meanwhile cannot leave the flag raised for the next request.
        QMutexLocker lock(&mStopMutex);
        const int state = getState();
        if (state == Ready) {
            // Nothing runs that the stop could end. (The operation lock may still be held
            // here by an operation that has just turned Ready and not yet let go of it: a
            // flag raised now would outlive it and refuse every later operation.)
            qCDebug(lcAdding) << "FileAddWorker::sendStop():  READY state, nothing to stop.  Returning. **********";
            return;
        } else if (state == Processing) {
            qCDebug(lcAdding) << "FileAddWorker::sendStop(StopType): Instance found to be processing.";
        }
        mStopFlag = true;
        mStopType = type;
        // Once set it stays set until the flag is lowered: an ordinary stop that follows a lost
        // connection does not hide the cause.
        mStopOnLostConnection = mStopOnLostConnection || connectionLost;
    }
    // Queued, so it runs in the worker's thread and only after the slot in progress has returned.
    // The ending is queued before the finished signal, which therefore arrives when the worker is
    // Ready.
    if (type == DiscardProgress)
        QMetaObject::invokeMethod(this, &FileAddWorker::cancelOperation, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(this, &FileAddWorker::finaliseOperation, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &FileAddWorker::emitFinishedEntireOperation, Qt::QueuedConnection);
    qCDebug(lcAdding) << "sendStop(StopType) finished";
}

// Checks that the worker is in a shape finaliseOperation can deal with, and logs each condition
// that is not met. A raised stop flag overrides them all, since a stopped operation has to be
// ended whatever its shape.
bool FileAddWorker::checkConditions()
{
    const int state = getState();
    const bool open = mDBToAddTo && mDBToAddTo->isOpen();
    qCDebug(lcAdding) << "mState: " << state << "mDBToAddTo->isOpen(): " << (open ? "true" : "false");
    const bool dbConditions = mDBToAddTo && mDBToAddTo->unlisted;
    // Ready needs no connection; Processing and AwaitingDuplicateChoice need an open one; another
    // state fails.
    const bool dbOpenConditions = state == Ready ? true : (state == Processing || state == AwaitingDuplicateChoice) && open;
    // Records still lying in the lists while Ready would be announced with the files of the next
    // operation.
    const bool listConditions = state != Ready || (mManipulatedFileIds.isEmpty() && mManipulatedFiles.isEmpty());
    const bool adderCondition = !mExternalFileAdder || open;
    if (getStopFlag())
        return true;
    if (!dbConditions)
        qCDebug(lcAdding) << "*** dbConditions not met!";
    if (!dbOpenConditions)
        qCDebug(lcAdding) << "*** dbOpenConditions not met!";
    if (!listConditions)
        qCDebug(lcAdding) << "*** modifiedFileListConditions not met!";
    if (!adderCondition)
        qCDebug(lcAdding) << "*** externalFileAdderCondition not met!";
    return dbConditions && dbOpenConditions && listConditions && adderCondition;
}

// The regular end of adds and imports, reached from addDuplicates, importShellDB or a stop. It
// settles the savepoint, commits, reports, announces the files and returns to Ready. The caller
// must have released mOperationLock, because it is taken here.
void FileAddWorker::finaliseOperation()
{
    // The connection and the adders are used by the worker's thread; a direct call from another
    // thread does nothing.
    if (QThread::currentThread() != thread())
        return;
    // The operation may have ended before this call's turn came, for example when a stop queued it
    // and cancelOperation or addDuplicates was quicker.
    if (getState() == Ready)
        return;
    if (!checkConditions())
        return;
    qCDebug(lcAdding) << "FileAddWorker::finaliseOperation()";
    QMutexLocker lock(&mOperationLock);
    // Only a stop ends an add here while its list of duplicates is open.
    const bool listWasOpen = getState() == AwaitingDuplicateChoice;
    bool stored = true;
    const bool stopped = getStopFlag();
    // After a committed first stage, a transaction is open only while chosen duplicates are
    // stored: with none (nothing chosen, or a stop while the list was open) nothing is left.
    const bool open = !mStoredBeforeAsking || mDBToAddTo->inTransaction();
    // A stop undoes only what came after the last renewal of the savepoint; the commit below still
    // keeps the rest. Stopped while adding the 15th file, the add goes back to the savepoint
    // renewed after the tenth, so the first ten stay in the database.
    if (open && getStopFlag()) {
        stored = mDBToAddTo->rollbackToSavepoint(s1);
        dropRecords();
    } else if (open) {
        stored = mDBToAddTo->releaseSavepoint(s1);
    } else if (getStopFlag()) {
        dropRecords();
    }
    // The kept duplicates that stand for files stored meanwhile under other names, read
    // before the transaction ends.
    QList<QPair<QString, QString>> linkedMeanwhile;
    // Has to be read while the adder still exists, as it is deleted further down.
    if (open && mExternalFileAdder && !getStopFlag())
        linkedMeanwhile = mExternalFileAdder->takeLinkedUnderOtherNames();
    // A commit that fails (full disk, a transaction the database gave up) is undone and
    // reported; nothing is announced as added.
    if (open)
        stored = mDBToAddTo->commit() && stored;
    // storeFailureText chooses its words by mStoredBeforeAsking and the state of the connection,
    // so it is asked before the flag is reset and the connection closed.
    if (!stored) {
        mDBToAddTo->rollback();
        // A server that went away is named as such, not as a full disk.
        emit error(tr("Error adding files"), storeFailureText(mDBToAddTo->connectionLost()));
    } else if (listWasOpen && mStoredBeforeAsking && (stoppedOnLostConnection() || mDBToAddTo->connectionLost())) {
        // The window stops the add when it has lost the database; the user, who sees the
        // list close, is told what became of the add.
        emit error(tr("Error adding files"), lostWhileListedText());
    }
    mStoredBeforeAsking = false;
    // Needs the connection for its cleanup statements, and fills mLeftOut, mImportReport and the
    // list of ids, so it comes before the close and before the reports below.
    bool created = finishImporter();
    if (mExternalFileAdder) {
        created = mExternalFileAdder->tagsOrNodesCreated;
        delete mExternalFileAdder;
        mExternalFileAdder = nullptr;
    }
    mDBToAddTo->close();
    reportLeftOut();
    // The summary of an import is shown only when the import ran to its end and was committed.
    if (stored && !stopped && !mImportReport.isEmpty())
        emit operationReport(tr("Import Finished"), mImportReport);
    mImportReport.clear();
    // With the emission the File objects pass to the receivers: the lists are cleared below
    // without deleting them. If nothing was stored, the objects are deleted instead.
    if (stored) {
        reportLinkedMeanwhile(linkedMeanwhile);
        emit manipulatedFiles(mManipulatedFileIds, mManipulatedFiles);
    } else {
        dropRecords();
    }
    mManipulatedFileIds.clear();
    mManipulatedFiles.clear();
    if (created)
        emit refreshTagRelatedModels(mTargetIndex);
    qCDebug(lcAdding) << "Setting state to Ready";
    // Kept to the end, after the adder, the connection and the lists are cleared, because Ready
    // lets the next operation begin with them.
    setStopFlag(false, 3, Ready);
    lock.unlock();
    DatabaseModificationManager::instance()->updateModificationData();
    qCDebug(lcAdding) << "END FileAddWorker::finaliseOperation()";
}

// Ends an operation by undoing its open transaction and dropping all records. After a first stage
// that was committed before the question, only the second stage is undone. It emits no signal
// about the outcome; the callers send error, errorHalted or signalStopped themselves.
void FileAddWorker::cancelOperation()
{
    qCDebug(lcAdding) << "FileAddWorker::cancelOperation()";
    // runAdd calls this while it holds the lock, a queued stop calls it without. tryLock serves
    // both, and the lock is released here only if it was taken here; otherwise its holder lets it
    // go.
    const bool locked = mOperationLock.tryLock();
    delete mExternalFileAdder;
    mExternalFileAdder = nullptr;
    mDBToAddTo->rollback();
    // The importer's cleanup statements run after the rollback, so it does not undo them, and
    // before the close, as they need the connection.
    if (mImporter) {
        for (const QString& statement : mImporter->cleanupQueries())
            mDBToAddTo->query(statement, false);
        delete mImporter;
        mImporter = nullptr;
    }
    mDBToAddTo->close();
    mManipulatedFileIds.clear();
    mLeftOut.clear();
    mStoredBeforeAsking = false;
    dropRecords();
    qCDebug(lcAdding) << "Setting state to Ready.";
    // Lowers the flag too, so a finaliseOperation still waiting in the queue finds Ready and
    // returns.
    setStopFlag(false, 3, Ready);
    if (locked)
        mOperationLock.unlock();
    qCDebug(lcAdding) << "END FileAddWorker::cancelOperation()";
}

// ---- paths

QList<FileInfoWithTags> FileAddWorker::formatPaths(const QStringList& paths, bool uriList, QStringList* leftOut)
{
    qCDebug(lcAdding) << "\nformatPaths()\n";
    QStringList taken;
    QList<FileInfoWithTags> result;
    for (QString path : paths) {
        if (uriList) {
            path = path.trimmed();
            if (path.endsWith(QLatin1Char(',')))
                path.chop(1);
            const QUrl url(path, QUrl::TolerantMode);
            if (url.isLocalFile())
                path = url.toLocalFile();
        }
        // Drops scraps such as an empty line or "C:" without a message.
        if (path.size() <= 2)
            continue;
        qCDebug(lcAdding) << "Path after recoding: " << path;
        // Compared after the conversion, so a file given once as a URL and once as a path is taken
        // once. The comparison is by text: two different spellings of one path both pass.
        if (taken.contains(path))
            continue;
        taken << path;
        const QFileInfo info(path);
        if (info.exists() && (info.isFile() || info.isDir())) {
            result << FileInfoWithTags(info, idList());
        } else {
            const QString text = tr("Can't add file %1: %2.").arg(path, RegularFile::whyNotAddable(path));
            if (leftOut)
                *leftOut << text;
            else
                emit error(tr("Error adding file"), text);
        }
    }
    return result;
}

// ---- the add slots

void FileAddWorker::addFiles(const QString& text, const QModelIndex& index, TBnode* node)
{
    if (getState() != Ready || getStopFlag() || mEnded) {
        qCDebug(lcAdding) << "FileAddWorker::addFiles(): Invalid state. Returning.";
        return;
    }
    qCDebug(lcAdding) << "FileAddWorker::addFiles()";
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qCDebug(lcAdding) << "\npaths\n" << lines;
    runAdd(lines, true, index, AddingServices::targetOf(node), idList(), Visible, false);
}

void FileAddWorker::addFiles(const QString& text, const AddTarget& target)
{
    qCDebug(lcAdding) << "FileAddWorker::addFiles(QString, AddTarget)";
    runAdd(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts), true, QModelIndex(), target, idList(), Visible, false);
}

// Paths from a list are taken literally, with no URL decoding or trimming.
void FileAddWorker::addFiles(const QStringList& paths, const QModelIndex& index, TBnode* node,
                             FileAddWorker::OperationVisibility visibility)
{
    runAdd(paths, false, index, AddingServices::targetOf(node), idList(), visibility, false);
}

void FileAddWorker::addPathsToTarget(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                     FileAddWorker::OperationVisibility visibility)
{
    runAdd(paths, false, index, target, idList(), visibility, false);
}

// The form that gives the same tags to all files: it has no target and no tree index, and runAdd
// is told so by its last argument.
void FileAddWorker::addFiles(const QString& text, const idList& tags)
{
    qCDebug(lcAdding) << "FileAddWorker::addFiles(QString, idList)";
    runAdd(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts), true, QModelIndex(), AddTarget(), tags, Visible, true);
}

// The first stage of every add. It marks the worker busy, opens the connection, creates the adder,
// stores the files without duplicates and ends by handing out the duplicates. It does not finish
// the operation in the normal case: the state is then AwaitingDuplicateChoice until addDuplicates
// or a stop arrives.
void FileAddWorker::runAdd(const QStringList& lines, bool uriList, const QModelIndex& index, const AddTarget& target,
                           const idList& tags, OperationVisibility visibility, bool withTags)
{
    if (getState() != Ready || getStopFlag() || mEnded) {
        qCDebug(lcAdding) << "FileAddWorker::addFiles(): Invalid state. Returning.";
        return;
    }
    // Held until this method returns, through each of its exits. finaliseOperation, queued by a
    // stop, takes it afterwards.
    QMutexLocker operation(&mOperationLock);
    setState(Processing);
    {
        QMutexLocker lock(&mVisibilityMutex);
        mOperationVisibility = visibility;
    }
    mTargetIndex = withTags ? QModelIndex() : index;
    // The choice of this request: files of linked folders are always linked.
    mLinkFiles = target.linkFiles || getLinkToFiles();
    emit operationStarting(mLinkFiles ? tr("Linking to files...")
                                            : tr("Copying files into database..."),
                           visibility);
    // Cleared before formatPaths, which appends the refused paths; the message about them comes
    // when the operation is finalised.
    mLeftOut.clear();
    const QList<FileInfoWithTags> pairs = formatPaths(lines, uriList, &mLeftOut);

    const int opened = sharedDatabase ? mDBToAddTo->open(sharedDatabase->getDBSpecifier()) : Database::ErrorOpeningConnection;
    if (opened != Database::OpenSuccess) {
        emit error(tr("Error opening connection to database"),
                   tr("There was an error when opening a connection to the database for the purpose of "
                                  "adding files."));
        qCDebug(lcAdding) << (withTags ? "ERROR" : "Error");
        mDBToAddTo->close();
        // A stop that arrived meanwhile ends here too: the worker is ready for the next operation.
        setStopFlag(false, 3, Ready);
        return;
    }
    // Makes the first file read its ids from the database again, as other programs may have added
    // files since the last operation.
    mIdsRead = false;
    // Owned by the worker and deleted by finaliseOperation or cancelOperation. Its presence also
    // tells addDuplicates that the operation is an add and not an import.
    mExternalFileAdder = new ExternalFileAdder(mDBToAddTo, this);
    mExternalFileAdder->setRecentChangeMs(mRecentChangeMs);
    connectFileAdder(mExternalFileAdder);
    const bool duplicateManagement =
        QSettings().value(QStringLiteral("PreferencesDialog/duplicateManagementEnabled"), true).toBool();
    try {
        addExternalFiles(pairs, withTags ? AddTarget() : target, tags, duplicateManagement);
    } catch (const DuplicateManager::WriteWaitStopped&) {
        // Stopped before anything was begun: the operation ends here with nothing to store.
        cancelOperation();
        emit signalStopped();
        return;
    } catch (const stoppedException&) {
        // Returns with the state still Processing and the transaction open. The finaliseOperation
        // or cancelOperation queued by the stop decides what is kept.
        qCDebug(lcAdding) << (withTags ? "addFiles() has been stopped  *********" : "addFiles() stopped");
        if (mExternalFileAdder && mExternalFileAdder->tagsOrNodesCreated)
            emit refreshTagRelatedModels(mTargetIndex);
        emit signalStopped();
        return;
    } catch (...) {
        qCDebug(lcAdding) << (withTags ? "addFiles() has caught an unknown exception *******" : "addFiles() caught unknown exception");
        emit error(tr("Error adding files"), tr("An unknown error occurred while adding files"));
        emit refreshTagRelatedModels(mTargetIndex);
        cancelOperation();
        emit errorHalted();
        return;
    }
    endFirstStage(withTags ? "addFiles(QString,idList) emitting duplicatesReady()"
                           : "addFiles(QStringList,QModelIndex,TBNode,OperationVisibility) emitting duplicatesReady()");
}

// The text depends on how far the operation had come: after a committed first stage only the
// chosen duplicates are lost, before it everything is. Ask for it before cancelOperation, which
// resets mStoredBeforeAsking.
QString FileAddWorker::storeFailureText(bool lost) const
{
    if (mStoredBeforeAsking)
        return lost ? tr("The connection to the database server was lost; none of the chosen duplicates were added "
                         "(the operation's other files were stored before the duplicates were listed).")
                    : tr("The chosen duplicates could not be stored in the database (the disk may be full or the "
                         "database may have refused the changes); none of them were added (the operation's other "
                         "files were stored before the duplicates were listed).");
    return lost ? tr("The connection to the database server was lost; none of the files of this operation "
                     "were added.")
                : tr("The files could not be stored in the database (the disk may be full or the "
                     "database may have refused the changes). None of the files of this operation "
                     "were added.");
}

// Used when the add ends with its list still open: the unlisted files are already committed then,
// and only the listed ones are not added.
QString FileAddWorker::lostWhileListedText() const
{
    return (mDBToAddTo->isServer() ? tr("The connection to the database server was lost while the list of duplicates "
                                        "was open.")
                                   : tr("The connection to the database was lost while the list of duplicates was "
                                        "open."))
           + QLatin1Char(' ')
           + tr("The files of this operation that were not listed were stored before the list was shown; none of the "
                "listed duplicates were added.");
}

// Each pair holds the path of the kept duplicate and the name of the stored file it was linked to.
// The notice goes out through the error signal, although nothing failed.
void FileAddWorker::reportLinkedMeanwhile(const QList<QPair<QString, QString>>& linked)
{
    if (linked.isEmpty())
        return;
    QStringList lines;
    for (const auto& l : linked)
        lines << tr("%1\nis linked to the stored file \"%2\".").arg(QDir::toNativeSeparators(l.first), l.second);
    const QString lead =
        lines.size() == 1
            ? tr("Another user stored the contents of a kept duplicate meanwhile, under another name. It was not "
                 "stored again: it is linked to that stored file, which is shown with the files of this operation "
                 "and given the tags the kept duplicate was to get.")
            : tr("Another user stored the contents of %1 kept duplicates meanwhile, under other names. They were not "
                 "stored again: each is linked to its stored file, which is shown with the files of this operation "
                 "and given the tags the kept duplicate was to get.")
                  .arg(lines.size());
    emit error(tr("Kept duplicates stored meanwhile"),
               lead + QStringLiteral("\n\n") + lines.join(QStringLiteral("\n\n")));
}

// Commits the first stage before the duplicates are shown, so that no write lock lasts while a
// person reads. False means that the commit failed and the operation is already cancelled and
// reported; the adder no longer exists then.
bool FileAddWorker::commitBeforeAsking()
{
    if (!mDBToAddTo->inTransaction())
        return true;
    bool stored = mDBToAddTo->releaseSavepoint(s1);
    // commit() stands first so that it is run even when releasing the savepoint failed.
    stored = mDBToAddTo->commit() && stored;
    const bool created = mExternalFileAdder->tagsOrNodesCreated;
    if (!stored) {
        mDBToAddTo->rollback();
        emit error(tr("Error adding files"), storeFailureText(mDBToAddTo->connectionLost()));
        if (created)
            emit refreshTagRelatedModels(mTargetIndex);
        cancelOperation();
        emit errorHalted();
        return false;
    }
    // From here on finaliseOperation commits only if a new transaction is open, and failure
    // messages speak of the chosen duplicates alone.
    mStoredBeforeAsking = true;
    mExternalFileAdder->storedBeforeAsking = true;
    // What is stored is shown now: the other users see it already.
    emit manipulatedFiles(mManipulatedFileIds, mManipulatedFiles);
    // Emptied without deleting, as the receivers have the objects now. The second stage starts
    // with empty lists, so the final signal does not name these files again.
    mManipulatedFileIds.clear();
    mManipulatedFiles.clear();
    if (created)
        emit refreshTagRelatedModels(mTargetIndex);
    return true;
}

// Opens the transaction of the second stage after the first was committed. It waits for other
// writers, asking for a stop meanwhile. On false the caller must store nothing: either a stop
// came, or the start failed and the operation is cancelled.
bool FileAddWorker::beginAfterAnswer()
{
    const Database::WriteStart start = mDBToAddTo->beginWriteTransaction(
        [this] { return getStopFlag(); },
        [this] { emit doingSomething(tr("Another program is writing to the database.\nWaiting for it to finish...")); });
    // Both steps must succeed: without the savepoint a later stop would have nothing to go back
    // to.
    if (start == Database::WriteStart::Began && mDBToAddTo->savepoint(s1)) {
        // Other programs may have stored files since the first stage: the ids are read again.
        mIdsRead = false;
        mExternalFileAdder->forgetTransactionState();
        return true;
    }
    if (start == Database::WriteStart::Stopped) {
        emit signalStopped(); // the queued end of the stop ends the operation
        return false;
    }
    mDBToAddTo->rollback();
    emit error(tr("Error adding files"), storeFailureText(mDBToAddTo->connectionLost()));
    cancelOperation();
    emit errorHalted();
    return false;
}

// Closes the first stage of an add. The duplicates are handed out even when there are none: the
// empty list also has to be answered with addDuplicates, because without duplicates the
// transaction is still open and is committed only by the finalisation.
void FileAddWorker::endFirstStage(const char* logText)
{
    if (!mExternalFileAdder)
        return; // the stage cancelled the operation
    const PresentableDuplicates dups = mExternalFileAdder->takePresentableDuplicates();
    // Only the first part of each group of name matches is reported to the adder as held back;
    // matches of other kinds are not in this list.
    if (!dups.isEmpty()) {
        // A person reads the list: nothing of the database stays held meanwhile.
        idList byName;
        for (const auto& group : dups.nameMatches)
            for (const PresentableDuplicate& d : group.first)
                byName << d.id;
        mExternalFileAdder->setHeldBackForName(byName);
        if (!commitBeforeAsking())
            return;
    }
    // Set before the signal, since addDuplicates refuses an answer in any other state.
    setState(AwaitingDuplicateChoice);
    qCDebug(lcAdding) << logText;
    emit duplicatesReady(dups);
    DatabaseModificationManager::instance()->updateModificationData();
}

// Provides the ids for the next file. A server gives a new file id from its sequence on each call,
// so that programs adding at the same time do not collide. Otherwise the ids are read once as
// maximum plus one, 41 giving 42 and an empty table 1, and later calls leave the caller's values
// alone. The load id is read once in both cases.
void FileAddWorker::getNextIds(id& fileId, id& loadId, id& thumbnailId)
{
    if (mDBToAddTo->isServer()) {
        fileId = mDBToAddTo->query(QStringLiteral("SELECT nextval('files_file_id_seq');")).value(0).toULongLong();
        if (!mIdsRead)
            thumbnailId =
                mDBToAddTo->query(QStringLiteral("SELECT nextval('thumbnails_thumbnail_id_seq');")).value(0).toULongLong();
    } else if (!mIdsRead) {
        fileId = mDBToAddTo->query(QStringLiteral("SELECT max(file_id) FROM files;")).value(0).toULongLong() + 1;
        thumbnailId = mDBToAddTo->query(QStringLiteral("SELECT max(thumbnail_id) FROM thumbnails;")).value(0).toULongLong() + 1;
    }
    if (!mIdsRead)
        loadId = mDBToAddTo->query(QStringLiteral("SELECT max(load_id) FROM files;")).value(0).toULongLong() + 1;
    mIdsRead = true;
}

// Moves the point a stop goes back to up to the present. What was written before is still
// uncommitted, and a full rollback still undoes it.
void FileAddWorker::renewSavepoint()
{
    mDBToAddTo->releaseSavepoint(s1);
    mDBToAddTo->savepoint(s1);
}

// Adds one file and sorts the outcome: a File object goes into the list to be announced, a failure
// with a text into mLeftOut, and a file that was added without an object into neither. Exceptions
// for a stop or a lost transaction pass through to the caller of addLoop.
void FileAddWorker::addSingleFile(const FileInfoWithTags& pair, id& fileId, id& loadId, id& thumbnailId,
                                  QList<File*>& files)
{
    emit doingSomething(tr("Adding ") + pair.first.fileName());
    const bool link = mLinkFiles;
    File* newFile = nullptr;
    bool added = false;
    const QString text = mExternalFileAdder->addFile(pair, fileId, loadId, thumbnailId, newFile, link, &added);
    if (newFile)
        files << newFile;
    else if (!added && !text.isEmpty())
        mLeftOut << text;
}

// Used by both stages of an add. The next ids are members and not locals, so the second stage
// carries on from the first unless beginAfterAnswer has asked for a new reading.
void FileAddWorker::addLoop(const QList<FileInfoWithTags>& toAdd)
{
    const int n = toAdd.size();
    // Only a loop that counts files starts the bar again: the empty second stage of an add
    // without duplicates would otherwise show an empty bar under the last "Adding" line just
    // before the window closes.
    if (n > 0)
        emit prepareProgressBar();
    for (int i = 0; i < n; ++i) {
        getNextIds(mNextFileId, mNextLoadId, mNextThumbnailId);
        addSingleFile(toAdd[i], mNextFileId, mNextLoadId, mNextThumbnailId, mManipulatedFiles);
        // Counts the files before this one: with four files the bar shows 0, 25, 50 and 75.
        emit progress(float(double(i) / double(n) * 100.0));
        // Renewed after every tenth file, at i = 9, 19 and so on, so a stop costs the file in
        // progress and at most the nine before it.
        if (i % 10 == 9)
            renewSavepoint();
    }
    // Brings the savepoint past the last files, so that a failure in applyQueuedTags undoes the
    // tags alone.
    renewSavepoint();
}

// Sorts the candidates, stores those without duplicates and applies the tags queued for database
// files. A stop is thrown on to runAdd; a lost transaction or a duplicate management error is
// dealt with here by cancelling, which runAdd notices in endFirstStage by the missing adder.
void FileAddWorker::addExternalFiles(const QList<FileInfoWithTags>& pairs, const AddTarget& target, idList tags,
                                     bool duplicateManagement)
{
    qCDebug(lcAdding) << "FileAddWorker::addExternalFiles(...)";
    QList<FileInfoWithTags> toAdd;
    try {
        toAdd = mExternalFileAdder->groupAndGetNonDuplicates(pairs, target, tags, duplicateManagement);
        mLeftOut << mExternalFileAdder->leftOut;
        // Files that are in the database already (the same files on disk) are shown with the
        // files of the operation.
        mManipulatedFileIds << mExternalFileAdder->duplicateManager()->takeAlreadyStored();
    } catch (const DuplicateManager::CriticalDMError& e) {
        endOnDuplicateManagementError(e);
        return;
    }
    try {
        qCDebug(lcAdding) << "FileAddWorker::addExternalFiles(): adding " << toAdd.size() << " files.";
        // Set after the candidates were sorted, so going back to it undoes stored files but
        // nothing written to this transaction during the sorting.
        mDBToAddTo->savepoint(s1);
        addLoop(toAdd);
    } catch (const stoppedException&) {
        qCDebug(lcAdding) << "FileAddWorker::addExternalFiles() caught stoppedException";
        if (mExternalFileAdder->tagsOrNodesCreated)
            emit refreshTagRelatedModels(mTargetIndex);
        // Passed on so that runAdd sends signalStopped and skips the list of duplicates.
        throw;
    } catch (const TransactionLostError& e) {
        // Nothing of the operation is left to commit: say so, and end it.
        emit error(tr("Error adding files"), e.text);
        if (mExternalFileAdder->tagsOrNodesCreated)
            emit refreshTagRelatedModels(mTargetIndex);
        // Resets the worker and deletes the adder, so the adder's flag for new tags is read before
        // this call.
        cancelOperation();
        emit errorHalted();
        return;
    } catch (...) {
        qCDebug(lcAdding) << "addExternalFiles() caught unknown exception";
        emit error(tr("Error adding files"), tr("An unknown error occurred while adding files."));
        if (mExternalFileAdder->tagsOrNodesCreated)
            emit refreshTagRelatedModels(mTargetIndex);
        return;
    }
    applyQueuedTags("FileAddWorker::addExternalFiles() - caught a CriticalDMError from "
                    "DuplicateManager::applyPendingTags()");
}

// Names the cause according to the stage and the connection, then cancels. The connection is asked
// first, because cancelOperation closes it. Callers must return at once: the adder is gone.
void FileAddWorker::endOnDuplicateManagementError(const DuplicateManager::CriticalDMError& e)
{
    // A server that went away (while this add waited for another one, say) is named as such.
    const bool lost = mDBToAddTo && mDBToAddTo->connectionLost();
    if (mStoredBeforeAsking)
        emit error(tr("Error adding files"),
                   lost ? storeFailureText(true)
                        : tr("A database-related duplicate management error occurred while preparing to add the "
                             "chosen duplicates; none of them were added."));
    else
        emit error(tr("Error adding files"),
                   lost ? tr("The connection to the database server was lost while preparing to add files; none of "
                             "the files of this operation were added.")
                        : tr("A database-related duplicate management error occurred while preparing to add files"));
    qCDebug(lcAdding) << "addExternalFilesInThread() - exiting due to DM error.";
    qCDebug(lcAdding) << "Query string from error object: " << e.query << "\nError: " << e.error;
    cancelOperation();
}

// The tags of candidates that duplicate database files go to those files; a failure undoes
// these links alone (back to "s1").
void FileAddWorker::applyQueuedTags(const char* failureLog)
{
    try {
        mManipulatedFileIds << DuplicateManager::applyPendingTags(*mDBToAddTo);
    } catch (const DuplicateManager::CriticalDMError& e) {
        qCDebug(lcAdding) << failureLog << e.text();
        mDBToAddTo->rollbackToSavepoint(s1);
        dropRecords();
    }
}

// ---- the second stage

void FileAddWorker::addDuplicates(const idList& chosen)
{
    if (getState() != AwaitingDuplicateChoice || getStopFlag()) {
        qCDebug(lcAdding) << "FileAddWorker::addDuplicates() aborting due to inappropriate worker state.";
        return;
    }
    setState(Processing);
    if (mExternalFileAdder)
        addChosenDuplicates(chosen);
    else if (mImporter)
        addDuplicates_import(chosen);
    // Called whatever the stage above did. If that stage cancelled, the state is Ready and the
    // call returns; if it was stopped, the savepoint is restored here and the queued call finds
    // nothing to do.
    finaliseOperation();
    emit finishedEntireOperation(getOperationVisibility());
}

// Second stage of an add. If the first stage was committed, a new transaction is begun, but only
// when something was chosen; otherwise the one from the first stage is still open and is used
// further.
void FileAddWorker::addChosenDuplicates(const idList& chosen)
{
    if (mStoredBeforeAsking && (chosen.isEmpty() || !beginAfterAnswer()))
        return; // nothing is left to store, or the operation has ended
    QList<FileInfoWithTags> toAdd;
    try {
        // The flag tells the adder that the first stage was committed, so other programs may have
        // stored the same contents while the list was open.
        toAdd = mExternalFileAdder->addChosenDuplicates(chosen, mStoredBeforeAsking);
        mManipulatedFileIds << mExternalFileAdder->takeStoredMeanwhile();
    } catch (const DuplicateManager::CriticalDMError& e) {
        endOnDuplicateManagementError(e);
        return;
    } catch (const stoppedException&) {
        // Only reports the stop; addDuplicates goes on to finaliseOperation, which settles the
        // transaction.
        qCDebug(lcAdding) << "Adding files was stopped while it waited for another add.";
        emit signalStopped();
        return;
    }
    try {
        addLoop(toAdd);
    } catch (const stoppedException&) {
        qCDebug(lcAdding) << "Adding files was stopped in addDuplicates().";
        if (mExternalFileAdder->tagsOrNodesCreated)
            emit refreshTagRelatedModels(mTargetIndex);
        emit signalStopped();
        return;
    } catch (const TransactionLostError& e) {
        emit error(tr("Error adding files"), e.text);
        emit refreshTagRelatedModels(mTargetIndex);
        cancelOperation();
        emit errorHalted();
        return;
    } catch (...) {
        emit error(tr("Error adding files"), tr("An unknown error occurred while adding files"));
        emit refreshTagRelatedModels(mTargetIndex);
        cancelOperation();
        emit errorHalted();
        return;
    }
    applyQueuedTags("FileAddWorker::addDuplicates() - caught a CriticalDMError from "
                    "DuplicateManager::applyPendingTags()");
}

// ---- imports

bool FileAddWorker::beginImport(const char* refusal)
{
    if (getState() != Ready || getStopFlag() || mEnded) {
        qCDebug(lcAdding) << refusal;
        return false;
    }
    mOperationLock.lock();
    setState(Processing);
    {
        QMutexLocker lock(&mVisibilityMutex);
        mOperationVisibility = Visible;
    }
    mTargetIndex = QModelIndex();
    mLeftOut.clear();
    emit operationStarting(tr("Importing files..."), Visible);
    const int opened = sharedDatabase ? mDBToAddTo->open(sharedDatabase->getDBSpecifier()) : Database::ErrorOpeningConnection;
    if (opened == Database::OpenSuccess)
        mImporter = ImportingAdder::create(mDBToAddTo, this);
    // Covers both a connection that did not open and a source for which no importer was created,
    // since mImporter is null in either case.
    if (!mImporter) {
        emit error(tr("Error opening connection to database"),
                   tr("There was an error when opening a connection to the database for the purpose of adding files."));
        qCDebug(lcAdding) << "FileAddWorker: ERROR OPENING DATABASE.";
        mDBToAddTo->close();
        setStopFlag(false, 3, Ready);
        mOperationLock.unlock();
        return false;
    }
    qCDebug(lcAdding) << "stop flag: " << (getStopFlag() ? "true" : "false");
    connect(mImporter, &ImportingAdder::startProgress, this, &FileAddWorker::prepareProgressBar);
    connect(mImporter, &ImportingAdder::progress, this, &FileAddWorker::progress);
    connect(mImporter->duplicateManager(), &DuplicateManager::doingSomething, this, &FileAddWorker::doingSomething);
    return true;
}

// The caller must be done with mImporter, which cancelOperation deletes, and must have released
// mOperationLock.
void FileAddWorker::endImportWithError(const QString& title, const QString& text)
{
    emit error(title, text);
    emit refreshTagRelatedModels(mTargetIndex);
    cancelOperation();
    emit errorHalted();
}

// Runs the importer's stage. True when it ended normally with a readable source; a stop
// leaves the operation to the queued finalisation, a failure ends it here.
bool FileAddWorker::runImportStage(const std::function<void()>& stage, const char* name, const QString& errorTitle,
                                   const QString& errorText)
{
    try {
        stage();
    } catch (const DuplicateManager::WriteWaitStopped&) {
        // Stopped while it waited for another program's write, before anything was begun:
        // the import ends here with nothing to store, as a stop and not as an error.
        qCDebug(lcAdding) << name << "was stopped while it waited for the write lock";
        // Each failing exit of this method releases the lock that beginImport took; on success it
        // stays locked for the caller.
        mOperationLock.unlock();
        cancelOperation();
        emit signalStopped();
        return false;
    } catch (const stoppedException&) {
        qCDebug(lcAdding) << name << "has been stopped ********";
        // finaliseOperation would go back to a savepoint and commit, which makes sense only within
        // a transaction. Without one the operation is cancelled here, and the queued call finds
        // Ready.
        if (!mDBToAddTo->inTransaction()) {
            // Stopped before its transaction began (while the source was checked): nothing
            // was begun, and the operation ends here.
            mOperationLock.unlock();
            cancelOperation();
            emit signalStopped();
            return false;
        }
        if (mImporter->tagDataChanged())
            emit refreshTagRelatedModels(mTargetIndex);
        emit signalStopped();
        // Has to be free before the queued finaliseOperation runs, as that takes it again.
        mOperationLock.unlock();
        return false;
    } catch (...) {
        qCDebug(lcAdding) << name << "has caught an unknown exception *******";
        mOperationLock.unlock();
        endImportWithError(errorTitle, errorText);
        return false;
    }
    // An unreadable source is reported as a text and not as an exception, so a normal return is
    // not yet a success.
    if (!mImporter->sourceError().isEmpty()) {
        // Nothing was begun: the source could not be read.
        const QString text = mImporter->sourceError();
        // The text was copied beforehand, since ending the import deletes the importer that gave
        // it.
        mOperationLock.unlock();
        endImportWithError(errorTitle, text);
        return false;
    }
    return true;
}

// First stage of an import with a choice of duplicates. Unlike an add it does not commit before
// asking: mStoredBeforeAsking stays false, and finaliseOperation commits both stages together
// after the answer.
void FileAddWorker::importSQLiteDB(const DatabaseContentsChoice& choice)
{
    qCDebug(lcAdding) << "importSQLiteDB(...)";
    if (!beginImport("FileAddWorker::importSQLiteDB() aborting due to inappropriate worker state."))
        return;
    const bool duplicateManagement =
        QSettings().value(QStringLiteral("PreferencesDialog/duplicateManagementEnabled"), true).toBool();
    if (!runImportStage([&] { mImporter->importSQLiteDB(choice, duplicateManagement); }, "importSQLiteDatabase(...)",
                        tr("Error importing files "), tr("An unknown error occurred while adding files")))
        return;
    const PresentableDuplicates dups = mImporter->takeImportDuplicates();
    setState(AwaitingDuplicateChoice);
    qCDebug(lcAdding) << "importSQLiteDB(...) emitting duplicatesReady()";
    emit duplicatesReady(dups);
    mOperationLock.unlock();
}

// Second stage of that import. On an error the operation is cancelled and the queued tags are
// skipped, as their transaction is gone; after a stop the finalisation in addDuplicates decides
// what is kept.
void FileAddWorker::addDuplicates_import(const idList& chosen)
{
    try {
        mImporter->addChosenDuplicates(chosen);
    } catch (const stoppedException&) {
        qCDebug(lcAdding) << "Adding files was stopped in importDuplicateFiles().";
        if (mImporter->tagDataChanged())
            emit refreshTagRelatedModels(mTargetIndex);
        emit signalStopped();
        return;
    } catch (...) {
        endImportWithError(tr("Error adding files"), tr("An unknown error occurred while adding files"));
        return;
    }
    applyQueuedTags("FileAddWorker::addDuplicates_import() - caught a CriticalDMError from "
                    "DuplicateManager::applyPendingTags()");
}

// Has no question about duplicates, so it finalises by itself and never enters
// AwaitingDuplicateChoice.
void FileAddWorker::importShellDB(const DatabaseContentsChoice& choice)
{
    qCDebug(lcAdding) << "importShellDB(...)";
    if (!beginImport("FileAddWorker::importShellDB() aborting due to inappropriate worker state."))
        return;
    if (!runImportStage([&] { mImporter->importShellDB(choice); }, "importShellDB(...)",
                        tr("Error importing shell database "),
                        tr("An unknown error occurred while importing shell database")))
        return;
    // finaliseOperation expects "s1" to exist. Set after the import, it also means that a stop
    // arriving only now undoes nothing of the finished work.
    mDBToAddTo->savepoint(s1);
    // Released first because finaliseOperation takes the same lock.
    mOperationLock.unlock();
    finaliseOperation();
    emit finishedEntireOperation(getOperationVisibility());
}

// Takes over the importer's results and deletes it; true if tag data changed, so that the tag
// models are refreshed. Without an importer it returns false, and finaliseOperation uses the
// adder's own flag instead.
bool FileAddWorker::finishImporter()
{
    if (!mImporter)
        return false;
    for (const QString& statement : mImporter->cleanupQueries())
        mDBToAddTo->query(statement, true);
    const bool changed = mImporter->tagDataChanged();
    mLeftOut << mImporter->failedFiles();
    mImportReport = mImporter->report();
    mManipulatedFileIds << mImporter->touchedFiles();
    delete mImporter;
    mImporter = nullptr;
    return changed;
}
