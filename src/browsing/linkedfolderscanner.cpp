#include "browsing/linkedfolderscanner.h"
#include "browsing/browsinglog.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include "database/database.h"
#include "database/opendatabasefiles.h"
#include "database/utilities.h"
#include "files/fileexportrequest.h"

namespace {
// The content checksum of a file as files.data_checksum stores it; 0 when it cannot be read.
quint32 contentChecksum(const QString& path, bool* readable)
{
    *readable = false;
    // A database file open in this program is read by SQLite alone (closing a descriptor of
    // our own would drop its locks): it counts as a file that cannot be read.
    if (OpenDatabaseFiles::contains(path))
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    quint32 h = 0;
    QByteArray block;
    for (;;) {
        block = file.read(1 << 20);
        if (block.isEmpty())
            break;
        h = foldContentChecksum(h, block.constData(), block.size());
    }
    *readable = file.error() == QFileDevice::NoError;
    return *readable ? h : 0;
}

// Whether the two files hold the same bytes; false when either cannot be read.
bool sameBytes(const QString& a, const QString& b)
{
    if (OpenDatabaseFiles::contains(a) || OpenDatabaseFiles::contains(b))
        return false;
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        const QByteArray x = first.read(1 << 20);
        const QByteArray y = second.read(1 << 20);
        if (x.isEmpty() || x != y)
            return false;
    }
    return second.atEnd();
}

// Whether the file at path holds the bytes that the database holds for one of its files: the
// blocks of an internal file, read along their chain from its first block, or the linked
// file on disk. False when either cannot be read, or on a stop.
bool sameAsStored(Database* database, const QString& path, id file, const std::atomic_bool* stop)
{
    QSqlQuery row = database->query(
        QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!row.isValid())
        return false;
    const bool internal = row.value(0).toInt() == 1;
    const id first = row.value(1).toULongLong();
    const qint64 size = row.value(2).toLongLong();
    row.finish();
    if (!internal) {
        const QString stored = Database::locateExternalFile(
            database->getAbsoluteFilePath(file), database->getRelativeFilePath(file), database->getDBSpecifier());
        return !stored.isEmpty() && sameBytes(path, stored);
    }
    if (OpenDatabaseFiles::contains(path))
        return false;
    QFile disk(path);
    if (!disk.open(QIODevice::ReadOnly) || disk.size() != size)
        return false;
    QByteArray piece;
    const bool same = database->readBlockChain(first, size, [&](const QByteArray& block) {
        if (stop && *stop)
            return false;
        piece.resize(block.size());
        return disk.read(piece.data(), piece.size()) == piece.size() && piece == block;
    });
    return same && disk.atEnd();
}

// Whether every ".." of a relative path comes before its other steps (as a path made by
// QDir::relativeFilePath has them), and it has no ".".
bool onlyLeadingParentSteps(const QString& relativePath)
{
    bool leading = true;
    for (const QStringRef& step : relativePath.splitRef(QLatin1Char('/'))) {
        if (step == QLatin1String("..")) {
            if (!leading)
                return false;
        } else if (step == QLatin1String(".")) {
            return false;
        } else {
            leading = false;
        }
    }
    return true;
}

// Whether a spelling of a folder (from a stored path) names the checked folder: through a
// link in a parent, with a doubled slash or as the folder itself. Each spelling is resolved
// on the disk once per check; the files of a folder mostly share one spelling.
class FolderSpellings
{
public:
    explicit FolderSpellings(const QString& folder) : folder(folder), canonical(QFileInfo(folder).canonicalFilePath()) {}
    bool names(const QStringRef& spelling)
    {
        if (spelling == folder)
            return true;
        if (canonical.isEmpty())
            return false;
        if (!lastSpelling.isNull() && spelling == lastSpelling)
            return lastNames;
        lastSpelling = spelling.toString();
        auto known = resolved.constFind(lastSpelling);
        if (known == resolved.constEnd())
            known = resolved.insert(lastSpelling, QFileInfo(lastSpelling).canonicalFilePath() == canonical);
        lastNames = known.value();
        return lastNames;
    }

private:
    const QString folder;
    const QString canonical;
    QHash<QString, bool> resolved;
    QString lastSpelling;
    bool lastNames = false;
};

// The stored paths of an external file.
struct KnownFile {
    id file = 0;
    QString path;
    QString relativePath;
};

