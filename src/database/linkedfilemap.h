#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "database/dbspecifier.h"
#include "database/types.h"

class Database;
class QThread;
struct sqlite3;

// The linked files of a database by path, relative path and name, read once on a thread of
// its own: for a database without the indexes that make these look-ups a search (one on a
// read-only mount, one whose indexes are still being built, a server database of an older
// schema), so that a question never reads the whole table on the asking thread.
//
// Each text is kept as a 64-bit key of its folded form (Unicode NFC, then case folded):
// spellings that differ only in letter case or in normalisation meet at one key. A key
// names candidates only; the caller reads their rows by file id and compares them.
//
// The map holds as long as the database has not changed since it was read: every answer
// first compares the database's change mark (a local database's data version, seen by a
// connection of the map's own that never writes; a server database's latest change time)
// with the one of the reading, and a change sends the map to read again. Until a reading
// is done the answer is NotYet: never "no file".
class LinkedFileMap
{
public:
    enum class Answer { Known, NotYet, Failed };

    // Starts reading the database of specifier at once.
    // hold, when given and set, keeps a reading waiting before its first row until it is
    // cleared or the map stops (tests of what a question does meanwhile).
    explicit LinkedFileMap(const DBSpecifier& specifier, std::shared_ptr<std::atomic_bool> hold = nullptr);
    // Stops a reading and waits for the map's thread.
    ~LinkedFileMap();
    // Asks a reading to stop, without waiting for it (the destructor waits).
    void stop();
    LinkedFileMap(const LinkedFileMap&) = delete;
    LinkedFileMap& operator=(const LinkedFileMap&) = delete;

    // The files whose recorded path is, folded, one of paths, whose relative path is one of
    // relativePaths, or whose name is one of names. asking is the database on the caller's
    // connection (a server's change time is read there). Waits up to waitMs (-1: until a
    // reading is done) for a current reading; NotYet when none came in time. Names that more
    // than nameLimit files carry together (in all their spellings) name no file, and
    // namesLeftOut, when given, tells so (nameLimit -1: no limit). endings adds the files
    // whose recorded path or relative path ends, folded, with one of them (endingOf).
    Answer candidates(Database* asking, const QStringList& paths, const QStringList& relativePaths,
                      const QStringList& names, int waitMs, QList<id>* files, int nameLimit = -1,
                      bool* namesLeftOut = nullptr, const QStringList& endings = QStringList());
    // Whether a reading is done and the database has not changed since (tests, measurements).
    bool isCurrent(Database* asking);
    // How many linked files the last reading found.
    qint64 size() const;

    // The form in which texts are compared: NFC, case folded.
    static QString folded(const QString& text);
    // The key of a text (folded here).
    static quint64 keyOf(const QString& text);
    // The end of a path from its last folder's name on ("album/folder.jpg" of
    // "/home/u/Pics/album/folder.jpg"); a path of fewer parts whole.
    static QString endingOf(const QString& path);

private:
    using Entry = std::pair<quint64, id>;
    struct Tables {
        std::vector<Entry> paths;
        std::vector<Entry> relativePaths;
        std::vector<Entry> names;
        // By the ending of the recorded path, and of the relative path where it ends otherwise.
        std::vector<Entry> endings;
    };
    void run();
    bool readLocal(Tables* tables, QVariant* mark);
    bool readServer(Tables* tables, QVariant* mark);
    // The database's change mark now; invalid when it cannot be read, busy too when it could
    // not be read within waitMs.
    QVariant currentMark(Database* asking, int waitMs, bool* busy);
    static void sortTables(Tables* tables);
    static void lookUp(const std::vector<Entry>& table, const QStringList& texts, QList<id>* files);
    // How many entries of table the texts have, counted up to more than limit.
    static int countUpTo(const std::vector<Entry>& table, const QStringList& texts, int limit);
    static int poll(void* self);

    const DBSpecifier specifier;
    QThread* thread = nullptr;

    mutable QMutex lock; // guards the members below up to handleLock
    QWaitCondition changed;
    Tables tables;
    QVariant mark;            // the change mark of the reading in tables
    bool current = false;     // tables hold a reading that nothing has been found to outdate
    bool readAgain = false;   // a question found the reading outdated
    bool failed = false;      // the last reading failed
    qint64 files = 0;

    // The map's own connection to a local database: read on the map's thread, asked for
    // its data version by the asking threads.
    QMutex handleLock;
    sqlite3* handle = nullptr;

    std::atomic_bool stopRequested{false};
    const std::shared_ptr<std::atomic_bool> hold;
    void waitWhileHeld();
};
