#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "database/types.h"

class Database;

// The chain of blocks in which an internal file's contents are stored: rows of storage and
// storage_info linked by continue_id from the file's first block (files.storage_id) to a
// block whose continue_id is 0. The chain is always followed, never guessed from ids, and
// bounded by the file's size and by the blocks already visited, so that a broken or cyclic
// chain ends with an error and never reaches another file's blocks.
class BlockChain
{
public:
    enum Outcome { Complete, Stopped, Broken, Refused };

    // One block as read from the database.
    struct Block {
        QByteArray data; // empty when only the length was asked for
        qint64 length = 0;
        quint64 next = 0; // continue_id
    };
    // Reads one block; false when it is not there.
    typedef std::function<bool(quint64 storageId, Block& block)> Reader;
    // Called for each block in chain order with its storage id and, when data was asked for,
    // its bytes (else an empty array) and its length; false stops the walk (Refused). The
    // visitor may take the bytes (std::move) out of data.
    typedef std::function<bool(quint64 storageId, QByteArray& data, qint64 length)> Visitor;
    // Asked before each block; true stops the walk (Stopped).
    typedef std::function<bool()> StopCheck;

    static Outcome walk(Database* database, quint64 firstBlock, qint64 size, bool withData, const Visitor& visit,
                        const StopCheck& stopped = {}, QString* error = nullptr);
    // The same walk with the blocks read through read (for statements prepared once for many
    // chains).
    static Outcome walk(const Reader& read, quint64 firstBlock, qint64 size, const Visitor& visit,
                        const StopCheck& stopped = {}, QString* error = nullptr);
    // The storage ids of a file's blocks, in chain order; false with an error text when the
    // chain is broken or does not add up to the size.
    static bool blocksOf(Database* database, quint64 firstBlock, qint64 size, idList& blocks, QString* error = nullptr);
};
