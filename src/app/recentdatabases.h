#pragma once

#include <QObject>
#include <QQueue>

#include "database/dbspecifierlackingpassword.h"

// The list of recent databases of the Database menu: newest first, at most
// DBSpecifierLackingPassword::recentListSize entries, local files by their whole path and
// each file once (a second spelling of a file, through a symbolic link or a hard link,
// replaces the first). The list is written to the settings store whenever it changes, so that
// a program ended by a signal or a logout starts next time with it.
class RecentDatabases : public QObject
{
    Q_OBJECT
public:
    explicit RecentDatabases(QObject* parent = nullptr);

    const QQueue<DBSpecifierLackingPassword>& entries() const { return list; }

    // Reads the stored list, with the database open now first (and stored so).
    void load();
    // The entry first, its other spellings and older copies gone; stored.
    void putFirst(const DBSpecifierLackingPassword& entry);
    // While a local database is open, entries of local files that are gone are dropped (the
    // list is not checked while a server database, or none, is open). Stored when changed.
    void dropMissingFiles();

    // The list as stored, empty when absent or of another type.
    static QQueue<DBSpecifierLackingPassword> stored();

signals:
    void changed();

private:
    void store();

    QQueue<DBSpecifierLackingPassword> list;
};