// The stored paths of the external files that the id statement selects, in one query; false
// when the statement failed.
bool readKnownFiles(Database* database, QString idQuery, QVector<KnownFile>* rows)
{
    idQuery.remove(QLatin1Char(';'));
    QSqlQuery q = database->query(
        QStringLiteral("SELECT f.file_id, p.path, p.rel_path FROM files AS f, file_paths AS p WHERE f.internal=0 AND "
                       "p.path_id=f.storage_id AND f.file_id IN (%1) ORDER BY f.file_id;")
            .arg(idQuery));
    if (q.lastError().isValid())
        return false;
    for (bool more = q.isValid(); more; more = q.next())
        rows->append({id(q.value(0).toLongLong()), q.value(1).toString(), q.value(2).toString()});
    q.finish();
    return true;
}
} // namespace

LinkedFolderScanner::LinkedFolderScanner(Database* db, QObject* parent) : QThread(parent), database(db)
{
    setObjectName(QStringLiteral("LinkedFolderScanner"));
}

LinkedFolderScanner::~LinkedFolderScanner()
{
    stop();
}

void LinkedFolderScanner::startThread()
{
    if (isRunning())
        return;
    stopFlag = false;
    connectionOpened.tryAcquire(connectionOpened.available());
    start(QThread::LowPriority);
}

void LinkedFolderScanner::prepare()
{
    if (!database || !database->isOpen() || isRunning())
        return;
    startThread();
    // The thread opens its connection now, before any folder is watched: opening one touches
    // the database's files, which a link to the database's own folder would take for a change.
    connectionOpened.tryAcquire(1, 5000);
}

void LinkedFolderScanner::enqueue(const Request& request)
{
    if (request.nodes.isEmpty())
        return;
    {
        QMutexLocker locker(&lock);
        queue.append(request);
        wake.wakeAll();
    }
    startThread();
}

void LinkedFolderScanner::stop()
{
    {
        QMutexLocker locker(&lock);
        queue.clear();
        stopFlag = true;
        wake.wakeAll();
    }
    wait();
    QMutexLocker locker(&lock);
    results.clear();
    running = false;
}

bool LinkedFolderScanner::isBusy() const
{
    QMutexLocker locker(&lock);
    return running || !queue.isEmpty() || !results.isEmpty();
}

QList<LinkedFolderScanner::Result> LinkedFolderScanner::takeResults()
{
    QMutexLocker locker(&lock);
    QList<Result> taken;
    taken.swap(results);
    return taken;
}

void LinkedFolderScanner::run()
{
    // The thread lives until it is stopped, so that it opens its connection once.
    if (database && database->isOpen())
        database->connection();
    connectionOpened.release();
    for (;;) {
        Request request;
        {
            QMutexLocker locker(&lock);
            while (queue.isEmpty() && !stopFlag)
                wake.wait(&lock);
            if (stopFlag) {
                running = false;
                return;
            }
            request = queue.takeFirst();
            running = true;
        }
        QList<Result> found;
        for (const NodeScan& node : qAsConst(request.nodes)) {
            QStringList files;
            int lookedUp = 0;
            const Outcome outcome = scan(node, request.stopAtUnlocatable, &files, &lookedUp);
            if (outcome == Outcome::Stopped || outcome == Outcome::Unlocatable)
                break; // an unlocatable file ends the request (only asked for with stopAtUnlocatable)
            if (outcome == Outcome::Scanned)
                found.append({node.ticket, files, request.background, lookedUp});
        }
        {
            QMutexLocker locker(&lock);
            if (stopFlag) {
                running = false;
                return;
            }
            results.append(found);
            running = false;
        }
        // Told once per request: also a request that found nothing lets the owner bring its
        // state up to date.
        emit resultsReady();
    }
}

