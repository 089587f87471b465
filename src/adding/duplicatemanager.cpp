/*
 * Sorts an operation's candidate files into content duplicates, name duplicates and files that can
 * simply be added, keeping its state in temporary tables of one connection and in member lists.
 * setupTempTables comes first, and prepareForDuplicateManagement must make the group tables before
 * grouping starts. Content grouping narrows by checksum and size and confirms by bytes; name
 * grouping follows, because it looks only at candidates still without a group. getNonDuplicates
 * then returns what is left, and takeDuplicates hands over the groups. Tags of candidates whose
 * contents the database already holds are queued for its own files until applyPendingTags links
 * them.
 */
#include "adding/duplicatemanager.h"
#include "adding/addinglog.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "adding/contentcomparer.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "database/opendatabasefiles.h"

namespace {
// Runs a statement whose failure ends duplicate management; the texts are kept when asked.
QSqlQuery guarded(Database* db, const QString& statement, bool withTexts, bool reportErrors = true)
{
    QSqlQuery q = db->query(statement, reportErrors);
    if (q.lastError().isValid()) {
        if (withTexts)
            throw DuplicateManager::CriticalDMError(statement, q.lastError().text());
        throw DuplicateManager::CriticalDMError();
    }
    // The query comes back standing on its first row, if it has one. Callers therefore read
    // value() at once and loop with do/while; calling next() first would lose a row.
    return q;
}

// Reads a single number. A missing row or a NULL is an error here and not a zero, so a failed
// count cannot pass for "not grouped yet".
qint64 countOf(Database* db, const QString& statement, bool withTexts)
{
    QSqlQuery q = guarded(db, statement, withTexts);
    if (!q.isValid() || q.value(0).isNull()) {
        if (withTexts)
            throw DuplicateManager::CriticalDMError(statement, QStringLiteral("no value"));
        throw DuplicateManager::CriticalDMError();
    }
    return q.value(0).toLongLong();
}

// Builds an insert that does nothing when the pair is already there. For file 7 and tag 3 it
// selects the constants 7, 3 only where no such row exists; a plain insert would break the
// (file_id, tag_id) primary key, and guarded would end the operation.
QString insertIfAbsent(const QString& table, id a, id b)
{
    return QStringLiteral("INSERT INTO %1 (file_id, tag_id) SELECT %2, %3 WHERE NOT EXISTS "
                          "(SELECT 1 FROM %1 WHERE file_id=%2 AND tag_id=%3);")
        .arg(table)
        .arg(a)
        .arg(b);
}
} // namespace

// A null database is accepted here and in setImporting, but the working methods use the pointer
// without a check, so it must be set before they are called.
DuplicateManager::DuplicateManager(Database* database, Stopper* stopper, bool importing)
    : mDatabase(database), mStopper(stopper), mImporting(importing)
{
    setObjectName(QStringLiteral("DuplicateManager"));
    if (mDatabase)
        mDatabase->setImportSourceAttached(importing);
    qCDebug(lcAdding) << "DuplicateManager: importing flag - " << (importing ? "true" : "false");
}

// The flag lives in two places that must agree: mImporting picks the table names, the size column
// and the way bytes are compared, and the database keeps its own copy. Set it before
// setupTempTables, which creates the candidate table only when not importing.
void DuplicateManager::setImporting(bool importing)
{
    mImporting = importing;
    if (mDatabase)
        mDatabase->setImportSourceAttached(importing);
}

// Statements here name the tables as fileSource.files and mem.groups, while the temporary ones are
// created as fileSource_files and mem_groups. A statement with the dotted names has to pass
// through this mapping before it runs.
QString DuplicateManager::adaptQuery(const QString& statement, bool importing)
{
    return Database::adaptQuery(statement, importing);
}

