/*
 * Runs extraction, deletion, opening, export and updating of database files, one operation at a
 * time in a worker thread. A request made in the GUI thread stores its input in members and calls
 * begin(), which has the thread started; performOperation() then picks the work by operationType.
 * When the thread has finished, handleFinished() does what must follow in the GUI thread: it opens
 * the extracted file, reports updated files and starts updates that had to wait. The input members
 * are handed over without a lock, so they may only be changed while no operation runs, which is
 * why the requests check busy() first.
 */
#include "fileops/miscoperationthread.h"
#include "fileops/fileopslog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QWidget>

#include "adding/contentcomparer.h"
#include "adding/filewriter.h"
#include "adding/stoppedexception.h"
#include "platform/desktopservices.h"
#include "platform/prompter.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/namedrows.h"
#include "database/savepointguard.h"
#include "fileops/backgroundexport.h"
#include "fileops/blockchain.h"
#include "fileops/externalfileupdater.h"
#include "fileops/multiplefileconflicthandler.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/filenaming.h"
#include "files/missingfiles.h"
#include "files/thumbnailcache.h"

// Points to the instance constructed last. The destructor clears it only if it still points to the
// instance being destroyed, so a newer one stays reachable.
MiscOperationThread* sharedMiscOperationThread = nullptr;

namespace {
// Ids are deleted in statements of at most this many.
constexpr int deleteBatch = 500;

// Null pointers are skipped, so the result can be shorter than the list given; the order is kept.
idList idsOf(const QList<File*>& files)
{
    idList result;
    for (const File* f : files)
        if (f)
            result << f->id;
    return result;
}
} // namespace

// The extractor gets the address of stoppedFlag, so a stop() reaches an extraction that is already
// running. The flag belongs to the base class and therefore exists before the extractor and
// outlives it.
MiscOperationThread::MiscOperationThread(QObject* parent)
    : FileOperationThread(parent), fileExtractor(sharedDatabase, &stoppedFlag)
{
    // Signals with these argument types are emitted by the worker for receivers in another thread.
    // Qt queues such a signal only if it knows the types by name.
    qRegisterMetaType<DeletedFileRepresentations>("DeletedFileRepresentations");
    qRegisterMetaType<idList>("idList");
    sharedMiscOperationThread = this;
    // The thread object lives in the thread that created it, not in the one it runs, so this
    // connection is queued and handleFinished() runs in the creator's thread, where prompts may be
    // shown.
    connect(this, &QThread::finished, this, &MiscOperationThread::handleFinished);
    connect(&fileExtractor, &FileExtractor::progress, this, &FileOperationThread::progress);
}

// The worker uses the members of this object, so it must have ended before they are destroyed.
// Both flags are needed to make it end early: the deletion reads endingFlag, while extraction,
// export and update read stoppedFlag.
MiscOperationThread::~MiscOperationThread()
{
    stoppedFlag = true;
    endingFlag = true;
    wait();
    if (sharedMiscOperationThread == this)
        sharedMiscOperationThread = nullptr;
}

// Gives the name used in log lines; a value outside the list becomes its number, so that the line
// still tells which one it was.
QString MiscOperationThread::operationName(OperationType type)
{
    switch (type) {
    case NoOperationType:
        return QStringLiteral("NoOperationType");
    case ExtractOperation:
        return QStringLiteral("ExtractOperation");
    case DeleteOperation:
        return QStringLiteral("DeleteOperation");
    case OpenDatabaseFile:
        return QStringLiteral("OpenDatabaseFile");
    case ExportOperation:
        return QStringLiteral("ExportOperation");
    case UpdateOperation:
        return QStringLiteral("UpdateOperation");
    case ExternaliseOperation:
        return QStringLiteral("ExternaliseOperation");
    }
    return QString::number(int(type));
}

void MiscOperationThread::begin(OperationType type, const QString& title, bool show)
{
    if (ended) {
        // The program ends: a request that comes now (after a question that the end closed,
        // say) starts nothing.
        qCDebug(lcFileops).noquote() << "MiscOperationThread: the program ends;" << operationName(type) << "is not started.";
        return;
    }
    // Both members are set before the signal, because the started thread reads operationType at
    // once. endPending stays set until handleFinished() has run, which covers the moment when
    // run() has returned but the end of the operation has not been handled yet.
    operationType = type;
    endPending = true;
    emit startOperation(title, show);
}

// Only sets the flag and returns at once; the operation ends when it next reads the flag. A
// running deletion does not read this flag but endingFlag, so it carries on after a mere stop().
void MiscOperationThread::stop()
{
    qCDebug(lcFileops) << "MiscOperationThread::stop()";
    stoppedFlag = true;
}

