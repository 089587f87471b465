#include "adding/duplicatemanager.h"

QString DuplicateManager::adaptQuery(QString statement, bool importing)
{
    if (!importing)
        statement.replace(QLatin1String("fileSource."), QLatin1String("fileSource_"));
    statement.replace(QLatin1String("mem."), QLatin1String("mem_"));
    return statement;
}
