#pragma once

#include <QMetaType>
#include <QString>

#include "database/dbdetails.h"

// Names a database: a local file by its whole path (see wholePath) or a server database by
// its details.
class DBSpecifier
{
public:
    enum Type { LocalFile = 0, RemoteServer = 1, NoType = 2 };

    DBSpecifier();
    explicit DBSpecifier(const QString& path);
    explicit DBSpecifier(const DBDetails& details);

    // A local path as it is kept, stored and shown: absolute (a relative path is taken from
    // the working folder) and clean (no "." or ".." parts, no doubled "/"), naming the file
    // that the kernel opens under the path given. Symbolic links are kept as the user named
    // them, but for one that ".." follows: the kernel goes up from where the link leads, and
    // so does the whole path. An empty path stays empty.
    static QString wholePath(const QString& path);

    QString path() const;
    DBDetails details() const;
    QString toString() const;

    bool isNull = true;
    int type = NoType;
    QString localPath;
    DBDetails serverDetails;
};

Q_DECLARE_METATYPE(DBSpecifier)
