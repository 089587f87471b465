/*
 * Opens files for whole reading and explains refusals. open() opens the path first and then judges
 * the descriptor with fstat(), so type and size belong to the very file that is read, even if the
 * name is replaced meanwhile. System errors become user text through reasonOf(). The functions
 * share no state.
 */
#include "adding/regularfile.h"
#include "adding/addinglog.h"
#include "database/opendatabasefiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RegularFile::reasonOf(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
    case ENOTDIR:
        return QCoreApplication::translate("RegularFile", "it is no longer there");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("RegularFile", "permission denied");
    default:
        return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

QString RegularFile::whyNotAddable(const QString& path)
{
    struct stat st;
    // stat() follows links, so a link whose target is gone ends here as "no longer there".
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return reasonOf(errno);
    return QCoreApplication::translate("RegularFile", "it is not a regular file (a pipe, socket or device)");
}

RegularFile::Result RegularFile::open(QFile& file, const QString& path, qint64* size, QString* why)
{
    // A file that SQLite holds open for a database of this process is never opened beside it:
    // closing our descriptor would drop SQLite's locks on it.
    if (OpenDatabaseFiles::contains(path)) {
        if (why)
            *why = OpenDatabaseFiles::refusal();
        return NotOpened;
    }
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // O_NONBLOCK lets the opening of a pipe without a writer return at once; O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (why)
            *why = reasonOf(errno);
        return NotOpened;
    }
    struct stat st;
    // This result leaves why untouched.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        qCDebug(lcAdding) << "Not a regular file:" << path;
        ::close(fd);
        return NotRegular;
    }
    // Clears just the non-blocking flag and keeps the others.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success file owns the descriptor and closes it; until then each exit must close it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (why)
            *why = file.errorString();
        ::close(fd);
        return NotOpened;
    }
    if (size)
        *size = qint64(st.st_size);
    return Opened;
}

RegularFile::Signature RegularFile::signatureOf(const QFile& file)
{
    Signature s;
    struct stat st;
    // The untouched signature has size -1, so valid() is false.
    if (file.handle() < 0 || ::fstat(file.handle(), &st) != 0)
        return s;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

QStringList RegularFile::undecodableEntries(const QString& folder)
{
    QStringList result;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return result;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        // With UTF-8 names, a byte FF decodes to the replacement character, which encodes as EF BF
        // BD: the name differs and is listed.
        if (QFile::encodeName(QFile::decodeName(raw)) != raw)
            result << folder + QLatin1Char('/') + QFile::decodeName(raw);
    }
    ::closedir(dir);
    return result;
}