// Called when the program ends. From here on begin() refuses requests, and with the waiting lists
// emptied handleFinished() has no update left to start. It does not wait for the thread: a running
// deletion still commits the files it has deleted so far, and the destructor does the waiting.
void MiscOperationThread::endOperations()
{
    ended = true;
    endingFlag = true;
    pendingUpdateIds.clear();
    pendingDeleted.clear();
    if (isRunning())
        stop();
}

void MiscOperationThread::performOperation()
{
    const OperationType type = operationType;
    qCDebug(lcFileops).noquote() << " +++++++++++++++++++ MiscOperationThread:" << operationName(type);
    switch (type) {
    case ExtractOperation:
        extractInThread();
        break;
    case DeleteOperation:
        // When the check returns false, nothing is deleted and no progress is started. The
        // modification data is updated after a deletion that failed in part too, since other files
        // may be gone from the database by then.
        if (DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
            emit startProgress();
            deleteInThread();
            DatabaseModificationManager::instance()->updateModificationData();
        }
        break;
    case OpenDatabaseFile:
        extractToTemporaryInThread();
        break;
    case ExportOperation:
        exportInThread();
        break;
    case UpdateOperation:
        updateInThread();
        DatabaseModificationManager::instance()->updateModificationData();
        break;
    case NoOperationType:
        qCWarning(lcFileops) << "MiscOperationThread: Error: run() has been called with operationType as NoOperationType!";
        break;
    default:
        qCWarning(lcFileops) << "MiscOperationThread: This type of operation has not been implemented yet." << int(type);
        break;
    }
    qCDebug(lcFileops).noquote() << " ------------------- MiscOperationThread:" << operationName(type);
}

// Runs after the worker has ended, so it can read what the worker left in the members. The
// operation is marked as ended before anything else happens, because openFile() and the waiting
// updates check busy() and would turn back otherwise.
void MiscOperationThread::handleFinished()
{
    const OperationType finished = operationType;
    operationType = NoOperationType;
    endPending = false;
    if (finished == OpenDatabaseFile)
        openFile();
    if (finished == UpdateOperation) {
        // The files updated: neither failed nor deleted meanwhile (a set, for many files).
        QSet<id> notUpdated(updateFailures.begin(), updateFailures.end());
        notUpdated.unite(QSet<id>(updateGone.begin(), updateGone.end()));
        // With ids 1, 2, 3, 4, a failure for 2 and 4 gone meanwhile, updated becomes 1, 3. The
        // signal is also sent with an empty list if there are deleted representations to report.
        idList updated;
        updated.reserve(ids.size());
        for (id file : qAsConst(ids))
            if (!notUpdated.contains(file))
                updated << file;
        if (!updated.isEmpty() || !deletedRepresentations.isEmpty())
            emit updatedFiles(updated, deletedRepresentations);
    }
    // Changed files reported while the thread was busy are updated now.
    if (!busy() && (!pendingUpdateIds.isEmpty() || !pendingDeleted.isEmpty())) {
        // Copied and emptied before the call: updateFromExternalFiles() takes its arguments by
        // reference and appends to these same lists when it finds the thread busy.
        const idList next = pendingUpdateIds;
        const DeletedFileRepresentations nextDeleted = pendingDeleted;
        pendingUpdateIds.clear();
        pendingDeleted.clear();
        updateFromExternalFiles(next, nextDeleted);
    }
}

// ---- extraction

void MiscOperationThread::extractFileList(const QList<File*>& files, const QString& folder)
{
    if (busy())
        return;
    extractFiles(idsOf(files), folder);
}

// Looks the files up in batches of nameBatch ids, one statement each. An id without a row in the
// files table is simply absent from the result, so callers have to expect a missing entry; without
// a database or ids the result is empty.
QHash<id, MiscOperationThread::StoredNameAndSize> MiscOperationThread::storedNamesAndSizes(const idList& ids,
                                                                                       Database* database)
{
    QHash<id, StoredNameAndSize> stored;
    if (!database || ids.isEmpty())
        return stored;
    stored.reserve(ids.size());
    for (int at = 0; at < ids.size(); at += nameBatch) {
        const QString list = Database::toSqlList(ids.mid(at, nameBatch));
        QSqlQuery q = database->query(
            QStringLiteral("SELECT file_id, file_name, file_size FROM files WHERE file_id IN %1;").arg(list), true);
        // query() returns with the first row already current, so that row is read before next() is
        // called; a plain while loop over next() would lose it. isValid() is false when no row was
        // found.
        if (q.isValid()) {
            do
                stored.insert(q.value(0).toULongLong(), {q.value(1).toString(), q.value(2).toLongLong()});
            while (q.next());
        }
        q.finish();
    }
    return stored;
}

