/*
 * Copies a selection of browsing nodes, tags and files out of the open database into a new SQLite
 * file, or passes the request to exportCSV(). The new file is created under a temporary path,
 * attached as exportTo, filled inside one transaction and put in its final place after the commit.
 * Nodes go before tags because exportNode() adds the tags it meets to info->tagIds, and tag groups
 * go last because they are chosen by the tags that have arrived in the target. A failing step
 * returns false up the chain, while a stop that ended a statement leaves as stoppedException.
 */
#include "importexport/sqliteexporter.h"
#include "importexport/importexportlog.h"

#include <QFileInfo>
#include <QSqlQuery>

#include "adding/stoppedexception.h"
#include "browsing/relationshippath.h"
#include "database/blobreader.h"
#include "database/database.h"
#include "database/savepointguard.h"
#include "database/statementstop.h"
#include "fileops/blockchain.h"
#include "importexport/exportinfo.h"
#include "importexport/exporttemporary.h"

SQLiteExporter::SQLiteExporter(Database* database, const std::atomic_bool* stopFlag) : ExportWorker(database, stopFlag)
{
}

SQLiteExporter::~SQLiteExporter() = default;

int SQLiteExporter::exportContents(ExportInfo* request)
{
    qCDebug(lcImportexport) << "exportContents()";
    qCDebug(lcImportexport) << "exporting to SQLite database.";
    info = request;
    failure.clear();
    // A member shared by all the recursive walks of one export. Left filled from an earlier
    // export, it would make exportNodeDescendants() skip whole subtrees.
    visitedNodes.clear();
    if (info->type == ExportInfo::CsvFile)
        return exportCSV();
    if (targetRefused())
        return OutputFailed;

    // Deleted unless the export gets as far as renaming it; a stop also ends the statement
    // that runs when it comes.
    ExportTemporary temporary(info->path);
    // A null stopFlag is allowed and means that no statement gets interrupted. The object must
    // live until interrupted() is asked after the transaction.
    StatementStop running(database, [this] { return stopFlag && stopFlag->load(); });
    if (prepareDatabaseToExport(temporary.path()) != Success)
        return OutputFailed;

    // The path is bound as a value, so a quote in it cannot break the statement.
    if (!run(database, QStringLiteral("ATTACH DATABASE ? AS exportTo;"), {temporary.path()}))
        return PreparationFailed;
    // The new file needs no journal: a failed or stopped export deletes it, and a finished one
    // is flushed to disk once before it is renamed into place.
    if (!run(database, QStringLiteral("PRAGMA exportTo.journal_mode=OFF;")) ||
        !run(database, QStringLiteral("PRAGMA exportTo.synchronous=OFF;"))) {
        // The guard that detaches does not exist yet, so up to that point every early return
        // detaches by hand. Otherwise the name exportTo would stay in use on this connection and
        // the next export's ATTACH would fail.
        database->query(QStringLiteral("DETACH exportTo;"));
        return PreparationFailed;
    }
    // A block is copied into a new row of zeros of its length, which stays in the page cache
    // of the new file until the bytes are written over it: the cache holds more than a block.
    if (!run(database, QStringLiteral("PRAGMA exportTo.cache_size=-%1;").arg(2 * maxBlockSize / 1024))) {
        database->query(QStringLiteral("DETACH exportTo;"));
        return PreparationFailed;
    }
    // Where the blocks cannot be copied directly, the statements read them through a memory
    // map while the export runs: about three times faster than page by page.
    std::unique_ptr<BlobReader> reader(new BlobReader(database));
    // Ties the memory map to the scope of the export, so that it is switched off on each way out,
    // an exception included. It is declared before the block of the transaction and therefore
    // outlives it.
    struct MemoryMap {
        Database* database;
        bool used;
        MemoryMap(Database* db, bool use) : database(db), used(use)
        {
            // The size is in bytes, 64 KiB short of 2 GiB. It is a ceiling for the mapping, not an
            // amount that gets allocated.
            if (used)
                database->query(QStringLiteral("PRAGMA main.mmap_size=2147418112;"));
        }
        ~MemoryMap()
        {
            if (used)
                database->query(QStringLiteral("PRAGMA main.mmap_size=0;"));
        }
    } memoryMap(database, !reader->available());
    Q_UNUSED(memoryMap)
    if (!database->beginTransaction()) {
        fail(QStringLiteral("no transaction could be started"));
        database->query(QStringLiteral("DETACH exportTo;"));
        return WriteFailed;
    }
    // Declared outside the block because it is looked at after the guard has rolled back or
    // committed and the target is detached.
    bool ok = false;
    {
        // Rolls back on every way out that is not the commit, and detaches the target always.
        SavepointGuard guard(database, QStringLiteral("DETACH exportTo;"), QString());
        // Its handles are closed before the transaction ends, however it ends.
        struct Blobs {
            // A reference to the member, so the destructor clears whatever the member holds at
            // that moment.
            std::unique_ptr<BlobReader>& reader;
            // Declared after the guard and so destroyed before it. This matters when copyAll() is
            // left by an exception and the reset below is not reached.
            ~Blobs() { reader.reset(); }
        } blobsInUse{blobs};
        // The reader had to exist earlier because memoryMap asks whether it is available. From
        // here to the end of the transaction copyBlock() finds it in the member.
        blobs = std::move(reader);
        ok = copyAll();
        // Closes the handles ahead of the commit in the next step; the destructor of blobsInUse
        // alone would run only after it.
        blobs.reset();
        if (ok && !guard.commit()) {
            fail(QStringLiteral("the export could not be committed"));
            ok = false;
        }
    }
    // Here the guard is gone: the rows are rolled back or committed and exportTo is detached. The
    // new file can therefore be renamed below without this connection still holding it open.
    if (!ok) {
        // A statement that a stop ended failed: the export was stopped, not failed.
        if (running.interrupted())
            throw stoppedException();
        return WriteFailed;
    }
    if (!placeTarget(temporary.path()))
        return WriteFailed;
    // Called after placeTarget() has succeeded. On the failure return above, the temporary object
    // still deletes its file.
    temporary.keep();
    qCDebug(lcImportexport) << "Exported to" << info->path;
    return Success;
}

