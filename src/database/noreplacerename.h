#pragma once

#include <QByteArray>

// Gives a finished file its final name without ever replacing a file of that name: written
// files (extractions, exports) only take a name that is free. Where the file system has no
// rename that refuses an existing target, a hard link does the same; where it has neither,
// the name is first reserved by creating it exclusively (an empty file), and the finished
// file is renamed onto the reservation only while the name is still that empty file of ours.
//
// The file system calls are virtual, one each, so that tests can stand in for a file system
// that lacks some of them, or for another program that acts between two of them.
class NoReplaceRename
{
public:
    virtual ~NoReplaceRename();

    // Renames from to to (both encoded file names); false with errno set on failure, EEXIST
    // when to names a file or a symbolic link already, or when another program took the name
    // while it was reserved.
    static bool rename(const QByteArray& from, const QByteArray& to);
    // The same, through this object's calls.
    bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to);

protected:
    // Each answers 0 on success or the errno of its failure.
    // renameat2() with RENAME_NOREPLACE (ENOSYS where the system has none).
    virtual int renameNoReplace(const QByteArray& from, const QByteArray& to);
    virtual int link(const QByteArray& from, const QByteArray& to);
    // Creates the file at path, failing with EEXIST when anything is there (O_EXCL, no link
    // followed); *fd receives its descriptor.
    virtual int createExclusive(const QByteArray& path, int* fd);
    // A plain rename(), which replaces what is at to.
    virtual int plainRename(const QByteArray& from, const QByteArray& to);
    virtual int unlink(const QByteArray& path);

private:
    // Whether path still names the reservation open as fd, and it is still empty.
    static bool stillReserved(int fd, const QByteArray& path);
};
