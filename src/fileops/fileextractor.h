#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "database/types.h"

class Database;
class QIODevice;
class QTemporaryDir;

// An extraction request: the folder, the files and, in the same order, the name under which
// each is written and whether it may replace a file of that name in the folder.
struct ExtractionJob {
    QDir folder;
    idList ids;
    QStringList names;
    QList<bool> replace;

    void clear()
    {
        folder = QDir(QString());
        ids.clear();
        names.clear();
        replace.clear();
    }
    void add(id file, const QString& name, bool mayReplace = false)
    {
        ids << file;
        names << name;
        replace << mayReplace;
    }
};

// A file of a job that was not written, and why (the system's reason where there is one).
struct ExtractionFailure {
    id file = 0;
    QString name;
    QString reason;
};

// Writes files of the database to disk: an internal file is rebuilt from its chain of
// blocks (followed through continue_id from the first block, bounded by the file's size and
// by the blocks already visited), an external file is copied from its recorded path. Every
// target, a new file as well as a replacement, is written as a temporary file in the target
// folder and renamed into place only when complete and flushed to disk, so a failure, a stop
// or a kill never leaves a partial file under a final name or destroys the file it was to
// replace. A job first removes the temporary files that earlier, interrupted extractions
// left in its folder and that no running extraction holds.
//
// A job reads with statements prepared once for all its files, inside a read transaction of
// its own that is renewed now and then.
class FileExtractor : public QObject
{
    Q_OBJECT
public:
    // Raised by extractFile() when a file cannot be written.
    class FailureExtracting
    {
    };

    FileExtractor(Database* database, const std::atomic_bool* stopFlag);
    ~FileExtractor() override;

    // Writes the contents of an internal file into an open device. False on a stop, on a
    // broken or cyclic chain, on a chain that does not add up to the file's size, and on a
    // failed write; lastError() tells which.
    bool extractInternalToFile(id file, QIODevice* target);
    // Writes one file into the folder under the name (cut to a plain file name). When the
    // name is taken and mayReplace is false, a free name is used. False when stopped; throws
    // FailureExtracting when the file cannot be written.
    bool extractFile(id file, const QDir& folder, const QString& name, bool mayReplace = false);
    // Writes every file of the job, with progress after each. A file that cannot be written
    // is listed in failures() and the job goes on with the next; a full disk or a folder that
    // is gone or cannot be written ends the job (jobEndReason()), and the files not tried are
    // listed too. False when a file failed or when stopped inside a file.
    bool extract(const ExtractionJob& job);
    // The files of the last job that were not written.
    QList<ExtractionFailure> failures() const { return failed; }
    // How many files of the last job were written.
    int writtenCount() const { return writtenFiles; }
    // Why the last job ended before its last file; empty when it did not.
    QString jobEndReason() const { return jobEnd; }

    // Whether a file name is that of a temporary file of an extraction.
    static bool isTemporaryName(const QString& fileName);
    // Removes the temporary files of extractions in the folder that no running extraction
    // holds; returns how many.
    static int removeStaleTemporaries(const QDir& folder);
    // Writes an internal file into the process's private temporary folder and returns its
    // path; empty when it could not be written completely.
    QString extractToTemporaryFile(id file);
    void removeTemporaryFiles();
    QStringList temporaryFiles() const { return tempFiles; }

    // Why the last extraction failed (for the log and the user).
    QString lastError() const { return error; }

    // The stored name cut to a plain file name: the part after the last "/" or "\"; empty
    // when nothing usable is left (empty, ".", "..", a NUL character).
    static QString plainFileName(const QString& storedName);
    // The plain form of a stored name as a file of the folder: where it is longer than the
    // folder's file system takes (a name given on another system), it loses whole characters
    // before its suffixes, as a new name does; empty when nothing usable is left.
    static QString nameInFolder(const QString& storedName, const QDir& folder);
    // The same for a folder whose longest name (maxNameBytes) is known: a large extraction
    // asks the file system for it once.
    static QString nameInFolder(const QString& storedName, int maxBytes);
    // The path of the plain form of name inside folder; empty when the name is unusable or
    // the path would not lie directly in the folder.
    static QString targetPath(const QDir& folder, const QString& name);
    // A name that no file in the folder has and that is not in taken: the name itself, else
    // "_1", "_2", ... inserted before the first '.' (or appended when there is none). The
    // name before the number loses whole characters from its end where the new name would
    // not fit the file system's longest name (counted in the bytes of the file system's
    // encoding).
    static QString uniqueFileName(const QString& name, const QDir& folder, const QSet<QString>& taken = {});
    // The longest name, in bytes, that the folder's file system takes (255 where it does
    // not tell).
    static int maxNameBytes(const QDir& folder);
    // head + mark + tail, head shortened by whole characters from its end until the name
    // takes at most maxBytes bytes in the file system's encoding; empty when even mark and
    // tail alone take more, or head would have to go wholly and more.
    static QString fittedName(const QString& head, const QString& mark, const QString& tail, int maxBytes);

    // Bytes read and written per step when an external file is copied.
    static constexpr qint64 copyChunk = 8 * 1024 * 1024;

signals:
    void progress(float percent);

protected:
    // Whether the owner asked to stop; read before each block and each piece of a copy.
    virtual bool stopRequested() const { return stopFlag && stopFlag->load(); }

private:
    // name with mark inserted before its first '.', shortened to maxBytes: before the first
    // dot, else before the last dot, else at its end; empty when no such name fits.
    static QString shortenedWith(const QString& name, const QString& mark, int maxBytes);

    enum Outcome { Written, Stopped, Failed };
    struct StoredFile {
        bool present = false;
        bool internal = false;
        quint64 firstBlock = 0;
        qint64 size = -1;
    };
    class Reader; // the statements of one job
    Outcome extractOne(Reader& reader, id file, const QDir& folder, const QString& name, bool mayReplace);
    bool writeInternal(Reader& reader, id file, const StoredFile& stored, QIODevice* target);
    Outcome copyExternal(Reader& reader, id file, QIODevice* target);
    // Where a linked file is now; empty when it is nowhere to be found.
    QString linkedFilePath(id file);
    bool stopped() const { return stopRequested(); }
    bool fail(const QString& why);
    void failFile(const QString& why);
    void endJob(const QString& why);

    QStringList tempFiles;
    Database* database;
    const std::atomic_bool* stopFlag;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString error;
    QList<ExtractionFailure> failed;
    int writtenFiles = 0;
    QString jobEnd;
};