// The chain ends at the first step that returns false, and its order carries meaning.
// exportNodes() extends info->tagIds before the tag steps use it, exportTagRelationships() may add
// further tags to the target, and exportTagGroups() reads the target's tags as they stand at the
// end.
bool SQLiteExporter::copyAll()
{
    if (info->addFileTags)
        appendTagsOfFiles();
    return exportNodes() && exportTags() && exportFiles() && exportTagRelationships() && exportTagGroups();
}

// Creates the empty database under the temporary path given in file. The failure text names
// info->path instead, because that is the path the export was asked for.
int SQLiteExporter::prepareDatabaseToExport(const QString& file)
{
    qCDebug(lcImportexport) << "SQLiteExporter::prepareDatabaseToExport()";
    if (file.isEmpty() || Database::createNewSQLiteDB(file) != Database::OpenSuccess) {
        qCWarning(lcImportexport) << "SQLiteExporter::prepareDatabaseToExport() - Error creating new SQLite DB. ***";
        fail(QStringLiteral("the new database %1 could not be created").arg(info->path));
        return OutputFailed;
    }
    return Success;
}

// ---------------------------------------------------------------- nodes

bool SQLiteExporter::exportNodes()
{
    // The value -1 stands for no chosen node. Node 0 passes this test and exports the tree from
    // its root down. A chosen node takes precedence over tagBrowsingNodes.
    if (info->nodeId != -1)
        return exportNodeWithAncestors(id(info->nodeId));
    if (info->tagBrowsingNodes)
        return exportTagNodes();
    return true;
}

// Copies one node's row and notes its tag in info->tagIds, so that the later tag steps include it.
// Calling it again for the same node changes nothing, which the walks up and down rely on because
// their paths can overlap.
bool SQLiteExporter::exportNode(id node)
{
    const QSqlQuery row = database->query(QStringLiteral("SELECT tag_id FROM tb_nodes WHERE node_id=%1;").arg(node));
    if (!row.isValid())
        return true; // a link to a node without its row: nothing to copy
    const id tag = row.value(0).toULongLong();
    if (!info->tagIds.contains(tag))
        info->tagIds << tag;
    // Table names without a schema mean the source, because SQLite searches main before an
    // attached database. The same holds for the other copying statements here.
    return run(database, QStringLiteral("INSERT INTO exportTo.tb_nodes (node_id, tag_id, tr_options, inverted) "
                                         "SELECT node_id, tag_id, tr_options, inverted FROM tb_nodes WHERE node_id=%1 "
                                         "AND NOT EXISTS (SELECT 1 FROM exportTo.tb_nodes WHERE node_id=%1);")
                                  .arg(node));
}

