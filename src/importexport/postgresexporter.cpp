/*
 * Copies tags, files and tag groups from the server database into a fresh SQLite file, row by row
 * over two connections. exportContents() drives it: it makes the working table on the source and
 * the target under a temporary name, writes tags, files and groups in one target transaction, then
 * closes the target and moves it into place. Tags have to come first, because exportTag() fills
 * exported_tags, from which exportTagGroups() picks its rows. nextBlockId runs on across the files
 * of one export, so their blocks share one numbering.
 */
#include "importexport/postgresexporter.h"
#include "importexport/importexportlog.h"

#include <QSqlError>
#include <QSqlQuery>

#include "adding/stoppedexception.h"
#include "database/database.h"
#include "database/dbspecifier.h"
#include "fileops/blockchain.h"
#include "importexport/exportinfo.h"
#include "importexport/exporttemporary.h"

namespace {

// Drops the working table of the source connection however the export ends, so that the next
// export on the same connection starts without it.
struct WorkingTable {
    Database* database;
    ~WorkingTable() { database->query(QStringLiteral("DROP TABLE IF EXISTS exported_tags;")); }
};

} // namespace

PostgresExporter::PostgresExporter(Database* database, const std::atomic_bool* stopFlag)
    : ExportWorker(database, stopFlag)
{
}

PostgresExporter::~PostgresExporter()
{
    closeTarget();
}

// Can be called again without effect, since the first call empties the pointer. exportContents()
// calls it before the rename, its Cleanup on leaving, and the destructor once more.
void PostgresExporter::closeTarget()
{
    if (target) {
        target->close();
        target.reset();
    }
}

int PostgresExporter::exportContents(ExportInfo* request)
{
    qCDebug(lcImportexport) << "PostgresExporter::exportContents(...)";
    info = request;
    failure.clear();
    // Each export fills a new database, so block ids start again at 1 even when the exporter is
    // reused.
    nextBlockId = 1;
    if (info->type == ExportInfo::CsvFile)
        return exportCSV();
    if (targetRefused())
        return OutputFailed;

    if (!prepareSQLiteTempTables())
        return PreparationFailed;
    WorkingTable workingTable{database};
    Q_UNUSED(workingTable)

    // Whatever happens below (a stop included), the target is closed and, unless it was moved
    // into place, deleted.
    ExportTemporary reserved(info->path);
    const QString temporary = reserved.path();
    // Declared after reserved so that it is destroyed first: the target is closed before the
    // temporary file is deleted, which some platforms refuse for an open file.
    struct Cleanup {
        PostgresExporter* exporter;
        ~Cleanup() { exporter->closeTarget(); }
    } cleanup{this};
    Q_UNUSED(cleanup)

    if (prepareTargetDatabase(temporary) != Success)
        return OutputFailed;

    // This extends the request's own tag list, so it must run before exportEachTag(); otherwise
    // file_tag rows could name tags that the target does not hold.
    if (info->addFileTags)
        appendTagsOfFiles();

    if (!target->beginTransaction()) {
        fail(QStringLiteral("no transaction could be started on the new database"));
        return WriteFailed;
    }
    const bool copied = exportEachTag() && exportFiles() && exportTagGroups();
    if (!copied) {
        target->rollback();
        return WriteFailed;
    }
    if (!target->commit()) {
        fail(QStringLiteral("the export could not be committed"));
        return WriteFailed;
    }
    // SQLite must have let go of the file before placeTarget() renames it. keep() comes last:
    // until then reserved still deletes the temporary file, as it must after a failed rename.
    closeTarget();
    if (!placeTarget(temporary))
        return WriteFailed;
    reserved.keep();
    return Success;
}

