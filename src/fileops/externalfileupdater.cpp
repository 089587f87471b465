#include "fileops/externalfileupdater.h"
#include "fileops/fileopslog.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <memory>

#include "adding/filewriter.h"
#include "adding/stoppedexception.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/savepointguard.h"

struct ExternalFileUpdater::Prepared {
    id file = 0;
    FileWriter::ChangedFile changed;
    bool withThumbnail = false; // the picture was decoded for the thumbnail
    // The stored paths repaired as Database::relocateFilePaths does (local databases).
    QString newPath;
    QString newRelative;
};

namespace {

enum class Written { Committed, StatementFailed, CommitFailed, NotBegun };

} // namespace

ExternalFileUpdater::ExternalFileUpdater(Database* db, const std::atomic_bool* stop) : database(db), stopFlag(stop) {}

void ExternalFileUpdater::update(const idList& files)
{
    failed.clear();
    goneFiles.clear();
    committed = 0;
    if (!database || !database->isOpen())
        return;
    bool stopped = false;
    for (int from = 0; from < files.size() && !stopped; from += batch) {
        const QList<Prepared> prepared = read(files.mid(from, batch), &stopped);
        if (prepared.isEmpty())
            continue;
        if (beforeWrite) {
            idList readFiles;
            for (const Prepared& p : prepared)
                readFiles << p.file;
            beforeWrite(readFiles);
        }
        // A failed statement undoes the batch; it is written again, file by file in
        // savepoints, so that only the failing file stays as it was.
        bool began = false;
        if (!write(prepared, false, &began) && began)
            write(prepared, true, &began);
        if (!began && !stopRequested()) {
            for (const Prepared& p : prepared)
                failed << p.file;
        }
    }
}

QList<ExternalFileUpdater::Prepared> ExternalFileUpdater::read(const idList& files, bool* stopped)
{
    QList<Prepared> prepared;
    struct Stored {
        QString path;
        QString relative;
        quint64 thumbnail = 0;
    };
    // The stored paths of the batch, in one statement.
    QHash<id, Stored> stored;
    QSqlQuery q = database->query(QStringLiteral("SELECT f.file_id, p.path, p.rel_path, f.thumbnail_id FROM files AS f, "
                                                 "file_paths AS p WHERE f.file_id IN %1 AND f.internal=0 AND "
                                                 "p.path_id=f.storage_id;")
                                      .arg(Database::toSqlList(files)));
    const bool readFailed = q.lastError().isValid();
    for (bool more = q.isValid(); more; more = q.next())
        stored.insert(q.value(0).toULongLong(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toULongLong()});
    q.finish();
    if (readFailed) {
        failed << files;
        return prepared;
    }
    // Of the files without a stored path: those that the database no longer holds are gone,
    // the others (internal files, a path row missing) cannot be updated.
    idList unknown;
    for (id file : files)
        if (!stored.contains(file))
            unknown << file;
    if (!unknown.isEmpty()) {
        const idList held =
            database->listResults(QStringLiteral("SELECT file_id FROM files WHERE file_id IN %1;").arg(Database::toSqlList(unknown)));
        const QSet<id> there(held.begin(), held.end());
        for (id file : qAsConst(unknown)) {
            if (there.contains(file)) {
                qCDebug(lcFileops) << "updateFile(): File was not external!";
                failed << file;
            } else {
                goneFiles << file;
            }
        }
    }

    const DBSpecifier spec = database->getDBSpecifier();
    const bool local = spec.type == DBSpecifier::LocalFile;
    FileWriter writer(database);
    for (id file : files) {
        if (!stored.contains(file))
            continue;
        if (stopRequested()) {
            *stopped = true;
            break;
        }
        const Stored& s = stored[file];
        Prepared p;
        p.file = file;
        // Where the file is, as Database::relocateFilePaths finds it: the stored path, else
        // the relative one. A local database's path that leads nowhere is rewritten; a
        // server's paths are not.
        QString path = s.path;
        if (!s.path.isEmpty() && !s.relative.isEmpty()) {
            if (QFileInfo::exists(s.path)) {
                if (local && Database::locateExternalFile(QString(), s.relative, spec).isEmpty())
                    p.newRelative = QDir(Database::baseFolder(spec)).relativeFilePath(s.path);
            } else {
                const QString found = Database::locateExternalFile(QString(), s.relative, spec);
                if (found.isEmpty()) {
                    qCDebug(lcFileops) << "updateFile(): File was not external!";
                    failed << file;
                    continue;
                }
                if (local) {
                    p.newPath = found;
                    path = found;
                }
            }
        }
        p.withThumbnail = s.thumbnail != 0;
        try {
            if (!writer.readChangedFile(path, p.withThumbnail, [this] { return stopRequested(); }, &p.changed)) {
                failed << file;
                continue;
            }
        } catch (const stoppedException&) {
            *stopped = true;
            break;
        } catch (const std::bad_alloc&) {
            failed << file;
            continue;
        }
        prepared << p;
    }
    return prepared;
}