namespace {

// A name as a folder may match it: some file systems (a memory card's, a shared drive) take
// names that differ in case or in the composition of accented letters as one.
QString foldedName(const QString& name)
{
    // Composition comes first, then case: "É.TXT" written as E plus a combining accent and "é.txt"
    // with the single letter both become "é.txt".
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The names in the folder, read once and folded, so that a large extraction asks the file
// system only about the names that may be taken.
QSet<QString> namesInFolder(const QDir& dir)
{
    // Hidden and system entries are listed as well, since they occupy a name like any other. The
    // order does not matter, as the names go into a set.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QSet<QString> folded;
    folded.reserve(names.size());
    for (const QString& name : names)
        folded.insert(foldedName(name));
    return folded;
}

// Puts each file whose name is in use in the folder into one of the two sets; a file in neither
// has a free name. The tests go from cheap to costly: the folded names in memory, then the file
// system, then the size, and the contents only when the sizes agree. An empty folder ends it at
// once.
void sortConflicts(const idList& ids, const QDir& dir, const QHash<id, MiscOperationThread::StoredNameAndSize>& stored,
                   QSet<id>& different, QSet<id>& identical, Database* database)
{
    const QSet<QString> taken = namesInFolder(dir);
    if (taken.isEmpty())
        return;
    const int maxBytes = FileExtractor::maxNameBytes(dir);
    for (id file : ids) {
        const auto record = stored.constFind(file);
        const QString name =
            FileExtractor::nameInFolder(record == stored.constEnd() ? QString() : record->name, maxBytes);
        if (name.isEmpty() || !taken.contains(foldedName(name)))
            continue;
        // A folded match is only a hint. Where case counts, "A.TXT" in the folder does not stand
        // in the way of "a.txt", so the file system is asked about the exact path.
        const QString path = FileExtractor::targetPath(dir, name);
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        const qint64 storedSize = record->size;
        qCDebug(lcFileops) << "Database file" << name << "has size" << storedSize;
        // Different sizes settle the matter without reading anything: 1000 bytes on disk against
        // 1200 in the database can't be the same contents.
        if (QFileInfo(path).size() != storedSize) {
            different.insert(file);
            continue;
        }
        // Equal only when the bytes are equal: a checksum match alone is no proof.
        if (ContentComparer::sameAsDatabaseFile(path, file, database))
            identical.insert(file);
        else
            different.insert(file);
    }
}

} // namespace

// Reports the conflicts an extraction would meet without starting one. The sets are added to, not
// cleared, so callers pass empty ones.
void MiscOperationThread::findExtractionConflicts(const idList& ids, const QString& folder, QSet<id>& different,
                                                  QSet<id>& identical, Database* database)
{
    sortConflicts(ids, QDir(folder), storedNamesAndSizes(ids, database), different, identical, database);
}

QString MiscOperationThread::uniqueFileName(const QString& name, const QDir& folder)
{
    return FileExtractor::uniqueFileName(name, folder);
}

int MiscOperationThread::askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName,
                                              int kind, const QString& kept)
{
    return FileNaming::askUserIfUserNewName(folder, name, newName, kind, kept);
}

void MiscOperationThread::extractFiles(const idList& requested, const QString& folder)
{
    extractShownFiles(requested, QStringList(), folder);
}

