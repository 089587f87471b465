#include "database/savepointguard.h"
#include "database/databaselog.h"

#include <QDebug>

#include "database/database.h"

SavepointGuard::SavepointGuard(Database* database, const QString& cleanupStatement,
                               const QString& savepointName)
    : database(database), cleanupStatement(cleanupStatement), savepointName(savepointName)
{
    if (savepointName.isEmpty())
        return;
    if (database->inTransaction()) {
        valid = database->savepoint(savepointName);
    } else {
        // Nothing to nest in: the work gets a transaction of its own.
        ownTransaction = database->beginTransaction();
        valid = ownTransaction;
    }
}

SavepointGuard::~SavepointGuard()
{
    if (!committed && valid && !rolledBack) {
        if (savepointName.isEmpty() || ownTransaction)
            database->rollback();
        else if (database->rollbackToSavepoint(savepointName))
            database->releaseSavepoint(savepointName); // undone; keep the savepoint stack flat
    }
    if (!cleanupStatement.isEmpty()) {
        qCDebug(lcDatabase) << "SavepointGuard cleanup:" << cleanupStatement;
        database->query(cleanupStatement, true);
    }
}

bool SavepointGuard::commit()
{
    if (!valid)
        return false;
    const bool ok = savepointName.isEmpty() || ownTransaction ? database->commit()
                                                              : database->releaseSavepoint(savepointName);
    committed = ok;
    // A failed commit of the guard's own transaction has been rolled back by the database
    // layer already.
    if (!ok && ownTransaction)
        rolledBack = true;
    return ok;
}