bool ExternalFileUpdater::write(const QList<Prepared>& files, bool perFile, bool* began)
{
    *began = false;
    const bool server = database->isServer();
    if (server) {
        *began = database->beginTransaction();
    } else {
        // The write lock from the start, as every local writer takes it; a stop ends the wait.
        *began = database->beginWriteTransaction([this] { return stopRequested(); }, {}) == Database::WriteStart::Began;
    }
    if (!*began)
        return false;
    idList ids;
    for (const Prepared& p : files)
        ids << p.file;
    std::sort(ids.begin(), ids.end());
    // The batch's rows, locked on a server in the order of their ids: a deletion of them under
    // way is waited for (its files are then not returned), and one that comes later waits for
    // this commit. The thumbnail ids are those stored now.
    QHash<id, quint64> present;
    QSqlQuery rows = database->query(QStringLiteral("SELECT file_id, thumbnail_id FROM files WHERE file_id IN %1 AND "
                                                    "internal=0 ORDER BY file_id%2;")
                                         .arg(Database::toSqlList(ids), server ? QStringLiteral(" FOR NO KEY UPDATE")
                                                                               : QString()));
    bool ok = !rows.lastError().isValid() && rows.isActive();
    for (bool more = ok && rows.isValid(); more; more = rows.next())
        present.insert(rows.value(0).toULongLong(), rows.value(1).toULongLong());
    rows.finish();

    idList batchFailed, batchGone;
    for (int i = 0; ok && i < files.size(); ++i) {
        const Prepared& p = files.at(i);
        if (!present.contains(p.file)) {
            // Deleted meanwhile: nothing of it is written back.
            batchGone << p.file;
            continue;
        }
        // Written file by file: a savepoint each, undone by the guard unless released.
        std::unique_ptr<SavepointGuard> guard;
        if (perFile) {
            guard = std::make_unique<SavepointGuard>(database, QString(), QStringLiteral("updated_file"));
            if (!guard->isValid()) {
                ok = false;
                break;
            }
        }
        bool fileOk = true;
        if (!p.newRelative.isEmpty())
            fileOk = !database
                          ->query(QStringLiteral("UPDATE file_paths SET rel_path=? WHERE path_id=(SELECT storage_id FROM "
                                                 "files WHERE file_id=%1 AND internal=0);")
                                      .arg(p.file),
                                  true, {p.newRelative})
                          .lastError()
                          .isValid();
        if (fileOk && !p.newPath.isEmpty())
            fileOk = !database
                          ->query(QStringLiteral("UPDATE file_paths SET path=? WHERE path_id=(SELECT storage_id FROM "
                                                 "files WHERE file_id=%1 AND internal=0);")
                                      .arg(p.file),
                                  true, {p.newPath})
                          .lastError()
                          .isValid();
        // A thumbnail stored since the file was read (none was decoded) stays as it is.
        const quint64 thumbnail = p.withThumbnail ? present.value(p.file) : 0;
        FileWriter::StoreResult stored = FileWriter::StoreResult::Failed;
        if (fileOk)
            stored = FileWriter::storeChangedFile(database, p.file, thumbnail, p.changed);
        if (stored == FileWriter::StoreResult::Failed) {
            if (!perFile) {
                ok = false;
                break;
            }
            batchFailed << p.file; // the guard undoes this file alone
            continue;
        }
        if (stored == FileWriter::StoreResult::NoPicture)
            batchFailed << p.file; // its details are stored; its thumbnail is gone
        if (afterFile)
            afterFile(p.file);
        if (guard && !guard->commit()) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        qCWarning(lcFileops) << "Updating changed files: a statement failed; the batch of" << files.size()
                             << "files is undone.";
        database->rollback();
        if (perFile) {
            for (const Prepared& p : files)
                failed << p.file;
        }
        return false;
    }
    if (!database->commit()) {
        qCWarning(lcFileops) << "Updating changed files: the commit failed; the batch of" << files.size()
                             << "files is undone.";
        database->rollback();
        for (const Prepared& p : files)
            failed << p.file;
        return true; // nothing to write again: the whole batch failed
    }
    ++committed;
    failed << batchFailed;
    goneFiles << batchGone;
    // This program's own commit, taken as seen while the server still lists it.
    DatabaseModificationManager::instance()->updateModificationData();
    return true;
}
