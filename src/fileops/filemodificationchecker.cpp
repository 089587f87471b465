#include "fileops/filemodificationchecker.h"
#include "fileops/fileopslog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <qplatformdefs.h>
#include <algorithm>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include "adding/duplicatemanager.h"
#include "adding/filewriter.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "files/filecache.h"
#include "fileops/miscoperationthread.h"

FileModificationChecker* sharedFileModificationChecker = nullptr;

FileModificationChecker::FileModificationChecker(QObject* parent) : QThread(parent)
{
    FileCache::registerMetaTypes();
    qRegisterMetaType<DeletedFileRepresentations>("DeletedFileRepresentations");
    qRegisterMetaType<idList>("idList");
    qRegisterMetaType<QSet<id>>("QSet<id>");
    setObjectName(QStringLiteral("FileModificationChecker"));
    sharedFileModificationChecker = this;
    connect(this, &QThread::finished, this, &FileModificationChecker::handleFinished);
}

FileModificationChecker::~FileModificationChecker()
{
    // A pass that is running ends first; its results are not applied.
    discardResults = true;
    wait();
    if (sharedFileModificationChecker == this)
        sharedFileModificationChecker = nullptr;
}

FileModificationChecker* FileModificationChecker::create(QObject* parent)
{
    sharedFileModificationChecker = new FileModificationChecker(parent);
    return sharedFileModificationChecker;
}

void FileModificationChecker::checkFiles(const idList& ids)
{
    {
        QMutexLocker locker(&queueLock);
        if (!ids.isEmpty())
            incoming << ids;
        if ((fileQueue.isEmpty() && incoming.isEmpty()) || inCycle || isRunning())
            return;
    }
    inCycle = true;
    discardResults = false;
    startPass(0);
}

void FileModificationChecker::takeIncoming(int most)
{
    int taken = 0;
    while (!incoming.isEmpty() && taken < most) {
        const idList& ids = incoming.first();
        const int end = qMin(ids.size(), incomingAt + (most - taken));
        for (int i = incomingAt; i < end; ++i)
            enqueueFile(ids.at(i));
        taken += end - incomingAt;
        if (end == ids.size()) {
            incoming.removeFirst();
            incomingAt = 0;
        } else {
            incomingAt = end;
        }
    }
}

void FileModificationChecker::enqueueFile(id file)
{
    if (queued.contains(file))
        return;
    queued.insert(file);
    fileQueue << file;
}

bool FileModificationChecker::hasPending() const
{
    QMutexLocker locker(&queueLock);
    return !fileQueue.isEmpty() || !incoming.isEmpty();
}

void FileModificationChecker::startPass(int mode)
{
    checkMode = mode;
    start(QThread::InheritPriority);
}

void FileModificationChecker::stopChecking()
{
    // The checker's thread may be filling the results: it is only asked to stop, and
    // handleFinished empties them on this thread once the pass has ended. Asked before the
    // queue is emptied, so that the pass takes none of the ids handed over after the stop.
    const bool running = inCycle;
    if (running)
        discardResults = true;
    {
        // The ids waiting belong to the database that closes.
        QMutexLocker locker(&queueLock);
        fileQueue.clear();
        queued.clear();
        incoming.clear();
        incomingAt = 0;
    }
    if (running)
        return;
    modifiedFiles.clear();
    newDuplicates.clear();
    merging.clear();
}

idList FileModificationChecker::pendingIds() const
{
    QMutexLocker locker(&queueLock);
    idList pending = fileQueue;
    QSet<id> seen = queued;
    for (int list = 0; list < incoming.size(); ++list) {
        const idList& ids = incoming.at(list);
        for (int i = list == 0 ? incomingAt : 0; i < ids.size(); ++i)
            if (!seen.contains(ids.at(i))) {
                seen.insert(ids.at(i));
                pending << ids.at(i);
            }
    }
    return pending;
}

void FileModificationChecker::run()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    if (checkMode == 0)
        checkForModifiedFiles();
    else if (checkMode == 1)
        newDuplicates = checkForDuplicatesAmongModified(modifiedFiles, sharedDatabase);
}