// Starts the operation and makes the candidate and pending-tag tables empty. Candidates and their
// tags must be entered after this call, since it drops what an earlier operation left. Failures
// come out as CriticalDMError, a stopped wait as WriteWaitStopped.
void DuplicateManager::setupTempTables(Transaction transaction)
{
    qCDebug(lcAdding) << "DuplicateManager::setupTempTables()";
    const DBSpecifier spec = mDatabase->getDBSpecifier();
    const bool whole = transaction == Transaction::WholeOperation;
    // For other kinds of database no tables and no transaction are made here; a whole operation
    // still gets its savepoint, so that the name "s1" exists for it as well.
    if (spec.type != DBSpecifier::LocalFile && spec.type != DBSpecifier::RemoteServer) {
        if (whole)
            mDatabase->savepoint(QStringLiteral("s1"));
        return;
    }
    const bool local = spec.type == DBSpecifier::LocalFile;
    qCDebug(lcAdding) << (local ? "Executing temp table setup commands for SQLite db."
                       : "Executing temp table setup commands for Postgres db.");
    bool transactionOk = true;
    if (whole) {
        // The operation holds the write lock from its start: a transaction that read first and
        // wrote later could never write once another program had committed meanwhile.
        const Database::WriteStart start = mDatabase->beginWriteTransaction(
            [this] { return mStopper && mStopper->getStopFlag(); },
            [this] { emit doingSomething(tr("Another program is writing to the database.\nWaiting for it to finish...")); });
        if (start == Database::WriteStart::Stopped)
            throw WriteWaitStopped();
        // A failed start on a server ends the call at once. On a local file it is remembered and
        // thrown below, after the table statements have been tried.
        transactionOk = start == Database::WriteStart::Began;
        if (!transactionOk && !local)
            throw CriticalDMError();
    }
    // Sizes, checksums and ids need 64 bits. SQLite's INTEGER holds them, but on PostgreSQL
    // INTEGER ends at 2,147,483,647, so the size of a file of 3,000,000,000 bytes would not fit
    // without BIGINT.
    const QString big = local ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
    QStringList statements;
    // An import reads its candidates straight from the files table of the attached source
    // database, so the temporary list is needed only when candidates come from disk. The three
    // indexes serve the look-ups by path, checksum and name.
    if (!mImporting) {
        statements << QStringLiteral("DROP TABLE IF EXISTS fileSource_files;")
                   << QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS fileSource_files (file_id %1 PRIMARY KEY, "
                                     "file_name TEXT, file_path TEXT NOT NULL, file_rel_path TEXT NOT NULL, "
                                     "size %1 NOT NULL, data_checksum %1 NOT NULL);")
                          .arg(big)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS fileSource_files_path ON fileSource_files (file_path);")
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS fileSource_files_sum ON fileSource_files (data_checksum);")
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS fileSource_files_name ON fileSource_files (file_name);");
    }
    statements << QStringLiteral("DROP TABLE IF EXISTS mem_external_file_tag;")
               << QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS mem_external_file_tag (file_id %1 NOT NULL, "
                                 "tag_id %1 NOT NULL, PRIMARY KEY(file_id, tag_id));")
                      .arg(big);
    // The statements all run even when one fails; the failure is collected and thrown once at the
    // end.
    bool failed = false;
    for (const QString& s : statements)
        failed |= mDatabase->query(s).lastError().isValid();
    // The duplicate-candidate look-ups go through the checksums of the database's files. The
    // index is made once for a database; without a transaction of the operation, the database
    // is written here (in one statement) only when it lacks the index.
    if (local) {
        // In a whole operation the look-up is skipped and present stays false: the write lock is
        // already held, and IF NOT EXISTS makes the statement harmless when the index is there.
        const bool present =
            !whole && mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?;"),
                                       true, {QStringLiteral("files_data_checksum_idx")})
                              .value(0)
                              .toLongLong() > 0;
        if (!present)
            failed |= mDatabase->query(QStringLiteral("CREATE INDEX IF NOT EXISTS files_data_checksum_idx ON files "
                                                      "(data_checksum);"))
                          .lastError()
                          .isValid();
    }
    if (failed || !transactionOk)
        throw CriticalDMError();
    // The savepoint is set last, so that rolling back to it undoes the later work of the operation
    // but leaves the working tables in place.
    if (whole)
        mDatabase->savepoint(QStringLiteral("s1"));
}

