#pragma once

#include <QString>
#include <QStringList>

class QSqlQuery;

// Names typed by the user compare as names, without letter case for every letter: the
// databases' lower() folds ASCII letters only (a server in the C locale too), so the
// candidates are read and their letters compared here, folded.
class FoldedNames
{
public:
    // The length the stored name must have, for SQL's length(): characters, not UTF-16 units.
    static qlonglong lengthOf(const QString& name);
    // Whether a row of rows, from the one it stands on, holds name in its first column, folded.
    static bool among(QSqlQuery& rows, const QString& name);
    // Every name that folds to what name folds to, but for ASCII letter case: lower() of the
    // stored name equals lower() of one of them for every stored name that equals name folded
    // (a lower(name) index finds them all). Each letter other than an ASCII one is taken in
    // each of its cases, an ASCII letter also as the other letters that fold to it (the
    // Kelvin sign for k, the long s for s). False where that cannot be said in at most limit
    // names (a name with a letter whose folded form is longer, or too many such letters):
    // the caller then reads the names of the same length.
    static bool spellings(const QString& name, int limit, QStringList* out);
};
