#pragma once

#include <QString>

// The files of the local databases that this process has open. SQLite holds POSIX locks on
// them, and on Linux closing any descriptor of a file drops every such lock that the process
// holds on it: another program on the same database would then take itself for the last one
// and delete the write-ahead log in use. So no code of this program opens a descriptor on
// these files while a database is open on them; it asks here first, and compares files by
// device and inode (stat, which opens nothing), so that another name of a file, a hard link
// as well as a symbolic one, counts as that file.
class OpenDatabaseFiles
{
public:
    // A database open on the file at path (counted: several connections may hold one file).
    static void hold(const QString& path);
    static void release(const QString& path);

    // Holds a file from its making until it is released or goes: one per connection (or
    // attachment) of ours, made before SQLite opens the file and released after it closed it.
    class Holder
    {
    public:
        Holder() = default;
        explicit Holder(const QString& path) { set(path); }
        ~Holder() { reset(); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        Holder(Holder&& other) noexcept : held(other.held) { other.held.clear(); }
        Holder& operator=(Holder&& other) noexcept
        {
            if (this != &other) {
                reset();
                held = other.held;
                other.held.clear();
            }
            return *this;
        }
        // Holds path in place of what was held before (an empty path holds nothing).
        void set(const QString& path)
        {
            reset();
            held = path;
            hold(held);
        }
        void reset()
        {
            release(held);
            held.clear();
        }
        QString path() const { return held; }

    private:
        QString held;
    };

    // Whether path names a database file that this process keeps open, or its -wal, -shm
    // or -journal: beside the path the database was opened by, and beside the real file
    // where that path is a symbolic link (SQLite keeps them there). A path that names a
    // file is compared as a file (device and inode); one that names none counts when it is
    // spelt as one of those files, which SQLite may make at any time.
    static bool contains(const QString& path);
    // Whether candidate names the database file at databasePath or one of its -wal, -shm or
    // -journal, in the same way.
    static bool isFileOf(const QString& candidate, const QString& databasePath);
    // Whether both paths name the same file; false when either names none.
    static bool sameFile(const QString& a, const QString& b);
    // The reason that the user reads for a file refused for this.
    static QString refusal();
};
