/*
 * Merges another database, full or shell, into the open one through statements that span both,
 * with the source attached as fileSource. attachSource() checks the source first; then tags are
 * matched by name, and the temporary table migrationDB_tags records which new id stands for which
 * old one, so that relationships, groups, nodes and file tags can be translated. A full import
 * then copies files, each under its own savepoint, while a shell import carries descriptions and
 * tags over to files of equal checksum and size. Trouble with the source goes to mSourceError,
 * refused items go to mFailedFiles, and a stop is thrown as stoppedException.
 */
#include "importexport/sqliteimporter.h"
#include "importexport/importexportlog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <sys/stat.h>

#include "adding/fileaddworker.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "browsing/relationshippath.h"
#include "browsing/trmodel.h"
#include "database/database.h"
#include "database/fileidentity.h"
#include "database/savepointguard.h"
#include "database/statementstop.h"
#include "importexport/descriptionmerger.h"

namespace {
const QString detachStatement = QStringLiteral("DETACH DATABASE fileSource;");

// The tables and columns that an import reads from its source.
struct SourceTable {
    const char* name;
    // Pasted into the probing SELECT of attachSource(), so it must stay a valid list of column
    // names.
    const char* columns;
    // False for the tables that attachSource() does not ask of a shell.
    bool shellToo;
};
// A column that an import statement reads has to be listed here; otherwise its absence shows up in
// the middle of an import and not while the source is checked. The column addition_date of files
// is left out because importFile() writes the current time instead of reading it.
const SourceTable sourceTables[] = {
    {"files", "file_id, file_name, file_description, file_size, modification_date, id_code, load_id, data_checksum, "
              "storage_id, thumbnail_id, internal",
     true},
    {"tags", "tag_id, tag_name, tag_description, creation_date, created_by", true},
    {"file_tag", "file_id, tag_id", true},
    {"tag_relationships", "relationship_path", true},
    {"tag_groups", "tag_group_id, name", true},
    {"tag_group_links", "tag_id, tag_group_id", true},
    {"tb_nodes", "node_id, tag_id, tr_options, inverted", true},
    {"tb_node_links", "parent_id, child_id", true},
    {"file_paths", "path_id, path, rel_path", false},
    {"storage", "storage_id, data", false},
    {"storage_info", "storage_id, continue_id", false},
    {"thumbnails", "thumbnail_id, thumbnail", false},
};

// The first column of the first row; null when there is no row.
QVariant firstValue(const QSqlQuery& q)
{
    return q.isValid() ? q.value(0) : QVariant();
}

// Reads the whole result into memory and closes the query, so that callers can write to the
// database while they go through the rows. The query arrives standing on its first row, hence the
// loop that reads before it calls next().
QList<QVariantList> rowsOf(QSqlQuery q, int columns)
{
    QList<QVariantList> rows;
    if (q.isValid())
        do {
            QVariantList row;
            for (int i = 0; i < columns; ++i)
                row << q.value(i);
            rows << row;
        } while (q.next());
    q.finish();
    return rows;
}

} // namespace

SQLiteImporter::SQLiteImporter(Database* database, Stopper* stopper) : ImportingAdder(database, stopper)
{
    // Stays on for the lifetime of this object; the destructor switches it off.
    mDuplicateManager.setImporting(true);
}

SQLiteImporter::~SQLiteImporter()
{
    mDuplicateManager.setImporting(false);
}

// Gives ImportingAdder a way to create this class without knowing it. The factory returns a bare
// pointer from new, and nothing here keeps hold of the object.
void SQLiteImporter::registerWithWorker()
{
    ImportingAdder::setFactory([](Database* database, Stopper* stopper) -> ImportingAdder* {
        return new SQLiteImporter(database, stopper);
    });
}

// Leaves by exception, so the savepoint guards on the way out undo their unfinished work. Without
// a stopper it does nothing.
void SQLiteImporter::checkStop()
{
    if (mStopper && mStopper->getStopFlag())
        throw stoppedException();
}

// A stop also ends the statement that runs when it comes (a source may hold more than it
// seems). Asked from inside the statement, the stop flag is read without anything else:
// the worker's own flag, not what a subclass does around it.
std::unique_ptr<StatementStop> SQLiteImporter::stopWhileRunning()
{
    Stopper* stopper = mStopper;
    // Callers just keep the result in a local for as long as statements should be stoppable, so a
    // null pointer serves where there is no stopper.
    if (!stopper)
        return nullptr;
    if (auto* worker = dynamic_cast<FileAddWorker*>(stopper))
        return std::make_unique<StatementStop>(mDatabase, [worker] { return worker->FileAddWorker::getStopFlag(); });
    return std::make_unique<StatementStop>(mDatabase, [stopper] { return stopper->getStopFlag(); });
}

// One more than the highest value in use; gaps below it are not filled. In an empty table max() is
// NULL, which converts to 0, so the first id is 1. The answer holds until the next insert. Both
// names are pasted into the SQL and have to be fixed identifiers.
id SQLiteImporter::nextFree(const QString& column, const QString& table)
{
    return firstValue(mDatabase->query(QStringLiteral("SELECT max(%1) FROM %2;").arg(column, table))).toULongLong() + 1;
}

// Returns 0 when the source tag has no counterpart yet. That cannot be confused with an id handed
// out here, since nextFree() starts at 1.
id SQLiteImporter::mappedTag(id sourceTag)
{
    return firstValue(
               mDatabase->query(QStringLiteral("SELECT new_tag_id FROM migrationDB_tags WHERE old_tag_id=%1;").arg(sourceTag)))
        .toULongLong();
}

// The import methods leave the source attached, because takeImportDuplicates() and
// addChosenDuplicates() still read from it. Detaching is therefore offered as a statement to run
// afterwards.
QStringList SQLiteImporter::cleanupQueries()
{
    return {detachStatement};
}

// ---- attaching

void SQLiteImporter::failSource(const QString& detail)
{
    // A check that a stop ended failed for that stop: the import was stopped, not refused.
    if (mStopper && mStopper->getStopFlag()) {
        // The exception skips the rest of this method, so the source is let go here as well.
        mDatabase->query(detachStatement, false);
        mAttached.reset();
        throw stoppedException();
    }
    // Nothing is thrown for a refusal: attachSource() returns false, the import returns early, and
    // this text is what remains to tell the caller.
    mSourceError = tr("The file %1 cannot be imported: %2\nNothing was imported.")
                       .arg(QDir::toNativeSeparators(mSourceFile.filePath()), detail);
    qCWarning(lcImportexport) << "Import source refused:" << detail;
    mDatabase->query(detachStatement, false);
    mAttached.reset();
}

