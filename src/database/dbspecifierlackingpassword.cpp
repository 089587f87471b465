#include "database/dbspecifierlackingpassword.h"
#include "database/databaselog.h"

#include <QDebug>

DBSpecifierLackingPassword::DBSpecifierLackingPassword() = default;

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const DBSpecifier& specifier)
{
    isNull = specifier.isNull;
    if (specifier.type == LocalFile) {
        type = LocalFile;
        localPath = specifier.localPath;
    } else if (specifier.type == RemoteServer) {
        type = RemoteServer;
        serverDetails = specifier.serverDetails.withoutPassword();
    } else {
        type = NoType;
    }
}

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const DBDetails& details)
{
    isNull = false;
    type = RemoteServer;
    serverDetails = details.withoutPassword();
}

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const QString& path)
{
    isNull = false;
    type = LocalFile;
    localPath = path;
}

bool DBSpecifierLackingPassword::operator==(const DBSpecifierLackingPassword& other) const
{
    if (isNull || other.isNull)
        return isNull && other.isNull;
    if (type != other.type)
        return false;
    if (type == LocalFile)
        return localPath == other.localPath;
    if (type == RemoteServer)
        return serverDetails == other.serverDetails;
    return false;
}

QDataStream& operator<<(QDataStream& out, const DBSpecifierLackingPassword& specifier)
{
    const qint16 type = specifier.isNull ? qint16(0) : qint16(specifier.type);
    out << specifier.isNull << type;
    out << (!specifier.isNull && specifier.type == DBSpecifier::LocalFile ? specifier.localPath
                                                                           : QString());
    if (!specifier.isNull && specifier.type == DBSpecifier::RemoteServer)
        out << specifier.serverDetails.withoutPassword();
    else
        out << DBDetails();
    return out;
}

QDataStream& operator>>(QDataStream& in, DBSpecifierLackingPassword& specifier)
{
    bool isNull = true;
    qint16 type = 0;
    QString path;
    DBDetails details;
    in >> isNull >> type >> path >> details;
    if (in.status() != QDataStream::Ok) {
        // Truncated or damaged data: keep what the target held.
    } else if (isNull) {
        specifier = DBSpecifierLackingPassword();
    } else if (type == DBSpecifier::LocalFile) {
        specifier = DBSpecifierLackingPassword(path);
    } else if (type == DBSpecifier::RemoteServer) {
        specifier = DBSpecifierLackingPassword(details);
    } else {
        qCDebug(lcDatabase) << "ERROR deserialising DBSpecifier: Database specifier type not valid!\n";
    }
    return in;
}
