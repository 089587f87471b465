#include "files/fileexportrequest.h"

#include <QDir>
#include <QFileInfo>

#include "database/database.h"
#include "database/opendatabasefiles.h"

QString FileExportRequest::extension(ExportType type)
{
    switch (type) {
    case ShellDatabase:
        return QStringLiteral(".tsh");
    case CsvFile:
        return QStringLiteral(".csv");
    case FullDatabase:
        break;
    }
    return QStringLiteral(".tov");
}

namespace {
// The canonical form of a path whose file need not exist yet: its folder's canonical path
// with the file name.
QString canonicalPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}
} // namespace

bool isFileOfDatabase(const QString& target, Database* database)
{
    if (target.isEmpty())
        return false;
    // Any database file that this program has open: the open database's, a source attached
    // for an import, a database being checked before it is opened.
    if (OpenDatabaseFiles::contains(target))
        return true;
    if (!database || !database->isLocal())
        return false;
    // The files themselves (device and inode, which also catches a hard link) where they
    // exist; the names where they do not (yet).
    if (OpenDatabaseFiles::isFileOf(target, database->getDBSpecifier().path()))
        return true;
    const QString base = canonicalPath(database->getDBSpecifier().path());
    const QString candidate = canonicalPath(target);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (candidate == base + suffix)
            return true;
    return false;
}
