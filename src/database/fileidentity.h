#pragma once

#include <QString>
#include <sys/types.h>

// Which file a path or an open descriptor stands for on disk: its device and inode. Two
// spellings of one file (a symbolic link, a relative path, a hard link) have the same
// identity. Taking it opens nothing: stat(), lstat() and fstat() only, so that it may be
// asked of a file that SQLite holds open.
class FileIdentity
{
public:
    FileIdentity() = default;

    // The file that path names, following symbolic links; invalid when it names none.
    static FileIdentity ofPath(const QString& path);
    // The directory entry itself: a symbolic link is taken as the link, not its target.
    static FileIdentity ofEntry(const QString& path);
    // The file that the open descriptor fd refers to.
    static FileIdentity ofDescriptor(int fd);

    bool isValid() const { return valid; }
    // Equal only when both name a file and it is the same one.
    bool operator==(const FileIdentity& other) const
    {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

    // Whether both paths name the same file; false when either names none.
    static bool same(const QString& a, const QString& b);
    // Whether the descriptor fd is still the file that the entry path names (the entry
    // itself, not what a symbolic link there points to).
    static bool stillNamed(int fd, const QString& path);

private:
    FileIdentity(dev_t device, ino_t inode) : valid(true), device(device), inode(inode) {}

    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
};
