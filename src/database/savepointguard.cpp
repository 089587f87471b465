#include "database/savepointguard.h"
#include "database/databaselog.h"

#include <QDebug>

#include "database/database.h"

SavepointGuard::SavepointGuard(Database* database, const QString& cleanupStatement,
                               const QString& savepointName)
    : database(database), cleanupStatement(cleanupStatement), savepointName(savepointName)
{
    if (!savepointName.isEmpty())
        valid = database->savepoint(savepointName);
}

SavepointGuard::~SavepointGuard()
{
    if (!committed && valid) {
        if (savepointName.isEmpty())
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
    const bool ok = savepointName.isEmpty() ? database->commit()
                                            : database->releaseSavepoint(savepointName);
    committed = ok;
    return ok;
}
