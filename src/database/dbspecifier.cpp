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
    // The parts are taken one by one, as the kernel takes them. A ".." leaves the folder
    // named so far; where that is a symbolic link, the kernel goes up from the folder the
    // link leads to, so the link is followed before going up. Elsewhere the names stay as
    // they were typed.
    // (QFileInfo would take ".." off before the links are known.)
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QString whole = QStringLiteral("/");
    const auto up = [](const QString& folder) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    };
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            const QFileInfo folder(whole);
            if (folder.isSymLink()) {
                const QString target = folder.canonicalFilePath();
                if (!target.isEmpty())
                    whole = target;
            }
            whole = up(whole);
            continue;
        }
        whole = whole == QLatin1String("/") ? whole + part : whole + QLatin1Char('/') + part;
    }
    return whole;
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