// Recreates the group tables and the queue of tags for database files. Pending tags of candidates
// are kept, so they may be entered before this call. The group lists in memory are not cleared
// here; only the take methods empty them. The result is always true, because failure is reported
// by exception.
bool DuplicateManager::prepareForDuplicateManagement()
{
    qCDebug(lcAdding) << "DuplicateManager::prepareForDuplicateManagement()";
    // Group ids are the primary key of mem_groups, so the counter may restart only together with
    // the emptied table. The first group gets id 1.
    mGroupCounter = 0;
    const QStringList statements = {
        QStringLiteral("DROP TABLE IF EXISTS mem_internal_file_group;"),
        QStringLiteral("CREATE TEMPORARY TABLE mem_internal_file_group (file_id INTEGER NOT NULL, group_id INTEGER NOT NULL, "
                       "PRIMARY KEY (file_id, group_id));"),
        QStringLiteral("DROP TABLE IF EXISTS mem_external_file_group;"),
        QStringLiteral("CREATE TEMPORARY TABLE mem_external_file_group (file_id INTEGER NOT NULL, group_id INTEGER NOT NULL, "
                       "PRIMARY KEY (file_id, group_id));"),
        QStringLiteral("DROP TABLE IF EXISTS mem_groups;"),
        QStringLiteral("CREATE TEMPORARY TABLE mem_groups (group_id INTEGER PRIMARY KEY, group_type INTEGER NOT NULL);"),
        QStringLiteral("DROP TABLE IF EXISTS mem_temp_file_tag;"),
        QStringLiteral("CREATE TEMPORARY TABLE mem_temp_file_tag (file_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, "
                       "PRIMARY KEY (file_id, tag_id));")};
    for (const QString& s : statements) {
        QSqlQuery q = mDatabase->query(s);
        if (q.lastError().isValid()) {
            qCDebug(lcAdding) << "*****  " << "prepareForDuplicateManagement() - Query caused error: " << s << "\nError: "
                     << q.lastError().text();
            throw CriticalDMError();
        }
        qCDebug(lcAdding) << "Successfully executed query: " << s;
    }
    if (mDatabase->query(QStringLiteral("SELECT * FROM mem_temp_file_tag;")).lastError().isValid())
        qCDebug(lcAdding) << "Error:  Table temp_file_tag is not present!*******";
    else
        qCDebug(lcAdding) << "Table temp_file_tag is indeed present.";
    return true;
}

// Files of equal contents have equal sizes, so a candidate whose size is unique cannot be a
// content duplicate. With candidates of 10, 10, 25 and 40 bytes and one database file of 25 bytes,
// the first three are returned.
idList DuplicateManager::getSizeMatches()
{
    qCDebug(lcAdding) << "DuplicateManager::getSizeMatches()";
    return mDatabase->listResults(
        adapt(QStringLiteral("SELECT file_id FROM fileSource.files WHERE size IN "
                             "(SELECT size FROM fileSource.files GROUP BY size HAVING COUNT(*)>1) "
                             "OR size IN (SELECT file_size FROM files) ORDER BY file_id;")));
}

// Selects the candidates whose checksum occurs twice among the candidates or once in the database,
// groups them, and then releases the chosen ones. The excluded ids are database files that must
// not count as twins; they do not restrict the candidates.
void DuplicateManager::groupContentDuplicates(const idList& excluded)
{
    qCDebug(lcAdding) << "Grouping content duplicates...\n" << "DuplicateManager::groupContentDuplicates(idList)";
    const QString exclusion = excluded.isEmpty()
                                  ? QString()
                                  : QStringLiteral("AND d.file_id NOT IN ") + Database::toSqlList(excluded);
    // One look-up per candidate in the checksum index of files, not a pass over all files.
    const idList candidates = mDatabase->listResults(adapt(
        QStringLiteral("SELECT c.file_id FROM fileSource.files AS c WHERE c.data_checksum<>-1 AND (c.data_checksum IN "
                       "(SELECT data_checksum FROM fileSource.files WHERE data_checksum<>-1 GROUP BY data_checksum "
                       "HAVING COUNT(*)>1) OR EXISTS (SELECT 1 FROM files AS d WHERE d.data_checksum=c.data_checksum %1)) "
                       "ORDER BY c.file_id;")
            .arg(exclusion)));
    idList chosen;
    groupAllChecksumMatches(candidates, chosen, excluded);
    // A chosen candidate is going to be added, so it loses its group row. That lets
    // groupNameDuplicates still check its name and getNonDuplicates return it, while the other
    // members of its group stay held back.
    for (id c : chosen)
        guarded(mDatabase, adapt(QStringLiteral("DELETE FROM mem.external_file_group WHERE file_id=%1;").arg(c)), false);
}

