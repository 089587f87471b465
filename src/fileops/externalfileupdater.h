#pragma once

#include <atomic>
#include <functional>

#include "database/types.h"

class Database;

// Brings the records of changed external files up to date with the disk: their date,
// checksum, size and name, and their thumbnail renewed under its id.
//
// The files go in batches. For a batch, the stored paths are read in one statement and the
// files are read on disk with no transaction open; the batch's records are then written in
// one transaction, so that a server commits (and notes a change) once a batch, not several
// times a file. Each commit is followed by DatabaseModificationManager::updateModificationData,
// which takes this program's own changes as seen while the server still lists them.
//
// Another user's deletion of the same files: the transaction first locks the batch's rows in
// the order of their ids (as a deletion of many files does), so that a deletion under way is
// waited for and its files are then found gone and left alone (not written back), and a
// deletion that comes later waits for the commit and then finds every row that names the
// files, thumbnails included. A file gone is no failure of the others. A statement that fails
// undoes the batch, which is then written again with a savepoint per file: only the failing
// file is left as it was and counted as failed.
//
// A stop (the flag set) ends the update at the next file read: the files read by then are
// written whole and committed, the others are left as they were.
class ExternalFileUpdater
{
public:
    // Files read and written together, in one transaction.
    static constexpr int batchFiles = 250;

    ExternalFileUpdater(Database* database, const std::atomic_bool* stopFlag);

    // Updates the files in the order given. The files that could not be updated (not found
    // on disk, unreadable, a statement failed, a picture that is no picture any more) are in
    // failures(); the files that the database no longer holds (deleted meanwhile) in gone().
    void update(const idList& files);

    const idList& failures() const { return failed; }
    const idList& gone() const { return goneFiles; }
    // Transactions committed by the last update.
    int commits() const { return committed; }

    // Tests only: files in one batch instead of batchFiles.
    void setBatchFilesForTesting(int files) { batch = files > 0 ? files : batchFiles; }
    // Tests only: runs when a batch's files have been read, before its transaction begins.
    void setBeforeWriteForTesting(std::function<void(const idList&)> hook) { beforeWrite = std::move(hook); }
    // Tests only: runs inside a batch's transaction after each file's statements.
    void setAfterFileForTesting(std::function<void(id)> hook) { afterFile = std::move(hook); }

private:
    struct Prepared;
    bool stopRequested() const { return stopFlag && stopFlag->load(); }
    // Reads the batch's stored paths and the files on disk; stops early at a stop.
    QList<Prepared> read(const idList& files, bool* stopped);
    // Writes the batch in one transaction; false when a statement failed (all undone), with
    // perFile false. With perFile each file has a savepoint and only failing files are undone.
    // *began is false when no transaction could be begun (nothing written).
    bool write(const QList<Prepared>& files, bool perFile, bool* began);

    Database* database;
    const std::atomic_bool* stopFlag;
    int batch = batchFiles;
    idList failed;
    idList goneFiles;
    int committed = 0;
    std::function<void(const idList&)> beforeWrite;
    std::function<void(id)> afterFile;
};
