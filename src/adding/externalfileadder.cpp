#include "adding/externalfileadder.h"
#include "adding/addinglog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QWaitCondition>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <new>
#include <sys/statvfs.h>

#include "adding/contentcomparer.h"
#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/contentlocks.h"
#include "database/namedrows.h"
#include "database/database.h"
#include "database/utilities.h"

namespace {
const QString savepointS1 = QStringLiteral("s1");
const QString fileSavepoint = QStringLiteral("f1");
} // namespace

ExternalFileAdder::ExternalFileAdder(Database* database, Stopper* stopper)
    : FileAdder(database, stopper), writer(database), mAhead(stopper), settings(new QSettings())
{
    setObjectName(QStringLiteral("ExternalFileAdder"));
    connect(&mDuplicateManager, &DuplicateManager::doingSomething, this, &ExternalFileAdder::doingSomething);
}

ExternalFileAdder::~ExternalFileAdder()
{
    delete settings;
}

QString ExternalFileAdder::workingPath(id workingId)
{
    return mDatabase
        ->query(DuplicateManager::adaptQuery(
            QStringLiteral("SELECT file_path FROM fileSource.files WHERE file_id=%1;").arg(workingId), false))
        .value(0)
        .toString();
}

QList<FileInfoWithTags> ExternalFileAdder::groupAndGetNonDuplicates(const QList<FileInfoWithTags>& pairs,
                                                                    const AddTarget& target, idList& tags,
                                                                    bool duplicateManagement)
{
    qCDebug(lcAdding) << "ExternalFileAdder::groupAndGetNonDuplicates()..." << pairs.size();
    tagsOrNodesCreated = false;
    mToldApart.clear(); // of an earlier operation
    mDuplicateManager.setupTempTables();
    createNodes = settings->value(QStringLiteral("PreferencesDialog/createNodes"), true).toBool();
    bool walkCreatesNodes = createNodes;

    WalkState walk;
    if (tags.isEmpty() && !target.isNull) {
        walk.nodes << target.nodeId;
        tags << target.requiredTags;
    } else if (!tags.isEmpty()) {
        walkCreatesNodes = false;
    }
    walk.tags = tags;
    if (mDatabase->isLocal()) {
        walk.nextTagId = mDatabase->query(QStringLiteral("SELECT max(tag_id) FROM tags;")).value(0).toULongLong();
        walk.nextNodeId = mDatabase->query(QStringLiteral("SELECT max(node_id) FROM tb_nodes;")).value(0).toULongLong();
    }
    existingNodeFound = false;
    checkForExistingNode = true;
    QSet<QString> visited;
    for (const FileInfoWithTags& pair : pairs) {
        // The depth limit holds only while its box in the preferences is checked; the stored
        // number stays there when the box is unchecked.
        const bool limited = settings->value(QStringLiteral("PreferencesDialog/autoTagRecursionLimitSet"), false).toBool();
        const int limit = limited
            ? settings->value(QStringLiteral("PreferencesDialog/autoTagRecursionLimit"), 10000).toInt()
            : 10000;
        recursiveAddForDuplicateCheck(pair.first, walk, 0, limit, visited, walkCreatesNodes);
    }
    if (!mDuplicateManager.prepareForDuplicateManagement())
        qCDebug(lcAdding) << "Error creating in-memory database  for duplicate management!";
    if (duplicateManagement) {
        holdCandidateContents();
        groupDuplicates();
    }
    return gatherFileInformation();
}

