#include "browsing/atomicwork.h"

#include "database/database.h"

AtomicWork::AtomicWork(Database* database, bool ownTransaction, const QString& savepointName)
    : db(database), own(ownTransaction), name(savepointName)
{
    if (!db)
        return;
    open = own && db->beginTransaction();
    if (!open) {
        // Inside a transaction of the caller's (a second BEGIN fails): nest under a savepoint.
        own = false;
        open = db->savepoint(name);
    }
}

AtomicWork::~AtomicWork()
{
    if (!open || done)
        return;
    if (own) {
        db->rollback();
    } else {
        db->rollbackToSavepoint(name);
        db->releaseSavepoint(name);
    }
}

bool AtomicWork::commit()
{
    if (!open)
        return false;
    const bool ok = own ? db->commit() : db->releaseSavepoint(name);
    // A failed commit of our own transaction has been rolled back by the database layer.
    if (ok || own)
        done = true;
    return ok;
}
