#include "database/noreplacerename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NoReplaceRename::~NoReplaceRename() = default;

bool NoReplaceRename::rename(const QByteArray& from, const QByteArray& to)
{
    return NoReplaceRename().renameWithoutReplacing(from, to);
}

bool NoReplaceRename::renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    int error = renameNoReplace(from, to);
    if (error == 0)
        return true;
    if (error != EINVAL && error != ENOSYS) {
        errno = error;
        return false;
    }
    // A file system without that rename: a hard link fails on an existing name as well.
    error = link(from, to);
    if (error == 0) {
        unlink(from);
        return true;
    }
    if (error == EEXIST || (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)) {
        errno = error;
        return false;
    }
    // Neither: the name is reserved first, so that no other program's file can be made under
    // it, and the finished file replaces only that reservation.
    int fd = -1;
    error = createExclusive(to, &fd);
    if (error != 0) {
        errno = error;
        return false;
    }
    // A program that replaced the reservation, or wrote into it, has taken the name.
    if (!stillReserved(fd, to)) {
        ::close(fd);
        errno = EEXIST;
        return false;
    }
    error = plainRename(from, to);
    if (error != 0 && stillReserved(fd, to))
        unlink(to);
    ::close(fd);
    errno = error;
    return error == 0;
}

bool NoReplaceRename::stillReserved(int fd, const QByteArray& path)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino && S_ISREG(named.st_mode) && named.st_size == 0;
}

int NoReplaceRename::renameNoReplace(const QByteArray& from, const QByteArray& to)
{
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
#else
    Q_UNUSED(from)
    Q_UNUSED(to)
    return ENOSYS;
#endif
}

int NoReplaceRename::link(const QByteArray& from, const QByteArray& to)
{
    return ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int NoReplaceRename::createExclusive(const QByteArray& path, int* fd)
{
    *fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return *fd >= 0 ? 0 : errno;
}

int NoReplaceRename::plainRename(const QByteArray& from, const QByteArray& to)
{
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int NoReplaceRename::unlink(const QByteArray& path)
{
    return ::unlink(path.constData()) == 0 ? 0 : errno;
}