void ExternalFileAdder::recursiveAddForDuplicateCheck(const QFileInfo& entry, WalkState& walk, int depth, int limit,
                                                      QSet<QString>& visited, bool walkCreatesNodes)
{
    if (mStopper && mStopper->getStopFlag())
        throw stoppedException();
    if (entry.isHidden() || entry.isSymLink()) {
        qCDebug(lcAdding) << "File is hidden or symlink.  Returning.";
        return;
    }
    {
        idList unique;
        for (id t : walk.tags)
            if (!unique.contains(t))
                unique << t;
        walk.tags = unique;
    }
    const QString path = entry.absoluteFilePath();
    if (visited.contains(path)) {
        qCDebug(lcAdding) << "recursiveAddForDuplicateCheck(): given QFileInfo is already in the list of files to add.";
        const idList rows = mDatabase->listResults(
            DuplicateManager::adaptQuery(QStringLiteral("SELECT file_id FROM fileSource.files WHERE file_path=?;"), false),
            {path});
        if (rows.size() == 1)
            for (id t : walk.tags)
                mDatabase->query(DuplicateManager::adaptQuery(
                    QStringLiteral("INSERT INTO mem.external_file_tag (file_id, tag_id) SELECT %1, %2 WHERE NOT EXISTS "
                                   "(SELECT 1 FROM mem.external_file_tag WHERE file_id=%1 AND tag_id=%2);")
                        .arg(rows.first())
                        .arg(t),
                    false));
        return;
    }
    visited.insert(path);

    if (entry.isFile()) {
        const id workingId = ++walk.workingIds;
        const QString rel = toDatabaseRelativePath(path);
        const QString statement = DuplicateManager::adaptQuery(
            QStringLiteral("INSERT INTO fileSource.files VALUES (%1, ?, ?, ?, %2, -1);").arg(workingId).arg(entry.size()),
            false);
        QSqlQuery q = mDatabase->query(statement, true, {entry.fileName(), path, rel});
        qCDebug(lcAdding) << "Adding file to external file list with path" << entry.filePath() << path << rel;
        if (q.lastError().isValid()) {
            qCDebug(lcAdding) << "**** Error inserting file into external file table! db is open:"
                     << (mDatabase->isOpen() ? "true" : "false") << statement << q.lastError().text();
            leftOut << fileAddingErrorText(FileAddingResult::DatabaseError).arg(path);
            return;
        }
        for (id t : walk.tags)
            mDatabase->query(DuplicateManager::adaptQuery(
                QStringLiteral("INSERT INTO mem.external_file_tag VALUES (%1, %2);").arg(workingId).arg(t), false));
    } else if (entry.isDir()) {
        if (!entry.isReadable() || !entry.isExecutable()) {
            leftOut << tr("The folder %1 could not be read; nothing in it was added.").arg(path);
            return;
        }
        emit doingSomething(tr("Examining directory:\n ") + entry.fileName());
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        const idList savedTags = walk.tags;
        const idList savedNodes = walk.nodes;
        if (!entries.isEmpty() && depth < limit &&
            settings->value(QStringLiteral("PreferencesDialog/autoTagging"), true).toBool()) {
            bool tagAdded = false, nodeAdded = false;
            addFolderTagsAndNodes(tagAdded, nodeAdded, entry, walk, walkCreatesNodes);
        }
        // Names that are not valid text cannot be opened by the name they would be listed under.
        for (const QString& odd : RegularFile::undecodableEntries(path))
            leftOut << tr("The name of %1 is not valid UTF-8 text; the file was not added.").arg(odd);
        // One set for the whole add: a file chosen beside its folder is stored once, with
        // the tags of both ways to it.
        for (const QFileInfo& e : entries)
            recursiveAddForDuplicateCheck(e, walk, depth + 1, limit, visited, walkCreatesNodes);
        walk.tags = savedTags;
        walk.nodes = savedNodes;
    } else if (entry.exists()) {
        leftOut << fileAddingErrorText(FileAddingResult::NotRegular).arg(path);
    } else {
        leftOut << tr("%1 disappeared before it could be added.").arg(path);
    }
}

