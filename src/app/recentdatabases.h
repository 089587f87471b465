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

    // Both change the list and store it. While a local database is open, entries of local
    // files that are gone are dropped then (the list is not checked while a server database,
    // or none, is open).
    // Reads the stored list, with the database open now first.
    void load();
    // The entry first, its other spellings and older copies gone.
    void putFirst(const DBSpecifierLackingPassword& entry);

    // The list as stored, empty when absent or of another type.
    static QQueue<DBSpecifierLackingPassword> stored();

signals:
    void changed();

private:
    // The entry first, its other spellings and older copies gone, five entries at most.
    void prepend(const DBSpecifierLackingPassword& entry);
    // Whether entries of local files that are gone were removed (only while a local
    // database is open).
    bool removeMissingFiles();
    void store();

    QQueue<DBSpecifierLackingPassword> list;
};
