#include "database/boundids.h"

#include <QSqlQuery>
#include <atomic>

#include "database/database.h"

namespace {

QString joined(const idList& ids, QChar open, QChar close)
{
    QString text;
    text.reserve(ids.size() * 8 + 2);
    text += open;
    for (int i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::number(ids.at(i));
    }
    text += close;
    return text;
}

} // namespace

QString BoundIds::arrayText(const idList& ids)
{
    return joined(ids, QLatin1Char('{'), QLatin1Char('}'));
}

QString BoundIds::jsonText(const idList& ids)
{
    return joined(ids, QLatin1Char('['), QLatin1Char(']'));
}

bool BoundIds::readsJson(Database* database)
{
    if (!database || !database->isLocal() || !database->isOpen())
        return false;
    // Every connection of the program uses the one SQLite library: it is asked once, on the
    // calling thread's own connection, and outside the program's statements (which are
    // counted per action).
    static std::atomic<int> answer{-1};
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