void ExternalFileAdder::addFolderTagsAndNodes(bool& tagAdded, bool& nodeAdded, const QFileInfo& folder,
                                              WalkState& walk, bool walkCreatesNodes)
{
    tagAdded = nodeAdded = false;
    const QString name = QDir(folder.absoluteFilePath()).dirName();
    const bool local = mDatabase->isLocal();
    id tagId = findTagNamed(name);
    if (tagId == 0) {
        tagsOrNodesCreated = true;
        if (local)
            tagId = ++walk.nextTagId;
        else
            tagId = walk.nextTagId =
                mDatabase->query(QStringLiteral("SELECT nextval('tags_tag_id_seq');")).value(0).toULongLong();
        const QString statement =
            QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                           "VALUES (%1, ?, ?, %2, NULL);")
                .arg(tagId)
                .arg(QDateTime::currentSecsSinceEpoch());
        // Under a savepoint of its own: another program may store the same name meanwhile,
        // and on a server a refused statement would otherwise end the whole transaction.
        const QString tagSavepoint = QStringLiteral("t1");
        mDatabase->savepoint(tagSavepoint);
        QSqlQuery ins = mDatabase->query(statement, false, {name, QString(QLatin1String(""))});
        if (ins.lastError().isValid()) {
            const QString error = ins.lastError().text();
            ins.finish();
            mDatabase->rollbackToSavepoint(tagSavepoint);
            mDatabase->releaseSavepoint(tagSavepoint);
            if (local)
                --walk.nextTagId;
            // The name was stored by someone else since it was looked up: that tag is the one.
            tagId = findTagNamed(name);
            if (tagId == 0) {
                qCDebug(lcAdding) << "*** Error adding tag:" << error << statement;
                return;
            }
            qCDebug(lcAdding) << "The tag" << name << "was stored by another program meanwhile; using it.";
        } else {
            ins.finish();
            mDatabase->releaseSavepoint(tagSavepoint);
        }
    }
    walk.tags << tagId;
    tagAdded = true;

    if (!walkCreatesNodes || existingNodeFound)
        return;
    const id parent = walk.nodes.isEmpty() ? 0 : walk.nodes.last();
    if (checkForExistingNode) {
        const qint64 existing =
            mDatabase
                ->query(QStringLiteral("SELECT COUNT(*) FROM tb_node_links, tb_nodes, tags WHERE tb_node_links.parent_id=%1 "
                                       "AND tb_node_links.child_id=tb_nodes.node_id AND tb_nodes.tag_id=tags.tag_id "
                                       "AND lower(tags.tag_name)=lower(?) AND tags.tag_name <> '';")
                            .arg(parent),
                        true, {name})
                .value(0)
                .toLongLong();
        if (existing > 0) {
            existingNodeFound = true;
            return;
        }
        checkForExistingNode = false;
    }
    id nodeId;
    if (local) {
        nodeId = ++walk.nextNodeId;
    } else {
        const QVariant v = mDatabase->query(QStringLiteral("SELECT nextval('tb_nodes_node_id_seq');")).value(0);
        nodeId = walk.nextNodeId = v.isValid() ? v.toULongLong() : walk.nextNodeId + 1;
    }
    tagsOrNodesCreated = true;
    // The node and its link under a savepoint of their own: a link the database refuses
    // (on a server that would end the whole transaction) takes the node back with it.
    const QString nodeSavepoint = QStringLiteral("n1");
    mDatabase->savepoint(nodeSavepoint);
    // No node of a tag that another user deleted meanwhile.
    const QString statement = NamedRows::insertNode(mDatabase, nodeId, tagId, false);
    QSqlQuery ins = mDatabase->query(statement);
    bool linked = false;
    if (!ins.lastError().isValid() && ins.numRowsAffected() == 1) {
        ins.finish();
        AddingServices::linkNode(parent, nodeId, mDatabase);
        QSqlQuery check = mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM tb_node_links WHERE child_id=%1;").arg(nodeId));
        linked = !check.lastError().isValid() && check.value(0).toLongLong() > 0;
    } else {
        qCDebug(lcAdding) << "*** Error adding node" << ins.lastError().text() << statement;
    }
    if (!linked) {
        mDatabase->rollbackToSavepoint(nodeSavepoint);
        mDatabase->releaseSavepoint(nodeSavepoint);
        if (local)
            --walk.nextNodeId;
        return;
    }
    mDatabase->releaseSavepoint(nodeSavepoint);
    walk.nodes << nodeId;
    nodeAdded = true;
}

id ExternalFileAdder::findTagNamed(const QString& name)
{
    // One tag per name, whatever the letter case.
    QSqlQuery found = mDatabase->query(
        QStringLiteral("SELECT tag_id FROM tags WHERE lower(tag_name)=lower(?) AND tag_name <> '';"), false, {name});
    const id tagId = found.isValid() ? found.value(0).toULongLong() : 0;
    found.finish();
    return tagId;
}

void ExternalFileAdder::holdCandidateContents()
{
    // On a server the check and the storing of one content are done by one add at a time
    // (see ContentLocks): the add holds the locks of its candidates' contents from before its
    // check until its transaction ends. A later add of the same contents waits until the
    // earlier has committed or rolled back, and its check then sees the earlier one's files
    // as a later add would. The locks go by size, which the walk has recorded: finding them
    // reads nothing of the files.
    if (!mDatabase->isServer())
        return;
    QList<qint64> sizes;
    QSqlQuery q = mDatabase->query(
        DuplicateManager::adaptQuery(QStringLiteral("SELECT DISTINCT size FROM fileSource.files;"), false));
    if (q.lastError().isValid())
        throw DuplicateManager::CriticalDMError(q.lastQuery(), q.lastError().text());
    for (bool more = q.isValid(); more; more = q.next())
        sizes << q.value(0).toLongLong();
    q.finish();
    holdContentsOfSizes(sizes);
}

void ExternalFileAdder::holdContentsOfSizes(const QList<qint64>& sizes)
{
    QString error;
    const ContentLocks::Outcome outcome = ContentLocks::hold(
        mDatabase, sizes, [this] { return mStopper && mStopper->getStopFlag(); },
        [this] {
            qCInfo(lcAdding) << "Another add holds contents that this add may store; waiting for it to end.";
            emit doingSomething(tr("Another user is adding files that may have the same contents.\n"
                                   "Waiting for that add to end..."));
        },
        &error);
    if (outcome == ContentLocks::Outcome::Stopped)
        throw stoppedException();
    if (outcome == ContentLocks::Outcome::Failed)
        throw DuplicateManager::CriticalDMError(QStringLiteral("locks of contents"), error);
}

void ExternalFileAdder::groupDuplicates()
{
    emit doingSomething(tr("Grouping files with duplicate content"));
    checksumFiles(withoutDistinctContents(mDuplicateManager.getSizeMatches()));
    mDuplicateManager.groupContentDuplicates(idList());
    if (settings->value(QStringLiteral("PreferencesDialog/checkForNameDuplicates"), false).toBool()) {
        emit doingSomething(tr("Grouping name duplicates"));
        mDuplicateManager.groupNameDuplicates();
    }
}

