/*
 * Keeps the list in memory and its stored copy in step. Both load() and putFirst() edit the list,
 * drop entries whose file is gone, write the result and only then emit changed(), so a listener
 * reads the finished list through entries(). Construction merely reads the stored list, without
 * pruning, writing or signalling.
 */
#include "app/recentdatabases.h"

#include <QFileInfo>
#include <QSettings>

#include "app/startup.h"
#include "database/database.h"
#include "database/fileidentity.h"
#include "platform/applog.h"

namespace {
// Whether two entries name one database: equal entries, or two local paths of one file.
bool sameDatabase(const DBSpecifierLackingPassword& a, const DBSpecifierLackingPassword& b)
{
    if (a == b)
        return true;
    // The type and null tests come first, so paths are compared only for two real local files.
    return a.type == DBSpecifier::LocalFile && b.type == DBSpecifier::LocalFile && !a.isNull && !b.isNull
           && FileIdentity::same(a.path(), b.path());
}
} // namespace

RecentDatabases::RecentDatabases(QObject* parent) : QObject(parent), list(stored()) {}

QQueue<DBSpecifierLackingPassword> RecentDatabases::stored()
{
    return Startup::storedRecentDatabases(QSettings());
}

void RecentDatabases::load()
{
    qCDebug(lcApp) << "**** Settings path: " << QSettings().fileName();
    list = stored();
    if (sharedDatabase && sharedDatabase->isOpen())
        prepend(DBSpecifierLackingPassword(sharedDatabase->getDBSpecifier()));
    removeMissingFiles();
    store();
    emit changed();
}

void RecentDatabases::putFirst(const DBSpecifierLackingPassword& entry)
{
    if (entry.isNull)
        return;
    prepend(entry);
    removeMissingFiles();
    store();
    emit changed();
}

void RecentDatabases::prepend(const DBSpecifierLackingPassword& entry)
{
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (int i = list.size() - 1; i >= 0; --i) {
        if (sameDatabase(list.at(i), entry))
            list.removeAt(i);
    }
    if (!entry.isNull)
        list.prepend(entry);
    // Trimmed after the insertion: a new entry pushes the oldest out of a full list, while one
    // already listed only moves to the front.
    while (list.size() > DBSpecifierLackingPassword::recentListSize)
        list.removeLast();
}

bool RecentDatabases::removeMissingFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen() || !sharedDatabase->isLocal())
        return false;
    bool removed = false;
    for (int i = list.size() - 1; i >= 0; --i) {
        const DBSpecifierLackingPassword& entry = list.at(i);
        if (entry.type == DBSpecifier::LocalFile && !QFileInfo(entry.path()).isFile()) {
            // The reference entry points into the list, so it must not be used after this removal.
            list.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

void RecentDatabases::store()
{
    QSettings().setValue(Startup::recentDatabasesKey, QVariant::fromValue(list));
}
