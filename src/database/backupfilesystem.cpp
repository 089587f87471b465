#include "database/backupfilesystem.h"
#include "database/fileidentity.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes at the start of an SQLite database that make it one ("SQLite format 3" and the
// page layout): written last into a copy made by writing.
constexpr qint64 headerSize = 100;
constexpr qint64 chunkSize = 1 << 20;

int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

} // namespace

BackupFileSystem::~BackupFileSystem() = default;

int BackupFileSystem::link(const QByteArray& from, const QByteArray& to)
{
    return errorOf(::link(from.constData(), to.constData()));
}

int BackupFileSystem::renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    return errorOf(::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
}

int BackupFileSystem::createExclusive(const QByteArray& path, int* fd)
{
    *fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return *fd >= 0 ? 0 : errno;
}

int BackupFileSystem::lockForWriting(int fd)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return errorOf(::fcntl(fd, F_OFD_SETLK, &lock));
}

int BackupFileSystem::writeAt(int fd, const char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= written;
        offset += written;
    }
    return 0;
}

int BackupFileSystem::sync(int fd)
{
    return errorOf(::fsync(fd));
}

int BackupFileSystem::unlink(const QByteArray& path)
{
    return errorOf(::unlink(path.constData()));
}

bool BackupFileSystem::exists(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

bool BackupFileSystem::unsupported(int error)
{
    // EPERM: a file system without hard links (FAT, many FUSE ones); EINVAL: a rename flag
    // the file system does not know; ENOSYS: a kernel without the call.
    return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP
           || error == EMLINK;
}

int BackupFileSystem::giveFreeName(int fd, const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int error = link(source, target);
    if (error == 0) {
        unlink(source);
        return 0;
    }
    if (!unsupported(error))
        return error;
    error = renameNoReplace(source, target);
    if (!unsupported(error))
        return error;
    return copyInto(fd, source, target);
}

int BackupFileSystem::copyInto(int fd, const QByteArray& from, const QByteArray& to)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return errno;
    int copy = -1;
    int error = createExclusive(to, &copy);
    if (error != 0)
        return error;
    // Removes only the file made here: the name may meanwhile lead to another program's file.
    const auto fail = [&](int failure) {
        if (FileIdentity::stillNamed(copy, QFile::decodeName(to)))
            unlink(to);
        ::close(copy);
        return failure;
    };
    const qint64 size = qint64(info.st_size);
    const qint64 header = qMin(size, headerSize);
    // The body first, synced; the header last: until the copy is whole and on the disk its
    // first page holds zeros, and nothing (SQLite included) takes it for a database.
    std::vector<char> buffer(size_t(qMin(size, chunkSize)) + 1);
    for (qint64 offset = header; offset < size;) {
        const qint64 want = qMin(chunkSize, size - offset);
        const ssize_t got = ::pread(fd, buffer.data(), size_t(want), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail(got < 0 ? errno : EIO);
        if ((error = writeAt(copy, buffer.data(), got, offset)) != 0)
            return fail(error);
        offset += got;
    }
    if ((error = sync(copy)) != 0)
        return fail(error);
    if (header > 0) {
        if (::pread(fd, buffer.data(), size_t(header), 0) != ssize_t(header))
            return fail(EIO);
        if ((error = writeAt(copy, buffer.data(), header, 0)) != 0 || (error = sync(copy)) != 0)
            return fail(error);
    }
    ::close(copy);
    unlink(from);
    return 0;
}
