#pragma once

#include <QString>
#include <QTemporaryDir>

#include "database/database.h"

// A temporary folder that hands out new, empty local databases, one file name each.
class LocalDatabaseFolder
{
public:
    // The path of a newly created database, or an empty text when creating it failed.
    QString newDatabase()
    {
        const QString path = dir.filePath(QString("db%1.tov").arg(++counter));
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
            return QString();
        return path;
    }

    QString filePath(const QString& name) const { return dir.filePath(name); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    int counter = 0;
};
