#include "browsing/internalfiles.h"

InternalFiles::InternalFiles(Node* parent) : BrowsingNode(InternalFilesType, parent, QStringLiteral("All Internal Files")) {}

QString InternalFiles::query() const
{
    return QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 1;");
}

QString InternalFiles::description() const
{
    return QStringLiteral("All files with their contents in the database.");
}