idList ExternalFileAdder::withoutDistinctContents(const idList& sizeMatches)
{
    // Large candidates whose size only other candidates have: read side by side, those that
    // differ from every other candidate of their size need no checksum before the first
    // write, and are hashed while the files before them are written. A file of the database
    // with that size needs the checksum.
    QSqlQuery q = mDatabase->query(DuplicateManager::adaptQuery(
        QStringLiteral("SELECT file_id, size FROM fileSource.files WHERE size>%1 ORDER BY file_id;").arg(maxBlockSize),
        false));
    QHash<id, qint64> sizes;
    for (bool more = q.isValid(); more; more = q.next())
        sizes.insert(q.value(0).toULongLong(), q.value(1).toLongLong());
    q.finish();
    if (sizes.isEmpty())
        return sizeMatches;
    QList<qint64> large = sizes.values();
    std::sort(large.begin(), large.end());
    large.erase(std::unique(large.begin(), large.end()), large.end());
    QStringList sizeTexts;
    for (qint64 size : large)
        sizeTexts << QString::number(size);
    QSqlQuery held = mDatabase->query(
        QStringLiteral("SELECT DISTINCT file_size FROM files WHERE file_size IN (%1);").arg(sizeTexts.join(QLatin1Char(','))));
    if (held.lastError().isValid())
        return sizeMatches;
    QSet<qint64> inDatabase;
    for (bool more = held.isValid(); more; more = held.next())
        inDatabase.insert(held.value(0).toLongLong());
    held.finish();
    QMap<qint64, QPair<idList, QStringList>> bySize;
    for (id candidate : sizeMatches) {
        if (!sizes.contains(candidate) || inDatabase.contains(sizes.value(candidate))
            || !mDatabase->relocateImportSourcePaths(candidate))
            continue;
        auto& group = bySize[sizes.value(candidate)];
        group.first << candidate;
        group.second << workingPath(candidate);
    }
    QSet<id> distinct;
    for (auto group = bySize.cbegin(); group != bySize.cend(); ++group) {
        const QVector<ContentComparer::Separation> separated =
            ContentComparer::separate(group.value().second, group.key(), mStopper, mAhead.recentChangeMs());
        for (int i = 0; i < separated.size(); ++i) {
            if (!separated[i].distinct)
                continue;
            distinct.insert(group.value().first[i]);
            // The writer checks that the file is still the one read here.
            mToldApart.insert(group.value().second[i], separated[i].signature);
        }
    }
    idList needed;
    for (id candidate : sizeMatches)
        if (!distinct.contains(candidate))
            needed << candidate;
    return needed;
}

void ExternalFileAdder::checksumFiles(const idList& ids)
{
    emit startProgress();
    const int n = ids.size();
    if (n == 0) {
        emit progressUnknown();
        return;
    }
    // The paths come from this connection's working list; the files are hashed on the
    // thread pool, and the checksums go back to the list on this thread.
    QVector<QString> paths(n);
    for (int i = 0; i < n; ++i) {
        if (!mDatabase->relocateImportSourcePaths(ids[i]))
            qCDebug(lcAdding) << "No working-list file" << ids[i];
        paths[i] = workingPath(ids[i]);
    }
    QVector<qint64> sums(n, -1); // -1: unreadable, stays "not computed"
    std::atomic_bool stopped{false};
    QVector<int> indexes(n);
    for (int i = 0; i < n; ++i)
        indexes[i] = i;
    // Each hashed file is counted; this thread tells the count as it rises.
    QMutex countLock;
    QWaitCondition counted;
    int done = 0;
    QFuture<void> hashing = QtConcurrent::map(indexes, [&](int i) {
        if (!stopped) {
            try {
                bool ok = false;
                // Kept for the writer, which then need not hash the file again.
                const quint32 sum = mAhead.hashNow(paths[i], &ok);
                if (ok)
                    sums[i] = qint64(sum);
            } catch (const stoppedException&) {
                stopped = true;
            } catch (...) {
                // An unreadable file stays "not computed".
            }
        }
        QMutexLocker lock(&countLock);
        ++done;
        counted.wakeAll();
    });
    int told = 0;
    while (told < n) {
        emit doingSomething(tr("Grouping by content...\nExamining file number  %1").arg(told));
        emit progress(float(double(told) / double(n) * 100.0));
        QMutexLocker lock(&countLock);
        while (done == told)
            counted.wait(&countLock);
        // Every number is told, also when several files ended at once.
        ++told;
    }
    hashing.waitForFinished();
    if (stopped)
        throw stoppedException();
    for (int i = 0; i < n; ++i) {
        if (sums[i] >= 0)
            mDatabase->query(DuplicateManager::adaptQuery(
                QStringLiteral("UPDATE fileSource.files SET data_checksum=%1 WHERE file_id=%2;").arg(sums[i]).arg(ids[i]),
                false));
    }
    emit progressUnknown();
}