FileModificationChecker::DiskState FileModificationChecker::diskState(const QString& path)
{
    DiskState state;
#ifdef Q_OS_UNIX
    // One stat() per file; the times are compared as milliseconds since the epoch, without
    // the cost of local date-time objects.
    QT_STATBUF buf;
    if (QT_STAT(QFile::encodeName(path).constData(), &buf) != 0 || S_ISDIR(buf.st_mode))
        return state;
    state.exists = true;
    state.size = qint64(buf.st_size);
    state.modifiedMs = qint64(buf.st_mtim.tv_sec) * 1000 + buf.st_mtim.tv_nsec / 1000000;
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return state;
    state.exists = true;
    state.size = info.size();
    state.modifiedMs = info.lastModified().toMSecsSinceEpoch();
#endif
    return state;
}

void FileModificationChecker::checkForModifiedFiles()
{
    qCDebug(lcFileops) << "Checking for modified files.";
    Database* db = sharedDatabase;
    const DBSpecifier spec = db->getDBSpecifier();
    const bool local = spec.type == DBSpecifier::LocalFile;
    modifiedFiles.clear();
    idList missing;
    QSet<id> found;
    while (!stopRequested()) {
        idList batch;
        {
            QMutexLocker locker(&queueLock);
            // Ids handed over after a stop wait for the next cycle.
            if (stopRequested())
                break;
            // The handed-over ids are queued a part at a time, so that checkFiles() never
            // waits long for the lock.
            while (fileQueue.size() < batchSize && !incoming.isEmpty())
                takeIncoming(signalIds);
            if (fileQueue.isEmpty())
                break;
            // Taken from the front without copying the rest of the queue each time.
            batch = fileQueue.mid(0, batchSize);
            fileQueue.erase(fileQueue.begin(), fileQueue.begin() + batch.size());
            for (id file : batch)
                queued.remove(file);
        }
        // One statement for the batch: the recorded path, size and date of each external file.
        QSqlQuery q = db->query(QStringLiteral("SELECT files.file_id, file_paths.path, files.file_size, "
                                               "files.modification_date, file_paths.rel_path FROM files, file_paths "
                                               "WHERE files.internal=0 "
                                               "AND file_paths.path_id=files.storage_id AND files.file_id IN %1;")
                                    .arg(Database::toSqlList(batch)));
        struct Record {
            id file;
            QString path;
            qint64 size;
            qint64 date;
            QString relative;
        };
        QList<Record> records;
        if (q.isValid())
            do
                records << Record{q.value(0).toULongLong(), q.value(1).toString(), q.value(2).toLongLong(),
                                  q.value(3).toLongLong(), q.value(4).toString()};
            while (q.next());
        q.finish();
        for (Record& r : records) {
            if (stopRequested())
                break;
            if (r.path.isEmpty())
                continue;
            DiskState disk = diskState(r.path);
            // Modified: a time on disk more than one second after the record, or another size.
            qint64 recordedMs = (qint64(quint32(r.date)) + 1) * 1000;
            if (!disk.exists) {
                // The database may have moved with its files: where the relative path leads
                // to the file, a local database's path is repaired and looked at again. Where
                // it leads nowhere, or on a server (whose stored paths are not rewritten), the
                // file is missing, found so without a statement.
                if (!local || r.relative.isEmpty() ||
                    Database::locateExternalFile(QString(), r.relative, spec).isEmpty()) {
                    missing << r.file;
                    continue;
                }
                const QPair<QString, QDateTime> recorded = recordedPathAndDate(r.file);
                if (stopRequested())
                    break;
                r.path = recorded.first;
                if (recorded.second.isValid())
                    recordedMs = recorded.second.toMSecsSinceEpoch();
                disk = r.path.isEmpty() ? DiskState() : diskState(r.path);
                if (!disk.exists) {
                    missing << r.file;
                    continue;
                }
            }
            found.insert(r.file);
            if (found.size() >= signalIds) {
                emit present(found);
                found.clear();
            }
            if (recordedMs < disk.modifiedMs || disk.size != r.size) {
                qCDebug(lcFileops) << r.path << "has been modified!" << disk.modifiedMs << recordedMs;
                modifiedFiles.insert(r.file);
            }
        }
        if (missing.size() >= signalIds) {
            emit noLongerPresent(missing);
            missing.clear();
        }
    }
    if (stopRequested())
        return; // the database closes: what was found is no longer told
    qCDebug(lcFileops) << modifiedFiles.size() << "modified files.";
    if (!missing.isEmpty()) {
        qCDebug(lcFileops) << "*** Missing files!";
        emit noLongerPresent(missing);
    }
    if (!found.isEmpty())
        emit present(found);
}

