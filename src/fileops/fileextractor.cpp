#include "fileops/fileextractor.h"
#include "fileops/fileopslog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <new>

#include "database/blobreader.h"
#include "database/database.h"
#include "fileops/blockchain.h"

namespace {
// Where an extracted file is written. A file that replaces another is written beside it and
// renamed over it only when complete; a new file is created (never over an existing one)
// and removed again when it cannot be completed.
class TargetFile
{
public:
    TargetFile(const QString& path, bool replacing) : replacing(replacing), save(path), plain(path) {}
    ~TargetFile()
    {
        if (!done)
            cancel();
    }
    bool open()
    {
        return replacing ? save.open(QIODevice::WriteOnly)
                         : plain.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    }
    QFileDevice* device() { return replacing ? static_cast<QFileDevice*>(&save) : &plain; }
    void cancel()
    {
        done = true;
        if (replacing) {
            save.cancelWriting();
            save.commit(); // with the writing cancelled this only removes the temporary file
        } else if (plain.isOpen()) {
            plain.close();
            plain.remove();
        }
    }
    bool commit()
    {
        done = true;
        if (replacing)
            return save.commit();
        plain.close();
        if (plain.error() != QFileDevice::NoError) {
            plain.remove();
            return false;
        }
        return true;
    }

private:
    const bool replacing;
    QSaveFile save;
    QFile plain;
    bool done = false;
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

QString FileExtractor::uniqueFileName(const QString& name, const QDir& folder, const QSet<QString>& taken)
{
    auto free = [&](const QString& candidate) { return !taken.contains(candidate) && !folder.exists(candidate); };
    if (free(name))
        return name;
    const int dot = name.indexOf(QLatin1Char('.'));
    for (quint64 n = 1;; ++n) {
        const QString suffix = QStringLiteral("_%1").arg(n);
        const QString candidate = dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
        if (free(candidate))
            return candidate;
    }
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

bool FileExtractor::copyExternal(Reader& reader, id file, const QString& target, bool mayReplace)
{
    // Finding a moved linked file may write its new path, and the copy may take long: neither
    // happens inside the job's read transaction.
    struct Paused {
        Reader& reader;
        explicit Paused(Reader& r) : reader(r) { reader.pause(); }
        ~Paused() { reader.resume(); }
    } paused(reader);
    if (!database->relocateFilePaths(file))
        qCDebug(lcFileops) << "\nExtract file:  wrong path\n";
    const QString source = database->getAbsoluteFilePath(file);
    QFile in(source);
    if (source.isEmpty() || !in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("could not read the linked file %1").arg(source));
    if (!mayReplace && QFileInfo::exists(target))
        return fail(QStringLiteral("%1 exists already").arg(target));
    TargetFile out(target, mayReplace);
    if (!out.open())
        return fail(QStringLiteral("could not open %1 for writing: %2").arg(target, out.device()->errorString()));
    QByteArray buffer;
    try {
        buffer.resize(int(copyChunk));
    } catch (const std::bad_alloc&) {
        out.cancel();
        return fail(QStringLiteral("out of memory"));
    }
    while (true) {
        if (stopped()) {
            out.cancel();
            error = QStringLiteral("stopped");
            return false;
        }
        const qint64 n = in.read(buffer.data(), copyChunk);
        if (n < 0) {
            out.cancel();
            return fail(QStringLiteral("could not read %1: %2").arg(source, in.errorString()));
        }
        if (n == 0)
            break;
        if (out.device()->write(buffer.constData(), n) != n) {
            const QString why = out.device()->errorString();
            out.cancel();
            return fail(QStringLiteral("could not write %1: %2").arg(target, why));
        }
    }
    if (!out.commit())
        return fail(QStringLiteral("could not complete %1: %2").arg(target, out.device()->errorString()));
    return true;
}

bool FileExtractor::extractFile(id file, const QDir& folder, const QString& name, bool mayReplace)
{
    Reader reader(database);
    return extractFile(reader, file, folder, name, mayReplace);
}

bool FileExtractor::extractFile(Reader& reader, id file, const QDir& folder, const QString& name, bool mayReplace)
{
    if (stopped())
        return false;
    QString target = targetPath(folder, name);
    if (target.isEmpty()) {
        fail(QStringLiteral("the name '%1' of file %2 cannot be used in %3").arg(name).arg(file).arg(folder.path()));
        throw FailureExtracting();
    }
    auto freeName = [&]() {
        target = QDir(QFileInfo(target).absolutePath())
                     .absoluteFilePath(uniqueFileName(QFileInfo(target).fileName(), QDir(QFileInfo(target).absolutePath())));
    };

    reader.renewIfDue();
    const StoredFile stored = reader.file(file);
    if (!stored.present) {
        fail(QStringLiteral("file %1 is not in the database").arg(file));
        throw FailureExtracting();
    }
    if (!stored.internal) {
        if (!mayReplace && QFileInfo::exists(target))
            freeName();
        if (copyExternal(reader, file, target, mayReplace))
            return true;
        if (stopped())
            return false;
        throw FailureExtracting();
    }

    // A new file is created only where none is (the open fails on an existing one): a taken
    // name is looked for only then.
    std::unique_ptr<TargetFile> opened(new TargetFile(target, mayReplace));
    if (!opened->open() && !mayReplace && QFileInfo::exists(target)) {
        freeName();
        opened.reset(new TargetFile(target, mayReplace));
        opened->open();
    }
    TargetFile& out = *opened;
    if (!out.device()->isOpen()) {
        fail(QStringLiteral("Could not open %1 for writing: %2").arg(target, out.device()->errorString()));
        throw FailureExtracting();
    }
    bool ok = false;
    try {
        ok = writeInternal(reader, file, stored, out.device());
    } catch (const std::bad_alloc&) {
        qCDebug(lcFileops) << "extractFile(): error extracting internal file.";
        fail(QStringLiteral("out of memory while writing %1").arg(target));
    }
    if (!ok) {
        out.cancel();
        if (stopped())
            return false;
        throw FailureExtracting();
    }
    if (!out.commit()) {
        fail(QStringLiteral("could not complete %1: %2").arg(target, out.device()->errorString()));
        throw FailureExtracting();
    }
    return true;
}

bool FileExtractor::extract(const ExtractionJob& job)
{
    const int n = job.ids.size();
    Reader reader(database);
    for (int i = 0; i < n; ++i) {
        try {
            const bool wasStopped = stopped();
            if (!extractFile(reader, job.ids.at(i), job.folder, job.names.value(i), job.replace.value(i, false)) &&
                !wasStopped)
                return false; // stopped inside this file
        } catch (const FailureExtracting&) {
            qCWarning(lcFileops) << "FileExtractor::extract() Failure extracting files.";
            return false;
        }
        emit progress(float(double(i) / double(n) * 100.0));
    }
    return true;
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
    QString name = plainFileName(database->getFileName(file));
    if (name.isEmpty())
        name = QStringLiteral("file");
    const QDir folder(tempDir->path());
    QString path = folder.absoluteFilePath(name);
    while (QFileInfo::exists(path)) {
        name.prepend(QStringLiteral("t_"));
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
