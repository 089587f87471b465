#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

// What is needed to reach a database on a PostgreSQL server.
class DBDetails
{
public:
    DBDetails();
    DBDetails(const QString& host, int port, const QString& databaseName,
              const QString& userName, const QString& password);

    bool operator==(const DBDetails& other) const;
    bool operator!=(const DBDetails& other) const { return !(*this == other); }

    // The same details with an empty password; never null.
    DBDetails withoutPassword() const;
    QString toString() const;

    bool isNull = true;
    QString host;
    int port = 0;
    QString databaseName;
    QString userName;
    QString password;
};

QDataStream& operator<<(QDataStream& out, const DBDetails& details);
QDataStream& operator>>(QDataStream& in, DBDetails& details);

Q_DECLARE_METATYPE(DBDetails)