bool FileModificationChecker::repairPaths(id file, bool* stopped, const std::function<void()>& beforeWrite)
{
    Database* db = sharedDatabase;
    *stopped = false;
    // Database::relocateFilePaths rewrites a stored path only where one of the two leads to
    // the file and the other does not; elsewhere nothing is written, and no lock taken.
    const QString absolute = db->getAbsoluteFilePath(file);
    const QString relative = db->getRelativeFilePath(file);
    if (absolute.isEmpty() || relative.isEmpty())
        return true;
    const bool there = QFileInfo::exists(absolute);
    if (there == !Database::locateExternalFile(QString(), relative, db->getDBSpecifier()).isEmpty())
        return there;
    if (beforeWrite)
        beforeWrite();
    // The repair writes one row, by its key; the write lock is held for that alone, so that
    // the window's edits and other programs write between two files. A wait for another
    // connection's write ends at a stop.
    Database::WriteStart start = Database::WriteStart::Failed;
    if (!db->readOnly)
        start = db->beginWriteTransaction([this] { return stopRequested(); }, lockWaitHook);
    if (start == Database::WriteStart::Stopped) {
        *stopped = true;
        return false;
    }
    const bool found = db->relocateFilePaths(file);
    if (start == Database::WriteStart::Began && !db->commit())
        db->rollback();
    return found;
}

QPair<QString, QDateTime> FileModificationChecker::recordedPathAndDate(id file)
{
    Database* db = sharedDatabase;
    bool stopped = false;
    repairPaths(file, &stopped);
    if (stopped)
        return {};
    QSqlQuery q = db->query(QStringLiteral("SELECT path, modification_date FROM file_paths, files WHERE file_id=%1 AND "
                                           "file_paths.path_id=files.storage_id;")
                                .arg(file));
    if (!q.isValid())
        return {};
    const QString path = q.value(0).toString();
    const qint64 seconds = qint64(quint32(q.value(1).toLongLong())) + 1;
    q.finish();
    return qMakePair(path, QDateTime::fromSecsSinceEpoch(seconds));
}

namespace {
// The checker's stop request, as the duplicate manager and the file writer ask for it.
class CheckerStop : public Stopper
{
public:
    explicit CheckerStop(std::function<bool()> requested) : requested(std::move(requested)) {}
    bool getStopFlag() override { return requested(); }

private:
    std::function<bool()> requested;
};

// The working-table rows of many records, written in transactions that end every heldMs: they
// write only temporary tables and read the database, so other connections and programs write
// meanwhile as they please; each record in a savepoint of its own.
class WorkingRows
{
public:
    static constexpr int heldMs = 100;

    explicit WorkingRows(Database* db) : db(db) {}
    ~WorkingRows() { end(); }

    void beginRecord()
    {
        if (inRecord)
            return;
        if (!open) {
            open = db->beginTransaction();
            held.start();
        }
        inRecord = open && db->savepoint(QStringLiteral("checked_file"));
    }
    void endRecord()
    {
        if (inRecord)
            db->releaseSavepoint(QStringLiteral("checked_file"));
        inRecord = false;
        if (open && held.elapsed() >= heldMs)
            end();
    }
    // Ends the transaction; a record left unfinished (by an error) is undone first.
    void end()
    {
        if (!open)
            return;
        if (inRecord) {
            db->rollbackToSavepoint(QStringLiteral("checked_file"));
            db->releaseSavepoint(QStringLiteral("checked_file"));
            inRecord = false;
        }
        open = false;
        if (!db->commit())
            db->rollback();
    }

private:
    Database* db;
    bool open = false;
    bool inRecord = false;
    QElapsedTimer held;
};
} // namespace

