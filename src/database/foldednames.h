#pragma once

#include <QString>

class QSqlQuery;

// Names typed by the user compare as names, without letter case for every letter: the
// databases' lower() folds ASCII letters only, so the candidates are read (those of as many
// characters) and their letters compared here, folded.
class FoldedNames
{
public:
    // The length the stored name must have, for SQL's length(): characters, not UTF-16 units.
    static qlonglong lengthOf(const QString& name);
    // Whether a row of rows, from the one it stands on, holds name in its first column, folded.
    static bool among(QSqlQuery& rows, const QString& name);
};