// Writes what lies below the node: for each child its link, then its subtree, then its own row.
// The row of the node passed in is left to the caller.
bool SQLiteExporter::exportNodeDescendants(id node)
{
    // Each node is visited once, so that a loop in stored links cannot recurse for ever.
    if (visitedNodes.contains(node))
        return true;
    visitedNodes.insert(node);
    for (id child : database->listResults(QStringLiteral("SELECT child_id FROM tb_node_links WHERE parent_id=%1;").arg(node))) {
        // The test looks at child_id alone, so a node gets one parent in the target: the first
        // link written wins, and a link from a second parent is left out.
        if (!run(database, QStringLiteral("INSERT INTO exportTo.tb_node_links (parent_id, child_id) SELECT %1, %2 "
                                          "WHERE NOT EXISTS (SELECT 1 FROM exportTo.tb_node_links WHERE child_id=%2);")
                               .arg(node)
                               .arg(child)))
            return false;
        if (!exportNodeDescendants(child) || !exportNode(child))
            return false;
    }
    return true;
}

// Climbs from the node to the root, writing each node and its link, and then takes everything
// below the starting node. With stored links 0 to 4 and 4 to 9, a call for 9 writes node 9 with
// link (4,9), node 4 with link (0,4), and then the descendants of 9; other children of 4 are not
// taken.
bool SQLiteExporter::exportNodeWithAncestors(id node)
{
    if (node != 0) {
        // Ends the climb when stored parent links form a loop.
        QSet<id> climbed;
        id current = node;
        while (!climbed.contains(current)) {
            climbed.insert(current);
            if (!exportNode(current))
                return false;
            const QSqlQuery up =
                database->query(QStringLiteral("SELECT parent_id FROM tb_node_links WHERE child_id=%1;").arg(current));
            // A node without a stored link is treated as a child of the root, so that it gets a
            // link in the target and can be reached there.
            const id parent = up.isValid() ? up.value(0).toULongLong() : 0;
            // A node already linked in the target has had its ancestors written: stop there.
            const bool linked = database
                                    ->query(QStringLiteral("SELECT 1 FROM exportTo.tb_node_links WHERE child_id=%1;")
                                                .arg(current))
                                    .isValid();
            if (linked)
                break;
            if (!run(database,
                     QStringLiteral("INSERT INTO exportTo.tb_node_links (parent_id, child_id) VALUES (%1,%2);")
                         .arg(parent)
                         .arg(current)))
                return false;
            if (parent == 0)
                break;
            current = parent;
        }
    }
    return exportNodeDescendants(node);
}

bool SQLiteExporter::exportTagNodes()
{
    qCDebug(lcImportexport) << "Exporting tb nodes related to tags.";
    // A copy, because exportNode() appends to info->tagIds while this loop runs. It also keeps the
    // export to nodes of the tags chosen at the start, not those of tags met on the way.
    const idList tags = info->tagIds;
    for (id tag : tags)
        for (id node : database->listResults(QStringLiteral("SELECT node_id FROM tb_nodes WHERE tag_id=%1;").arg(tag)))
            if (!exportNodeWithAncestors(node))
                return false;
    return true;
}

// ---------------------------------------------------------------- tags

bool SQLiteExporter::exportTags()
{
    qCDebug(lcImportexport) << "SQLiteExporter::exportTags()";
    return exportEachTag();
}

// Also called for the ancestors in relationship paths, which may not be among the chosen tags. An
// id without a row in the source selects nothing and so inserts nothing.
bool SQLiteExporter::exportTag(id tag)
{
    qCDebug(lcImportexport) << "SQLiteExporter::exportTag - exporting tag " << tag;
    // A tag that the target holds already keeps its row.
    return run(database, QStringLiteral("INSERT INTO exportTo.tags (tag_id, tag_name, tag_description, creation_date, "
                                        "created_by) SELECT tag_id, tag_name, tag_description, creation_date, created_by "
                                        "FROM tags WHERE tag_id=%1 AND NOT EXISTS (SELECT 1 FROM exportTo.tags WHERE "
                                        "tag_id=%1);")
                                 .arg(tag));
}

// ---------------------------------------------------------------- files