QList<FileInfoWithTags> ExternalFileAdder::gatherFileInformation()
{
    emit doingSomething(tr("Gathering file information"));
    const QList<FileWithTags> candidates = mDuplicateManager.getNonDuplicates();
    QList<FileInfoWithTags> result;
    emit startProgress();
    const int n = candidates.size();
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        if (!mDatabase->relocateImportSourcePaths(candidates[i].first))
            qCDebug(lcAdding) << "\nnonono file\n";
        paths << workingPath(candidates[i].first);
        result << FileInfoWithTags(QFileInfo(paths.last()), candidates[i].second);
        emit progress(float(double(i) / double(n) * 100.0));
    }
    emit progressUnknown();
    // The large files are hashed while the ones before them are written (the first one by
    // the writer, which starts on it at once).
    mAhead.hashInBackground(paths.mid(1));
    return result;
}

PresentableDuplicate ExternalFileAdder::presentDuplicate(id file, idList)
{
    if (!mDatabase->relocateImportSourcePaths(file))
        qCDebug(lcAdding) << "\n no file to present\n";
    const QString path = workingPath(file);
    const QFileInfo info(path);
    PresentableDuplicate d;
    d.id = file;
    d.text = path;
    d.size = info.size();
    d.lastModified = info.lastModified();
    return d;
}

bool ExternalFileAdder::hasRoomFor(qint64 bytes, bool external)
{
    if (!mDatabase->isLocal())
        return true;
    // Contents, thumbnail and rows, with room for the b-tree pages around them.
    const qint64 needed = (external ? 0 : bytes + bytes / 16) + 256 * 1024;
    // What does not change within an operation is read once: the page size, the page limit
    // and the folder of the database file.
    if (mPageSize < 0) {
        mPageSize = mDatabase->query(QStringLiteral("PRAGMA page_size;")).value(0).toLongLong();
        mMaxPages = mDatabase->query(QStringLiteral("PRAGMA max_page_count;")).value(0).toLongLong();
        mDatabaseFolder = QFile::encodeName(QFileInfo(mDatabase->getDBSpecifier().localPath).absolutePath());
    }
    const qint64 pages = mDatabase->query(QStringLiteral("PRAGMA page_count;")).value(0).toLongLong();
    if (mPageSize > 0 && mMaxPages > 0 && (mMaxPages - pages) * mPageSize < needed)
        return false;
    // The write-ahead log holds the pages before they reach the database file. One system
    // call per file (a QStorageInfo would read the mount table every time).
    struct statvfs disk;
    if (::statvfs(mDatabaseFolder.constData(), &disk) != 0)
        return true;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize) >= 2 * needed;
}

ExternalFileAdder::CheckedDetails ExternalFileAdder::checkedDetails()
{
    CheckedDetails d;
    QSqlQuery q = mDatabase->query(
        DuplicateManager::adaptQuery(QStringLiteral("SELECT size, data_checksum FROM fileSource.files WHERE file_path=?;"),
                                     false),
        true, {currentPath});
    if (!q.isValid()) {
        qCDebug(lcAdding) << "************  No external file is listed with this file-path!";
        return d;
    }
    d.size = q.value(0).toLongLong();
    d.checksum = q.value(1).toLongLong();
    return d;
}

bool ExternalFileAdder::databaseHasContents(quint32 checksum, qint64 size)
{
    QSqlQuery q = mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE data_checksum=? AND file_size=?;"),
                                   true, {QVariant(qlonglong(checksum)), QVariant(size)});
    return q.lastError().isValid() || !q.isValid() || q.value(0).toLongLong() > 0;
}

