/*
 * Builds tag nodes from stored relationship paths and removes those paths again. A subtree is read
 * by one statement, grouped by parent path, and handed down through the constructors, so
 * descendants need no queries of their own. Each node registers in the tag index before its
 * children are built and leaves it on destruction; its tag and path never change in between.
 */
#include "browsing/trnode.h"
#include "browsing/browsinglog.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "browsing/relationshippath.h"
#include "browsing/trmodel.h"
#include "database/database.h"

TRnode::TRnode(Node* parent, id tagId, const QString& relationshipPath, Database* database)
    : VisibleNode(TRnodeType, parent, QString()), tagIdValue(tagId), path(relationshipPath), db(database)
{
    TRmodel::registerNode(tagIdValue, this);
    populate();
}

TRnode::TRnode(Node* parent, id tagId, const QString& relationshipPath, Database* database,
               const RelationshipRows& rows)
    : VisibleNode(TRnodeType, parent, QString()), tagIdValue(tagId), path(relationshipPath), db(database)
{
    TRmodel::registerNode(tagIdValue, this);
    // The rows are already at hand, so the node counts as populated without a query.
    populated = true;
    build(rows);
}

TRnode::~TRnode()
{
    TRmodel::unregisterNode(this);
    // The children leave the tag index while this node still exists.
    plainClearChildren();
}

void TRnode::populate()
{
    populated = true;
    // Old children go first, or a repeated call would double them. No model signals are sent from
    // here.
    plainClearChildren();
    build(readRows(db, path));
}

void TRnode::build(const RelationshipRows& rows)
{
    const auto it = rows.constFind(path);
    if (it == rows.constEnd())
        return;
    for (const QString& childPath : it.value())
        appendChild(new TRnode(this, lastRelationshipId(childPath), childPath, db, rows));
}

QString TRnode::name() const
{
    if (!db)
        return QString();
    // An absent tag or a failed query gives an empty name.
    const QSqlQuery q = db->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=?;"), true,
                                  {QVariant::fromValue<qulonglong>(tagIdValue)});
    return q.isValid() ? q.value(0).toString() : QString();
}

// Values are appended in the order of the placeholders, so a caller must add those for earlier
// placeholders beforehand. For path "3.7" the server form compares the first 4 characters with
// "3.7."; the local form takes what lies between "3.7." and "3.7/". Both admit "3.7.10" and leave
// out "3.7" and "3.71".
QString TRnode::belowCondition(Database* database, const QString& path, QVariantList* values)
{
    const QString prefix = path + QLatin1Char('.');
    if (database && database->isServer()) {
        // The server compares text by its locale, in which "." and "/" need not be
        // neighbours: compare the leading characters instead.
        values->append(prefix);
        return QStringLiteral("substr(relationship_path, 1, %1) = ?").arg(prefix.size());
    }
    // Every text that starts with "P." lies between "P." and "P/" ("/" follows ".").
    values->append(prefix);
    values->append(path + QLatin1Char('/'));
    return QStringLiteral("relationship_path > ? AND relationship_path < ?");
}

RelationshipRows TRnode::readRows(Database* database, const QString& underPath, bool* ok)
{
    RelationshipRows rows;
    // Set to false up front so that each early return reports failure; the empty result alone
    // would look like a tree without children.
    if (ok)
        *ok = false;
    if (!database || !database->isOpen())
        return rows;
    QVariantList values;
    QString statement = QStringLiteral("SELECT relationship_path FROM tag_relationships");
    if (!underPath.isEmpty())
        statement += QStringLiteral(" WHERE ") + belowCondition(database, underPath, &values);
    // A local database gives the rows in the order of their creation, which is the order in
    // which new children are appended in memory.
    if (!database->isServer())
        statement += QStringLiteral(" ORDER BY rowid");
    QSqlQuery q = database->query(statement + QLatin1Char(';'), true, values);
    if (q.lastError().isValid())
        return rows;
    // The query already stands on its first row, so calling next() before reading would skip it.
    for (bool more = q.isValid(); more; more = q.next()) {
        const QString p = q.value(0).toString();
        rows[parentRelationshipPath(p)].append(p);
    }
    if (ok)
        *ok = true;
    return rows;
}

bool TRnode::deleteRelationshipRows()
{
    if (!db)
        return false;
    // The node's own path is bound first, since belowCondition() excludes it and appends its
    // values behind. Only an error counts as failure: rows that are already gone still give true.
    QVariantList values{path};
    const QString statement = QStringLiteral("DELETE FROM tag_relationships WHERE relationship_path = ? OR (")
        + belowCondition(db, path, &values) + QStringLiteral(");");
    if (db->query(statement, true, values).lastError().isValid()) {
        qCWarning(lcBrowsing) << "Could not delete the relationship subtree of" << path;
        return false;
    }
    return true;
}

void TRnode::appendSubtreeTagIds(idList* out) const
{
    // The cast relies on tag nodes having only tag nodes as children. For 3 with children 7 and 5,
    // and 9 below 7, the order is 9, 7, 5, 3.
    for (Node* c : childList)
        static_cast<const TRnode*>(c)->appendSubtreeTagIds(out);
    out->append(tagIdValue);
}

idList TRnode::subtreeTagIds() const
{
    idList ids;
    appendSubtreeTagIds(&ids);
    return ids;
}