// On true the source is attached, checked and accompanied by an empty migrationDB_tags. On false
// it is detached and mSourceError is set. The simple tests on the path come first, the check of
// the whole file and of its tables after the ATTACH. For a shell, the tables marked as not
// belonging to one are passed over.
bool SQLiteImporter::attachSource(const QString& path, bool shell)
{
    mTagDataChanged = false;
    mSourceError.clear();
    if (mSourceFile.filePath().isEmpty())
        mSourceFile = QFileInfo(path);
    // A source left attached by an earlier import would still occupy the name fileSource and make
    // the ATTACH below fail.
    mDatabase->query(detachStatement, false);
    mAttached.reset();
    if (!mDatabase->isLocal()) {
        failSource(tr("only a local database can take in another database."));
        return false;
    }
    // Empty for a file that does not exist. This has to be caught here, because ATTACH would
    // otherwise create an empty database under that name.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        failSource(tr("the file does not exist."));
        return false;
    }
    // The files themselves are compared, so that a hard link of the open database is refused
    // too: attached a second time, the database would wait for ever for its own write lock.
    const QString open = mDatabase->getDBSpecifier().path();
    // Comparing canonical paths finds the same file behind a symbolic link or a relative path; the
    // loop then compares file identities.
    bool itself = canonical == QFileInfo(open).canonicalFilePath();
    // The empty suffix stands for the database itself, the others for the companion files that
    // SQLite keeps beside it. Once one matches, the rest are not examined.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        itself = itself || FileIdentity::same(path, open + suffix);
    if (itself) {
        failSource(tr("it is the open database itself."));
        return false;
    }
    // The source is outside data: its schema may not run functions with side effects.
    mDatabase->query(QStringLiteral("PRAGMA trusted_schema=OFF;"), false);
    // Counted before SQLite opens the source: nothing else of ours may then replace, move
    // or open it while it is attached.
    mAttached.set(QFileInfo(path).absoluteFilePath());
    QSqlQuery attach = mDatabase->query(QStringLiteral("ATTACH DATABASE ? AS fileSource;"), false, {path});
    // ATTACH returns no rows, so success can be read from the error alone and not from isValid().
    if (attach.lastError().isValid()) {
        qCDebug(lcImportexport) << "Query failed:" << "ATTACH DATABASE ? AS fileSource;" << "Error: "
                                << attach.lastError().text();
        failSource(tr("it is not a database (%1).").arg(attach.lastError().databaseText()));
        return false;
    }
    attach.finish();
    QSqlQuery check = mDatabase->query(QStringLiteral("PRAGMA fileSource.quick_check;"), false);
    // A sound database answers with the single row ok. An error, no row at all or any other text
    // counts as unsound, and of several problems the first is shown.
    if (check.lastError().isValid() || !check.isValid() || check.value(0).toString() != QLatin1String("ok")) {
        const QString detail = check.lastError().isValid() ? check.lastError().databaseText() : check.value(0).toString();
        failSource(tr("it is not a sound database (%1).").arg(detail));
        return false;
    }
    check.finish();
    for (const SourceTable& table : sourceTables) {
        if (shell && !table.shellToo)
            continue;
        // A view (or anything else that is not a table) under a table's name could compute
        // rows for ever: only tables are read.
        const QSqlQuery kind = mDatabase->query(
            QStringLiteral("SELECT type FROM fileSource.sqlite_master WHERE name=? COLLATE NOCASE;"), false,
            {QLatin1String(table.name)});
        // When nothing of that name exists there is no row, and this test lets it pass; the probe
        // below then reports the table as missing.
        if (kind.isValid() && kind.value(0).toString() != QLatin1String("table")) {
            failSource(tr("%1 is not a table.").arg(QLatin1String(table.name)));
            return false;
        }
        // With LIMIT 0 no row is read, yet SQLite must still resolve the table and all the
        // columns, so an incomplete table fails here.
        QSqlQuery probe = mDatabase->query(
            QStringLiteral("SELECT %1 FROM fileSource.%2 LIMIT 0;").arg(QLatin1String(table.columns), QLatin1String(table.name)),
            false);
        if (probe.lastError().isValid()) {
            failSource(tr("the table %1 is missing or incomplete.").arg(QLatin1String(table.name)));
            return false;
        }
    }
    // The primary key on the old id gives a source tag at most one destination. Several source
    // tags may share a destination, for instance Work and work.
    const QString create =
        QStringLiteral("CREATE TEMPORARY TABLE migrationDB_tags (old_tag_id INTEGER PRIMARY KEY, new_tag_id INTEGER NOT NULL);");
    // A temporary table lives as long as the connection, so the mapping of an earlier import may
    // still be there. Its ids would belong to another source.
    mDatabase->query(QStringLiteral("DROP TABLE IF EXISTS temp.migrationDB_tags;"), false);
    QSqlQuery made = mDatabase->query(create, false);
    if (made.lastError().isValid()) {
        qCDebug(lcImportexport) << "Query failed:" << create << "Error: " << made.lastError().text();
        failSource(made.lastError().text());
        return false;
    }
    return true;
}

// ---- tags

void SQLiteImporter::importTags(bool tagToFile, bool shellOnly)
{
    // Kept in a member because importTag() needs it, and importTagRelationships() calls that
    // method later too.
    mTagToFile = tagToFile;
    // For a shell, just the tags are taken that sit on a shell file with a counterpart here,
    // meaning a file of equal checksum and size. A full import takes every tag of the source.
    const idList tags = mDatabase->listResults(
        shellOnly ? QStringLiteral("SELECT DISTINCT ft.tag_id FROM fileSource.file_tag AS ft JOIN fileSource.files AS ex ON "
                                   "ft.file_id=ex.file_id JOIN files AS inf ON ex.data_checksum=inf.data_checksum AND "
                                   "ex.file_size=inf.file_size ORDER BY ft.tag_id;")
                  : QStringLiteral("SELECT tag_id FROM fileSource.tags ORDER BY tag_id;"));
    checkStop();
    qCDebug(lcImportexport) << "Importing tags" << tags;
    id next = nextFree(QStringLiteral("tag_id"), QStringLiteral("tags"));
    // The counter moves on even when a tag is matched by name and needs no new id, which leaves
    // gaps. With 10 as the highest id and three source tags of which the second exists here, the
    // new tags get 11 and 13.
    for (id tag : tags) {
        checkStop();
        importTag(tag, next);
        ++next;
    }
}