FileAddingResult ExternalFileAdder::addFileLowLevel(const QFileInfo& info, id& fileId, id& loadId, id& thumbnailId,
                                       bool& hasThumbnail, qint64& additionTime, const QString& idCode, bool external,
                                       quint32* storedChecksum)
{
    if (mStopper && mStopper->getStopFlag())
        throw stoppedException();
    currentPath = info.absoluteFilePath();
    const QString rel = toDatabaseRelativePath(currentPath);
    quint64 storageId;
    if (external) {
        if (mDatabase->isServer() || mNextPathId == 0)
            mNextPathId = mDatabase->nextPathId();
        storageId = mNextPathId;
    } else {
        storageId = getNextStorageId();
    }
    const CheckedDetails checked = checkedDetails();

    // Opened without blocking, and only as a regular file: a name that has become a pipe
    // or a device since the walk is refused instead of hanging the operation. The size of
    // what was opened is the size that the stored bytes must have.
    QFile file(info.filePath());
    qint64 openedSize = 0;
    switch (RegularFile::open(file, info.filePath(), &openedSize, &openFailure)) {
    case RegularFile::NotOpened:
        qCDebug(lcAdding) << "*** addFile: Error opening file for reading:" << openFailure;
        return FileAddingResult::NotOpened;
    case RegularFile::NotRegular:
        return FileAddingResult::NotRegular;
    case RegularFile::Opened:
        break;
    }
    quint64 size = quint64(openedSize);
    if (!hasRoomFor(qint64(size), external)) {
        qCDebug(lcAdding) << "*** addFile: no room for the file in the database";
        return FileAddingResult::NoRoom;
    }
    // A checksum taken earlier of the file as it is now saves hashing it again.
    ChecksumAhead::Known known;
    const RegularFile::Signature opened = RegularFile::signatureOf(file);
    const bool haveKnown = mAhead.take(currentPath, opened, &known);
    // A file that the duplicate check told apart by its bytes alone has no checksum there: a
    // change since is seen by its signature.
    const auto toldApart = mToldApart.constFind(currentPath);
    const bool changedSinceRead = toldApart != mToldApart.constEnd() && toldApart.value() != opened;
    writer.setBlockSize(qint64(size));
    quint64 thumbId = thumbnailId;
    quint64 fid = fileId;
    FileWriteInfo wi{&storageId, &thumbnailId, &thumbId, &fid, &size, info.fileName()};
    quint32 checksum = 0;
    FileAddingResult code = FileAddingResult::Added;
    try {
        switch (writer.addFile(file, wi, external, mStopper, &checksum, haveKnown ? &known : nullptr)) {
        case FileWriter::Written:
            break;
        case FileWriter::ReadFailed:
            code = FileAddingResult::ChangedWhileRead;
            break;
        case FileWriter::DatabaseFailed:
            code = FileAddingResult::DatabaseError;
            break;
        case FileWriter::MemoryFailed:
            code = FileAddingResult::MemoryError;
            break;
        }
    } catch (const std::bad_alloc&) {
        code = FileAddingResult::MemoryError;
    } catch (const stoppedException&) {
        qCDebug(lcAdding) << "stoppedException caught in addFileLowLevel()";
        code = FileAddingResult::Stopped;
    } catch (...) {
        qCDebug(lcAdding) << "Very serious error. File may be corrupt.";
        code = FileAddingResult::UnknownError;
    }
    // What the duplicate check saw is not what was stored: check the stored contents again
    // against the database (a duplicate among this operation's own files is left to the
    // content grouping of a later add).
    if (code == FileAddingResult::Added && checked.listed()
        && (checked.size != qint64(size) || (checked.checksum >= 0 && quint32(checked.checksum) != checksum)
            || changedSinceRead)) {
        qCDebug(lcAdding) << "The file changed after the duplicate check:" << currentPath;
        if (databaseHasContents(checksum, qint64(size)))
            code = FileAddingResult::ChangedAfterDuplicateCheck;
    }
    if (code != FileAddingResult::Added) {
        qCDebug(lcAdding) << "FileWriter::addFile() FAILED." << "Error code: " << int(code);
        file.close();
        writer.releaseBuffer();
        return code;
    }
    hasThumbnail = thumbId != 0;
    if (external) {
        if (!mDatabase->execPrepared(QStringLiteral("INSERT INTO file_paths VALUES (?, ?, ?);"),
                                     {QVariant(qlonglong(storageId)), currentPath, rel})) {
            writer.releaseBuffer();
            return FileAddingResult::DatabaseError;
        }
    }
    // Prepared once per operation's connection and reused for every file.
    const bool inserted = mDatabase->execPrepared(
        QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                       "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"),
        {QVariant(qlonglong(fileId)), info.fileName().trimmed(), QString(QLatin1String("")), QVariant(qlonglong(size)),
         QVariant(qlonglong(additionTime)), QVariant(qlonglong(info.lastModified().toSecsSinceEpoch())), idCode,
         QVariant(qlonglong(loadId)), QVariant(qlonglong(storageId)), QVariant(qlonglong(thumbId)),
         QVariant(qlonglong(checksum)), QVariant(external ? 0 : 1)});
    if (!inserted) {
        writer.releaseBuffer();
        return FileAddingResult::DatabaseError;
    }
    if (external)
        ++mNextPathId;
    else
        storageUsedUpTo(writer.storageIdAfterLastFile());
    if (storedChecksum)
        *storedChecksum = checksum;
    writer.releaseBuffer();
    return FileAddingResult::Added;
}