// Settles every name and every question in the GUI thread and only then starts the worker, which
// works through the finished job. Files with a conflict get their names first and the others after
// them. shownNames runs parallel to requested and may be shorter or empty; it only serves files
// that have no stored name.
void MiscOperationThread::extractShownFiles(const idList& requested, const QStringList& shownNames,
                                            const QString& folder)
{
    if (busy())
        return;
    qCDebug(lcFileops) << "MiscOperationThread::extractFiles()";
    Database* db = sharedDatabase;
    const QDir dir(folder);

    // Each file once, in the order asked.
    idList remaining;
    remaining.reserve(requested.size());
    QSet<id> asked;
    asked.reserve(requested.size());
    for (id file : requested) {
        if (!asked.contains(file)) {
            asked.insert(file);
            remaining << file;
        }
    }
    // The names and sizes of all files at once, a batch of files per statement.
    const QHash<id, StoredNameAndSize> stored = storedNamesAndSizes(remaining, db);
    QSet<id> different, identical;
    sortConflicts(remaining, dir, stored, different, identical, db);

    // The worker reads job while it extracts, so it may be rebuilt only here, after the busy()
    // check above.
    job.clear();
    job.folder = dir;
    qCDebug(lcFileops) << "Number of different files conflicting:" << different.size();
    // The names given so far in this job: two files of one name never share a target.
    QSet<QString> taken;
    QHash<id, QString> shown;
    for (int i = 0; i < requested.size() && i < shownNames.size(); ++i)
        shown.insert(requested.at(i), shownNames.at(i));
    // The folder's longest name, asked of the file system once for all files.
    const int maxBytes = FileExtractor::maxNameBytes(dir);
    auto plainName = [&](id file) {
        QString storedName = stored.value(file).name;
        // Gone from the database meanwhile: named as the user saw it.
        if (storedName.isEmpty())
            storedName = shown.value(file);
        const QString name = FileExtractor::nameInFolder(storedName, maxBytes);
        return name.isEmpty() ? QStringLiteral("unnamed") : name;
    };
    // The folder is searched for another name only if this job has already given the name away. A
    // name in use in the folder itself must have been dealt with by the caller. The last argument
    // of add() says whether an existing file is replaced.
    auto addUnderFreeName = [&](id file, const QString& name) {
        const QString target = taken.contains(name) ? FileExtractor::uniqueFileName(name, dir, taken) : name;
        taken.insert(target);
        job.add(file, target, false);
    };
    // If two files called "a.txt" are both to replace the one in the folder, the first does so and
    // the second gets a free name; otherwise it would overwrite the file extracted just before it.
    auto addReplacing = [&](id file, const QString& name) {
        if (taken.contains(name)) {
            addUnderFreeName(file, name);
            return;
        }
        taken.insert(name);
        job.add(file, name, true);
    };

    // Collected by going through remaining rather than the set, which has no order, so that the
    // questions follow the order of the request.
    idList conflicts;
    for (id file : remaining)
        if (different.contains(file))
            conflicts << file;

    // A file in the folder that is one of an open database's files, or a file that this
    // database links, is never replaced: only a new name is offered for it.
    QHash<id, QString> kept;
    for (id file : qAsConst(conflicts)) {
        const QString why = FileNaming::whyKept(FileExtractor::targetPath(dir, plainName(file)), db);
        if (!why.isEmpty())
            kept.insert(file, why);
    }

    if (conflicts.size() == 1) {
        const id file = conflicts.first();
        const QString name = plainName(file);
        qCDebug(lcFileops) << "Different file conflict..." << file;
        const QString newName = FileExtractor::uniqueFileName(name, dir, taken);
        qCDebug(lcFileops) << "Asking user...";
        // Answer 1 replaces the file in the folder and 2 takes the new name. After any other
        // answer the file is not added to the job and counts as skipped; so does answer 1 for a
        // file that must be kept.
        const int answer = askUserIfUserNewName(dir.absolutePath(), name, newName, 0, kept.value(file));
        if (answer == 1 && !kept.contains(file))
            addReplacing(file, name);
        else if (answer == 2)
            addUnderFreeName(file, newName);
    } else if (conflicts.size() > 1) {
        QWidget* parent = QApplication::activeWindow();
        MultipleFileConflictHandler dialog(parent, conflicts, dir, db, kept);
        const int answer = runConflictDialog ? runConflictDialog(dialog) : dialog.exec();
        if (answer != QDialog::Accepted)
            return; // nothing is extracted
        for (const auto& choice : dialog.choices()) {
            const QString name = plainName(choice.first);
            // Replace is not carried out for a file that must be kept: such a choice falls through
            // to the next branch and gets a free name. A choice that is neither of the two adds
            // nothing to the job.
            if (choice.second == MultipleFileConflictHandler::Replace && !kept.contains(choice.first))
                addReplacing(choice.first, name);
            else if (choice.second == MultipleFileConflictHandler::UseNewName
                     || choice.second == MultipleFileConflictHandler::Replace)
                addUnderFreeName(choice.first, FileExtractor::uniqueFileName(name, dir, taken));
        }
    }
    for (id file : remaining)
        if (!different.contains(file) && !identical.contains(file))
            addUnderFreeName(file, plainName(file));

    identicalCount = identical.size();
    // Of 10 files with 3 identical and 5 in the job, 2 were skipped. The operation starts even if
    // the job is empty, and its summary then tells why nothing was written.
    skippedCount = remaining.size() - identicalCount - job.ids.size();
    begin(ExtractOperation, tr("Extracting files..."), true);
}

