#include "fileops/fileextractor.h"
#include "fileops/fileopslog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/blobreader.h"
#include "database/database.h"
#include "database/noreplacerename.h"
#include "database/opendatabasefiles.h"
#include "fileops/blockchain.h"
#include "files/filenaming.h"

namespace {

const QString temporaryPrefix = QStringLiteral(".tovik-extract-");
const QString temporarySuffix = QStringLiteral(".part");

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Whether an error of the system means that nothing more can be written into the folder:
// the disk is full (or the user's quota used up), or the file system is read-only. A folder
// that is gone is looked at apart.
bool endsTheJob(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

// Where an extracted file is written: a temporary file of its own in the target folder,
// locked while it is written (so that the clean-up of another extraction leaves it alone),
// flushed to disk and only then renamed to its final name. A kill or a power cut leaves at
// most a temporary file, never a short file under the final name.
class TargetFile : public QIODevice
{
public:
    ~TargetFile() override { discard(); }

    // Creates the temporary file in the folder. False with systemError() set.
    bool create(const QString& folder)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = QDir(folder).absoluteFilePath(
                temporaryPrefix + QString::number(QRandomGenerator::global()->generate64(), 36) + temporarySuffix);
            const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return setSystemError(errno);
            }
            // The clean-up of another extraction may have removed the file before it was
            // locked: it must still be the file at the path.
            struct stat opened, named;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 ||
                ::stat(encoded(path).constData(), &named) != 0 || opened.st_ino != named.st_ino ||
                opened.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            descriptor = fd;
            temporary = path;
            QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            return true;
        }
        return setSystemError(EEXIST);
    }

    // Flushes the file to disk and gives it its final name. With replace, a file of that name
    // is replaced (at once, keeping its permissions); otherwise an existing file is never
    // touched and false comes back with EEXIST.
    bool finish(const QString& target, bool replace)
    {
        if (descriptor < 0)
            return setSystemError(EBADF);
        if (replace) {
            struct stat existing;
            if (::stat(encoded(target).constData(), &existing) == 0)
                ::fchmod(descriptor, existing.st_mode & 07777);
        }
        if (::fsync(descriptor) != 0)
            return setSystemError(errno);
        if (!(replace ? ::rename(encoded(temporary).constData(), encoded(target).constData()) == 0
                      : NoReplaceRename::rename(encoded(temporary), encoded(target))))
            return setSystemError(errno);
        temporary.clear();
        // The folder's entry.
        const int folder = ::open(encoded(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        closeDescriptor();
        return true;
    }

    // Removes the temporary file (after a failure or a stop).
    void discard()
    {
        if (!temporary.isEmpty())
            ::unlink(encoded(temporary).constData());
        temporary.clear();
        closeDescriptor();
    }

    int systemError() const { return error; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::write(descriptor, data + done, size_t(length - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                setSystemError(n < 0 ? errno : ENOSPC);
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    bool setSystemError(int number)
    {
        error = number;
        setErrorString(qt_error_string(number));
        return false;
    }
    void closeDescriptor()
    {
        if (descriptor >= 0)
            ::close(descriptor); // also ends the lock
        descriptor = -1;
        if (isOpen())
            QIODevice::close();
    }

    int descriptor = -1;
    QString temporary;
    int error = 0;
};
} // namespace

// The statements of one job, prepared once on the calling thread's connection (which no
// other thread uses or closes while the job runs). On a local database the bytes of a block
// are read straight from the library into the job's buffer (BlobReader); elsewhere, or when
// a block cannot be read that way, with a statement. The job reads inside one transaction of its own (one snapshot,
// no locking per statement), ended and begun again before a file or block once renewAfterMs
// have passed, so that a database without a write-ahead log never keeps a writer waiting for
// long; it is ended while other code runs statements of its own and while a linked file is
// copied. When the caller has a transaction open, the job reads inside that one.
class FileExtractor::Reader
{
public:
    static constexpr int renewAfterMs = 250;

    explicit Reader(Database* database) : database(database), blobs(database)
    {
        QSqlDatabase connection = database->connection();
        fileRow = QSqlQuery(connection);
        fileRow.setForwardOnly(true);
        blockRow = QSqlQuery(connection);
        blockRow.setForwardOnly(true);
        nextRow = QSqlQuery(connection);
        nextRow.setForwardOnly(true);
        prepared = connection.isValid() && connection.isOpen() &&
                   fileRow.prepare(QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=?;")) &&
                   blockRow.prepare(QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                                                   "WHERE storage.storage_id=? AND storage_info.storage_id=?;")) &&
                   nextRow.prepare(QStringLiteral("SELECT continue_id FROM storage_info WHERE storage_id=?;"));
        if (!prepared)
            qCWarning(lcFileops) << "Could not prepare the statements of an extraction:" << fileRow.lastError().text()
                                 << blockRow.lastError().text() << nextRow.lastError().text();
        resume();
    }
    ~Reader()
    {
        pause();
        blobs.close();
        fileRow = QSqlQuery();
        blockRow = QSqlQuery();
        nextRow = QSqlQuery();
    }

    // Ends the job's transaction (before other code runs statements on this connection).
    void pause()
    {
        if (!ownTransaction)
            return;
        // The open block reads in the transaction: it goes first.
        blobs.close();
        direct = false;
        fileRow.finish();
        blockRow.finish();
        nextRow.finish();
        database->commit();
        ownTransaction = false;
    }
    void resume()
    {
        if (ownTransaction)
            return;
        // Fails harmlessly when the caller has a transaction open already: it is read in.
        ownTransaction = database->beginTransaction();
        sinceBegin.start();
    }
    void renewIfDue()
    {
        if (ownTransaction && sinceBegin.elapsed() >= renewAfterMs) {
            pause();
            resume();
        }
    }

    StoredFile file(id file)
    {
        StoredFile stored;
        if (!run(fileRow, {QVariant(file)}))
            return stored;
        stored.present = true;
        stored.internal = fileRow.value(0).toInt() == 1;
        stored.firstBlock = fileRow.value(1).toULongLong();
        bool sizeOk = false;
        stored.size = fileRow.value(2).toLongLong(&sizeOk);
        if (!sizeOk)
            stored.size = -1;
        finish(fileRow);
        return stored;
    }

    // Reads one block of a chain. When the block was opened for direct reading, its bytes
    // are not in block.data: copyOpenBlock() writes them.
    bool block(quint64 storageId, BlockChain::Block& block)
    {
        renewIfDue();
        direct = false;
        if (blobs.available()) {
            if (!run(nextRow, {QVariant(storageId)}))
                return false;
            const quint64 next = nextRow.value(0).toULongLong();
            finish(nextRow);
            const qint64 length = blobs.open(storageId);
            if (length >= 0) {
                block.data.clear();
                block.length = length;
                block.next = next;
                direct = true;
                return true;
            }
            // Not readable directly (missing, or not stored as bytes): the statement decides.
        }
        if (!run(blockRow, {QVariant(storageId), QVariant(storageId)}))
            return false;
        block.data = blockRow.value(0).toByteArray();
        block.length = block.data.size();
        block.next = blockRow.value(1).toULongLong();
        // Frees the driver's copy of the block at once.
        finish(blockRow);
        return true;
    }

    bool openedDirectly() const { return direct; }
    // Writes the bytes of the block that block() opened for direct reading into target, a
    // piece at a time. A block of several pieces is read and written at once: while one
    // piece is written on a thread of the pool, the next is read into the other buffer.
    bool copyOpenBlock(qint64 length, QIODevice* target, QString* why)
    {
        const int piece = int(qMin<qint64>(length, directPiece));
        for (QByteArray& b : buffers)
            if (b.size() < piece)
                b.resize(piece);
        QFuture<bool> writing;
        bool pending = false;
        QString writeError;
        auto written = [&]() {
            if (!pending)
                return true;
            pending = false;
            return writing.result(); // waits for the write
        };
        int next = 0;
        for (qint64 offset = 0; offset < length; offset += piece) {
            const qint64 n = qMin<qint64>(piece, length - offset);
            char* into = buffers[next].data();
            if (!blobs.read(into, n, offset)) {
                written();
                *why = QStringLiteral("a block could not be read: %1").arg(blobs.lastError());
                return false;
            }
            if (!written()) {
                *why = writeError;
                return false;
            }
            auto write = [target, into, n, &writeError]() {
                if (target->write(into, n) == n)
                    return true;
                writeError = QStringLiteral("could not write: %1").arg(target->errorString());
                return false;
            };
            if (offset + n < length) {
                writing = QtConcurrent::run(write);
                pending = true;
            } else if (!write()) {
                *why = writeError;
                return false;
            }
            next = 1 - next;
        }
        if (!written()) {
            *why = writeError;
            return false;
        }
        return true;
    }

private:
    // Bytes read from a block and written per step: small enough to stay in the processor's
    // cache between the read and the write.
    static constexpr qint64 directPiece = 1024 * 1024;

    void finish(QSqlQuery& query)
    {
        query.finish();
    }
    // Runs a prepared statement and steps onto its row; false when it failed or has no row.
    // While another connection holds the lock it needs, it tries again for as long as any
    // statement of the database would.
    bool run(QSqlQuery& query, const QVariantList& values)
    {
        if (!prepared)
            return false;
        QElapsedTimer waited;
        waited.start();
        int delay = 2;
        for (;;) {
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            if (query.exec())
                return query.next();
            const QString code = query.lastError().nativeErrorCode();
            const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
            if (!busy || waited.elapsed() >= Database::busyTimeoutMs) {
                qCWarning(lcFileops) << "An extraction statement failed:" << query.lastError().text();
                return false;
            }
            QThread::msleep(delay);
            delay = qMin(delay * 2, 50);
        }
    }

    Database* database;
    BlobReader blobs;
    QSqlQuery fileRow;
    QSqlQuery blockRow;
    QSqlQuery nextRow;
    QByteArray buffers[2];
    bool direct = false;
    bool prepared = false;
    bool ownTransaction = false;
    QElapsedTimer sinceBegin;
};

FileExtractor::FileExtractor(Database* db, const std::atomic_bool* stop) : database(db), stopFlag(stop) {}

FileExtractor::~FileExtractor()
{
    removeTemporaryFiles();
}

bool FileExtractor::fail(const QString& why)
{
    error = why;
    qCWarning(lcFileops).noquote() << "FileExtractor:" << why;
    return false;
}

QString FileExtractor::plainFileName(const QString& storedName)
{
    const int cut = qMax(storedName.lastIndexOf(QLatin1Char('/')), storedName.lastIndexOf(QLatin1Char('\\')));
    const QString name = storedName.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return QString();
    return name;
}

QString FileExtractor::targetPath(const QDir& folder, const QString& name)
{
    const QString plain = plainFileName(name);
    if (plain.isEmpty() || folder.path().isEmpty())
        return QString();
    const QString base = QDir::cleanPath(folder.absolutePath());
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + plain);
    if (QFileInfo(path).absolutePath() != base)
        return QString();
    return path;
}

int FileExtractor::maxNameBytes(const QDir& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder.absolutePath()).constData(), _PC_NAME_MAX);
    return limit > 0 && limit < 65536 ? int(limit) : 255;
}

