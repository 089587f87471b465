/*
 * Each lookup makes one stat-family call and turns a failure, an empty path or a negative
 * descriptor into an invalid identity, which equals nothing, not even another invalid one.
 */
#include "database/fileidentity.h"

#include <QFile>
#include <sys/stat.h>

FileIdentity FileIdentity::ofPath(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileIdentity();
    return FileIdentity(st.st_dev, st.st_ino);
}

FileIdentity FileIdentity::ofEntry(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return FileIdentity();
    return FileIdentity(st.st_dev, st.st_ino);
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return FileIdentity();
    return FileIdentity(st.st_dev, st.st_ino);
}

bool FileIdentity::same(const QString& a, const QString& b)
{
    return ofPath(a) == ofPath(b);
}

bool FileIdentity::stillNamed(int fd, const QString& path)
{
    // Once another file is renamed over path, the entry has a different inode while fd keeps the
    // old one, so this gives false.
    return ofDescriptor(fd) == ofEntry(path);
}