// Finds or creates the destination tag for a source tag, records the pair and returns the new id.
// It returns 0 when the source has no such tag or the insert failed. A newId of 0 asks it to pick
// the next free id itself, as the relationship steps do for tags outside the mapping. Repeated
// calls return the recorded id.
id SQLiteImporter::importTag(id sourceTag, id newId)
{
    const id already = mappedTag(sourceTag);
    if (already != 0)
        return already;
    QSqlQuery row = mDatabase->query(
        QStringLiteral("SELECT tag_name, tag_description, creation_date, created_by FROM fileSource.tags WHERE tag_id=%1;")
            .arg(sourceTag));
    if (!row.isValid()) {
        qCDebug(lcImportexport) << "No source tag" << sourceTag;
        return 0;
    }
    const QVariant name = row.value(0);
    const QVariant description = row.value(1);
    QVariant created = row.value(2);
    const QVariant createdBy = row.value(3);
    row.finish();
    // Names compare as names: an existing tag of the same name, ignoring case, stands for the
    // source tag; one of exactly that name is preferred.
    const QSqlQuery existing =
        mDatabase->query(QStringLiteral("SELECT tag_id FROM tags WHERE lower(tag_name)=lower(?) "
                                        "ORDER BY (tag_name=?) DESC, tag_id LIMIT 1;"),
                         true, {name, name});
    // The comparison in ORDER BY yields 1 for an exact match, which DESC puts first; after that
    // the lowest id wins. With work as tag 3 and Work as tag 5 here, a source tag Work maps to 5
    // and WORK maps to 3.
    id destination = existing.isValid() ? existing.value(0).toULongLong() : 0;
    // Counted once per source tag, because a later call for it returns at the mapping above.
    if (destination != 0)
        ++mTaken.tagsMatched;
    if (destination == 0) {
        destination = newId != 0 ? newId : nextFree(QStringLiteral("tag_id"), QStringLiteral("tags"));
        if (created.isNull()) {
            qCDebug(lcImportexport) << "*******  ISSUE: NULL creation_date in fileSource.tags;";
            created = 0;
        }
        QSqlQuery insert = mDatabase->query(QStringLiteral("INSERT INTO tags VALUES (%1, ?, ?, ?, ?);").arg(destination),
                                            true, {name, description, created, createdBy});
        // Returns before the pair is recorded, so the tag stays unmapped and the later steps do
        // not link anything to a row that is not there.
        if (insert.lastError().isValid())
            return 0;
        mTagDataChanged = true;
        ++mTaken.tagsNew;
    }
    mDatabase->query(QStringLiteral("INSERT OR IGNORE INTO migrationDB_tags VALUES (%1,%2);").arg(sourceTag).arg(destination));
    // Prepares the tags of files that are imported later: the file ids are the source's, the tag
    // ids already those of the destination. The table must exist by now, which is why
    // setupTempTables() runs before the tags. Duplicates are ignored, as two source tags on one
    // file can have become the same tag.
    if (mTagToFile)
        mDatabase->query(QStringLiteral("INSERT OR IGNORE INTO mem_external_file_tag (file_id, tag_id) SELECT file_id, %2 "
                                        "FROM fileSource.file_tag WHERE tag_id=%1;")
                             .arg(sourceTag)
                             .arg(destination));
    return destination;
}

// ---- tag relationships

void SQLiteImporter::importTagRelationships()
{
    qCDebug(lcImportexport) << "importTagRelationships()";
    // A fixed list, because importTag() adds rows to the mapping while the relationships are
    // worked through. Ancestors brought in that way do not have their own paths searched in turn.
    const idList mapped = mDatabase->listResults(QStringLiteral("SELECT old_tag_id FROM migrationDB_tags ORDER BY old_tag_id;"));
    // Keeps the roots in the order they were found, which the hash does not.
    idList roots;
    QHash<id, QList<idList>> pathsOfRoot;
    for (id tag : mapped) {
        QSqlQuery q = mDatabase->query(
            QStringLiteral("SELECT relationship_path FROM fileSource.tag_relationships WHERE relationship_path LIKE ?;"), true,
            {QStringLiteral("%.") + QString::number(tag)});
        for (const QVariantList& row : rowsOf(q, 1)) {
            const idList components = relationshipPathToIds(row[0].toString());
            // A path with fewer than two tags relates nothing to anything.
            if (components.size() < 2)
                continue;
            const id root = components.first();
            if (!pathsOfRoot.contains(root))
                roots << root;
            pathsOfRoot[root] << components;
        }
    }
    for (id root : roots) {
        id destination = mappedTag(root);
        if (destination == 0)
            destination = importTag(root, 0);
        // Decides where the source's tree is hung. If the root's counterpart stands at exactly one
        // place below another tag here, the tree goes there: source path 4, 9 with 4 mapped to 21,
        // and a single destination path 2, 21, gives the prefix 2. With no such place or several,
        // the prefix stays empty and the tree starts at its own root.
        idList prefix;
        if (destination != 0) {
            QSqlQuery q = mDatabase->query(
                QStringLiteral("SELECT relationship_path FROM tag_relationships WHERE relationship_path LIKE ?;"), true,
                {QStringLiteral("%.") + QString::number(destination)});
            const QList<QVariantList> placements = rowsOf(q, 1);
            if (placements.size() == 1) {
                prefix = relationshipPathToIds(placements.first()[0].toString());
                // The root itself is dropped from the prefix because importExternalChildren() adds
                // it again as the first component.
                prefix.removeLast();
            }
        }
        for (const idList& components : pathsOfRoot.value(root))
            importExternalChildren(components, prefix);
    }
}

// Translates a source path tag by tag and writes a row for each level below the prefix. With
// prefix 2 and components that map to 21 and 30, the rows are the paths 2, 21 and 2, 21, 30; the
// first may exist already and is then ignored.
void SQLiteImporter::importExternalChildren(const idList& components, const idList& prefix)
{
    idList path = prefix;
    for (id c : components) {
        id destination = mappedTag(c);
        if (destination == 0)
            destination = importTag(c, 0);
        if (destination == 0) {
            qCDebug(lcImportexport) << "************  importExternalChildren(): Error importing tag to put in TR structure.";
            // The missing tag is passed over and the tags after it join the nearest ancestor that
            // was imported.
            continue;
        }
        // A tag below itself or below one of its descendants would make a cycle, which the
        // relationship view refuses as well: the path is left out from here on, and named.
        bool cyclic = false;
        // The new tag is tested against each tag above it in the path, the prefix included, and
        // not just against its direct parent.
        for (id ancestor : path)
            cyclic = cyclic || TRmodel::isCyclicRelationship(ancestor, destination, mDatabase);
        if (cyclic) {
            QStringList names;
            idList refused = path;
            refused << destination;
            for (id tag : refused)
                names << firstValue(mDatabase->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag)))
                             .toString();
            const QString text =
                tr("The tag relationship %1 was not imported: it would make a tag its own parent or ancestor.")
                    .arg(names.join(QStringLiteral(" > ")));
            // Several source paths can run through the same refused relationship; it is named
            // once.
            if (!mFailedFiles.contains(text))
                mFailedFiles << text;
            // The levels written before this one stay, since they are valid without the rest.
            return;
        }
        path << destination;
        const QSqlQuery made = mDatabase->query(QStringLiteral("INSERT OR IGNORE INTO tag_relationships VALUES (?);"),
                                                false, {idsToRelationshipPath(path)});
        // An ignored insert affects no rows, so relationships that were here before are not
        // counted.
        if (made.numRowsAffected() > 0)
            ++mTaken.relationships;
    }
}