QString FileExtractor::fittedName(const QString& head, const QString& mark, const QString& tail, int maxBytes)
{
    const int fixed = QFile::encodeName(mark + tail).size();
    if (fixed > maxBytes)
        return QString();
    // Whole characters (a letter with its accents, a surrogate pair) go from the end of the
    // head until the name fits, so that no character's bytes are split.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, head);
    characters.toEnd();
    int end = head.size();
    while (QFile::encodeName(head.left(end)).size() + fixed > maxBytes) {
        const int previous = characters.toPreviousBoundary();
        if (previous < 0)
            return QString();
        end = previous;
    }
    return head.left(end) + mark + tail;
}

QString FileExtractor::uniqueFileName(const QString& name, const QDir& folder, const QSet<QString>& taken)
{
    auto free = [&](const QString& candidate) { return !taken.contains(candidate) && !folder.exists(candidate); };
    if (free(name))
        return name;
    const int maxBytes = maxNameBytes(folder);
    for (quint64 n = 1;; ++n) {
        const QString candidate = shortenedWith(name, QStringLiteral("_%1").arg(n), maxBytes);
        if (candidate.isEmpty())
            return QString(); // no name of the folder's file system can hold the number
        if (free(candidate))
            return candidate;
    }
}

QString FileExtractor::shortenedWith(const QString& name, const QString& mark, int maxBytes)
{
    // The mark goes before the first dot, the name before it shortened to fit the file
    // system's limit. When that part cannot make room, the name is shortened before its
    // last dot, and when even its last suffix is too long, at its end.
    const int firstDot = name.indexOf(QLatin1Char('.'));
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    QString candidate;
    if (firstDot >= 0)
        candidate = fittedName(name.left(firstDot), mark, name.mid(firstDot), maxBytes);
    if (candidate.isEmpty() && lastDot > firstDot)
        candidate = fittedName(name.left(lastDot), mark, name.mid(lastDot), maxBytes);
    if (candidate.isEmpty())
        candidate = fittedName(name, mark, QString(), maxBytes);
    return candidate;
}

