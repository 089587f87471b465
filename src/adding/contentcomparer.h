#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "adding/checksumahead.h"
#include "adding/regularfile.h"
#include "database/types.h"

class Database;
class Stopper;

// Byte-for-byte comparison of file contents: two files on disk, or a file on disk with the
// contents a database holds for one of its files. A file that cannot be read equals nothing.
class ContentComparer
{
public:
    static bool sameFiles(const QString& pathA, const QString& pathB, Stopper* stopper = nullptr);

    // What reading files of one size side by side showed of one of them.
    struct Separation {
        bool distinct = false; // no other of the files holds its bytes
        RegularFile::Signature signature; // of the file read, when distinct
    };
    // Reads the files, all of the given size, a piece at a time from their start, and drops
    // each file whose bytes so far no other file shares: those need no checksum to be told
    // apart. Files that read alike to the end, cannot be read, change while read or were
    // changed too recently for their signature to tell a later change stay undecided (within
    // recentChangeMs before they were read, as ChecksumAhead::settled tells). At most about
    // 64 MiB of pieces are held at once. Throws stoppedException on a stop.
    static QVector<Separation> separate(const QStringList& paths, qint64 size, Stopper* stopper = nullptr,
                                        qint64 recentChangeMs = ChecksumAhead::defaultRecentChangeMs);
    // Follows the block chain of an internal file through continue_id, bounded by its size
    // and by the blocks already visited; an external file is compared on disk.
    static bool sameAsDatabaseFile(const QString& path, id file, Database* database, Stopper* stopper = nullptr);
    // Two files that databases on one connection hold: schemaA and schemaB are "" for the
    // connection's own database or the name of an attached one followed by ".". Internal
    // contents are read block by block along their chains, external ones from disk.
    static bool sameStoredFiles(Database* database, const QString& schemaA, id a, const QString& schemaB, id b,
                                Stopper* stopper = nullptr);
};