bool PostgresExporter::prepareSQLiteTempTables()
{
    // A temporary table is private to the source connection, so other clients of the server do not
    // see it. A failure here ends the export before an output file is made.
    qCDebug(lcImportexport) << "PostgresExporter::prepareSQLiteTempTables()";
    // Left over from an export that ended without its clean-up (a lost connection).
    database->query(QStringLiteral("DROP TABLE IF EXISTS exported_tags;"));
    if (!run(database, QStringLiteral("CREATE TEMPORARY TABLE exported_tags (tag_id INTEGER UNIQUE NOT NULL);"))) {
        qCWarning(lcImportexport).noquote() << "prepareSQLiteTempTables() FAILED; " << failure;
        return false;
    }
    return true;
}

int PostgresExporter::prepareTargetDatabase(const QString& file)
{
    // Gives Success with target open, or OutputFailed with target empty and the reason kept. An
    // empty path counts as a failure.
    qCDebug(lcImportexport) << "PostgresExporter::prepareTargetDatabase()";
    if (file.isEmpty() || Database::createNewSQLiteDB(file) != Database::OpenSuccess) {
        qCWarning(lcImportexport) << "PostgresExporter::prepareTargetDatabase() - Error creating new SQLite DB. ***";
        fail(QStringLiteral("the new database %1 could not be created").arg(info->path));
        return OutputFailed;
    }
    const DBSpecifier specifier(file);
    target.reset(new Database(specifier, true));
    // The new file needs no journal: a failed or stopped export deletes it, and a finished one
    // is flushed to disk once before it is renamed into place.
    if (target->open(specifier) != Database::OpenSuccess ||
        !run(target.get(), QStringLiteral("PRAGMA journal_mode=OFF;")) ||
        !run(target.get(), QStringLiteral("PRAGMA synchronous=OFF;"))) {
        qCWarning(lcImportexport) << "PostgresExporter::prepareTargetDatabase() - Error creating new SQLite DB. ***";
        fail(QStringLiteral("the new database %1 could not be opened").arg(info->path));
        target.reset();
        return OutputFailed;
    }
    return Success;
}

// ---------------------------------------------------------------- tags

bool PostgresExporter::exportTag(id tag)
{
    qCDebug(lcImportexport) << "PostgresExporter::exportTag - exporting tag " << tag;
    QSqlQuery row = database->query(
        QStringLiteral("SELECT tag_name, tag_description, creation_date, created_by FROM tags WHERE tag_id=%1;").arg(tag));
    if (!row.isValid())
        return true; // no such tag (any more)
    const QVariantList values = {row.value(0), row.value(1), row.value(2).toLongLong(), row.value(3)};
    row.finish();
    // Without this test a repeated id would fail the export, as tag_id is UNIQUE in exported_tags.
    // A list of 4, 9, 4 writes rows 4 and 9 and passes over the last entry.
    if (target->query(QStringLiteral("SELECT 1 FROM tags WHERE tag_id=%1;").arg(tag)).isValid())
        return true; // listed twice: written once
    return run(target.get(),
               QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                              "VALUES (%1, ?, ?, ?, ?);")
                   .arg(tag),
               values) &&
           run(database, QStringLiteral("INSERT INTO exported_tags VALUES (%1);").arg(tag));
}

// ---------------------------------------------------------------- files

bool PostgresExporter::exportFiles()
{
    qCDebug(lcImportexport) << "PostgresExporter::exportFiles() - exporting from Postgres db";
    // A shell database holds neither contents nor thumbnails, so their tables go. exportFile()
    // returns before it would use them unless the export is a full one.
    if (info->type == ExportInfo::ShellDatabase) {
        if (!run(target.get(), QStringLiteral("DROP TABLE storage;")) ||
            !run(target.get(), QStringLiteral("DROP TABLE storage_info;")) ||
            !run(target.get(), QStringLiteral("DROP TABLE thumbnails;")))
            return false;
    }
    return exportEachFile();
}