QString FileExtractor::nameInFolder(const QString& storedName, const QDir& folder)
{
    const QString name = plainFileName(storedName);
    if (name.isEmpty())
        return name;
    return nameInFolder(name, maxNameBytes(folder));
}

QString FileExtractor::nameInFolder(const QString& storedName, int maxBytes)
{
    const QString name = plainFileName(storedName);
    if (name.isEmpty())
        return name;
    if (QFile::encodeName(name).size() <= maxBytes)
        return name;
    return shortenedWith(name, QString(), maxBytes);
}

bool FileExtractor::extractInternalToFile(id file, QIODevice* target)
{
    Reader reader(database);
    return writeInternal(reader, file, reader.file(file), target);
}

bool FileExtractor::writeInternal(Reader& reader, id file, const StoredFile& stored, QIODevice* target)
{
    error.clear();
    if (!stored.present)
        return fail(QStringLiteral("file %1 is not in the database").arg(file));
    if (!stored.internal) {
        qCDebug(lcFileops) << "*** Error: File is not internal; cannot extract it.";
        return fail(QStringLiteral("file %1 is not internal").arg(file));
    }
    const qint64 size = stored.size;
    const quint64 current = stored.firstBlock;
    if (size < 0)
        return fail(QStringLiteral("file %1 has no valid size").arg(file));

    QString why;
    const BlockChain::Outcome outcome = BlockChain::walk(
        [&](quint64 storageId, BlockChain::Block& block) { return reader.block(storageId, block); }, current, size,
        [&](quint64, QByteArray& data, qint64 length) {
            if (reader.openedDirectly())
                return reader.copyOpenBlock(length, target, &why);
            if (!data.isEmpty() && target->write(data) != data.size()) {
                why = QStringLiteral("could not write: %1").arg(target->errorString());
                return false;
            }
            return true;
        },
        [this]() { return stopped(); }, &why);
    switch (outcome) {
    case BlockChain::Complete:
        return true;
    case BlockChain::Stopped:
        error = QStringLiteral("stopped");
        return false;
    default:
        return fail(QStringLiteral("file %1: %2").arg(file).arg(why));
    }
}