// Gives an empty string when the candidate has no row. Paths serve only candidates on disk; in an
// import the bytes are found by id in the source database.
QString DuplicateManager::candidatePath(id candidate)
{
    return mDatabase->query(adapt(QStringLiteral("SELECT file_path FROM fileSource.files WHERE file_id=%1;").arg(candidate)))
        .value(0)
        .toString();
}

bool DuplicateManager::sameCandidateBytes(id a, id b)
{
    if (mImporting)
        return ContentComparer::sameStoredFiles(mDatabase, sourceSchema(), a, sourceSchema(), b, mStopper);
    return ContentComparer::sameFiles(candidatePath(a), candidatePath(b), mStopper);
}

// In an import the two ids come from different databases and may be the same number for different
// files, so each is passed with the schema it belongs to.
bool DuplicateManager::sameBytesAsDatabaseFile(id candidate, id databaseFile)
{
    if (mImporting)
        return ContentComparer::sameStoredFiles(mDatabase, sourceSchema(), candidate, QString(), databaseFile, mStopper);
    return ContentComparer::sameAsDatabaseFile(candidatePath(candidate), databaseFile, mDatabase, mStopper);
}

// The schema prefix under which an import's source database is attached.
QString DuplicateManager::sourceSchema()
{
    return QStringLiteral("fileSource.");
}

idList DuplicateManager::pendingTags(id candidate)
{
    return mDatabase->listResults(
        adapt(QStringLiteral("SELECT tag_id FROM mem.external_file_tag WHERE file_id=%1 ORDER BY tag_id;").arg(candidate)));
}