QList<FileModificationChecker::Resolution>
FileModificationChecker::checkForDuplicatesAmongModified(const QSet<id>& modifiedSet, Database* db)
{
    QList<Resolution> result;
    const bool enabled =
        QSettings().value(QStringLiteral("PreferencesDialog/duplicateManagementEnabled"), true).toBool();
    if (modifiedSet.isEmpty()) {
        qCDebug(lcFileops) << "No modified files to check for duplicates.";
        return result;
    }
    if (!enabled)
        return result;
    qCDebug(lcFileops) << "Checking for duplicates among modified files.";
    // Every step looks for a stop. The pass holds no transaction for its whole run: its
    // working tables are temporary, and the changed files' path repairs are written in short
    // transactions.
    CheckerStop stop([this] { return stopRequested(); });
    DuplicateManager manager(db, &stop, false);
    try {
        manager.setupTempTables(DuplicateManager::Transaction::PerRecord);
        idList modifiedList = modifiedSet.values();
        std::sort(modifiedList.begin(), modifiedList.end());
        int entered = 0;
        WorkingRows writes(db);
        const DBSpecifier spec = db->getDBSpecifier();
        // The changed files enter the working list a batch at a time: their stored paths read
        // in one statement, their rows written in a few. A file whose stored path must be
        // repaired is written on its own first (the repair is a write of its own).
        struct Entry {
            id file;
            QString name;
            QString path;
            QString relative;
            qint64 size;
        };
        QList<Entry> entries;
        const auto flush = [&] {
            if (entries.isEmpty())
                return;
            writes.beginRecord();
            for (int from = 0; from < entries.size(); from += rowsPerInsert) {
                const int n = qMin(rowsPerInsert, entries.size() - from);
                QStringList rows;
                QVariantList values;
                for (int i = from; i < from + n; ++i) {
                    const Entry& e = entries.at(i);
                    rows << QStringLiteral("(%1, ?, ?, ?, %2, -1)").arg(e.file).arg(e.size);
                    values << e.name << e.path << e.relative;
                }
                QSqlQuery insert = db->query(QStringLiteral("INSERT INTO fileSource_files (file_id, file_name, file_path, "
                                                            "file_rel_path, size, data_checksum) VALUES %1;")
                                                 .arg(rows.join(QLatin1Char(','))),
                                             true, values);
                if (insert.lastError().isValid())
                    throw DuplicateManager::CriticalDMError(insert.lastQuery(), insert.lastError().text());
            }
            idList ids;
            for (const Entry& e : qAsConst(entries))
                ids << e.file;
            QSqlQuery tags = db->query(QStringLiteral("INSERT INTO mem_external_file_tag (file_id, tag_id) SELECT file_id, "
                                                      "tag_id FROM file_tag WHERE file_id IN %1;")
                                           .arg(Database::toSqlList(ids)));
            if (tags.lastError().isValid())
                throw DuplicateManager::CriticalDMError(tags.lastQuery(), tags.lastError().text());
            writes.endRecord();
            entries.clear();
            for (int i = 0; i < ids.size(); ++i) {
                ++entered;
                if (recordHook)
                    recordHook(entered);
            }
        };
        for (int from = 0; from < modifiedList.size(); from += batchSize) {
            const idList batch = modifiedList.mid(from, batchSize);
            QHash<id, QPair<QString, QString>> stored;
            QSqlQuery q = db->query(QStringLiteral("SELECT f.file_id, p.path, p.rel_path FROM files AS f, file_paths AS p "
                                                   "WHERE f.file_id IN %1 AND f.internal=0 AND p.path_id=f.storage_id;")
                                        .arg(Database::toSqlList(batch)));
            for (bool more = q.isValid(); more; more = q.next())
                stored.insert(q.value(0).toULongLong(), qMakePair(q.value(1).toString(), q.value(2).toString()));
            q.finish();
            for (id file : batch) {
                if (stopRequested())
                    return {};
                QString path = stored.value(file).first;
                QString relative = stored.value(file).second;
                // As Database::relocateFilePaths: on a local database a stored path that leads
                // nowhere while the other one leads to the file is rewritten, by a write of its
                // own, outside the working rows' transaction. A server's stored paths are never
                // rewritten: there the file is only looked for, with no statement.
                if (!path.isEmpty() && !relative.isEmpty()) {
                    const bool there = QFileInfo::exists(path);
                    const bool located = !Database::locateExternalFile(QString(), relative, spec).isEmpty();
                    if (there != located && spec.type == DBSpecifier::LocalFile) {
                        flush();
                        bool stopped = false;
                        if (!repairPaths(file, &stopped, [&writes] { writes.end(); })) {
                            if (!stopped)
                                qCDebug(lcFileops) << "\n!!!!!!!!!!!!\n NO FILE";
                            return {};
                        }
                        path = db->getAbsoluteFilePath(file);
                        relative = db->getRelativeFilePath(file);
                    } else if (!there && !located) {
                        qCDebug(lcFileops) << "\n!!!!!!!!!!!!\n NO FILE";
                        return {};
                    }
                }
                const QFileInfo info(path);
                entries << Entry{file, info.fileName(), path, relative, info.size()};
                if (entries.size() >= batchSize)
                    flush();
            }
        }
        flush();
        writes.end();
        manager.prepareForDuplicateManagement();
        // The checksums of the files whose size another file has: read a batch at a time, each
        // stored by the one prepared statement.
        const idList candidates = manager.getSizeMatches();
        for (int from = 0; from < candidates.size(); from += batchSize) {
            const idList batch = candidates.mid(from, batchSize);
            QList<QPair<id, QString>> paths;
            QSqlQuery q = db->query(QStringLiteral("SELECT file_id, file_path, file_rel_path FROM fileSource_files WHERE "
                                                   "file_id IN %1 ORDER BY file_id;")
                                        .arg(Database::toSqlList(batch)));
            for (bool more = q.isValid(); more; more = q.next()) {
                const QString path = q.value(1).toString();
                paths << qMakePair(q.value(0).toULongLong(),
                                   QFileInfo::exists(path)
                                       ? path
                                       : Database::locateExternalFile(QString(), q.value(2).toString(), spec));
            }
            q.finish();
            QList<QPair<id, quint32>> sums;
            for (const auto& p : qAsConst(paths)) {
                if (stopRequested())
                    return {};
                bool ok = false;
                const quint32 sum = FileWriter::hashFile(p.second, &stop, &ok);
                // A file that cannot be read keeps -1 (not computed): it is no duplicate of anything.
                if (ok)
                    sums << qMakePair(p.first, sum);
            }
            writes.beginRecord();
            for (const auto& sum : qAsConst(sums))
                db->execPrepared(QStringLiteral("UPDATE fileSource_files SET data_checksum=? WHERE file_id=?;"),
                                 {qint64(sum.second), qulonglong(sum.first)});
            writes.endRecord();
        }
        writes.end();
        // A file with a newer time but the size and checksum of its record has the contents it
        // had: whatever it equals now, it equalled before, so it is no new duplicate. It leaves
        // the candidates and stands among the database's files, where a file whose contents
        // did change may still find it as its twin.
        const QString unchangedFiles = QStringLiteral(
            "SELECT s.file_id FROM fileSource_files AS s, files AS f WHERE f.file_id=s.file_id AND s.data_checksum<>-1 "
            "AND s.data_checksum=f.data_checksum AND s.size=f.file_size");
        const idList unchanged = db->listResults(unchangedFiles + QStringLiteral(" ORDER BY s.file_id;"));
        if (!unchanged.isEmpty()) {
            for (const QString& table : {QStringLiteral("mem_external_file_tag"), QStringLiteral("fileSource_files")}) {
                QSqlQuery drop = db->query(
                    QStringLiteral("DELETE FROM %1 WHERE file_id IN (%2);").arg(table, unchangedFiles));
                if (drop.lastError().isValid())
                    throw DuplicateManager::CriticalDMError(drop.lastQuery(), drop.lastError().text());
            }
            const QSet<id> same(unchanged.begin(), unchanged.end());
            idList changedContents;
            for (id file : qAsConst(modifiedList))
                if (!same.contains(file))
                    changedContents << file;
            modifiedList = changedContents;
        }
        if (!modifiedList.isEmpty())
            manager.groupContentDuplicates(modifiedList);
        if (stopRequested())
            return {};
        const DuplicateGroups groups = manager.takeDuplicates();
        for (const DuplicateGroup& g : groups.contentGroups) {
            Resolution r;
            r.keep = *std::min_element(g.databaseFiles.begin(), g.databaseFiles.end());
            for (const FileWithTags& f : g.newFiles)
                r.removed << f.first;
            result << r;
        }
        for (const ExternalContentGroup& g : groups.externalContentGroups) {
            Resolution r;
            r.keep = g.chosen;
            for (const FileWithTags& f : g.others)
                r.removed << f.first;
            result << r;
        }
    } catch (const DuplicateManager::CriticalDMError& e) {
        qCWarning(lcFileops).noquote() << "Duplicate Management setup failed." << e.text();
        return {};
    } catch (const stoppedException&) {
        qCDebug(lcFileops) << "The duplicate pass was stopped.";
        return {};
    }
    return result;
}