// ---- tag groups

void SQLiteImporter::importTagGroups()
{
    // Read once and then counted upwards in the loop. As with tags, joining an existing group also
    // uses up a number.
    id next = nextFree(QStringLiteral("tag_group_id"), QStringLiteral("tag_groups"));
    QSqlQuery q = mDatabase->query(
        QStringLiteral("SELECT DISTINCT g.tag_group_id, g.name FROM fileSource.tag_groups AS g JOIN fileSource.tag_group_links AS "
                       "l ON l.tag_group_id=g.tag_group_id WHERE l.tag_id IN (SELECT old_tag_id FROM migrationDB_tags) "
                       "ORDER BY g.tag_group_id;"));
    if (q.lastError().isValid()) {
        qCDebug(lcImportexport) << "Error getting groups to add" << q.lastError().text();
        return;
    }
    for (const QVariantList& group : rowsOf(q, 2)) {
        mTagDataChanged = true;
        const QSqlQuery existing =
            mDatabase->query(QStringLiteral("SELECT tag_group_id FROM tag_groups WHERE name=? ORDER BY tag_group_id LIMIT 1;"),
                             true, {group[1]});
        // Groups are compared with a plain equals sign, without the lower() that tags go through.
        // A second source group of the same name finds the one just inserted and is joined to it.
        id destination = existing.isValid() ? existing.value(0).toULongLong() : 0;
        if (destination == 0) {
            destination = next;
            mDatabase->query(QStringLiteral("INSERT INTO tag_groups VALUES (%1, ?);").arg(destination), true, {group[1]});
            ++mTaken.groupsNew;
        } else {
            ++mTaken.groupsJoined;
        }
        // Links the tags of the group that have a counterpart here; the others have no row in the
        // mapping and drop out of the join. A link that exists already is ignored.
        mDatabase->query(QStringLiteral("INSERT OR IGNORE INTO tag_group_links (tag_id, tag_group_id) SELECT m.new_tag_id, %2 "
                                        "FROM fileSource.tag_group_links AS l JOIN migrationDB_tags AS m ON "
                                        "m.old_tag_id=l.tag_id WHERE l.tag_group_id=%1;")
                             .arg(group[0].toULongLong())
                             .arg(destination));
        ++next;
    }
}

// ---- browsing nodes

void SQLiteImporter::importTBNodes()
{
    qCDebug(lcImportexport) << "importTBNodes()";
    // The nodes form one unit: a stop thrown from the walk leaves before commit() and takes back
    // all the nodes written so far.
    SavepointGuard unit(mDatabase, QString(), QStringLiteral("importNodes"));
    // The highest node id before the import, used in two ways. Added to a source id it gives a
    // free new id, so with 40 source node 3 becomes 43. It also separates old nodes from those
    // made by this import, which have ids above it.
    const id offset = firstValue(mDatabase->query(QStringLiteral("SELECT max(node_id) FROM tb_nodes;"))).toULongLong();
    QHash<id, SourceNode> nodes;
    // The join leaves out nodes whose tag was not imported. importNodeLinks() meets them as
    // children without an entry in nodes.
    QSqlQuery q = mDatabase->query(QStringLiteral("SELECT n.node_id, m.new_tag_id, n.tr_options, n.inverted FROM "
                                                  "fileSource.tb_nodes AS n JOIN migrationDB_tags AS m ON "
                                                  "m.old_tag_id=n.tag_id;"));
    for (const QVariantList& row : rowsOf(q, 4))
        nodes.insert(row[0].toULongLong(), SourceNode{row[1].toULongLong(), row[2].toInt(), row[3].toInt()});
    // The root counts as visited from the start, so a stored link that leads back to 0 is not
    // followed.
    QSet<id> visited{0};
    importNodeLinks(0, 0, offset, nodes, visited);
    // Nodes that no link leads to from the root are not part of the source's tree: they are
    // left out, and named.
    QList<id> unreachable;
    for (auto it = nodes.constBegin(); it != nodes.constEnd(); ++it)
        if (!visited.contains(it.key()))
            unreachable << it.key();
    // The hash yields its keys in no fixed order; sorting makes the messages come out by node id.
    std::sort(unreachable.begin(), unreachable.end());
    for (id node : unreachable) {
        const QString tagName =
            firstValue(mDatabase->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(nodes.value(node).tag)))
                .toString();
        mFailedFiles << tr("The browsing node %1 (node %2 of the source) was not imported: it cannot be reached from "
                           "the root of the source's browsing tree.")
                            .arg(tagName)
                            .arg(node);
    }
    unit.commit();
}