// Handles each candidate not yet in a content group. If candidates 4 (tag 1) and 9 (tag 2) equal
// database file 20, they form one group for the user, and the pairs (20,1) and (20,2) are queued.
// Without file 20, one of them is chosen, receives both tags and is added to chosen; the other is
// listed beside it. The caller must release the chosen ones from their group.
void DuplicateManager::groupAllChecksumMatches(const idList& candidates, idList& chosen, const idList& excluded)
{
    qCDebug(lcAdding) << "Grouping checksum matches...\n" << " ie. groupAllChecksumMatches(idList,idList)";
    // The source database of an import calls this column file_size, the temporary candidate table
    // calls it size.
    const QString sizeColumn = mImporting ? QStringLiteral("file_size") : QStringLiteral("size");
    // The database files whose checksum some candidate has, read in one pass over files.
    QHash<QPair<qint64, qint64>, idList> databaseBySumAndSize;
    // The key joins checksum and size, so files that share a checksum but differ in length never
    // reach the byte comparison.
    if (!candidates.isEmpty()) {
        QSqlQuery q = guarded(mDatabase,
                              adapt(QStringLiteral("SELECT data_checksum, file_size, file_id FROM files WHERE data_checksum IN "
                                                   "(SELECT data_checksum FROM fileSource.files WHERE data_checksum<>-1) "
                                                   "ORDER BY file_id;")),
                              true);
        if (q.isValid())
            do
                databaseBySumAndSize[qMakePair(q.value(0).toLongLong(), q.value(1).toLongLong())]
                    << q.value(2).toULongLong();
            while (q.next());
    }
    for (id c : candidates) {
        emit doingSomething(tr("Grouping by content...\nHandling file number %1").arg(c));
        if (mStopper && mStopper->getStopFlag())
            throw stoppedException();
        // Group type 1 stands for equal contents and 0 for equal names. A candidate that an
        // earlier one already drew into its content group is skipped, otherwise it would be
        // grouped twice.
        if (countOf(mDatabase,
                    adapt(QStringLiteral("SELECT COUNT(*) FROM mem.groups WHERE group_type=%2 AND group_id IN "
                                         "(SELECT group_id FROM mem.external_file_group WHERE file_id=%1);")
                              .arg(c)
                              .arg(1)),
                    true) != 0)
            continue;

        // Candidates of equal checksum and size that are not grouped yet, then those of
        // them whose bytes equal c's.
        QSqlQuery own = guarded(
            mDatabase,
            adapt(QStringLiteral("SELECT data_checksum, %2 FROM fileSource.files WHERE file_id=%1;").arg(c).arg(sizeColumn)),
            true);
        const qint64 sum = own.value(0).toLongLong();
        const qint64 size = own.value(1).toLongLong();
        // Both values are read before this, because finish() discards the current row.
        own.finish();
        // A checksum of -1 means that none could be computed. groupContentDuplicates filters such
        // candidates out, but a direct caller may pass them in.
        if (sum < 0)
            continue;
        const idList sameSum = mDatabase->listResults(adapt(
            QStringLiteral("SELECT c.file_id FROM fileSource.files AS c WHERE c.data_checksum=%1 AND c.%2=%3 AND "
                           "c.file_id<>%4 AND NOT EXISTS (SELECT 1 FROM mem.external_file_group AS g WHERE "
                           "g.file_id=c.file_id) ORDER BY c.file_id;")
                .arg(sum)
                .arg(sizeColumn)
                .arg(size)
                .arg(c)));
        // Comparing each file with c alone is enough: if 9 and 12 both equal 4 byte for byte, they
        // also equal each other.
        idList group{c};
        for (id other : sameSum)
            if (sameCandidateBytes(c, other))
                group << other;
        const idList twinsBySum = databaseBySumAndSize.value(qMakePair(sum, size));
        idList twins;
        for (id d : twinsBySum)
            if (!excluded.contains(d) && sameBytesAsDatabaseFile(c, d))
                twins << d; // an excluded file (a changed file itself) is never its own twin
        if (group.size() < 2 && twins.isEmpty())
            continue; // equal checksums of different contents: no duplicate
        // A candidate that is the very file a database file links to (the same file on disk,
        // under this name or another) is no duplicate of it: the file is in the database
        // already. It is left out without a question, and its tags go to that file below as
        // the tags of the group do.
        // (The re-check of changed linked files, which excludes the files' own rows, keeps
        // seeing two records of one file on disk as duplicates, so that it merges them.)
        idList shown = group;
        if (!mImporting && excluded.isEmpty()) {
            for (id member : group) {
                const QString path = candidatePath(member);
                for (id d : twins) {
                    if (OpenDatabaseFiles::sameFile(path, mDatabase->getAbsoluteFilePath(d))) {
                        shown.removeAll(member);
                        // Several candidates may be the same stored file, so its id is noted only
                        // once. The search ends at the first database file that matches the
                        // member.
                        if (!mAlreadyStored.contains(d))
                            mAlreadyStored << d;
                        break;
                    }
                }
            }
        }

        const quint64 groupId = ++mGroupCounter;
        const QString groupStatement = adapt(QStringLiteral("INSERT INTO mem.groups VALUES (%1,%2);").arg(groupId).arg(1));
        QSqlQuery g = mDatabase->query(groupStatement);
        if (g.lastError().isValid()) {
            qCDebug(lcAdding) << "\nGroup creation error:" << groupStatement << g.lastError().text();
            throw CriticalDMError(groupStatement, g.lastError().text());
        }
        // The whole group is recorded, including members not shown to the user. Without their rows
        // here they would turn up again in the name groups or in getNonDuplicates and be added.
        for (id member : group)
            guarded(mDatabase,
                    adapt(QStringLiteral("INSERT INTO mem.external_file_group VALUES (%1,%2);").arg(member).arg(groupId)),
                    true);
        // The tags of all members are merged, so that a tag given to only one copy survives
        // whichever copy is kept.
        const idList tags = mDatabase->listResults(
            adapt(QStringLiteral("SELECT DISTINCT tag_id FROM mem.external_file_tag WHERE file_id IN %1 ORDER BY tag_id;")
                      .arg(Database::toSqlList(group))));

        if (!twins.isEmpty()) {
            // When every member is already stored there is nothing to ask, but its tags are still
            // queued below.
            if (!shown.isEmpty()) {
                DuplicateGroup dg;
                for (id member : shown)
                    dg.newFiles << FileWithTags(member, pendingTags(member));
                dg.databaseFiles = twins;
                mContentGroups << dg;
            }
            // Each twin gets each tag: two twins and three tags make up to six rows. The links
            // become real only in applyPendingTags.
            for (id d : twins)
                for (id t : tags)
                    guarded(mDatabase, adapt(insertIfAbsent(QStringLiteral("mem.temp_file_tag"), d, t)), true, false);
        } else {
            // No database file has these contents, so one candidate is kept. It takes over the
            // tags of the rest in the pending table, from which getNonDuplicates later reads them.
            const id one = chooseOne(group);
            chosen << one;
            group.removeAll(one);
            for (id t : tags) {
                // The chosen file may have the tag already, and a second row for the same pair
                // would break the primary key.
                if (countOf(mDatabase,
                            adapt(QStringLiteral("SELECT COUNT(*) FROM mem.external_file_tag WHERE file_id=%1 and tag_id=%2;")
                                      .arg(one)
                                      .arg(t)),
                            true) == 0)
                    guarded(mDatabase,
                            adapt(QStringLiteral("INSERT INTO mem.external_file_tag VALUES(%1,%2);").arg(one).arg(t)), true);
            }
            ExternalContentGroup eg;
            // The others are listed without tags, since theirs have just passed to the chosen
            // file.
            for (id other : group)
                eg.others << FileWithTags(other, idList());
            eg.chosen = one;
            mExternalContentGroups << eg;
        }
    }
    qCDebug(lcAdding) << "END groupAllChecksumMatches(idList,idList)";
}

