/*
 * Unwraps the sqlite3 connection from a Qt driver handle and settles whether the library may be
 * called on it directly. Both driverRunsOnOurLibrary() overloads look at sameLibrary first; while
 * it is 0 they ask the driver's SQLite for its version and source id, and remember() compares
 * these with the linked library's own.
 */
#include "database/sqlitehandle.h"
#include "database/databaselog.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <sqlite3.h>

#include "database/database.h"

namespace {
// 0 not known yet, 1 yes, -1 no. Known after the first local database asked.
std::atomic_int sameLibrary{0};
} // namespace

sqlite3* SqliteHandle::connectionOf(const QVariant& handle)
{
    // The type name is checked before the cast because constData() is untyped: it points at the
    // stored pointer, hence the extra dereference.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

bool SqliteHandle::driverRunsOnOurLibrary(Database* database)
{
    const int known = sameLibrary.load();
    if (known != 0)
        return known > 0;
    const QSqlQuery row = database->query(QStringLiteral("SELECT sqlite_version(), sqlite_source_id();"), false);
    if (!row.isValid())
        return false; // not known: asked again next time
    return remember(row.value(0).toString(), row.value(1).toString());
}

bool SqliteHandle::driverRunsOnOurLibrary(const QSqlDatabase& connection)
{
    const int known = sameLibrary.load();
    if (known != 0)
        return known > 0;
    QSqlQuery row(connection);
    if (!row.exec(QStringLiteral("SELECT sqlite_version(), sqlite_source_id();")) || !row.next())
        return false; // not known: asked again next time
    return remember(row.value(0).toString(), row.value(1).toString());
}

bool SqliteHandle::remember(const QString& version, const QString& sourceId)
{
    // Both must match, as two builds can share a version number and still differ in source id.
    const bool same = version == QLatin1String(sqlite3_libversion()) && sourceId == QLatin1String(sqlite3_sourceid());
    if (!same)
        qCWarning(lcDatabase).noquote() << "The SQLite driver runs on SQLite" << version << "and this program on"
                                        << sqlite3_libversion() << "; contents are read through statements.";
    // Never 0, so a "no" ends the asking just as a "yes" does.
    sameLibrary = same ? 1 : -1;
    return same;
}