bool PostgresExporter::exportFile(id file)
{
    QSqlQuery row = database->query(QStringLiteral("SELECT file_name, file_description, file_size, addition_date, "
                                                   "modification_date, id_code, load_id, storage_id, thumbnail_id, "
                                                   "data_checksum, internal FROM files WHERE file_id=%1;")
                                        .arg(file));
    if (!row.isValid()) {
        qCWarning(lcImportexport) << "File" << file << "is no longer in the database; not exported.";
        return true;
    }
    const QString name = row.value(0).toString();
    const QString description = info->descriptions ? row.value(1).toString() : QString(QLatin1String(""));
    const qint64 size = row.value(2).toLongLong();
    const qint64 added = row.value(3).toLongLong();
    const qint64 modified = row.value(4).toLongLong();
    const QString idCode = row.value(5).toString();
    const qint64 load = row.value(6).toLongLong();
    const id storage = row.value(7).toULongLong();
    const id thumbnail = row.value(8).toULongLong();
    const qint64 checksum = row.value(9).toLongLong();
    const int internal = row.value(10).toInt();
    row.finish();

    const bool full = info->type == ExportInfo::FullDatabase;
    // storage_id has two meanings: the first block of an internal file, otherwise a path_id in
    // file_paths. Only the first is renumbered, and only in a full export; a shell database keeps
    // the server's number.
    id targetStorage = storage;
    if (full && internal != 0 && !copyBlocks(file, storage, size, &targetStorage))
        return false;

    if (!run(target.get(),
             QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                            "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
                            "VALUES (%1, ?, ?, ?, ?, ?, ?, ?, %2, %3, ?, %4);")
                 .arg(file)
                 .arg(targetStorage)
                 .arg(thumbnail)
                 .arg(internal),
             {name, description, size, added, modified, idCode, load, checksum})) {
        qCWarning(lcImportexport) << "PostgresExporter::exportFiles() - Error copying across file. ***";
        return false;
    }
    if (info->addFileTags) {
        const idList tags = database->listResults(QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1;").arg(file));
        qCDebug(lcImportexport) << "Exporting: giving file " << file << " tags " << tags;
        for (id tag : tags)
            if (!run(target.get(), QStringLiteral("INSERT INTO file_tag VALUES (%1, %2);").arg(file).arg(tag)))
                return false;
    }
    if (!full)
        return true;

    qCDebug(lcImportexport) << "Exporting thumbnail.";
    // Files may share a thumbnail, so it is written when first met; 0 means that the file has
    // none. An id without a row on the server is passed over and does not fail the export.
    if (thumbnail != 0 && !target->query(QStringLiteral("SELECT 1 FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnail)).isValid()) {
        QSqlQuery picture =
            database->query(QStringLiteral("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnail));
        if (picture.isValid()) {
            const QByteArray bytes = picture.value(0).toByteArray();
            picture.finish();
            qCDebug(lcImportexport) << "Size of thumbnail: " << bytes.size();
            if (!run(target.get(), QStringLiteral("INSERT INTO thumbnails VALUES (%1, ?);").arg(thumbnail), {bytes})) {
                qCWarning(lcImportexport) << "Error:  Could not insert thumbnail into database.";
                return false;
            }
        }
    }
    if (internal != 0)
        return true;
    QSqlQuery paths = database->query(QStringLiteral("SELECT path, rel_path FROM file_paths WHERE path_id=%1;").arg(storage));
    if (!paths.isValid())
        return true;
    const QVariantList values = {paths.value(0).toString(), paths.value(1).toString()};
    paths.finish();
    // Two files can name the same path_id; the row is then already there from the first, and a
    // second insert is avoided.
    if (target->query(QStringLiteral("SELECT 1 FROM file_paths WHERE path_id=%1;").arg(storage)).isValid())
        return true;
    return run(target.get(), QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (%1, ?, ?);").arg(storage),
               values);
}

// Used for internal files in a full export. With nextBlockId at 4 and server blocks 51, 87 and 90,
// the target gets block 4 naming 5, 5 naming 6 and 6 naming 0; newFirstBlock is 4 and nextBlockId
// ends at 7.
bool PostgresExporter::copyBlocks(id file, id firstBlock, qint64 size, id* newFirstBlock)
{
    // The server's chain is followed through continue_id; the target gets the same blocks at
    // consecutive ids from the next free one, each naming the next and the last naming 0.
    *newFirstBlock = nextBlockId;
    id written = 0;
    QString why;
    idList sourceBlocks;
    // The whole chain is resolved before the first insert, so one that cannot be read fails the
    // export with the reason from blocksOf() and with no block of this file written.
    if (!BlockChain::blocksOf(database, firstBlock, size, sourceBlocks, &why)) {
        fail(QStringLiteral("the contents of file %1 cannot be read: %2").arg(file).arg(why));
        return false;
    }
    for (int i = 0; i < sourceBlocks.size(); ++i) {
        // exportEachFile() tests the flag only between files; this test lets a stop take effect
        // inside a large one. The exception skips the commit, and Cleanup closes the target.
        checkStop();
        QSqlQuery block = database->query(QStringLiteral("SELECT data FROM storage WHERE storage_id=%1;").arg(sourceBlocks.at(i)));
        const QByteArray data = block.isValid() ? block.value(0).toByteArray() : QByteArray();
        block.finish();
        const id blockId = nextBlockId + written;
        const id next = i + 1 < sourceBlocks.size() ? blockId + 1 : 0;
        if (!run(target.get(), QStringLiteral("INSERT INTO storage (storage_id, data) VALUES (%1, ?);").arg(blockId), {data}) ||
            !run(target.get(), QStringLiteral("INSERT INTO storage_info (storage_id, continue_id) VALUES (%1, %2);")
                                   .arg(blockId)
                                   .arg(next)))
            return false;
        ++written;
    }
    nextBlockId += written;
    return true;
}

// ---------------------------------------------------------------- tag groups

bool PostgresExporter::exportTagGroups()
{
    if (!info->tagGroups)
        return true;
    qCDebug(lcImportexport) << "Exporting tag groups.";
    QSqlQuery groups = database->query(QStringLiteral(
        "SELECT DISTINCT tag_group_id, name FROM tag_groups AS a WHERE a.tag_group_id IN (SELECT tag_group_id FROM "
        "tag_group_links AS b WHERE b.tag_id IN (SELECT tag_id FROM exported_tags));"));
    QList<QPair<id, QString>> groupRows;
    // query() leaves the result on its first row, so the loop reads before it calls next(); a
    // plain while (next()) would lose that row.
    if (groups.isValid())
        do
            groupRows << qMakePair(id(groups.value(0).toULongLong()), groups.value(1).toString());
        while (groups.next());
    groups.finish();
    QList<QPair<id, id>> links;
    // Links are limited to exported tags: a group of tags 3, 7 and 9, of which only 3 and 7 were
    // exported, arrives with two links.
    QSqlQuery linkRows = database->query(QStringLiteral(
        "SELECT DISTINCT tag_id, tag_group_id FROM tag_group_links WHERE tag_id IN (SELECT tag_id FROM exported_tags);"));
    if (linkRows.isValid())
        do
            links << qMakePair(id(linkRows.value(0).toULongLong()), id(linkRows.value(1).toULongLong()));
        while (linkRows.next());
    linkRows.finish();

    // Groups go in before the links that name them. Both lists were read in full first, so neither
    // source query is open while the target is written.
    for (const auto& group : groupRows)
        if (!run(target.get(), QStringLiteral("INSERT INTO tag_groups (tag_group_id, name) VALUES (%1, ?);").arg(group.first),
                 {group.second}))
            return false;
    for (const auto& link : links)
        if (!run(target.get(), QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) VALUES (%1, %2);")
                                   .arg(link.first)
                                   .arg(link.second)))
            return false;
    return true;
}
