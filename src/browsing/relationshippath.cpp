/*
 * Turns lists of tag ids into dotted text and back, and splits a path into its parent and its last
 * id.
 */
#include "browsing/relationshippath.h"

#include <QStringList>

QString idsToRelationshipPath(const idList& ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (id i : ids)
        parts.append(QString::number(i));
    return parts.join(QLatin1Char('.'));
}

idList relationshipPathToIds(const QString& path)
{
    idList ids;
    const QVector<QStringRef> parts = path.splitRef(QLatin1Char('.'), Qt::SkipEmptyParts);
    ids.reserve(parts.size());
    for (const QStringRef& part : parts) {
        bool ok = false;
        const id value = part.toULongLong(&ok);
        // A part that is no number still takes its place: 12.x.30 gives 12, 0, 30.
        ids.append(ok ? value : id(0));
    }
    return ids;
}

QString parentRelationshipPath(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.left(dot);
}

id lastRelationshipId(const QString& path)
{
    bool ok = false;
    // Without a dot the index is -1, so reading starts at 0.
    const id value = path.midRef(path.lastIndexOf(QLatin1Char('.')) + 1).toULongLong(&ok);
    return ok ? value : id(0);
}