QString ExternalFileAdder::addFile(const FileInfoWithTags& pair, id& fileId, id& loadId, id& thumbnailId,
                                   File*& newFile, bool link, bool* added)
{
    newFile = nullptr;
    if (added)
        *added = false;
    qint64 additionTime = QDateTime::currentSecsSinceEpoch();
    QString idCode = generateIdCode();
    const QString absolute = pair.first.absoluteFilePath();

    // Every file has a savepoint of its own: a failure undoes this file alone.
    // A server that went away between two files fails here first: named as such.
    if (!mDatabase->savepoint(fileSavepoint))
        throw TransactionLostError{
            mDatabase->connectionLost()
                ? tr("The connection to the database server was lost while adding %1; %2.").arg(absolute, noneStoredText())
                : tr("The database refused to continue the operation before adding %1; %2.")
                      .arg(absolute, noneStoredText())};
    bool hasThumbnail = false;
    FileAddingResult code = FileAddingResult::DatabaseError;
    // Another program may store a file with the same code while this one writes: its row is
    // invisible to the code's check until it commits, and the database then refuses this
    // file's row. The file is written again with a fresh code.
    constexpr int codeAttempts = 5;
    for (int attempt = 1; attempt <= codeAttempts; ++attempt) {
        code = idCode.isEmpty() ? FileAddingResult::DatabaseError
                                : addFileLowLevel(pair.first, fileId, loadId, thumbnailId, hasThumbnail, additionTime,
                                                  idCode, link);
        if (code == FileAddingResult::Added) {
            for (id t : pair.second) {
                const QVariant file = qlonglong(fileId), tag = qlonglong(t);
                if (!mDatabase->execPrepared(
                        NamedRows::linkBoundFileToTag(mDatabase),
                        {file, tag, file, tag})) {
                    code = FileAddingResult::DatabaseError;
                    break;
                }
            }
        }
        if (code != FileAddingResult::DatabaseError || idCode.isEmpty() || attempt == codeAttempts)
            break;
        if (!mDatabase->rollbackToSavepoint(fileSavepoint))
            break; // reported below
        if (!idCodeTaken(idCode))
            break;
        qCInfo(lcAdding).noquote() << "The ID code" << idCode << "was taken by another program meanwhile; adding"
                                   << absolute << "again with a new one.";
        idCode = generateIdCode();
    }
    if (code != FileAddingResult::Added) {
        qCDebug(lcAdding) << "ExternalFileAdder::addFile(): File was not added to the database!";
        if (!mDatabase->rollbackToSavepoint(fileSavepoint))
            throw TransactionLostError{
                mDatabase->connectionLost()
                    ? tr("The connection to the database server was lost while adding %1; %2.")
                          .arg(absolute, noneStoredText())
                    : tr("The database ended the operation's transaction while adding %1 (the disk or the "
                         "database may be full); %2.")
                          .arg(absolute, noneStoredText())};
        mDatabase->releaseSavepoint(fileSavepoint);
        if (code == FileAddingResult::Stopped)
            throw stoppedException();
        if (code == FileAddingResult::NotOpened)
            return fileAddingErrorText(code).arg(absolute, openFailure);
        return fileAddingErrorText(code).arg(absolute);
    }
    if (!mDatabase->releaseSavepoint(fileSavepoint))
        throw TransactionLostError{
            mDatabase->connectionLost()
                ? tr("The connection to the database server was lost while adding %1; %2.").arg(absolute, noneStoredText())
                : tr("The database refused to keep %1; %2.").arg(absolute, noneStoredText())};
    newFile = AddingServices::makeFileRecord(pair.first, fileId, loadId, additionTime, idCode, hasThumbnail,
                                             link ? absolute : QString(),
                                             link ? toDatabaseRelativePath(absolute) : QString());
    if (mDatabase->isLocal())
        ++fileId;
    ++loadId;
    if (added)
        *added = true;
    return QString();
}

QString ExternalFileAdder::noneStoredText() const
{
    return storedBeforeAsking ? tr("none of the chosen duplicates were stored (the operation's other files were "
                                   "stored before the duplicates were listed)")
                              : tr("none of the files of this operation were stored");
}

void ExternalFileAdder::forgetTransactionState()
{
    mNextPathId = 0;
    mNextStorageId = 0;
}

idList ExternalFileAdder::takeStoredMeanwhile()
{
    idList stored;
    stored.swap(mStoredMeanwhile);
    return stored;
}

QList<QPair<QString, QString>> ExternalFileAdder::takeLinkedUnderOtherNames()
{
    QList<QPair<QString, id>> linked;
    linked.swap(mLinkedMeanwhile);
    // The names of the stored files, a few hundred ids to a statement.
    QHash<id, QString> names;
    constexpr int chunk = 500;
    for (int from = 0; from < linked.size(); from += chunk) {
        idList ids;
        for (int i = from; i < qMin(from + chunk, linked.size()); ++i)
            ids << linked[i].second;
        QSqlQuery q = mDatabase->query(
            QStringLiteral("SELECT file_id, file_name FROM files WHERE file_id IN %1;").arg(Database::toSqlList(ids)));
        for (bool more = q.isValid(); more; more = q.next())
            names.insert(q.value(0).toULongLong(), q.value(1).toString());
    }
    QList<QPair<QString, QString>> result;
    for (const auto& l : linked) {
        // A stored file that another user has deleted since stands for nothing.
        const auto name = names.constFind(l.second);
        if (name != names.constEnd() && *name != QFileInfo(l.first).fileName().trimmed())
            result << qMakePair(l.first, *name);
    }
    return result;
}

