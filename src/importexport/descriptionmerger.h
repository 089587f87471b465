#pragma once

#include <QString>
#include <QStringList>

// How an imported description meets the description a file of the open database has.
// Texts are compared without regard to case; an empty text is contained in every text.
class DescriptionMerger
{
public:
    static bool contains(const QString& text, const QString& part);
    // The first text, " . ", the second; just the second when the first is empty.
    static QString join(const QString& first, const QString& second);
    // The description a file gets when the imported text meets its own, by descriptions mode
    // (append, replace, none).
    static QString merged(const QString& own, const QString& imported, int mode);
    // The same for several imported texts, in order: appending takes each text that the
    // result does not yet contain; replacing takes the first text.
    static QString mergedAll(const QString& own, const QStringList& imported, int mode);
};