LinkedFolderScanner::Outcome LinkedFolderScanner::scan(const NodeScan& node, bool stopAtUnlocatable, QStringList* found,
                                                       int* lookedUp)
{
    if (!database || !database->isOpen())
        return Outcome::Failed;
    const QString folder = QDir::cleanPath(node.folder);
    const QStringList names = fileNamesIn(folder);
    if (stopFlag)
        return Outcome::Stopped;
    const QSet<QString> present(names.begin(), names.end());
    QVector<KnownFile> files;
    if (!readKnownFiles(database, node.idQuery, &files))
        return Outcome::Failed;
    const DBSpecifier spec = database->getDBSpecifier();
    // Relative paths start from the base folder. Resolved on paper against its canonical path
    // (which holds no link), their leading ".." steps give what the file system would.
    const QString canonicalBase = spec.type == DBSpecifier::LocalFile || spec.type == DBSpecifier::RemoteServer
                                      ? QFileInfo(Database::baseFolder(spec)).canonicalFilePath()
                                      : QString();
    FolderSpellings inFolder(folder);
    QStringList known;
    known.reserve(files.size());
    for (const KnownFile& f : qAsConst(files)) {
        if (stopFlag)
            return Outcome::Stopped;
        if (f.path.isEmpty() || f.relativePath.isEmpty()) {
            if (!f.path.isEmpty())
                known.append(f.path); // nothing that a repair would change
            continue;
        }
        // A file that the folder's listing shows at its path, and whose relative path leads
        // there too, needs no look at the disk and no repair: both paths name the folder
        // (however they spell it) and the listed name.
        const int slash = f.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !canonicalBase.isEmpty() && onlyLeadingParentSteps(f.relativePath)) {
            const QStringRef name = f.path.midRef(slash + 1);
            const QString relative = QDir::cleanPath(canonicalBase + QLatin1Char('/') + f.relativePath);
            const int relativeSlash = relative.lastIndexOf(QLatin1Char('/'));
            if (present.contains(name.toString()) && relativeSlash > 0 && relative.midRef(relativeSlash + 1) == name
                && inFolder.names(f.path.leftRef(slash)) && inFolder.names(relative.leftRef(relativeSlash))) {
                known.append(f.path);
                continue;
            }
        }
        ++*lookedUp;
        if (!database->relocateFilePaths(f.file)) {
            if (stopAtUnlocatable)
                return Outcome::Unlocatable;
            continue;
        }
        const QString path = database->getAbsoluteFilePath(f.file);
        if (!path.isEmpty())
            known.append(path);
    }
    *found = newFilesOfFolder(database, folder, names, node.idQuery, known, &stopFlag);
    if (stopFlag)
        return Outcome::Stopped;
    qCDebug(lcBrowsing) << "LinkedFolderScanner: new files in" << folder << *found;
    return Outcome::Scanned;
}

QStringList LinkedFolderScanner::fileNamesIn(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    return names;
}

QStringList LinkedFolderScanner::newFilesOfFolder(Database* database, const QString& folder, const QStringList& names,
                                                  const QString& idQuery, const QStringList& knownPaths,
                                                  const std::atomic_bool* stop)
{
    QStringList found;
    const QSet<QString> knownSet(knownPaths.begin(), knownPaths.end());
    // The name test: a known path that ends with "/" and the candidate's name.
    QSet<QString> knownNames;
    for (const QString& known : knownPaths) {
        const int slash = known.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            knownNames.insert(known.mid(slash + 1));
    }
    bool contentsRead = false;
    QMultiHash<QPair<quint32, qint64>, id> nodeContents;
    QSet<qint64> nodeSizes;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const QString& name : names) {
        if (stop && *stop)
            return QStringList();
        const QString path = prefix + name;
        if (knownSet.contains(path))
            continue; // linked already from this folder
        if (knownNames.contains(name))
            continue; // a file of that name is shown at the node already
        if (isFileOfDatabase(path, database))
            continue; // the database itself, or its journal
        // Same contents: the size and the checksum pick the files, the bytes decide (the
        // blocks of an internal file, a linked file on disk); a stored file that cannot be
        // read equals nothing. Only a file with the size of one of the node's files is read
        // at all.
        if (!contentsRead) {
            // The checksums and sizes of the node's files, read once for the folder.
            contentsRead = true;
            QString inner = idQuery;
            inner.remove(QLatin1Char(';'));
            QSqlQuery q = database->query(
                QStringLiteral("SELECT data_checksum, file_size, file_id FROM files WHERE file_id IN (%1);").arg(inner));
            for (bool more = q.isValid(); more; more = q.next()) {
                nodeContents.insert(qMakePair(quint32(q.value(0).toLongLong()), q.value(1).toLongLong()),
                                    id(q.value(2).toLongLong()));
                nodeSizes.insert(q.value(1).toLongLong());
            }
            q.finish();
        }
        bool sameContents = false;
        bool readable = false;
        const qint64 size = nodeSizes.isEmpty() ? -1 : QFileInfo(path).size();
        const quint32 checksum = nodeSizes.contains(size) ? contentChecksum(path, &readable) : 0;
        if (readable) {
            const QList<id> matches = nodeContents.values(qMakePair(checksum, size));
            for (id match : matches) {
                if (sameAsStored(database, path, match, stop)) {
                    sameContents = true;
                    break;
                }
            }
        }
        if (!sameContents)
            found.append(path);
    }
    return found;
}