DeletedFileRepresentations FileModificationChecker::describeDeletedFiles(const idList& files)
{
    // The name and path of each file, in the order given; one statement for each batch. The
    // paths were repaired by the duplicate pass, which looked at every modified file.
    DeletedFileRepresentations description;
    Database* db = sharedDatabase;
    for (int from = 0; from < files.size(); from += batchSize) {
        const idList batch = files.mid(from, batchSize);
        QHash<id, QPair<QString, QString>> rows;
        QSqlQuery q = db->query(QStringLiteral("SELECT files.file_id, file_name, path FROM file_paths, files WHERE "
                                               "files.file_id IN %1 AND file_paths.path_id=files.storage_id;")
                                    .arg(Database::toSqlList(batch)));
        for (bool more = q.isValid(); more; more = q.next())
            rows.insert(q.value(0).toULongLong(), qMakePair(q.value(1).toString(), q.value(2).toString()));
        q.finish();
        for (id file : batch)
            description << rows.value(file);
    }
    return description;
}

bool FileModificationChecker::applyResolutions(const QList<QPair<id, id>>& removedAndKept)
{
    Database* db = sharedDatabase;
    idList toDelete;
    QHash<id, id> keptFor; // removed record -> the record that takes its tags
    for (const auto& pair : removedAndKept) {
        toDelete << pair.first;
        keptFor.insert(pair.first, pair.second);
    }
    if (toDelete.isEmpty())
        return true;
    // Described while the records are there; told only of those really deleted.
    const DeletedFileRepresentations before = describeDeletedFiles(toDelete);
    // The kept record takes every tag of a record that goes, together with its deletion: a
    // deletion that fails undoes the merge as well. A kept record deleted since the pass
    // (by the user, another program) keeps its group: no record of it goes, since its file
    // would be left with no record at all. Looked at inside the slice's write transaction,
    // so that the kept record cannot go between the look and the deletion.
    QSet<id> keptGone;
    auto mergeTags = [db, &keptFor, &keptGone](id file) {
        const id keep = keptFor.value(file);
        // Locked on a server, so that another user's deletion of the kept record waits for
        // this one's end or this one for it.
        QSqlQuery kept = db->query(QStringLiteral("SELECT 1 FROM files WHERE file_id=%1%2;")
                                       .arg(keep)
                                       .arg(NamedRows::keyShare(db, QStringLiteral("files"))));
        const bool failed = kept.lastError().isValid();
        const bool there = kept.isValid();
        kept.finish();
        if (failed)
            return false;
        if (!there) {
            keptGone.insert(file);
            return false;
        }
        // Only tags that exist now are given (the statement locks them on a server).
        QSqlQuery merge = db->query(
            QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT %1, t.tag_id FROM tags AS t WHERE t.tag_id IN "
                           "(SELECT tag_id FROM file_tag WHERE file_id=%2) AND t.tag_id NOT IN (SELECT tag_id FROM "
                           "file_tag WHERE file_id=%1)%3;")
                .arg(keep)
                .arg(file)
                .arg(NamedRows::keyShare(db, QStringLiteral("t"), QStringLiteral("t.tag_id"))));
        return !merge.lastError().isValid();
    };
    // The receivers of the deleted ids may stop the checker and close the database: from
    // here on the database is not used.
    idList deleted;
    bool lockBusy = false;
    if (sharedMiscOperationThread)
        sharedMiscOperationThread->deleteFilesNow(toDelete, &deleted, mergeTags, mergeLockWaitMs, &lockBusy);
    else
        MiscOperationThread::deleteFilesFromDatabase(db, toDelete, &deleted, {}, mergeTags, mergeLockWaitMs, &lockBusy);
    if (lockBusy)
        return false;

    idList keptAndChanged;
    const QSet<id> gone(deleted.begin(), deleted.end());
    for (int i = 0; i < toDelete.size(); ++i) {
        const id file = toDelete.at(i);
        if (gone.contains(file)) {
            mergedDescription << before.value(i);
            if (!keptAndChanged.contains(keptFor.value(file)))
                keptAndChanged << keptFor.value(file);
        } else if (keptGone.contains(file)) {
            // No longer a duplicate of a record: its details are updated like those of any
            // changed file.
            qCDebug(lcFileops) << "The record that file" << file << "equals is gone; its record is kept.";
            modifiedFiles.insert(file);
        } else {
            // Kept as it was: its details are updated like those of any changed file.
            modifiedFiles.insert(file);
            notMerged << before.value(i);
        }
    }
    // The kept records' tags changed now, whatever becomes of the slices after this one.
    FileCache::notifyFilesModified(keptAndChanged);
    return true;
}

