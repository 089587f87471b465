#pragma once

#include <QString>

#include "database/types.h"

class Database;
class Stopper;

// Byte-for-byte comparison of file contents: two files on disk, or a file on disk with the
// contents a database holds for one of its files. A file that cannot be read equals nothing.
class ContentComparer
{
public:
    static bool sameFiles(const QString& pathA, const QString& pathB, Stopper* stopper = nullptr);
    // Follows the block chain of an internal file through continue_id, bounded by its size
    // and by the blocks already visited; an external file is compared on disk.
    static bool sameAsDatabaseFile(const QString& path, id file, Database* database, Stopper* stopper = nullptr);
    // Two files that databases on one connection hold: schemaA and schemaB are "" for the
    // connection's own database or the name of an attached one followed by ".". Internal
    // contents are read block by block along their chains, external ones from disk.
    static bool sameStoredFiles(Database* database, const QString& schemaA, id a, const QString& schemaB, id b,
                                Stopper* stopper = nullptr);
};
