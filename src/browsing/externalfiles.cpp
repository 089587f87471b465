#include "browsing/externalfiles.h"

ExternalFiles::ExternalFiles(Node* parent) : BrowsingNode(ExternalFilesType, parent, QStringLiteral("All External Files")) {}

QString ExternalFiles::query() const
{
    return QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 0;");
}

QString ExternalFiles::description() const
{
    return QStringLiteral("All files residing in paths external to the database.");
}
