#include "database/dbspecifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

DBSpecifier::DBSpecifier() = default;

DBSpecifier::DBSpecifier(const QString& path) : isNull(false), type(LocalFile), localPath(wholePath(path)) {}

QString DBSpecifier::wholePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

DBSpecifier::DBSpecifier(const DBDetails& details)
    : isNull(false), type(RemoteServer), serverDetails(details)
{
}

QString DBSpecifier::path() const
{
    return type == LocalFile ? localPath : QString();
}

DBDetails DBSpecifier::details() const
{
    return type == RemoteServer ? serverDetails : DBDetails();
}

QString DBSpecifier::toString() const
{
    if (isNull)
        return QCoreApplication::translate("DBSpecifier", "No database specified");
    if (type == LocalFile)
        return "'" + localPath + "'";
    if (type == RemoteServer)
        return serverDetails.toString();
    return QString();
}