// Must run after content grouping, so that files of equal contents are not reported a second time
// for their names. Candidates 5 and 6 named a.png and database file 30 of that name give one group
// with newFiles 5 and 6 and databaseFiles 30.
void DuplicateManager::groupNameDuplicates()
{
    qCDebug(lcAdding) << "Grouping name duplicates...\n" << "DuplicateManager::groupNameDuplicates()";
    if (mStopper && mStopper->getStopFlag())
        throw stoppedException();
    const idList ungrouped = mDatabase->listResults(
        adapt(QStringLiteral("SELECT file_id FROM fileSource.files AS ef WHERE ef.file_id NOT IN "
                             "(SELECT file_id FROM mem.external_file_group) ORDER BY file_id;")));
    // The database files of every candidate's name, read in one pass over files.
    QHash<QString, idList> databaseByName;
    if (!ungrouped.isEmpty()) {
        QSqlQuery q = mDatabase->query(adapt(QStringLiteral("SELECT file_name, file_id FROM files WHERE file_name IN "
                                                            "(SELECT file_name FROM fileSource.files) ORDER BY file_id;")));
        if (q.isValid())
            do
                databaseByName[q.value(0).toString()] << q.value(1).toULongLong();
            while (q.next());
    }
    for (id c : ungrouped) {
        if (mStopper && mStopper->getStopFlag())
            throw stoppedException();
        // The list was read before the loop, so a candidate may have joined the group of an
        // earlier one with the same name since then.
        if (countOf(mDatabase, adapt(QStringLiteral("SELECT COUNT(*) FROM mem.external_file_group WHERE file_id=%1;").arg(c)),
                    false) != 0)
            continue;
        const idList same = mDatabase->listResults(adapt(
            QStringLiteral("SELECT c.file_id FROM fileSource.files AS c WHERE c.file_name=(SELECT file_name FROM "
                           "fileSource.files WHERE file_id=%1) AND NOT EXISTS (SELECT 1 FROM mem.external_file_group AS g "
                           "WHERE g.file_id=c.file_id) ORDER BY c.file_id;")
                .arg(c)));
        // A candidate matches its own name, so one row means that it stands alone among the
        // candidates. No row at all means that its name is NULL, which equals nothing in SQL.
        if (same.isEmpty())
            continue;
        const QVariant name =
            mDatabase->query(adapt(QStringLiteral("SELECT file_name FROM fileSource.files WHERE file_id=%1;").arg(same.first())))
                .value(0);
        const idList inDatabase = name.isNull() ? idList() : databaseByName.value(name.toString());
        if (same.size() < 2 && inDatabase.isEmpty())
            continue;
        const quint64 groupId = ++mGroupCounter;
        DuplicateGroup dg;
        QSqlQuery g = mDatabase->query(adapt(QStringLiteral("INSERT INTO mem.groups VALUES (%1,%2);").arg(groupId).arg(0)));
        if (g.lastError().isValid()) {
            qCDebug(lcAdding) << "***groupExternalNameDuplicates(): Error creating group!" << g.lastError().text();
        } else {
            for (id member : same) {
                mDatabase->query(
                    adapt(QStringLiteral("INSERT INTO mem.external_file_group VALUES (%1,%2);").arg(member).arg(groupId)));
                dg.newFiles << FileWithTags(member, pendingTags(member));
            }
        }
        for (id d : inDatabase)
            mDatabase->query(adapt(QStringLiteral("INSERT INTO mem.internal_file_group VALUES(%1,%2);").arg(d).arg(groupId)));
        dg.databaseFiles = inDatabase;
        mNameGroups << dg;
    }
}