void FileModificationChecker::handleFinished()
{
    if (discardResults) {
        dropResults();
        return;
    }
    if (checkMode == 0) {
        startPass(1);
        return;
    }
    qCDebug(lcFileops) << "Finished checking for file modification and for duplicates.";
    merging.clear();
    mergeAt = 0;
    mergedDescription.clear();
    notMerged.clear();
    for (const Resolution& r : qAsConst(newDuplicates))
        for (id file : r.removed) {
            modifiedFiles.remove(file);
            merging << qMakePair(file, r.keep);
        }
    newDuplicates.clear();
    applyNextSlice();
}

void FileModificationChecker::applyNextSlice()
{
    // A stop since the last slice (the database closes or another opens): the rest are not
    // merged. Their records are untouched: their files, still changed on disk, are found
    // again as changed and as duplicates by the next check that looks at them.
    if (discardResults || !sharedDatabase || !sharedDatabase->isOpen()) {
        dropResults();
        return;
    }
    if (mergeAt >= merging.size()) {
        finishCycle();
        return;
    }
    QElapsedTimer took;
    took.start();
    const QList<QPair<id, id>> part = merging.mid(mergeAt, slice);
    mergeAt += part.size();
    if (!applyResolutions(part)) {
        // Another connection (another program, the adding worker) holds the write lock: the
        // window does not wait for it again slice after slice. This slice and the rest are
        // left as they are, as after a stop: their files, still changed on disk, are found
        // again by the next check of them. What the slices before merged is told now.
        qCDebug(lcFileops) << "Another connection writes:" << merging.size() - mergeAt + part.size()
                           << "new duplicates are left for the next check.";
        mergeAt = merging.size();
        finishCycle();
        return;
    }
    // The next slice (or the notice, in an event of its own) after a pause as long as this
    // slice took: another connection that waits for the write lock (another program, a thread
    // of ours) gets it between two slices.
    QTimer::singleShot(int(qBound<qint64>(1, took.elapsed(), 50)), this, &FileModificationChecker::applyNextSlice);
}