bool SQLiteExporter::exportFiles()
{
    qCDebug(lcImportexport) << "SQLiteExporter::exportFiles() - exporting from SQLite db";
    // A new database is created with these tables, which a shell does without. The table
    // file_paths stays but remains empty, because exportFile() returns before it writes paths for
    // a shell.
    if (info->type == ExportInfo::ShellDatabase) {
        if (!run(database, QStringLiteral("DROP TABLE exportTo.storage;")) ||
            !run(database, QStringLiteral("DROP TABLE exportTo.storage_info;")) ||
            !run(database, QStringLiteral("DROP TABLE exportTo.thumbnails;")))
            return false;
    }
    return exportEachFile();
}

// Copies a file's row, then its tags if asked for, and for a full database its thumbnail and its
// path or contents. A file whose row is gone is skipped with a warning, while false ends the whole
// export.
bool SQLiteExporter::exportFile(id file)
{
    QSqlQuery row = database->query(
        QStringLiteral("SELECT thumbnail_id, storage_id, internal, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!row.isValid()) {
        qCWarning(lcImportexport) << "File" << file << "is no longer in the database; not exported.";
        return true;
    }
    const id thumbnail = row.value(0).toULongLong();
    const id storage = row.value(1).toULongLong();
    const bool internal = row.value(2).toInt() != 0;
    const qint64 size = row.value(3).toLongLong();
    // The values have been copied out, so the read cursor can be closed before rows are written.
    row.finish();

    // Goes into the SELECT list as SQL text: either the column's name or an empty string literal.
    // Without descriptions the target thus holds empty text, not NULL.
    const QString description = info->descriptions ? QStringLiteral("file_description") : QStringLiteral("''");
    // The ids are taken over unchanged, as the target starts out empty, so links between the
    // tables need no translation. In a shell the row still carries its storage and thumbnail ids
    // although nothing there answers to them.
    if (!run(database, QStringLiteral("INSERT INTO exportTo.files (file_id, file_name, file_description, file_size, "
                                      "addition_date, modification_date, id_code, load_id, storage_id, thumbnail_id, "
                                      "data_checksum, internal) SELECT file_id, file_name, %2, file_size, addition_date, "
                                      "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                      "internal FROM files WHERE file_id=%1;")
                           .arg(file)
                           .arg(description))) {
        qCWarning(lcImportexport) << "Error copying across file. *** " << file;
        return false;
    }
    if (info->addFileTags) {
        const idList tags = database->listResults(QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1;").arg(file));
        qCDebug(lcImportexport) << "Exporting: giving file" << file << "tags" << tags;
        for (id tag : tags)
            if (!run(database, QStringLiteral("INSERT INTO exportTo.file_tag (file_id, tag_id) VALUES (%1,%2);")
                                   .arg(file)
                                   .arg(tag)))
                return false;
    }
    if (info->type != ExportInfo::FullDatabase)
        return true;

    // An id of 0 means that the file has no thumbnail. Several files may share one, hence the test
    // for an existing row.
    if (thumbnail != 0 &&
        !run(database, QStringLiteral("INSERT INTO exportTo.thumbnails (thumbnail_id, thumbnail) SELECT thumbnail_id, "
                                      "thumbnail FROM thumbnails WHERE thumbnail_id=%1 AND NOT EXISTS (SELECT 1 FROM "
                                      "exportTo.thumbnails WHERE thumbnail_id=%1);")
                           .arg(thumbnail)))
        return false;

    // The meaning of storage_id depends on internal: for an external file it is the path_id of a
    // row in file_paths, for an internal one the first block of a chain.
    if (!internal)
        return run(database, QStringLiteral("INSERT INTO exportTo.file_paths (path_id, path, rel_path) SELECT path_id, "
                                            "path, rel_path FROM file_paths WHERE path_id=%1 AND NOT EXISTS (SELECT 1 "
                                            "FROM exportTo.file_paths WHERE path_id=%1);")
                                 .arg(storage));

    // The chain is followed as stored, never guessed; a broken chain fails the export.
    idList blocks;
    QString why;
    if (!BlockChain::blocksOf(database, storage, size, blocks, &why)) {
        fail(QStringLiteral("the contents of file %1 cannot be read: %2").arg(file).arg(why));
        return false;
    }
    for (int i = 0; i < blocks.size(); ++i) {
        checkStop();
        const id block = blocks.at(i);
        // The chain is written anew from the list, and 0 marks its end: blocks 5, 8 and 9 give the
        // rows (5,8), (8,9) and (9,0).
        const id next = i + 1 < blocks.size() ? blocks.at(i + 1) : 0;
        if (database->query(QStringLiteral("SELECT 1 FROM exportTo.storage_info WHERE storage_id=%1;").arg(block)).isValid())
            continue; // shared with a file exported before
        // The data goes in before the chain row, because the check above takes a storage_info row
        // as proof that the block is complete in the target.
        if (!copyBlock(block) ||
            !run(database, QStringLiteral("INSERT INTO exportTo.storage_info (storage_id, continue_id) VALUES (%1,%2);")
                               .arg(block)
                               .arg(next)))
            return false;
    }
    return true;
}

bool SQLiteExporter::copyBlock(id block)
{
    if (blobs && blobs->available()) {
        const qint64 length = blobs->open(block);
        if (length >= 0) {
            // A blob opened for writing cannot change its length, so the row is first made with
            // zeros of the exact length and then overwritten.
            if (!run(database, QStringLiteral("INSERT INTO exportTo.storage (storage_id, data) VALUES (%1, zeroblob(%2));")
                                   .arg(block)
                                   .arg(length)))
                return false;
            if (blobs->copyOpenBlockTo(QStringLiteral("exportTo"), block, blockBuffer))
                return true;
            // The row of zeros stands in the target already, so falling back to the statement
            // below would insert the same storage_id twice. The export fails instead.
            fail(QStringLiteral("block %1 could not be copied: %2").arg(block).arg(blobs->lastError()));
            return false;
        }
        // Not readable directly: the statement copies whatever the row holds.
    }
    return run(database, QStringLiteral("INSERT INTO exportTo.storage (storage_id, data) SELECT storage_id, data FROM "
                                        "storage WHERE storage_id=%1;")
                             .arg(block));
}

// ---------------------------------------------------------------- relationships and groups

bool SQLiteExporter::exportTagRelationships()
{
    if (!info->tagRelationships)
        return true;
    qCDebug(lcImportexport) << "exportTagRelationships()";
    const idList tags = info->tagIds;
    for (id tag : tags) {
        QStringList paths;
        // The dot in the pattern keeps tag 7 from matching a path that ends in 17. Paths where the
        // tag stands higher up are not matched either; they belong to the tags they end in.
        QSqlQuery rows = database->query(QStringLiteral("SELECT relationship_path FROM tag_relationships WHERE "
                                                        "relationship_path LIKE ?;"),
                                         {QStringLiteral("%.") + QString::number(tag)});
        if (rows.isValid())
            do
                paths << rows.value(0).toString();
            while (rows.next());
        rows.finish();
        for (const QString& path : paths) {
            const idList ids = relationshipPathToIds(path);
            // Writes the path and all its beginnings, so that no level of the hierarchy is
            // missing. Ids 3, 7, 12 give the paths of 3, of 3 and 7, and of all three, and each
            // tag on the way is exported as well.
            for (int i = 1; i <= ids.size(); ++i) {
                if (!exportTag(ids.at(i - 1)))
                    return false;
                const QString prefix = idsToRelationshipPath(ids.mid(0, i));
                if (!run(database, QStringLiteral("INSERT INTO exportTo.tag_relationships (relationship_path) SELECT ? "
                                                  "WHERE NOT EXISTS (SELECT 1 FROM exportTo.tag_relationships WHERE "
                                                  "relationship_path=?);"),
                         {prefix, prefix}))
                    return false;
            }
        }
    }
    return true;
}

// Takes a group when at least one of its tags is in the target, then links it to just those tags.
// The second statement depends on the first, since it picks its groups from exportTo.tag_groups.
bool SQLiteExporter::exportTagGroups()
{
    if (!info->tagGroups)
        return true;
    qCDebug(lcImportexport) << "Exporting tag groups.";
    // Chosen by the tags that the target holds now, those of nodes and relationships included.
    const bool ok =
        run(database, QStringLiteral("INSERT INTO exportTo.tag_groups (tag_group_id, name) SELECT DISTINCT tag_group_id, "
                                     "name FROM tag_groups NATURAL JOIN tag_group_links WHERE tag_id IN (SELECT tag_id "
                                     "FROM exportTo.tags);")) &&
        run(database, QStringLiteral("INSERT INTO exportTo.tag_group_links (tag_group_id, tag_id) SELECT DISTINCT "
                                     "tag_group_id, tag_id FROM tag_group_links WHERE tag_group_id IN (SELECT "
                                     "tag_group_id FROM exportTo.tag_groups) AND tag_id IN (SELECT tag_id FROM "
                                     "exportTo.tags);"));
    if (!ok)
        qCWarning(lcImportexport).noquote() << "Error adding groups!" << failure;
    return ok;
}