// Ends with exactly one message: extractionEnded() if no file failed, also after a stop, or else
// error() with the failures listed above the same summary.
void MiscOperationThread::extractInThread()
{
    qCDebug(lcFileops) << "Extracting files inside the MiscOperationThread...";
    emit startProgress();
    const bool written = fileExtractor.extract(job);
    const QList<ExtractionFailure> failures = fileExtractor.failures();
    // Every extraction ends with a word on what it did: with the files that failed, one
    // message for the whole job, why it ended, if it did, and each file not written.
    const QString summary = extractionSummary().join(QLatin1Char('\n'));
    if (failures.isEmpty()) {
        const QString title = stoppedFlag ? tr("Extraction stopped") : tr("Extraction finished");
        emit extractionEnded(title, summary);
        return;
    }
    if (!written)
        qCWarning(lcFileops).noquote() << "Extraction failed:" << fileExtractor.lastError();
    QString text;
    if (!fileExtractor.jobEndReason().isEmpty())
        text = tr("The extraction was ended: %1.").arg(fileExtractor.jobEndReason()) + QStringLiteral("\n\n");
    QStringList lines;
    for (const ExtractionFailure& f : failures)
        lines << tr("%1: %2").arg(f.name, f.reason);
    text += tr("%n file(s) could not be extracted:", "", failures.size()) + QStringLiteral("\n") +
            lines.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\n") + summary;
    emit error(tr("Error extracting file"), text);
}

QStringList MiscOperationThread::extractionSummary() const
{
    const int written = fileExtractor.writtenCount();
    const int failed = fileExtractor.failures().size();
    // A job of 10 files with 6 written and 1 failed leaves 3 that were not tried. qMax keeps the
    // number from going below zero.
    const int notTried = qMax(0, job.ids.size() - written - failed);
    QStringList lines;
    lines << tr("%n file(s) extracted into %1.", "", written)
                 .arg(QDir::toNativeSeparators(job.folder.absolutePath()));
    if (identicalCount > 0)
        lines << tr("%n file(s) left as they were: identical copies are in the folder already.", "",
                    identicalCount);
    if (skippedCount > 0)
        lines << tr("%n file(s) skipped, as chosen.", "", skippedCount);
    if (notTried > 0)
        lines << tr("%n file(s) not extracted: the extraction was stopped.", "", notTried);
    return lines;
}

// ---- deletion

void MiscOperationThread::deleteFiles(const idList& toDelete, const QString& word)
{
    if (busy() || toDelete.isEmpty())
        return;
    // An update keeps its input in ids as well, and handleFinished() reads it afterwards; the
    // busy() check keeps one from overwriting the other's list.
    ids = toDelete;
    begin(DeleteOperation, tr("Deleting %1...").arg(word), true);
}

void MiscOperationThread::deleteFileList(const QList<File*>& files, const QString& word)
{
    deleteFiles(idsOf(files), word);
}

// A deletion can succeed for some files and fail for others, so the deleted ones are reported
// first and the rest are counted in the error: 10 asked and 8 deleted gives 2. An end forced by
// endingFlag is not a failure and shows no error.
void MiscOperationThread::deleteInThread()
{
    const idList toDelete = ids;
    qCDebug(lcFileops) << "Deleting " << toDelete.size() << "files inside the MiscOperationThread...";
    idList deleted;
    // The -1 waits for the write lock as long as an ordinary statement would. The flag passed is
    // endingFlag, not stoppedFlag, so the deletion is cut short only when the program or this
    // object ends.
    const bool ok = deleteFilesFromDatabase(
        sharedDatabase, toDelete, &deleted,
        [this](int i, int n) { emit progress(float(double(i) / double(n) * 100.0)); }, {}, -1, nullptr, &endingFlag);
    if (!deleted.isEmpty()) {
        MissingFiles::instance()->removeFiles(QSet<id>(deleted.begin(), deleted.end()));
        emit removeDeletedFiles(deleted);
    }
    if (!ok) {
        qCWarning(lcFileops) << "Some issue occurred when deleting the files.";
        emit reloadFiles();
        emit error(tr("Error deleting files"),
                   tr("%n of the files could not be deleted from the database; they are kept as they were.", "",
                      toDelete.size() - deleted.size()));
    }
    qCDebug(lcFileops) << "Finished deleting files.";
}

// Deletes in the caller's thread, without the dialog and without a busy() check, and returns when
// it is done. A false result can still come with some files deleted, so callers have to look at
// deletedOut as well.
bool MiscOperationThread::deleteFilesNow(const idList& toDelete, idList* deletedOut,
                                         const std::function<bool(id)>& beforeDelete, int lockWaitMs,
                                         bool* lockBusy)
{
    idList deleted;
    const bool ok = deleteFilesFromDatabase(sharedDatabase, toDelete, &deleted, {}, beforeDelete, lockWaitMs, lockBusy);
    if (deletedOut)
        *deletedOut = deleted;
    if (!deleted.isEmpty()) {
        MissingFiles::instance()->removeFiles(QSet<id>(deleted.begin(), deleted.end()));
        emit removeDeletedFiles(deleted);
    }
    return ok;
}

