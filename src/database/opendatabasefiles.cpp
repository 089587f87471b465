#include "database/opendatabasefiles.h"
#include "database/fileidentity.h"

#include <QCoreApplication>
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

QHash<QString, int>& held()
{
    static QHash<QString, int> paths;
    return paths;
}

bool statOf(const QString& path, struct stat* st)
{
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), st) == 0;
}

bool isFileOf(const struct stat& candidate, const QString& databasePath)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat st;
        if (statOf(databasePath + QLatin1String(suffix), &st) && st.st_dev == candidate.st_dev
            && st.st_ino == candidate.st_ino)
            return true;
    }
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
    if (it != held().end() && --it.value() <= 0)
        held().erase(it);
}

bool OpenDatabaseFiles::contains(const QString& path)
{
    struct stat candidate;
    if (!statOf(path, &candidate))
        return false;
    QMutexLocker lock(&registryLock());
    for (auto it = held().cbegin(); it != held().cend(); ++it)
        if (::isFileOf(candidate, it.key()))
            return true;
    return false;
}

bool OpenDatabaseFiles::isFileOf(const QString& candidate, const QString& databasePath)
{
    struct stat st;
    return statOf(candidate, &st) && ::isFileOf(st, databasePath);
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
