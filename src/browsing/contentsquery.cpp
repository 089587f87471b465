/*
 * Turns lists of tags into one SQL text that picks files, and into a rich-text line that describes
 * the same choice. A file must carry all required tags, at least one of the anyOf tags if there
 * are any, and none of the excluded ones. buildContentsQuery() writes these parts in that order,
 * with tagCondition() supplying the test for each tag; rarestFirst() may reorder the required
 * tags, which changes the speed but not the files found.
 */
#include "browsing/contentsquery.h"
#include "browsing/browsinglog.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVector>
#include <algorithm>

#include "browsing/trmodel.h"
#include "database/database.h"

namespace {
QString tagName(id tag)
{
    if (!sharedDatabase)
        return QString();
    // The value is read without next(): query() leaves the result on its first row, and isValid()
    // is false when there is none.
    const QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag));
    return q.isValid() ? q.value(0).toString() : QString();
}

// Tag names are text, not markup.
QString escapedName(id tag)
{
    return tagName(tag).toHtmlEscaped();
}
// On a local database the required tags are joined rarest first. SQLite keeps no statistics
// per tag, so it follows the order of the joins, and starting from the smallest set is what
// makes a query of several tags fast. Ties, and no open database, keep the given order.
idList rarestFirst(const idList& required, bool r)
{
    if (required.size() < 2 || !sharedDatabase || !sharedDatabase->isOpen() || !sharedDatabase->isLocal())
        return required;
    QVector<QPair<qint64, int>> counts; // (links, position)
    for (int i = 0; i < required.size(); ++i) {
        const QSqlQuery q = sharedDatabase->query(
            QStringLiteral("SELECT count(*) FROM file_tag WHERE tag_id ") + tagCondition(required.at(i), r) + ';', false);
        // One failed count gives up the whole reordering, because a partial list would lose
        // required tags.
        if (!q.isValid())
            return required;
        counts.append(qMakePair(q.value(0).toLongLong(), i));
    }
    // The position travels with its count so that the tag can be found again: tags 5, 7, 9 with
    // 40, 3 and 12 links come out as 7, 9, 5.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const QPair<qint64, int>& a, const QPair<qint64, int>& b) { return a.first < b.first; });
    idList ordered;
    for (const auto& c : counts)
        ordered.append(required.at(c.second));
    return ordered;
}
} // namespace

QString tagCondition(id tag, bool tagRelationships)
{
    // The operator is part of the result, so callers write it straight after the column name.
    if (!tagRelationships)
        return QStringLiteral("= ") + QString::number(tag);
    return QStringLiteral("IN ") + Database::toSqlList(TRmodel::tagAndDescendants(tag));
}

QString buildContentsQuery(const listPair& requirements, bool r, const idList& anyOf)
{
    const idList required = rarestFirst(requirements.first, r);
    const idList& excluded = requirements.second;
    const int n = required.size();
    const int m = anyOf.size();

    QString text;
    if (n > 0) {
        // Each required tag gets its own file_tag alias, and the aliases are chained by file_id.
        // Tags 5 and 7 without relationships give "t0.file_id=t1.file_id AND t1.tag_id = 5 AND
        // t2.tag_id = 7 AND t1.file_id=t2.file_id".
        QString from = QStringLiteral("SELECT DISTINCT * FROM files AS t0,");
        QString where = QStringLiteral(" WHERE t0.file_id=t1.file_id AND");
        QString join;
        for (int k = 1; k <= n; ++k) {
            from += QStringLiteral(" file_tag AS t%1").arg(k);
            if (k < n)
                from += QLatin1Char(',');
            where += QStringLiteral(" t%1.tag_id %2").arg(k).arg(tagCondition(required.at(k - 1), r));
            // With two or more tags the AND after the last one leads into the chain built below; a
            // single tag has no chain.
            if (n >= 2)
                where += QStringLiteral(" AND");
        }
        for (int k = 1; k < n; ++k) {
            join += QStringLiteral(" t%1.file_id=t%2.file_id").arg(k).arg(k + 1);
            if (k < n - 1)
                join += QStringLiteral(" AND");
        }
        text = from + where + join;
    } else if (m == 0 && !excluded.isEmpty()) {
        // With only excluded tags the EXCEPT parts need a set to subtract from, which is all
        // files.
        text = QStringLiteral("SELECT DISTINCT * FROM files AS t0");
    }

    if (m > 0) {
        QStringList parts;
        for (int k = 1; k <= m; ++k)
            parts.append(QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t%1 WHERE t%1.tag_id %2 "
                                        "AND t0.file_id=t%1.file_id")
                             .arg(k)
                             .arg(tagCondition(anyOf.at(k - 1), r)));
        // The parentheses of the derived table keep the UNION together. Written flat, "A INTERSECT
        // B UNION C" would let in files of C that lack the required tags.
        const QString joined = parts.join(QStringLiteral(" UNION "));
        // The derived table is named, as PostgreSQL requires.
        if (n > 0)
            text += QStringLiteral(" INTERSECT SELECT DISTINCT file_id FROM (") + joined + QStringLiteral(" ) AS anyof");
        else
            text = joined;
    }

    for (id tag : excluded)
        text += QStringLiteral(" EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
                               "t1.file_id=t0.file_id AND t1.tag_id ")
            + tagCondition(tag, r);

    qCDebug(lcBrowsing).noquote() << "\nquery_string\n" << text;
    return text + QLatin1Char(';');
}

QString describeTagRequirements(const listPair& requirements, const idList& anyOf)
{
    const idList& required = requirements.first;
    const idList& excluded = requirements.second;
    // Both texts go into one arg() call, so a "%2" inside a tag name is not taken for a
    // placeholder.
    const QString item = QStringLiteral(" %1 <i>%2</i> ");
    QString text;
    for (id tag : required)
        text += item.arg(escapedName(tag), QStringLiteral("and"));
    // Cuts the last " <i>and</i> ", 12 characters. With anyOf tags it stays, to join the bracket
    // that follows.
    if (!required.isEmpty() && anyOf.isEmpty())
        text.chop(12);
    if (!anyOf.isEmpty()) {
        if (!required.isEmpty())
            text += QLatin1Char('(');
        for (id tag : anyOf)
            text += item.arg(escapedName(tag), QStringLiteral("or"));
        text.chop(11);
        if (!required.isEmpty())
            text += QLatin1Char(')');
    }
    if (!excluded.isEmpty()) {
        text += required.isEmpty() ? QStringLiteral("<i>without:</i> ") : QStringLiteral(", <i>without:</i> ");
        for (id tag : excluded)
            text += QStringLiteral(" %1 <i>or</i> ").arg(escapedName(tag));
        text.chop(10);
    }
    return text;
}