// Deletes all files in one write transaction, with a savepoint for each file, so that one failure
// does not cost the others. deletedOut is filled only after the commit: an empty list means that
// nothing was deleted. A file that has no row any more is neither listed there nor counted as a
// failure.
bool MiscOperationThread::deleteFilesFromDatabase(Database* db, const idList& toDelete, idList* deletedOut,
                                                  const std::function<void(int, int)>& onProgress,
                                                  const std::function<bool(id)>& beforeDelete, int lockWaitMs,
                                                  bool* lockBusy, const std::atomic_bool* stopFlag,
                                                  const std::function<void(id, int)>& betweenStatements)
{
    idList deleted;
    if (deletedOut)
        deletedOut->clear();
    if (lockBusy)
        *lockBusy = false;
    if (toDelete.isEmpty())
        return true;
    // A write transaction from its start: a transaction that reads first can no longer write
    // once another connection has written meanwhile. Another connection's write is waited
    // for as long as a statement would wait for it, or as long as the caller allows.
    const qint64 waitMs = lockWaitMs < 0 ? Database::busyTimeoutMs : lockWaitMs;
    QElapsedTimer waited;
    waited.start();
    // The condition is what ends the waiting: with lockWaitMs at 0 it holds from the first check,
    // so a lock held by another connection is not waited for. lockBusy lets the caller tell this
    // case, where a later try may succeed, from other errors.
    const Database::WriteStart start =
        db->beginWriteTransaction([&waited, waitMs] { return waited.elapsed() >= waitMs; }, {});
    if (start != Database::WriteStart::Began) {
        if (start == Database::WriteStart::Stopped) {
            qCWarning(lcFileops) << "Deleting files: another connection holds the write lock; nothing was deleted.";
            if (lockBusy)
                *lockBusy = true;
        } else {
            qCWarning(lcFileops) << "Deleting files: no transaction could be begun.";
        }
        return false;
    }
    // On a server the files' rows are locked first: a statement of another user that makes a
    // row naming one of them (a tag link, a thumbnail) waits for this deletion and then finds
    // no file, and one that came first is waited for here, so that its row is deleted below.
    if (!NamedRows::lockFilesForDeletion(db, toDelete)) {
        qCWarning(lcFileops) << "Deleting files: their rows could not be locked; nothing was deleted.";
        // The transaction is open by now, so every return from here on has to end it by a commit
        // or a rollback.
        db->rollback();
        return false;
    }
    bool allOk = true;
    const int n = toDelete.size();
    for (int i = 0; i < n; ++i) {
        // A stop is taken between two files: those deleted are committed below.
        if (stopFlag && stopFlag->load()) {
            qCDebug(lcFileops) << "Deleting files stopped;" << deleted.size() << "of" << n << "deleted.";
            break;
        }
        const id file = toDelete.at(i);
        QSqlQuery row = db->query(
            QStringLiteral("SELECT internal, storage_id, file_size, thumbnail_id FROM files WHERE file_id=%1;").arg(file));
        // Everything needed is copied out of the row before finish(), which discards its values.
        const bool failed = row.lastError().isValid();
        const bool present = row.isValid();
        const bool internal = present && row.value(0).toLongLong() != 0;
        const quint64 storage = present ? row.value(1).toULongLong() : 0;
        const qint64 size = present ? row.value(2).toLongLong() : 0;
        const quint64 thumbnail = present ? row.value(3).toULongLong() : 0;
        row.finish();
        if (failed) {
            allOk = false;
        } else if (present) {
            // The blocks are looked up before anything is deleted, because the rows that lead to
            // them are among those deleted. If they can't be found, the file stays: without its
            // row nothing would name its blocks any longer.
            idList blocks;
            QString why;
            if (internal && !BlockChain::blocksOf(db, storage, size, blocks, &why)) {
                qCWarning(lcFileops).noquote() << "***Error: the blocks of file" << file
                                               << "cannot be found; it is kept:" << why;
                allOk = false;
            } else {
                SavepointGuard guard(db, QString(), QStringLiteral("delete_file"));
                // The file's row goes first, then the rows that name it: a row that another
                // user made before the file's row was taken is seen by the statements after it.
                QStringList statements = {QStringLiteral("DELETE FROM files WHERE file_id=%1;").arg(file),
                                          QStringLiteral("DELETE FROM file_tag WHERE file_id=%1;").arg(file)};
                // A thumbnail_id of 0 means that the file has no thumbnail.
                if (thumbnail != 0)
                    statements << QStringLiteral("DELETE FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnail);
                // storage_id has two meanings: for an external file it is the path_id of its row
                // in file_paths, for an internal one it is where the search for its blocks starts.
                if (!internal) {
                    statements << QStringLiteral("DELETE FROM file_paths WHERE path_id=%1;").arg(storage);
                } else {
                    // With 1200 blocks this makes batches of 500, 500 and 200, each with two
                    // statements, which keeps the id list of a single statement short.
                    for (int b = 0; b < blocks.size(); b += deleteBatch) {
                        const QString list = Database::toSqlList(blocks.mid(b, deleteBatch));
                        statements << QStringLiteral("DELETE FROM storage_info WHERE storage_id IN %1;").arg(list)
                                   << QStringLiteral("DELETE FROM storage WHERE storage_id IN %1;").arg(list);
                    }
                }
                // beforeDelete runs inside the savepoint, directly before the file's statements.
                // If it returns false, none of them is run and the file counts as not deleted.
                bool fileOk = guard.isValid() && (!beforeDelete || beforeDelete(file));
                for (int step = 0; step < statements.size() && fileOk; ++step) {
                    fileOk = !db->query(statements.at(step)).lastError().isValid();
                    if (fileOk && betweenStatements)
                        betweenStatements(file, step);
                }
                // A file is listed only once its savepoint has been committed; the first failing
                // statement ends the loop above and leads to the other branch.
                if (fileOk && guard.commit())
                    deleted << file;
                else
                    allOk = false;
            }
        }
        // Called for failed and absent files too, with the index counted from 0: for 4 files
        // deleteInThread() shows 0, 25, 50 and 75 percent.
        if (onProgress)
            onProgress(i, n);
    }
    // Also reached after a stop. If the commit fails, all files are back, and deletedOut is still
    // empty from the start of the method.
    if (!db->commit()) {
        qCWarning(lcFileops) << "Deleting files: the commit failed; nothing was deleted.";
        db->rollback();
        return false;
    }
    if (deletedOut)
        *deletedOut = deleted;
    return allOk;
}

// ---- opening

void MiscOperationThread::openDatabaseFile(id file)
{
    // An internal file is first written to a temporary file by the worker, and handleFinished()
    // opens it; an external one is opened directly. An id that is not in the database reads as 0
    // and takes the external way, where the empty path ends it.
    Database* db = sharedDatabase;
    const bool internal =
        db->query(QStringLiteral("SELECT internal FROM files WHERE file_id=%1;").arg(file)).value(0).toInt() == 1;
    if (internal) {
        qCDebug(lcFileops) << "opendatabaseFile(): file is internal";
        if (busy())
            return;
        fileToOpen = file;
        begin(OpenDatabaseFile, tr("Extracting to temporary file..."), true);
        return;
    }
    qCDebug(lcFileops) << "openDatabaseFile(): file is external.";
    // The path is read after this call, and also when the call fails: openFile() then tells the
    // user if there is no file at that path.
    if (!db->relocateFilePaths(file))
        qCDebug(lcFileops) << "\nno external file\n";
    pathToOpen = db->query(QStringLiteral("SELECT path FROM file_paths WHERE path_id=(SELECT storage_id FROM files "
                                          "WHERE file_id=%1);")
                               .arg(file))
                     .value(0)
                     .toString();
    openFile();
}

void MiscOperationThread::extractToTemporaryInThread()
{
    qCDebug(lcFileops) << "extractToTemporaryInThread()";
    // pathToOpen carries the result to openFile(), which handleFinished() calls. It is empty after
    // a failure or a stop, so nothing is opened then; only a failure is reported.
    pathToOpen = fileExtractor.extractToTemporaryFile(fileToOpen);
    if (pathToOpen.isEmpty() && !stoppedFlag)
        emit error(tr("Error opening file"),
                   tr("The file could not be written to a temporary file, so it cannot be opened.") +
                       QStringLiteral("\n\n") + fileExtractor.lastError());
    fileToOpen = 0;
}

void MiscOperationThread::openFile()
{
    if (busy())
        return;
    if (pathToOpen.isEmpty()) {
        qCDebug(lcFileops) << "openFile(): Path empty.";
        return;
    }
    // Taken out of the member before opening, so that a path is opened once and a later call
    // without a new one does nothing.
    const QString path = pathToOpen;
    pathToOpen.clear();
    qCDebug(lcFileops) << "Opening file" << path << "\n##";
    if (DesktopServices::instance()->openFile(path))
        return;
    // Opening failed; whether the file exists decides if the user hears of a missing application
    // or of a missing file.
    if (QFileInfo::exists(path))
        Prompter::instance()->warning(tr("Error opening file"), tr("Tovik is unable to open this file. There may not "
                                                                   "be any application associated with the file type."));
    else
        Prompter::instance()->warning(tr("File No Longer Present"),
                                      tr("This file is no longer present in its original path. It may have been "
                                         "moved, deleted or renamed."));
}

// ---- export

void MiscOperationThread::startExport(BackgroundExport* request)
{
    // Ownership passes to this method on entry, whether the request is accepted or not, so the
    // caller must not delete it.
    std::unique_ptr<BackgroundExport> owned(request);
    if (busy() || !owned)
        return; // a refused request is released
    exportRequest = std::move(owned);
    begin(ExportOperation, tr("Exporting..."), true);
}

void MiscOperationThread::exportInThread()
{
    qCDebug(lcFileops) << "MiscOperationThread::exportInThread()";
    // Moved into a local, so that the request is released when this method ends, also after an
    // exception, and no finished export stays in the member.
    std::unique_ptr<BackgroundExport> request = std::move(exportRequest);
    if (!request)
        return;
    // No exception may leave the thread's run(), as that would end the program. A stop arrives as
    // stoppedException and shows no error, since the user asked for it.
    try {
        const int result = request->run(sharedDatabase, &stoppedFlag);
        if (result != 0) {
            qCWarning(lcFileops) << "Error exporting to database!";
            if (result == 1)
                qCWarning(lcFileops) << "(Error attaching database.)";
            else if (result == 2)
                qCWarning(lcFileops) << "(Error opening output file.)";
            if (result == 1 || result == 2) {
                emit databaseCreationWarning();
            } else {
                // Copying failed part way: the target was left as it was before.
                qCWarning(lcFileops).noquote() << "(Error writing the export.)" << request->failureText();
                emit error(tr("Error exporting"),
                           tr("The export failed and nothing was written to the target:\n%1").arg(request->failureText()));
            }
        }
    } catch (const stoppedException&) {
        qCDebug(lcFileops) << "Export stopped.";
    } catch (...) {
        qCWarning(lcFileops) << "Unknown exception caught.";
        emit error(tr("Error exporting"), tr("The export failed."));
    }
}

void MiscOperationThread::externaliseFiles(const idList&, const QString&) {}

// ---- updates of changed external files

void MiscOperationThread::updateFromExternalFiles(const idList& changed, const DeletedFileRepresentations& deleted)
{
    // With no open database the notice is dropped, not kept for later.
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    if (busy()) {
        // Kept, not dropped: the notice comes once the running operation has ended.
        qCDebug(lcFileops) << "****  MiscOperationThread busy: the update waits for the running operation.";
        // The set only serves the lookup, while the list keeps the order. With 3, 5 waiting and 5,
        // 8 reported, 3, 5, 8 wait afterwards. Deleted representations are appended without such a
        // check.
        QSet<id> waiting(pendingUpdateIds.begin(), pendingUpdateIds.end());
        for (id file : changed) {
            if (!waiting.contains(file)) {
                waiting.insert(file);
                pendingUpdateIds << file;
            }
        }
        pendingDeleted << deleted;
        return;
    }
    if (changed.isEmpty() && deleted.isEmpty())
        return;
    qCDebug(lcFileops) << "************************** MiscOperationThread::updateFromExternalFiles";
    // The operation also runs with no changed files if some were deleted, because handleFinished()
    // sends the deleted representations on.
    ids = changed;
    deletedRepresentations = deleted;
    updateFailures.clear();
    begin(UpdateOperation, tr("Updating file information"), false);
}

void MiscOperationThread::updateInThread()
{
    // Failures and files gone are kept in members for handleFinished(), which leaves both out of
    // the list it reports as updated.
    updateGone.clear();
    updateFailures = updateExternalFiles(ids, sharedDatabase, &stoppedFlag, &updateGone);
    if (!updateFailures.isEmpty()) {
        // The names of a batch of files in one statement; a long list is cut short.
        const QHash<id, StoredNameAndSize> stored =
            storedNamesAndSizes(updateFailures.mid(0, failuresNamed), sharedDatabase);
        QStringList names;
        for (id file : updateFailures.mid(0, failuresNamed))
            names << stored.value(file).name;
        // The count is that of the names left out: three failures beyond failuresNamed give "...
        // and 3 more."
        if (updateFailures.size() > failuresNamed)
            names << tr("... and %n more.", "", updateFailures.size() - failuresNamed);
        emit error(tr("Error updating files"),
                   tr("The details of these changed files could not be updated:\n%1").arg(names.join(QLatin1Char('\n'))));
    }
}

idList MiscOperationThread::updateExternalFiles(const idList& changed, Database* database,
                                               const std::atomic_bool* stopFlag, idList* gone)
{
    ExternalFileUpdater updater(database, stopFlag);
    updater.update(changed);
    if (gone)
        *gone = updater.gone();
    // Done for all changed files, including those whose update failed, since what the caches hold
    // for them may be out of date in either case.
    if (database && database->isOpen()) {
        ThumbnailCache::removeThumbnails(changed);
        FileCache::notifyFilesModified(changed);
    }
    return updater.failures();
}
