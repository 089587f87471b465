#pragma once

// Helpers of the tag-relationship tests: stored paths and the indexes of a model's nodes.

#include <QAbstractItemModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "browsing/trmodel.h"
#include "browsing/trnode.h"
#include "database/database.h"

inline bool storePaths(Database* db, const QStringList& paths)
{
    for (const QString& p : paths)
        if (db->query(QStringLiteral("INSERT INTO tag_relationships VALUES (?);"), false, {p}).lastError().isValid())
            return false;
    return true;
}

// The stored paths, sorted.
inline QStringList storedPaths(Database* db)
{
    QStringList paths;
    QSqlQuery q = db->query(QStringLiteral("SELECT relationship_path FROM tag_relationships;"), false);
    for (bool more = q.isValid(); more; more = q.next())
        paths << q.value(0).toString();
    paths.sort();
    return paths;
}

// The index of the relationship node with the path (depth first), or an invalid index.
inline QModelIndex indexOfPath(const QAbstractItemModel* model, const QString& path,
                               const QModelIndex& parent = QModelIndex())
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (TRmodel::nodeAt(index)->relationshipPath() == path)
            return index;
        const QModelIndex below = indexOfPath(model, path, index);
        if (below.isValid())
            return below;
    }
    return QModelIndex();
}