// Walks the source tree from a node down. An imported node goes below its nearest imported
// ancestor (or the root); a node equal to one that already stands there (same tag and
// options) is not made twice. Every source node is visited once, so links that loop end.
void SQLiteImporter::importNodeLinks(id newParent, id sourceParent, id offset, const QHash<id, SourceNode>& nodes,
                                     QSet<id>& visited)
{
    checkStop();
    // The children are fetched as a complete list before the recursion writes anything, and rowid
    // keeps siblings in the order in which their links were stored.
    const idList children = mDatabase->listResults(
        QStringLiteral("SELECT child_id FROM fileSource.tb_node_links WHERE parent_id=%1 ORDER BY rowid;").arg(sourceParent));
    for (id child : children) {
        if (visited.contains(child))
            continue;
        // Marked before descending, since a loop could otherwise lead back here from below.
        visited.insert(child);
        const auto node = nodes.constFind(child);
        // The tag of this node was not imported, so its children move up to the current parent. In
        // a chain 1, 2, 3 where 2 has no entry, 3 ends up below the new node for 1.
        if (node == nodes.constEnd()) {
            importNodeLinks(newParent, child, offset, nodes, visited);
            continue;
        }
        // Only a node that stood in the destination before this import stands for the source
        // node (so that importing a source again adds nothing); equal siblings of the source
        // itself stay apart.
        const QSqlQuery same = mDatabase->query(
            QStringLiteral("SELECT n.node_id FROM tb_nodes AS n JOIN tb_node_links AS l ON l.child_id=n.node_id WHERE "
                           "l.parent_id=%1 AND n.tag_id=%2 AND n.tr_options=%3 AND n.inverted=%4 AND n.node_id<=%5 "
                           "ORDER BY n.node_id LIMIT 1;")
                .arg(newParent)
                .arg(node->tag)
                .arg(node->trOptions)
                .arg(node->inverted)
                .arg(offset));
        id target = same.isValid() ? same.value(0).toULongLong() : 0;
        if (target == 0) {
            checkStop();
            // The shift keeps the ids of one source apart from each other and from the existing
            // ones, so no id has to be looked up per node.
            target = child + offset;
            mTagDataChanged = true;
            QSqlQuery insert = mDatabase->query(QStringLiteral("INSERT INTO tb_nodes VALUES (%1, %2, %3, %4);")
                                                    .arg(target)
                                                    .arg(node->tag)
                                                    .arg(node->trOptions)
                                                    .arg(node->inverted));
            // Without its row the node cannot carry children, so its subtree is not entered.
            if (insert.lastError().isValid())
                continue;
            ++mTaken.nodes;
            mDatabase->query(QStringLiteral("INSERT INTO tb_node_links VALUES (%1,%2);").arg(newParent).arg(target));
        }
        // Descends with the matched or the new node as parent, so children missing here are added
        // below a node that existed before.
        importNodeLinks(target, child, offset, nodes, visited);
    }
}

// ---- the database import

// The steps both imports share, in the order every later step needs: tags first, because the
// others translate tag ids through their mapping.
void SQLiteImporter::importMetadata(const DatabaseContentsChoice& choice, bool shell)
{
    // For a shell the file tags are not queued, because no shell file is imported;
    // importShellMetadata() links them to the matching files instead. Without the tags the mapping
    // stays empty, and the three steps below then find nothing to translate.
    if (choice.tags)
        importTags(!shell && choice.tagToFile, shell);
    checkStop();
    if (choice.tagRelationships)
        importTagRelationships();
    checkStop();
    if (choice.tagGroups)
        importTagGroups();
    checkStop();
    if (choice.tagBrowsingNodes)
        importTBNodes();
    checkStop();
}

// On a refused source it returns quietly with the reason in mSourceError. Otherwise the order is
// fixed: the temporary tables come first because importTag() writes to one of them, and the files
// come last because their tags must be mapped by then. Files held back as duplicates are dealt
// with later through takeImportDuplicates() and addChosenDuplicates().
void SQLiteImporter::importSQLiteDB(const DatabaseContentsChoice& choice, bool duplicateManagement)
{
    qCDebug(lcImportexport) << "Importing from external database.";
    mSourceFile = choice.source;
    // Remembered for takeImportDuplicates(), which merges the descriptions of duplicates after
    // this method has returned.
    mDescriptionsMode = choice.descriptions;
    // A stop also ends the checks of the source (a large one takes long to check); from the
    // transaction on it is taken inside the operation's transaction, which it rolls back.
    const auto running = stopWhileRunning();
    if (!attachSource(choice.source.filePath()))
        return;
    mDuplicateManager.setupTempTables();
    mDuplicateManager.prepareForDuplicateManagement();
    importMetadata(choice, false);
    if (choice.files)
        importFiles(duplicateManagement);
    qCDebug(lcImportexport) << "Finished importing.";
}

void SQLiteImporter::importFiles(bool checkForDuplicates)
{
    if (checkForDuplicates) {
        // Unlike an add, an import groups name duplicates whatever the setting: the files of
        // another database are held back for the user's choice when their names are taken.
        mDuplicateManager.groupContentDuplicates(idList());
        checkStop();
        mDuplicateManager.groupNameDuplicates();
    }
    const QList<FileWithTags> files = mDuplicateManager.getNonDuplicates();
    checkStop();
    qCDebug(lcImportexport) << "size of fileList:" << files.size();
    // One offset for the whole batch, so files that share a load in the source still share one
    // here. If the highest load here is 6, the offset is 7 and source loads 1 and 2 become 8 and
    // 9.
    const id loadOffset = nextFree(QStringLiteral("load_id"), QStringLiteral("files"));
    // Encloses the savepoints of the single files. A failed file undoes just itself, whereas an
    // exception passes through here and undoes the batch.
    SavepointGuard batch(mDatabase, QString(), QStringLiteral("addFilesSavepoint"));
    emit startProgress();
    const int n = files.size();
    for (int i = 0; i < n; ++i) {
        importFile(files[i], loadOffset);
        // Reports the share done before this file, so with four files the values are 0, 25, 50 and
        // 75.
        emit progress(float(double(i) / double(n) * 100.0));
    }
    batch.commit();
}

