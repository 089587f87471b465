/*
 * Fills fixed statement patterns through QString::arg and returns the text; the only state kept is
 * the current tree id, which none of these patterns reads.
 */
#include "database/abstractqueriesmanager.h"

AbstractQueriesManager::AbstractQueriesManager() = default;

AbstractQueriesManager::~AbstractQueriesManager() = default;

void AbstractQueriesManager::setBrowsingTreeId(const id& treeId)
{
    this->treeId = treeId;
}

QString AbstractQueriesManager::selectQuery(const QString& columns, const QString& table,
                                            const QString& condition) const
{
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3;").arg(columns, table, condition);
}

QString AbstractQueriesManager::selectQueryWithoutCondition(const QString& columns, const QString& table) const
{
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3;").arg(columns, table);
}

QString AbstractQueriesManager::insertQuery(const QString& table, const QString& values) const
{
    return QStringLiteral("INSERT INTO %1 VALUES (%2);").arg(table, values);
}

QString AbstractQueriesManager::countFileTagsQuery(const id& tagId, const QString& fileIdList) const
{
    // The inserted text brings its own %1 and %2, which the next two calls fill in order: tag 7
    // with (1,2) ends as file_tag WHERE tag_id=7 AND file_id IN (1,2).
    return QStringLiteral("SELECT count(*) FROM %1;")
        .arg(QStringLiteral("file_tag WHERE tag_id=%1 AND file_id IN %2"))
        .arg(tagId)
        .arg(fileIdList);
}

QString AbstractQueriesManager::deleteFileTagsQuery(const id& tagId, const QString& fileIdList) const
{
    // One pass fills the outer %1 and %2, so the condition's own %1 and %2 remain for the id and
    // the list.
    return QStringLiteral("DELETE FROM %1 WHERE %2;")
        .arg(QStringLiteral("file_tag"), QStringLiteral("tag_id=%1 AND file_id IN %2"))
        .arg(tagId)
        .arg(fileIdList);
}
