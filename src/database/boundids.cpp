/*
 * Writes a list of ids as one piece of text and builds SQL around it. condition() and rows()
 * choose in the same order: a server gets an array, a local database whose library reads JSON gets
 * a JSON array, and either way one value is appended to match the one placeholder. Otherwise
 * condition() writes the ids out and rows() returns an empty text.
 */
#include "database/boundids.h"

#include <QSqlQuery>
#include <atomic>
#include <charconv>

#include "database/database.h"

namespace {

QString joined(const idList& ids, char open, char close)
{
    // Written digit by digit into one buffer: a hundred thousand ids are one allocation.
    QByteArray text;
    // A 64-bit id takes at most 20 characters, plus one for a comma; the + 2 is for the brackets.
    // The ids 5 and 12 reserve 44 bytes and use 6.
    text.resize(ids.size() * 21 + 2);
    char* at = text.data();
    char* const end = at + text.size();
    *at++ = open;
    for (int i = 0; i < ids.size(); ++i) {
        if (i > 0)
            *at++ = ',';
        at = std::to_chars(at, end, ids.at(i)).ptr;
    }
    *at++ = close;
    text.truncate(int(at - text.data()));
    return QString::fromLatin1(text);
}

} // namespace

QString BoundIds::arrayText(const idList& ids)
{
    return joined(ids, '{', '}');
}

QString BoundIds::jsonText(const idList& ids)
{
    return joined(ids, '[', ']');
}

bool BoundIds::readsJson(Database* database)
{
    if (!database || !database->isLocal() || !database->isOpen())
        return false;
    // Every connection of the program uses the one SQLite library: it is asked once, on the
    // calling thread's own connection, and outside the program's statements (which are
    // counted per action).
    static std::atomic<int> answer{-1};
    // -1 means not asked yet. A connection that is not open leaves it so, and the next call asks
    // again; a failed statement counts as no.
    if (answer.load() < 0) {
        QSqlDatabase connection = database->connection();
        if (!connection.isOpen())
            return false;
        QSqlQuery q(connection);
        const bool reads = q.exec(QStringLiteral("SELECT json_valid('[1,2]');")) && q.next() && q.value(0).toInt() == 1;
        q.finish();
        answer.store(reads ? 1 : 0);
    }
    return answer.load() == 1;
}

QString BoundIds::condition(Database* database, const QString& column, const idList& ids, QVariantList* values)
{
    // This text has no placeholder, so nothing may be appended to values.
    if (ids.isEmpty())
        return QStringLiteral("1=0");
    if (database && database->isServer()) {
        *values << arrayText(ids);
        return column + QStringLiteral(" = ANY(CAST(? AS bigint[]))");
    }
    if (readsJson(database)) {
        *values << jsonText(ids);
        return column + QStringLiteral(" IN (SELECT value FROM json_each(?))");
    }
    return column + QStringLiteral(" IN ") + Database::toSqlList(ids);
}

QString BoundIds::rows(Database* database, const idList& ids, QVariantList* values)
{
    if (database && database->isServer()) {
        *values << arrayText(ids);
        return QStringLiteral("(SELECT unnest(CAST(? AS bigint[])) AS id)");
    }
    if (readsJson(database)) {
        *values << jsonText(ids);
        return QStringLiteral("(SELECT value AS id FROM json_each(?))");
    }
    // values is untouched on this path, so the caller can pass the same list on to condition().
    return QString();
}