QString FileExtractor::linkedFilePath(id file)
{
    // A read-only database is never written: a file found elsewhere is used where it is.
    if (!database->readOnly && !database->relocateFilePaths(file))
        qCDebug(lcFileops) << "\nExtract file:  wrong path\n";
    return Database::locateExternalFile(database->getAbsoluteFilePath(file), database->getRelativeFilePath(file),
                                        database->getDBSpecifier());
}

FileExtractor::Outcome FileExtractor::copyExternal(Reader& reader, id file, QIODevice* target)
{
    // Finding a moved linked file may write its new path, and the copy may take long: neither
    // happens inside the job's read transaction.
    struct Paused {
        Reader& reader;
        explicit Paused(Reader& r) : reader(r) { reader.pause(); }
        ~Paused() { reader.resume(); }
    } paused(reader);
    const QString source = linkedFilePath(file);
    if (source.isEmpty()) {
        failFile(tr("the linked file is not at its recorded place %1").arg(database->getAbsoluteFilePath(file)));
        return Failed;
    }
    if (OpenDatabaseFiles::contains(source)) {
        failFile(tr("the linked file %1 cannot be read: %2").arg(source, OpenDatabaseFiles::refusal()));
        return Failed;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        failFile(tr("the linked file %1 cannot be read: %2").arg(source, in.errorString()));
        return Failed;
    }
    QByteArray buffer;
    try {
        buffer.resize(int(copyChunk));
    } catch (const std::bad_alloc&) {
        failFile(tr("out of memory"));
        return Failed;
    }
    while (true) {
        if (stopped()) {
            error = QStringLiteral("stopped");
            return Stopped;
        }
        const qint64 n = in.read(buffer.data(), copyChunk);
        if (n < 0) {
            failFile(tr("the linked file %1 cannot be read: %2").arg(source, in.errorString()));
            return Failed;
        }
        if (n == 0)
            break;
        if (target->write(buffer.constData(), n) != n) {
            failFile(target->errorString());
            return Failed;
        }
    }
    return Written;
}