// Returns the candidates without a group row, in id order. After groupContentDuplicates this
// includes a chosen file, unless its name then put it into a name group.
QList<FileWithTags> DuplicateManager::getNonDuplicates()
{
    qCDebug(lcAdding) << "Getting non-duplicates...\n" << "DuplicateManager::getNonDuplicates()";
    QList<FileWithTags> result;
    const idList ids = mDatabase->listResults(
        adapt(QStringLiteral("SELECT file_id FROM fileSource.files AS ef WHERE ef.file_id NOT IN "
                             "(SELECT file_id FROM mem.external_file_group) ORDER BY file_id;")));
    // The pending tags of all candidates in one statement, not one per candidate.
    QHash<id, idList> tags;
    QSqlQuery q = mDatabase->query(
        adapt(QStringLiteral("SELECT file_id, tag_id FROM mem.external_file_tag ORDER BY file_id, tag_id;")));
    if (q.isValid()) {
        do {
            tags[q.value(0).toULongLong()] << q.value(1).toULongLong();
        } while (q.next());
    }
    q.finish();
    // A candidate without pending tags gets an empty list.
    for (id i : ids)
        result << FileWithTags(i, tags.value(i));
    return result;
}

// Swapping with empty lists hands the groups over and clears the members, so a second call returns
// only groups formed since the first.
DuplicateGroups DuplicateManager::takeDuplicates()
{
    qCDebug(lcAdding) << "DuplicateManager::takeDuplicates()";
    DuplicateGroups groups;
    groups.contentGroups.swap(mContentGroups);
    groups.nameGroups.swap(mNameGroups);
    groups.externalContentGroups.swap(mExternalContentGroups);
    return groups;
}

idList DuplicateManager::takeAlreadyStored()
{
    idList stored;
    stored.swap(mAlreadyStored);
    return stored;
}

