#pragma once

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// What another program sees of this process's SQLite locks on a local database in WAL mode.
// Asked from a child process: a process never sees its own locks as a conflict, and the
// child's descriptors and locks are its own, so asking changes nothing here.
class SqliteLockProbe
{
public:
    // The shared lock that every open connection keeps on the database file (SQLite's
    // pending byte at 1 GiB, then the reserved byte, then 510 shared bytes).
    static bool databaseHeld(const QString& path) { return heldByThisProcess(path, 0x40000000 + 2, 510); }

    // The shared lock that every open connection keeps on byte 128 of the "-shm" file (the
    // lock that tells SQLite whether another connection still uses the write-ahead log).
    static bool sharedMemoryHeld(const QString& path) { return heldByThisProcess(path + "-shm", 128, 1); }

    static bool bothHeld(const QString& path) { return databaseHeld(path) && sharedMemoryHeld(path); }

    // Whether a write lock on the bytes [start, start + length) of the file is refused to
    // another process because of a lock of this process.
    static bool heldByThisProcess(const QString& path, off_t start, off_t length)
    {
        const QByteArray name = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            struct flock probe = {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_start = start;
            probe.l_len = length;
            if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0)
                ::_exit(2);
            ::_exit(probe.l_type != F_UNLCK && probe.l_pid == ::getppid() ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};
