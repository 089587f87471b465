/*
 * Holds the connection details of a server database, or a null value, with comparison, a printable
 * form and streaming. Both stream operators must keep the same six fields in the same order, or
 * stored details can't be read back.
 */
#include "database/dbdetails.h"

DBDetails::DBDetails() = default;

DBDetails::DBDetails(const QString& host, int port, const QString& databaseName,
                     const QString& userName, const QString& password)
    : isNull(false), host(host), port(port), databaseName(databaseName),
      userName(userName), password(password)
{
}

bool DBDetails::operator==(const DBDetails& other) const
{
    // Two null values are equal, and a null one never equals a filled one, whatever the other
    // fields hold.
    if (isNull || other.isNull)
        return isNull == other.isNull;
    // The password does not count: details that differ only in it are equal.
    return host == other.host && port == other.port && databaseName == other.databaseName
           && userName == other.userName;
}

DBDetails DBDetails::withoutPassword() const
{
    return DBDetails(host, port, databaseName, userName, QString());
}

QString DBDetails::toString() const
{
    if (isNull)
        return QStringLiteral("DBDetails(NULL)");
    return host + ":" + QString::number(port) + ", " + databaseName;
}

QDataStream& operator<<(QDataStream& out, const DBDetails& details)
{
    if (details.isNull) {
        // Null details still write all six fields, so the reader needs no separate layout for
        // them.
        out << false << QString() << qint32(0) << QString() << QString() << QString();
        return out;
    }
    out << true << details.host << qint32(details.port) << details.databaseName
        << details.userName << details.password;
    return out;
}

QDataStream& operator>>(QDataStream& in, DBDetails& details)
{
    bool present = false;
    QString host, databaseName, userName, password;
    qint32 port = 0;
    in >> present >> host >> port >> databaseName >> userName >> password;
    if (in.status() != QDataStream::Ok)
        return in; // truncated or damaged data: keep what the target held
    if (present)
        details = DBDetails(host, port, databaseName, userName, password);
    else
        details = DBDetails();
    return in;
}