bool FileExtractor::extractFile(id file, const QDir& folder, const QString& name, bool mayReplace)
{
    Reader reader(database);
    jobEnd.clear();
    switch (extractOne(reader, file, folder, name, mayReplace)) {
    case Written:
        return true;
    case Stopped:
        return false;
    default:
        throw FailureExtracting();
    }
}

FileExtractor::Outcome FileExtractor::extractOne(Reader& reader, id file, const QDir& folder, const QString& name,
                                                 bool mayReplace)
{
    if (stopped())
        return Stopped;
    error.clear();
    QString target = targetPath(folder, name);
    if (target.isEmpty()) {
        failFile(tr("the name cannot be used in %1").arg(folder.path()));
        return Failed;
    }
    const QDir targetFolder(QFileInfo(target).absolutePath());
    auto freeName = [&]() {
        target = targetFolder.absoluteFilePath(uniqueFileName(QFileInfo(target).fileName(), targetFolder));
    };

    reader.renewIfDue();
    const StoredFile stored = reader.file(file);
    if (!stored.present) {
        failFile(tr("the file is no longer in the database"));
        return Failed;
    }

    TargetFile out;
    if (!out.create(targetFolder.absolutePath())) {
        const int why = out.systemError();
        if (!targetFolder.exists()) {
            endJob(tr("the folder %1 is no longer there").arg(targetFolder.absolutePath()));
        } else if (why == EACCES || why == EPERM || endsTheJob(why)) {
            endJob(tr("nothing can be written into the folder %1: %2")
                       .arg(targetFolder.absolutePath(), out.errorString()));
        } else {
            failFile(out.errorString());
        }
        return Failed;
    }

    Outcome outcome = Written;
    if (stored.internal) {
        bool ok = false;
        try {
            ok = writeInternal(reader, file, stored, &out);
        } catch (const std::bad_alloc&) {
            qCDebug(lcFileops) << "extractFile(): error extracting internal file.";
            error = tr("out of memory");
        }
        if (!ok)
            outcome = stopped() ? Stopped : Failed;
    } else {
        outcome = copyExternal(reader, file, &out);
    }
    if (outcome != Written) {
        out.discard();
        if (outcome == Failed) {
            if (error.isEmpty())
                error = out.errorString();
            // A write that failed for want of room, or because the folder went, ends the job.
            if (endsTheJob(out.systemError()))
                endJob(error);
            else if (!targetFolder.exists())
                endJob(tr("the folder %1 is no longer there").arg(targetFolder.absolutePath()));
            else
                failFile(error);
        }
        return outcome;
    }

    if (!mayReplace && QFileInfo::exists(target))
        freeName();
    if (mayReplace) {
        // Asked last, just before the rename: a file of an open database, or a file that this
        // database links, is never replaced, whatever was chosen before.
        reader.pause();
        const QString kept = FileNaming::whyKept(target, database);
        reader.resume();
        if (!kept.isEmpty()) {
            out.discard();
            failFile(tr("the file %1 was not replaced: %2").arg(target, kept));
            return Failed;
        }
    }
    for (int attempt = 0;; ++attempt) {
        if (out.finish(target, mayReplace))
            return Written;
        if (out.systemError() != EEXIST || mayReplace || attempt >= 100)
            break;
        // Taken meanwhile: the next free name.
        freeName();
    }
    const QString why = out.errorString();
    const int number = out.systemError();
    out.discard();
    if (endsTheJob(number))
        endJob(why);
    else if (!targetFolder.exists())
        endJob(tr("the folder %1 is no longer there").arg(targetFolder.absolutePath()));
    else
        failFile(why);
    return Failed;
}