// Scores each name for signs of being a copy and returns the file with the lowest score, or 0 for
// an empty list. "photo copy.jpg" gets 10; "photo.jpg" gets 1 for having the fewest letters (8
// against 12) and is chosen.
id DuplicateManager::chooseOne(const idList& files)
{
    qCDebug(lcAdding) << "DuplicateManager::chooseOne(idList)";
    if (files.isEmpty())
        return 0;
    QStringList names;
    for (id f : files) {
        QSqlQuery q =
            mDatabase->query(adapt(QStringLiteral("SELECT file_name FROM fileSource.files WHERE file_id=%1;").arg(f)));
        if (q.lastError().isValid())
            throw CriticalDMError();
        names << q.value(0).toString();
    }
    static const QRegularExpression letter(QStringLiteral("[a-z]"), QRegularExpression::CaseInsensitiveOption);
    // Matches a numbered copy such as "photo - 2.jpg".
    static const QRegularExpression dashSpaceDigit(QStringLiteral("\\- \\d"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    auto count = [](const QRegularExpression& re, const QString& s) {
        int n = 0;
        for (auto it = re.globalMatch(s); it.hasNext(); it.next())
            ++n;
        return n;
    };
    // The name with the fewest letters a to z is taken as the least telling and costs one point,
    // which decides between otherwise equal names: "beach.jpg" has 0, "a.jpg" has 1, and
    // "beach.jpg" wins. On a tie in letters the earlier name bears the point.
    int fewest = 0;
    for (int i = 1; i < names.size(); ++i)
        if (count(letter, names[i]) < count(letter, names[fewest]))
            fewest = i;
    int best = -1;
    int bestScore = 0;
    for (int i = 0; i < names.size(); ++i) {
        const QString& n = names[i];
        int score = 0;
        if (n.contains(QLatin1String("copy"), Qt::CaseInsensitive))
            score += 10;
        if (n.contains(dashSpaceDigit))
            score += 8;
        // More than half of the characters must be digits, with the extension counted in the
        // length. "12345678.jpg" has 8 of 12 and is penalised; "1234.jpg" has 4 of 8 and is not.
        if (count(digit, n) > n.size() / 2)
            score += 5;
        if (i == fewest)
            score += 1;
        // The strict comparison keeps the earlier file on equal scores. Names and files run in
        // parallel, so the index of the best name is also that of its file.
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return files[best];
}

// Needs the connection on which prepareForDuplicateManagement ran, because a temporary table is
// visible only there. Being static, it has no importing flag to adapt names with and uses the
// table's real name directly.
idList DuplicateManager::applyPendingTags(Database& database)
{
    qCDebug(lcAdding) << "Applying pending tags...\n" << "DuplicateManager::applyPendingtags(Database&)";
    const QString read = QStringLiteral("SELECT file_id, tag_id FROM mem_temp_file_tag ORDER BY file_id, tag_id;");
    QSqlQuery q = database.query(read);
    if (q.lastError().isValid()) {
        qCDebug(lcAdding) << "DuplicateManager::applyPendingTags() - error selecting from temp_file_tag";
        throw CriticalDMError(read, q.lastError().text());
    }
    QList<QPair<id, id>> rows;
    if (q.isValid()) {
        do {
            rows << qMakePair(q.value(0).toULongLong(), q.value(1).toULongLong());
        } while (q.next());
    }
    q.finish();
    // One entry per queued pair, so a file with two tags appears twice. The ids come from the
    // queue, so a file that was deleted meanwhile and got no link is returned too.
    idList result;
    for (const auto& row : qAsConst(rows))
        result << row.first;
    if (rows.isEmpty())
        return result;
    // One statement for all of them, checked against the rows there now: a file or a tag
    // that another user deleted meanwhile gets no link (on a server the statement locks the
    // file and the tag against a deletion under way).
    const QString link = NamedRows::linkPairsOf(&database, QStringLiteral("mem_temp_file_tag"));
    QSqlQuery i = database.query(link);
    if (i.lastError().isValid())
        throw CriticalDMError(link, i.lastError().text());
    i.finish();
    // Applied once: a later application (after the duplicates list) applies only what was
    // queued since, and a link that another user removed meanwhile stays removed.
    const QString applied = QStringLiteral("DELETE FROM mem_temp_file_tag;");
    // The queue is emptied only after the links were made; if linking fails, the exception leaves
    // before this point.
    QSqlQuery d = database.query(applied);
    if (d.lastError().isValid())
        throw CriticalDMError(applied, d.lastError().text());
    return result;
}

// Queues a tag for a candidate and returns the error text, or an empty string on success. Unlike
// the grouping methods it does not throw: a repeated pair breaks the primary key, and the caller
// learns of it from the text.
QString DuplicateManager::addExternalFileTag(id file, id tag)
{
    QSqlQuery q = mDatabase->query(adapt(QStringLiteral("INSERT INTO mem.external_file_tag VALUES (%1, %2);").arg(file).arg(tag)));
    return q.lastError().isValid() ? q.lastError().text() : QString();
}
