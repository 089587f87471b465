#include "database/foldednames.h"

#include <QSqlQuery>
#include <QVariant>

qlonglong FoldedNames::lengthOf(const QString& name) { return qlonglong(name.toUcs4().size()); }

bool FoldedNames::among(QSqlQuery& rows, const QString& name)
{
    if (!rows.isValid())
        return false;
    const QString wanted = name.toCaseFolded();
    do {
        if (rows.value(0).toString().toCaseFolded() == wanted)
            return true;
    } while (rows.next());
    return false;
}
