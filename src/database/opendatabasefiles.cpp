/*
 * Keeps a process-wide count of open database paths and answers whether a given path leads to one
 * of them or to a file SQLite keeps beside it. hold() and release() change the count under a
 * mutex; contains() copies the paths under that mutex, then looks at the file system without it. A
 * path that exists is compared by device and inode, one that does not by its spelling.
 */
#include "database/opendatabasefiles.h"
#include "database/fileidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <sys/stat.h>

namespace {

QMutex& registryLock()
{
    static QMutex lock;
    return lock;
}

// Absolute path to number of holds; read or changed only with registryLock() taken.
QHash<QString, int>& held()
{
    static QHash<QString, int> paths;
    return paths;
}

bool statOf(const QString& path, struct stat* st)
{
    // stat() follows symbolic links, so st describes the target, and a dangling link counts as
    // missing.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// The database's path as held, and as the file system resolves it: SQLite keeps the -wal,
// -shm and -journal beside the real file when the database was opened through a symbolic
// link.
QStringList spellingsOf(const QString& databasePath)
{
    QStringList forms{QDir::cleanPath(databasePath)};
    const QString canonical = QFileInfo(databasePath).canonicalFilePath();
    if (!canonical.isEmpty() && !forms.contains(canonical))
        forms << canonical;
    return forms;
}

const char* const suffixes[] = {"", "-wal", "-shm", "-journal"};

bool isFileOf(const struct stat& candidate, const QString& databasePath)
{
    for (const QString& form : spellingsOf(databasePath)) {
        for (const char* suffix : suffixes) {
            struct stat st;
            // Both numbers are needed, since an inode number is unique only within one device.
            if (statOf(form + QLatin1String(suffix), &st) && st.st_dev == candidate.st_dev
                && st.st_ino == candidate.st_ino)
                return true;
        }
    }
    return false;
}

// A path that names no file: whether it is spelt as one of the database's files, which
// SQLite may make at any time (a -journal, a -wal after a checkpoint removed it).
bool isNameOf(const QString& candidate, const QString& databasePath)
{
    const QFileInfo info(candidate);
    QStringList names{QDir::cleanPath(info.absoluteFilePath())};
    // The folder is resolved rather than the candidate, because canonicalFilePath() is empty for a
    // missing file: with /a linked to /b, /a/x.db-wal is also tried as /b/x.db-wal.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty())
        names << QDir::cleanPath(folder + QLatin1Char('/') + info.fileName());
    for (const QString& form : spellingsOf(databasePath))
        for (const char* suffix : suffixes)
            if (names.contains(form + QLatin1String(suffix)))
                return true;
    return false;
}

} // namespace

void OpenDatabaseFiles::hold(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&registryLock());
    ++held()[QFileInfo(path).absoluteFilePath()];
}

void OpenDatabaseFiles::release(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&registryLock());
    auto it = held().find(QFileInfo(path).absoluteFilePath());
    // Two holds need two releases: 2 drops to 1 and the entry stays, 1 drops to 0 and it goes. A
    // path that is not held is ignored.
    if (it != held().end() && --it.value() <= 0)
        held().erase(it);
}

bool OpenDatabaseFiles::contains(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat candidate;
    const bool exists = statOf(path, &candidate);
    QStringList databases;
    {
        QMutexLocker lock(&registryLock());
        databases = held().keys();
    }
    // The leading :: picks the helper above that takes a stat result; without it the name would
    // find the class's own isFileOf().
    for (const QString& database : qAsConst(databases))
        if (exists ? ::isFileOf(candidate, database) : isNameOf(path, database))
            return true;
    return false;
}

bool OpenDatabaseFiles::isFileOf(const QString& candidate, const QString& databasePath)
{
    struct stat st;
    if (statOf(candidate, &st))
        return ::isFileOf(st, databasePath);
    return !candidate.isEmpty() && !databasePath.isEmpty() && isNameOf(candidate, databasePath);
}

bool OpenDatabaseFiles::sameFile(const QString& a, const QString& b)
{
    return FileIdentity::same(a, b);
}

QString OpenDatabaseFiles::refusal()
{
    return QCoreApplication::translate("OpenDatabaseFiles",
                                       "it is a file of a database that this program has open, which only the "
                                       "database itself may read while it is open");
}