void FileExtractor::failFile(const QString& why)
{
    fail(why);
}

void FileExtractor::endJob(const QString& why)
{
    fail(why);
    jobEnd = why;
}

bool FileExtractor::extract(const ExtractionJob& job)
{
    const int n = job.ids.size();
    failed.clear();
    writtenFiles = 0;
    jobEnd.clear();
    if (n > 0)
        removeStaleTemporaries(job.folder);
    Reader reader(database);
    bool allWritten = true;
    for (int i = 0; i < n; ++i) {
        const id file = job.ids.at(i);
        const QString name = job.names.value(i);
        if (!jobEnd.isEmpty()) {
            failed << ExtractionFailure{file, name, tr("not extracted: the extraction was ended")};
            continue;
        }
        const bool wasStopped = stopped();
        const Outcome outcome = extractOne(reader, file, job.folder, name, job.replace.value(i, false));
        if (outcome == Stopped && !wasStopped)
            return false; // stopped inside this file
        if (outcome == Written)
            ++writtenFiles;
        if (outcome == Failed) {
            qCWarning(lcFileops).noquote() << "FileExtractor::extract() Failure extracting" << name << ":" << error;
            failed << ExtractionFailure{file, name, error};
            allWritten = false;
        }
        emit progress(float(double(i) / double(n) * 100.0));
    }
    return allWritten;
}

bool FileExtractor::isTemporaryName(const QString& fileName)
{
    return fileName.startsWith(temporaryPrefix) && fileName.endsWith(temporarySuffix);
}

int FileExtractor::removeStaleTemporaries(const QDir& folder)
{
    int removed = 0;
    const QStringList names = folder.entryList({temporaryPrefix + QLatin1Char('*') + temporarySuffix},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        // A database of this program open on such a file is neither opened here nor removed.
        if (OpenDatabaseFiles::contains(folder.absoluteFilePath(name)))
            continue;
        const QByteArray path = encoded(folder.absoluteFilePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A temporary file that a running extraction writes is locked by it.
        struct stat opened, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(path.constData(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev &&
            ::unlink(path.constData()) == 0) {
            qCDebug(lcFileops) << "Removed the temporary file of an earlier extraction:" << name;
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

QString FileExtractor::extractToTemporaryFile(id file)
{
    if (!tempDir) {
        tempDir.reset(new QTemporaryDir());
        if (!tempDir->isValid()) {
            fail(QStringLiteral("no private temporary folder"));
            tempDir.reset();
            return QString();
        }
    }
    const QDir folder(tempDir->path());
    QString name = nameInFolder(database->getFileName(file), folder);
    if (name.isEmpty())
        name = QStringLiteral("file");
    QString path = folder.absoluteFilePath(name);
    while (QFileInfo::exists(path)) {
        // A name of the file system's longest can come back unchanged once shortened; the
        // folder then gives it a number.
        const QString marked = nameInFolder(QStringLiteral("t_") + name, folder);
        name = !marked.isEmpty() && marked != name ? marked : uniqueFileName(name, folder);
        if (name.isEmpty()) {
            fail(QStringLiteral("no free name in the temporary folder"));
            return QString();
        }
        path = folder.absoluteFilePath(name);
    }
    qCDebug(lcFileops) << "FileExtractor: extracting to temporary file" << path;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return QString();
    bool ok = false;
    try {
        ok = extractInternalToFile(file, &out);
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("out of memory"));
    }
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        out.remove();
        return QString();
    }
    tempFiles << path;
    return path;
}

void FileExtractor::removeTemporaryFiles()
{
    for (const QString& path : qAsConst(tempFiles))
        QFile::remove(path);
    tempFiles.clear();
}
