/*
 * Follows a stored file's linked blocks from the first one to the block whose next id is 0,
 * handing each to a visitor. The database form of the walk only builds a reader around one SELECT
 * and passes it to the general form, where the checks are made. blocksOf is a walk without data
 * whose visitor collects the ids. Visitors act before the chain's end is known, so their work
 * counts only when the outcome is Complete.
 */
#include "fileops/blockchain.h"
#include "fileops/fileopslog.h"

#include <QSet>
#include <QSqlQuery>

#include "database/database.h"

BlockChain::Outcome BlockChain::walk(Database* database, quint64 firstBlock, qint64 size, bool withData,
                                     const Visitor& visit, const StopCheck& stopped, QString* error)
{
    const QString statement =
        withData ? QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                                  "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;")
                 : QStringLiteral("SELECT length(storage.data), storage_info.continue_id FROM storage, storage_info "
                                  "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;");
    const Reader read = [&](quint64 storageId, Block& block) {
        QSqlQuery row = database->query(statement.arg(storageId));
        // A failed statement and an absent row both end here, and the walk reports either as a
        // missing block.
        if (!row.isValid())
            return false;
        if (withData) {
            block.data = row.value(0).toByteArray();
            block.length = block.data.size();
        } else {
            block.length = row.value(0).toLongLong();
        }
        block.next = row.value(1).toULongLong();
        return true;
    };
    return walk(read, firstBlock, size, visit, stopped, error);
}

BlockChain::Outcome BlockChain::walk(const Reader& read, quint64 firstBlock, qint64 size, const Visitor& visit,
                                     const StopCheck& stopped, QString* error)
{
    auto broken = [&](const QString& why) {
        if (error)
            *error = why;
        qCWarning(lcFileops).noquote() << "Block chain from" << firstBlock << ":" << why;
        return Broken;
    };
    QSet<quint64> visited;
    quint64 current = firstBlock;
    qint64 total = 0;
    while (true) {
        if (stopped && stopped())
            return Stopped;
        // The size check cannot end a cycle of empty blocks, since they add nothing to the total;
        // the visited set does. A first block of 0 is refused here too, even for a size of 0.
        if (current == 0 || visited.contains(current))
            return broken(QStringLiteral("the chain loops back to block %1").arg(current));
        visited.insert(current);
        Block block;
        if (!read(current, block))
            return broken(QStringLiteral("block %1 is missing").arg(current));
        // Checked before the visit, so a visitor is never given more than size bytes in total.
        if (block.length < 0 || total + block.length > size)
            return broken(QStringLiteral("the blocks hold more than the file's %1 bytes").arg(size));
        if (!visit(current, block.data, block.length)) {
            if (error && error->isEmpty())
                *error = QStringLiteral("the block could not be used");
            return Refused;
        }
        // Uses the length noted at reading, because the visitor may have moved the bytes out.
        total += block.length;
        // With size 10, blocks of 6 and 4 bytes end Complete; 6 and 3 end Broken at 9.
        if (block.next == 0) {
            if (total != size)
                return broken(QStringLiteral("the chain ends after %1 of the file's %2 bytes").arg(total).arg(size));
            return Complete;
        }
        current = block.next;
    }
}

bool BlockChain::blocksOf(Database* database, quint64 firstBlock, qint64 size, idList& blocks, QString* error)
{
    // After a failure the list keeps the ids visited up to that point.
    blocks.clear();
    return walk(
               database, firstBlock, size, false,
               [&](quint64 storageId, QByteArray&, qint64) {
                   blocks << storageId;
                   return true;
               },
               {}, error) == Complete;
}