// Copies one source file with everything that belongs to it; entry holds its id in the source and
// the tag ids of the destination. Any return before the commit lets the guard undo what was
// written for this file, and fail() adds the reason to mFailedFiles. The caller simply goes on
// with the next file.
void SQLiteImporter::importFile(const FileWithTags& entry, id loadOffset)
{
    const id source = entry.first;
    qCDebug(lcImportexport) << "Adding file" << source << "File has " << entry.second.size() << " tags";
    checkStop();
    QSqlQuery row = mDatabase->query(
        QStringLiteral("SELECT file_name, file_description, file_size, modification_date, id_code, load_id, data_checksum, "
                       "storage_id, thumbnail_id, internal FROM fileSource.files WHERE file_id=%1;")
            .arg(source));
    if (!row.isValid())
        return;
    const QString name = row.value(0).toString();
    const QVariant description = row.value(1);
    const qint64 size = row.value(2).toLongLong();
    const QVariant modified = row.value(3);
    QString idCode = row.value(4).toString();
    const id loadId = row.value(5).toULongLong() + loadOffset;
    const QVariant checksum = row.value(6);
    const id sourceStorage = row.value(7).toULongLong();
    const id sourceThumbnail = row.value(8).toULongLong();
    const bool internal = row.value(9).toInt() == 1;
    row.finish();

    // Records the reason and nothing more: the code after each call has to return, so that the
    // savepoint is rolled back.
    auto fail = [&](const QString& why) {
        mFailedFiles << tr("The file %1 was not imported: %2").arg(name, why);
    };
    // Each file is its own unit: whatever fails undoes this file alone.
    SavepointGuard unit(mDatabase, QString(), QStringLiteral("importFile"));
    const id fileId = nextFree(QStringLiteral("file_id"), QStringLiteral("files"));

    QString path;
    id storage = 0;
    // The number stored as storage_id depends on the kind of file: the first block of the new
    // chain for an internal one, the path_id of a row in file_paths for an external one.
    if (internal) {
        storage = mDatabase->newStorageId();
    } else {
        path = firstValue(mDatabase->query(
                              QStringLiteral("SELECT path FROM fileSource.file_paths WHERE path_id=%1;").arg(sourceStorage)))
                   .toString();
        if (path.isEmpty()) {
            fail(tr("the source database holds no path for it."));
            return;
        }
        storage = nextFree(QStringLiteral("path_id"), QStringLiteral("file_paths"));
    }
    id thumbnail = 0;
    if (sourceThumbnail != 0) {
        const id newThumbnail = nextFree(QStringLiteral("thumbnail_id"), QStringLiteral("thumbnails"));
        QSqlQuery t = mDatabase->query(QStringLiteral("INSERT INTO thumbnails SELECT %1, thumbnail FROM fileSource.thumbnails "
                                                      "WHERE thumbnail_id=%2 AND thumbnail IS NOT NULL;")
                                           .arg(newThumbnail)
                                           .arg(sourceThumbnail));
        // A missing or NULL thumbnail inserts no row and raises no error, so the row count is
        // checked too. A file whose thumbnail could not be copied is still imported, with 0 for
        // none.
        if (!t.lastError().isValid() && t.numRowsAffected() == 1)
            thumbnail = newThumbnail;
    }
    // A code that the destination uses already (or none at all) gives way to a new one.
    const bool codeTaken = idCode.isEmpty()
                           || firstValue(mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE id_code=?;"), true,
                                                          {idCode}))
                                      .toLongLong()
                                  != 0;
    if (codeTaken)
        idCode = generateIdCode();
    // The numbers are pasted in and the values from the source are bound, in the order of the
    // question marks. The second pasted number is the date of addition, which is now; the
    // modification date stays that of the source.
    QSqlQuery insert = mDatabase->query(
        QStringLiteral("INSERT INTO files VALUES (%1, ?, ?, ?, %2, ?, ?, %3, %4, %5, ?, %6);")
            .arg(fileId)
            .arg(QDateTime::currentSecsSinceEpoch())
            .arg(loadId)
            .arg(storage)
            .arg(thumbnail)
            .arg(internal ? 1 : 0),
        true, {name, description, size, modified, idCode, checksum});
    if (insert.lastError().isValid()) {
        fail(insert.lastError().databaseText());
        return;
    }
    if (!internal) {
        // The relative path is worked out again from this database's base folder, because the one
        // stored in the source relates to the source's own location.
        const QString relative = QDir(Database::baseFolder(mDatabase->getDBSpecifier())).relativeFilePath(path);
        if (mDatabase->query(QStringLiteral("INSERT INTO file_paths VALUES (%1, ?, ?);").arg(storage), true, {path, relative})
                .lastError()
                .isValid()) {
            fail(tr("its path could not be stored."));
            return;
        }
    }
    for (id tag : entry.second) {
        if (mDatabase->query(QStringLiteral("INSERT OR IGNORE INTO file_tag VALUES (%1,%2);").arg(fileId).arg(tag), false)
                .lastError()
                .isValid()) {
            fail(tr("its tags could not be stored."));
            return;
        }
    }
    // The blocks are copied last, so a file refused for its row, path or tags costs no copying of
    // contents.
    if (internal) {
        QString problem;
        if (!copyBlocks(sourceStorage, size, storage, &problem)) {
            fail(problem);
            return;
        }
    }
    // The file is noted as touched only once its savepoint has been committed; before that its id
    // may still be taken back.
    if (unit.commit())
        mTouchedFiles << fileId;
    else
        fail(tr("the database refused it."));
}

// Copies a block chain along continue_id inside the database engine. The new blocks take
// consecutive ids from newFirst. A chain that breaks, loops or holds more or fewer bytes than
// the file's size is refused.
bool SQLiteImporter::copyBlocks(id sourceFirst, qint64 size, id newFirst, QString* problem)
{
    // Together with the size limit this bounds the loop: a block met twice ends it even if the
    // blocks are empty. Blocks already written on a failure are undone by the savepoint in
    // importFile().
    QSet<id> visited;
    id current = sourceFirst;
    id target = newFirst;
    qint64 total = 0;
    while (true) {
        checkStop();
        // The loop ends normally as soon as a block names 0 as its successor, so a 0 here can only
        // come from the file's own row, which then names no contents at all.
        if (current == 0 || visited.contains(current)) {
            *problem = tr("its contents in the source database are damaged.");
            return false;
        }
        visited.insert(current);
        QSqlQuery block = mDatabase->query(QStringLiteral("SELECT i.continue_id, length(s.data) FROM fileSource.storage_info AS "
                                                          "i JOIN fileSource.storage AS s ON s.storage_id=i.storage_id WHERE "
                                                          "i.storage_id=%1;")
                                               .arg(current));
        // The join gives no row when either the chain entry or the data is missing.
        if (!block.isValid()) {
            *problem = tr("its contents in the source database are damaged.");
            return false;
        }
        const id next = block.value(0).toULongLong();
        total += block.value(1).toLongLong();
        block.finish();
        // Tested before the block is written: a file of 100 bytes whose chain holds two blocks of
        // 60 is refused at the second one, with a total of 120.
        if (total > size) {
            *problem = tr("its contents in the source database are damaged.");
            return false;
        }
        // The successor is written before it exists, and the next round creates it under exactly
        // that id. Three blocks from 50 on give (50,51), (51,52) and (52,0).
        const bool ok =
            !mDatabase->query(QStringLiteral("INSERT INTO storage_info VALUES (%1, %2);").arg(target).arg(next == 0 ? 0 : target + 1))
                 .lastError()
                 .isValid()
            && !mDatabase
                    ->query(QStringLiteral("INSERT INTO storage SELECT %1, data FROM fileSource.storage WHERE storage_id=%2;")
                                .arg(target)
                                .arg(current))
                    .lastError()
                    .isValid();
        if (!ok) {
            *problem = tr("its contents could not be stored.");
            return false;
        }
        if (next == 0)
            break;
        current = next;
        ++target;
    }
    // Too many bytes were caught in the loop, so a difference here means that the chain ended too
    // early.
    if (total != size) {
        *problem = tr("its contents in the source database are damaged.");
        return false;
    }
    return true;
}

