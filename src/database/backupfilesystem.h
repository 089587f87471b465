#pragma once

#include <QByteArray>
#include <QString>

// What the upgrade's backup asks of the file system, one call each, so that the program can
// run on file systems that lack some of them and tests can stand in for one. Every call
// answers 0 on success or the errno of its failure.
//
// giveFreeName() is built on them: it names a finished copy without ever replacing what is
// under the name, by a hard link, else by a rename that refuses an existing target, else (a
// file system with neither, such as many FUSE and network file systems) by creating the
// name exclusively and copying the finished copy into it.
class BackupFileSystem
{
public:
    virtual ~BackupFileSystem();

    // A second name for the file at from (link()).
    virtual int link(const QByteArray& from, const QByteArray& to);
    // Renames from to to, failing with EEXIST when to is there (renameat2 RENAME_NOREPLACE).
    virtual int renameNoReplace(const QByteArray& from, const QByteArray& to);
    // Creates the file at path, failing with EEXIST when anything is there (O_EXCL, no link
    // followed); *fd receives its descriptor, open for reading and writing.
    virtual int createExclusive(const QByteArray& path, int* fd);
    // Takes the writer's lock of a copy without waiting (EAGAIN: someone holds it): an open
    // file description lock of its first byte. Not a process-wide POSIX lock, which a close
    // of any other descriptor of the file would drop and which SQLite's own locks of the file
    // would merge with; SQLite never locks this byte of a database file.
    virtual int lockForWriting(int fd);
    // Writes all of size bytes at offset.
    virtual int writeAt(int fd, const char* data, qint64 size, qint64 offset);
    // Puts what was written to the file on the disk.
    virtual int sync(int fd);
    virtual int unlink(const QByteArray& path);
    // Whether anything is under the name (a dangling symbolic link included).
    virtual bool exists(const QByteArray& path);

    // Gives the finished copy open as fd, named from, the free name to; never replaces what
    // is there. 0 on success, EEXIST when the name was taken meanwhile (nothing changed
    // then), else the errno of the failure; on any failure the copy stays under from.
    int giveFreeName(int fd, const QString& from, const QString& to);

    // Whether a failure of link() or of renameNoReplace() says that the file system does not
    // offer it (rather than that this file cannot be named so).
    static bool unsupported(int error);

private:
    // The fallback: creates to exclusively and copies fd into it, the first page's header
    // last, so that an unfinished copy never reads as a database.
    int copyInto(int fd, const QByteArray& from, const QByteArray& to);
};