void FileModificationChecker::finishCycle()
{
    merging.clear();
    mergeAt = 0;
    if (!notMerged.isEmpty()) {
        qCWarning(lcFileops) << "New duplicates could not be deleted; their records are kept." << notMerged;
        QStringList lines;
        for (const auto& pair : qAsConst(notMerged))
            lines << pair.second;
        notMerged.clear();
        emit error(tr("Error updating files"),
                   tr("These changed files now equal other files of the database, but their records could not be "
                      "removed; they are kept with their tags as they were:") +
                       QStringLiteral("\n") + lines.join(QLatin1Char('\n')));
    }
    const DeletedFileRepresentations description = mergedDescription;
    mergedDescription.clear();
    if (!modifiedFiles.isEmpty() || !description.isEmpty()) {
        idList changed = modifiedFiles.values();
        std::sort(changed.begin(), changed.end());
        qCDebug(lcFileops) << "***  modified:" << changed << "and" << description.size() << "deleted duplicates.";
        modifiedFiles.clear();
        emit modified(changed, description);
    }
    modifiedFiles.clear();
    inCycle = false;
    emit cycleFinished();
    // Ids that arrived during the cycle are checked now.
    if (hasPending())
        checkFiles({});
}

void FileModificationChecker::dropResults()
{
    // The pass has ended: its results are this thread's to empty now.
    modifiedFiles.clear();
    newDuplicates.clear();
    merging.clear();
    mergeAt = 0;
    mergedDescription.clear();
    notMerged.clear();
    inCycle = false;
    emit cycleFinished();
    // Ids handed over since the stop (by the next database's views) are checked now.
    if (hasPending())
        checkFiles({});
}