// The id refers to the source database, so the source must still be attached. If the file is not
// found there, just the id is filled in. The second parameter is not used.
PresentableDuplicate SQLiteImporter::presentDuplicate(id file, idList)
{
    PresentableDuplicate d;
    d.id = file;
    QSqlQuery q = mDatabase->query(
        QStringLiteral("SELECT file_name, file_size, modification_date FROM fileSource.files WHERE file_id=%1;").arg(file));
    if (q.isValid()) {
        d.text = q.value(0).toString() + QStringLiteral(" (from ") + mSourceFile.fileName() + QStringLiteral(")");
        d.size = q.value(1).toLongLong();
        d.lastModified = QDateTime::fromSecsSinceEpoch(q.value(2).toLongLong());
    }
    return d;
}

PresentableDuplicates SQLiteImporter::takeImportDuplicates()
{
    // The one in importSQLiteDB() ended with that method, so this later step needs its own.
    const auto running = stopWhileRunning();
    const PresentableDuplicates duplicates = takePresentableDuplicates();
    if (mDescriptionsMode != DatabaseContentsChoice::NoDescriptions)
        mergeDuplicateDescriptions(duplicates);
    return duplicates;
}

// Takes a file id of the destination. A file enters mTouchedFiles only if the update went through.
void SQLiteImporter::setDescription(id file, const QString& text)
{
    if (!mDatabase->query(QStringLiteral("UPDATE files SET file_description=? WHERE file_id=%1;").arg(file), true, {text})
             .lastError()
             .isValid())
        mTouchedFiles << file;
}

void SQLiteImporter::mergeDuplicateDescriptions(const PresentableDuplicates& duplicates)
{
    for (const auto& group : duplicates.contentMatches) {
        // Merges one source file with one destination file. With several on either side it would
        // be unclear which text belongs where, so such groups are left as they are.
        if (group.first.size() != 1 || group.second.size() != 1)
            continue;
        const id source = group.first.first().id;
        const id destination = group.second.first();
        const QString imported = firstValue(mDatabase->query(
            QStringLiteral("SELECT file_description FROM fileSource.files WHERE file_id=%1;").arg(source))).toString();
        const QString own = firstValue(mDatabase->query(
            QStringLiteral("SELECT file_description FROM files WHERE file_id=%1;").arg(destination))).toString();
        const QString result = DescriptionMerger::merged(own, imported, mDescriptionsMode);
        // An unchanged text is not written, which also keeps the file out of mTouchedFiles.
        if (result != own) {
            qCDebug(lcImportexport) << "Altering description.";
            setDescription(destination, result);
        }
    }
}

// Imports files that were held back as duplicates, given by their ids in the source, without
// testing them again. It needs the source still attached and the file tags queued by importTag().
// There is no savepoint around the whole list here; importFile() guards each file by itself.
void SQLiteImporter::addChosenDuplicates(const idList& chosen)
{
    const auto running = stopWhileRunning();
    emit startProgress();
    // Read again, because files imported in the meantime may have raised the highest load_id.
    const id loadOffset = nextFree(QStringLiteral("load_id"), QStringLiteral("files"));
    const int n = chosen.size();
    for (int i = 0; i < n; ++i) {
        const idList tags = mDatabase->listResults(
            QStringLiteral("SELECT tag_id FROM mem_external_file_tag WHERE file_id=%1 ORDER BY tag_id;").arg(chosen[i]));
        importFile(FileWithTags(chosen[i], tags), loadOffset);
        emit progress(float(double(i) / double(n) * 100.0));
    }
}

// ---- the shell import

void SQLiteImporter::importShellDB(const DatabaseContentsChoice& choice)
{
    qCDebug(lcImportexport) << "Importing from database shell.";
    mSourceFile = choice.source;
    mChoice = choice;
    // The counts and the report belong to one import. Clearing them before attachSource() keeps a
    // refused source from showing the report of the one before.
    mTaken = Taken();
    mReport.clear();
    // A stop also ends the checks of the source.
    const auto running = stopWhileRunning();
    if (!attachSource(choice.source.filePath(), true))
        return;
    // Everything below belongs to the operation's transaction.
    mDuplicateManager.setupTempTables();
    importMetadata(choice, true);
    // Runs after the tags, since linking them to files goes through the mapping they leave behind.
    importShellMetadata(choice.descriptions, choice.tagToFile);
    checkStop();
    qCDebug(lcImportexport) << "Finished importing shell.";
}

