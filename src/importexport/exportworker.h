#pragma once

#include <QString>
#include <QVariantList>
#include <atomic>

#include "database/types.h"

class Database;
class QSqlQuery;
struct ExportInfo;

// The common base of the exporters: the request being run, the database to read from and the
// stop flag of the background thread, the one entry point exportContents() and the CSV writer
// that both exporters use.
//
// Every export writes to a temporary file beside the target and renames it over the target only
// when the whole export succeeded, so a stop or a failure leaves what was at the target before.
class ExportWorker
{
public:
    enum Result {
        Success = 0,
        // A preparatory statement on the source database failed.
        PreparationFailed = 1,
        // The output file could not be made (or would have been the open database).
        OutputFailed = 2,
        // Copying or writing failed part way (a statement, a full disk, the commit).
        WriteFailed = 3
    };

    ExportWorker(Database* database, const std::atomic_bool* stopFlag);
    virtual ~ExportWorker();
    ExportWorker(const ExportWorker&) = delete;
    ExportWorker& operator=(const ExportWorker&) = delete;

    // Runs the request; one of Result. A stop throws stoppedException.
    virtual int exportContents(ExportInfo* request) = 0;
    // Writes the CSV file of the request's files to its path.
    int exportCSV();

    // Why the last export failed (empty after a success).
    QString lastError() const { return failure; }

    // True when target is the open database's file or a file that it uses, compared as
    // canonical paths.
    static bool isOpenDatabaseFile(const QString& target, Database* database);
    // A name for a new file in the target's folder, not taken yet; empty when the folder does
    // not exist.
    static QString temporaryPathFor(const QString& target);
    // Writes a file's data to the disk (before it replaces the target).
    static bool flushToDisk(const QString& path);
    // Renames temporary to target in one step, and makes the rename itself durable. A file at
    // target is replaced (it stays until then) only with mayReplace; otherwise it stays and
    // the rename fails (errno EEXIST).
    static bool replaceTarget(const QString& temporary, const QString& target, bool mayReplace);
    // Moves the finished temporary file of the request into place (see replaceTarget), with
    // the reason kept when it could not.
    bool placeTarget(const QString& temporary);
    // Deletes a database file with its write-ahead log, shared memory and journal.
    static void removeDatabaseFiles(const QString& path);

protected:
    // Throws stoppedException when the stop flag is set.
    void checkStop() const;
    // Refuses as target the open database and every file that must stay (one that the
    // database links), logged, with the reason kept.
    bool targetRefused();
    // Appends every tag of the request's files to its tags (those not there yet, in order).
    void appendTagsOfFiles();
    // Exports each tag of the request (as it stands now), testing the stop flag before each.
    bool exportEachTag();
    // Exports each file of the request once, in order, testing the stop flag before each.
    bool exportEachFile();
    virtual bool exportTag(id tag) = 0;
    virtual bool exportFile(id file) = 0;
    // Runs a statement on db; false (the reason kept) when it failed.
    bool run(Database* db, const QString& statement, const QVariantList& values = QVariantList());
    void fail(const QString& why);

    ExportInfo* info = nullptr;
    Database* database;
    const std::atomic_bool* stopFlag;
    QString failure;
};
