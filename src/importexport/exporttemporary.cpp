#include "importexport/exporttemporary.h"
#include "importexport/importexportlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/fileidentity.h"
#include "importexport/exportworker.h"

namespace {

const QString lockSuffix = QStringLiteral(".lock");

// ".<name>.XXXXXX.part", optionally followed by what SQLite or the lock adds to it.
const QRegularExpression& temporaryName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\..+\\.[A-Za-z0-9]{6}\\.part)(-wal|-shm|-journal|\\.lock)?$"));
    return pattern;
}

// Whether the open file fd is still the one that path names.
bool stillNamed(int fd, const QString& path)
{
    return FileIdentity::ofDescriptor(fd) == FileIdentity::ofPath(path);
}

} // namespace

ExportTemporary::ExportTemporary(const QString& target)
{
    const QFileInfo targetInfo(target);
    const QDir folder = targetInfo.absoluteDir();
    if (target.isEmpty() || !folder.exists())
        return;
    removeAbandoned(folder.absolutePath());
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::unique_ptr<QTemporaryFile> candidate(
            new QTemporaryFile(folder.filePath(QStringLiteral(".%1.XXXXXX.part").arg(targetInfo.fileName()) + lockSuffix)));
        candidate->setAutoRemove(false);
        if (!candidate->open())
            return;
        const QString lockPath = candidate->fileName();
        const QString stem = lockPath.left(lockPath.size() - lockSuffix.size());
        // Another export's sweep may have taken the lock file away between its making and
        // its locking: then it is not ours to hold, and another name is tried.
        const bool held = ::flock(candidate->handle(), LOCK_EX | LOCK_NB) == 0 && stillNamed(candidate->handle(), lockPath);
        if (held && !QFileInfo::exists(stem)) {
            lock = std::move(candidate);
            databasePath = stem;
            return;
        }
        if (held)
            QFile::remove(lockPath);
    }
}

ExportTemporary::~ExportTemporary()
{
    if (!lock)
        return;
    if (!kept)
        ExportWorker::removeDatabaseFiles(databasePath);
    // The lock file goes while it is still locked, so that no sweep takes a living export's
    // files for left over.
    QFile::remove(lock->fileName());
    lock->close();
}

void ExportTemporary::removeAbandoned(const QString& folder)
{
    const QDir dir(folder);
    QStringList stems;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = temporaryName().match(name);
        if (match.hasMatch() && !stems.contains(match.captured(1)))
            stems << match.captured(1);
    }
    for (const QString& stem : stems) {
        const QString path = dir.filePath(stem);
        const QString lockPath = path + lockSuffix;
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && QFileInfo::exists(lockPath))
            continue; // a lock that cannot be tried (another user's) is left alone
        if (fd >= 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd); // a running export holds it
                continue;
            }
            if (!stillNamed(fd, lockPath)) {
                ::close(fd); // taken away meanwhile by another sweep
                continue;
            }
        }
        qCInfo(lcImportexport).noquote() << "Removing the temporary file of an export that did not finish:" << path;
        ExportWorker::removeDatabaseFiles(path);
        if (fd >= 0) {
            QFile::remove(lockPath);
            ::close(fd);
        }
    }
}