// A shell file matches the destination's files of equal content checksum and equal size. The
// pairs are found in one pass (through the destination's checksum index) and kept in a
// temporary table, so that neither descriptions nor tags scan the shell once per file.
void SQLiteImporter::importShellMetadata(int descriptionsMode, bool tagToFile)
{
    // A table left on this connection by an earlier import would make the CREATE below fail.
    mDatabase->query(QStringLiteral("DROP TABLE IF EXISTS temp.shell_matches;"), false);
    const QSqlQuery made = mDatabase->query(QStringLiteral(
        "CREATE TEMPORARY TABLE shell_matches AS SELECT ex.file_id AS shell_file, inf.file_id AS dest_file FROM "
        "fileSource.files AS ex JOIN files AS inf ON ex.data_checksum=inf.data_checksum AND ex.file_size=inf.file_size;"));
    // Comes before the look at the error: a statement that was interrupted also reports one, and
    // the return below would then pass a stop off as a finished import.
    checkStop();
    if (made.lastError().isValid())
        return;
    const qint64 shellFiles = firstValue(mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM fileSource.files;"))).toLongLong();
    // Both sides are counted as distinct files, because a match can be many to many. Three shell
    // files of which one has two copies here give 3 and 4.
    QSqlQuery found = mDatabase->query(
        QStringLiteral("SELECT COUNT(DISTINCT shell_file), COUNT(DISTINCT dest_file) FROM shell_matches;"));
    const qint64 shellFilesFound = found.isValid() ? found.value(0).toLongLong() : 0;
    const qint64 filesHere = found.isValid() ? found.value(1).toLongLong() : 0;
    found.finish();
    int descriptions = 0;
    qint64 tagLinks = 0;
    if (descriptionsMode != DatabaseContentsChoice::NoDescriptions) {
        // Each destination file with its own text and the texts of its shell files in order.
        QSqlQuery q = mDatabase->query(QStringLiteral(
            "SELECT m.dest_file, inf.file_description, ex.file_description FROM shell_matches AS m JOIN files AS inf ON "
            "inf.file_id=m.dest_file JOIN fileSource.files AS ex ON ex.file_id=m.shell_file ORDER BY m.dest_file, "
            "m.shell_file;"));
        QList<QPair<id, QPair<QString, QStringList>>> files;
        // Relies on the rows being sorted by destination file, so a new entry starts when the id
        // changes. Rows for files 7, 7 and 9 become two entries, the first with two shell texts.
        for (const QVariantList& row : rowsOf(q, 3)) {
            const id file = row[0].toULongLong();
            if (files.isEmpty() || files.last().first != file)
                files << qMakePair(file, qMakePair(row[1].toString(), QStringList()));
            files.last().second.second << row[2].toString();
        }
        for (const auto& f : files) {
            const QString& own = f.second.first;
            const QString result = DescriptionMerger::mergedAll(own, f.second.second, descriptionsMode);
            if (result != own) {
                qCDebug(lcImportexport) << (descriptionsMode == DatabaseContentsChoice::ReplaceDescriptions
                                                ? "Replacing description."
                                                : "Adding description.");
                setDescription(f.first, result);
                ++descriptions;
            }
        }
    }
    if (tagToFile) {
        // All matched files, since the insert below does not tell which of them gained a link.
        const idList before = mDatabase->listResults(QStringLiteral("SELECT DISTINCT dest_file FROM shell_matches;"));
        QSqlQuery link = mDatabase->query(
            QStringLiteral("INSERT OR IGNORE INTO file_tag (file_id, tag_id) SELECT DISTINCT m.dest_file, t.new_tag_id FROM "
                           "shell_matches AS m JOIN fileSource.file_tag AS ft ON ft.file_id=m.shell_file JOIN "
                           "migrationDB_tags AS t ON t.old_tag_id=ft.tag_id;"),
            false);
        // The driver reports -1 when the number is not known or the statement failed, and that
        // must not appear in the report. Links that existed already are ignored and not counted.
        tagLinks = qMax(0, link.numRowsAffected());
        if (tagLinks > 0)
            mTouchedFiles << before;
    }
    mDatabase->query(QStringLiteral("DROP TABLE IF EXISTS temp.shell_matches;"), false);
    // Has to be made while the source is attached, because shellReport() still counts its tags.
    mReport = shellReport(shellFiles, shellFilesFound, filesHere, tagLinks, descriptions);
    qCInfo(lcImportexport).noquote() << "Shell import:" << mReport;
}

// Gathers sentences in two lists, what was taken over and what was left out with the reason, and
// joins them into one text. Besides the numbers passed in, it uses the counts in mTaken and the
// choice kept in mChoice.
QString SQLiteImporter::shellReport(qint64 shellFiles, qint64 shellFilesFound, qint64 filesHere, qint64 tagLinks,
                                    int descriptions) const
{
    const QString shellName = mSourceFile.fileName();
    QStringList taken;
    QStringList leftOut;
    // The files, found by contents (checksum and size).
    if (shellFiles == 0) {
        leftOut << tr("The shell holds no files: there were no tags or descriptions of files to take over.");
    } else if (shellFilesFound == 0) {
        leftOut << tr("None of the shell's %n file(s) is in this database (no file here has the same contents): "
                      "their tags and descriptions were not taken over.",
                      nullptr, int(shellFiles));
    } else {
        // The plural form follows the number of files here, while the two numbered places take the
        // shell's counts. A shell of 10 files with 3 found, matching 4 here, fills in 3, 10 and 4.
        taken << tr("%1 of the shell's %2 files are in this database, found by their contents; they match %n "
                    "file(s) here.",
                    nullptr, int(filesHere))
                     .arg(shellFilesFound)
                     .arg(shellFiles);
        // Linking tags to files takes both choices, because without the tags there is no mapping
        // to link through.
        if (mChoice.tags && mChoice.tagToFile)
            taken << tr("%n tag link(s) to these files.", nullptr, int(tagLinks));
        else if (mChoice.tags)
            leftOut << tr("The tags of the shell's files were not linked to the files here: that was not chosen.");
        if (mChoice.descriptions != DatabaseContentsChoice::NoDescriptions)
            taken << tr("%n description(s) changed.", nullptr, descriptions);
        if (shellFilesFound < shellFiles)
            leftOut << tr("%n of the shell's files are not in this database (no file here has the same contents): "
                          "their tags and descriptions were not taken over.",
                          nullptr, int(shellFiles - shellFilesFound));
    }
    if (mChoice.tags) {
        // Includes tags that came in as ancestors through importTagRelationships(), as importTag()
        // counts those too.
        const int tags = mTaken.tagsNew + mTaken.tagsMatched;
        if (tags > 0)
            taken << tr("%n tag(s): %1 new, %2 already here by name.", nullptr, tags)
                         .arg(mTaken.tagsNew)
                         .arg(mTaken.tagsMatched);
        const qint64 shellTags =
            firstValue(mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM fileSource.tags;"))).toLongLong();
        const qint64 mapped =
            firstValue(mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM migrationDB_tags;"))).toLongLong();
        // A recorded pair comes from a tag row of the shell, so the difference is the number of
        // tags left behind: 12 in the shell and 9 mapped leave 3.
        if (shellTags > mapped)
            leftOut << tr("%n of the shell's tags: no file of this database that the shell holds carries them, so "
                          "neither are their tag relationships, tag groups and browsing nodes taken over.",
                          nullptr, int(shellTags - mapped));
    } else {
        leftOut << tr("Tags were not chosen for the import.");
    }
    if (mTaken.relationships > 0)
        taken << tr("%n tag relationship(s).", nullptr, mTaken.relationships);
    if (mTaken.groupsNew + mTaken.groupsJoined > 0)
        taken << tr("%n tag group(s): %1 new, %2 already here.", nullptr, mTaken.groupsNew + mTaken.groupsJoined)
                     .arg(mTaken.groupsNew)
                     .arg(mTaken.groupsJoined);
    if (mTaken.nodes > 0)
        taken << tr("%n browsing node(s).", nullptr, mTaken.nodes);

    // The heading depends on taken alone; reasons for what was left out follow in either case.
    QString text = taken.isEmpty() ? tr("Nothing was imported from %1.").arg(shellName)
                                   : tr("Imported from %1:").arg(shellName);
    for (const QString& line : qAsConst(taken))
        text += QStringLiteral("\n  - ") + line;
    if (!leftOut.isEmpty()) {
        text += QStringLiteral("\n\n") + tr("Left out:");
        for (const QString& line : qAsConst(leftOut))
            text += QStringLiteral("\n  - ") + line;
    }
    return text;
}
