/*
 * Merges description texts by string tests alone, with mergedAll applying merged once or text by
 * text. An imported text already contained in the own one, an empty one included, changes nothing
 * in either mode.
 */
#include "importexport/descriptionmerger.h"

#include "adding/databasecontentschoice.h"

bool DescriptionMerger::contains(const QString& text, const QString& part)
{
    return part.isEmpty() || text.contains(part, Qt::CaseInsensitive);
}

QString DescriptionMerger::join(const QString& first, const QString& second)
{
    return first.isEmpty() ? second : first + QStringLiteral(" . ") + second;
}

QString DescriptionMerger::merged(const QString& own, const QString& imported, int mode)
{
    switch (mode) {
    case DatabaseContentsChoice::AppendDescriptions:
        return contains(own, imported) ? own : join(own, imported);
    case DatabaseContentsChoice::ReplaceDescriptions:
        return contains(own, imported) ? own : imported;
    default:
        return own;
    }
}

QString DescriptionMerger::mergedAll(const QString& own, const QStringList& imported, int mode)
{
    if (imported.isEmpty())
        return own;
    if (mode != DatabaseContentsChoice::AppendDescriptions)
        return merged(own, imported.first(), mode);
    // Each text is tested against the result so far: own "a" with "b" and "B" gives "a . b", since
    // "B" is then contained.
    QString result = own;
    for (const QString& text : imported)
        result = merged(result, text, mode);
    return result;
}