id ExternalFileAdder::storedCopyOf(id candidate, const QString& path)
{
    QSqlQuery own = mDatabase->query(
        DuplicateManager::adaptQuery(
            QStringLiteral("SELECT size, data_checksum FROM fileSource.files WHERE file_id=%1;").arg(candidate), false));
    if (own.lastError().isValid() || !own.isValid())
        return 0;
    const qint64 size = own.value(0).toLongLong();
    qint64 sum = own.value(1).toLongLong();
    own.finish();
    QSqlQuery same = mDatabase->query(
        QStringLiteral("SELECT file_id, data_checksum FROM files WHERE file_size=? ORDER BY file_id;"), true,
        {QVariant(size)});
    if (same.lastError().isValid())
        throw DuplicateManager::CriticalDMError(same.lastQuery(), same.lastError().text());
    QList<QPair<id, qint64>> stored;
    for (bool more = same.isValid(); more; more = same.next())
        stored << qMakePair(same.value(0).toULongLong(), same.value(1).toLongLong());
    same.finish();
    if (stored.isEmpty())
        return 0;
    if (sum < 0) {
        bool ok = false;
        sum = qint64(mAhead.hashNow(path, &ok));
        if (!ok)
            return 0; // a file that cannot be read is never a duplicate
    }
    for (const auto& d : stored)
        if (d.second == sum && mDuplicateManager.sameBytesAsDatabaseFile(candidate, d.first))
            return d.first;
    return 0;
}

QList<FileInfoWithTags> ExternalFileAdder::addChosenDuplicates(const idList& chosen, bool afterStoredStage)
{
    QList<FileInfoWithTags> result;
    QList<qint64> sizes;
    idList candidates;
    for (id c : chosen) {
        if (!mDatabase->relocateImportSourcePaths(c))
            qCDebug(lcAdding) << "\n no external files\n";
        QSqlQuery q = mDatabase->query(DuplicateManager::adaptQuery(
            QStringLiteral("SELECT file_path, size FROM fileSource.files WHERE file_id=%1;").arg(c), false));
        if (q.lastError().isValid())
            return QList<FileInfoWithTags>();
        const QString path = q.value(0).toString();
        sizes << q.value(1).toLongLong();
        q.finish();
        const idList tags = mDatabase->listResults(
            DuplicateManager::adaptQuery(QStringLiteral("SELECT tag_id FROM mem.external_file_tag WHERE file_id=%1;").arg(c),
                                         false));
        result << FileInfoWithTags(QFileInfo(path), tags);
        candidates << c;
    }
    if (!afterStoredStage || result.isEmpty())
        return result;
    // The user was asked with nothing held: another add may have stored some of these
    // contents since. They are held now, as the first stage held its candidates', and the
    // files held back for their names alone are looked for again. (A file chosen although the
    // database held its contents is added as the user chose.)
    holdContentsOfSizes(sizes);
    QList<FileInfoWithTags> toAdd;
    for (int i = 0; i < result.size(); ++i) {
        const id stored = mHeldBackForName.contains(candidates[i])
                              ? storedCopyOf(candidates[i], result[i].first.absoluteFilePath())
                              : 0;
        if (stored == 0) {
            toAdd << result[i];
            continue;
        }
        mLinkedMeanwhile << qMakePair(result[i].first.absoluteFilePath(), stored);
        // Another add stored these contents after this one looked: the file is in the
        // database already, as if the check had found it there, and gets the tags.
        qCInfo(lcAdding).noquote() << "The contents of" << result[i].first.absoluteFilePath()
                                   << "were stored by another add meanwhile; not stored again.";
        for (id t : result[i].second) {
            QSqlQuery link = mDatabase->query(DuplicateManager::adaptQuery(
                QStringLiteral("INSERT INTO mem.temp_file_tag (file_id, tag_id) SELECT %1, %2 WHERE NOT EXISTS "
                               "(SELECT 1 FROM mem.temp_file_tag WHERE file_id=%1 AND tag_id=%2);")
                    .arg(stored)
                    .arg(t),
                false));
            if (link.lastError().isValid())
                throw DuplicateManager::CriticalDMError(link.lastQuery(), link.lastError().text());
        }
        if (!mStoredMeanwhile.contains(stored))
            mStoredMeanwhile << stored;
    }
    return toAdd;
}
