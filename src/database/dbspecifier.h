#pragma once

#include <QMetaType>
#include <QString>

#include "database/dbdetails.h"

// Names a database: a local file by its path or a server database by its details.
class DBSpecifier
{
public:
    enum Type { LocalFile = 0, RemoteServer = 1, NoType = 2 };

    DBSpecifier();
    explicit DBSpecifier(const QString& path);
    explicit DBSpecifier(const DBDetails& details);

    QString path() const;
    DBDetails details() const;
    QString toString() const;

    bool isNull = true;
    int type = NoType;
    QString localPath;
    DBDetails serverDetails;
};

Q_DECLARE_METATYPE(DBSpecifier)
