#include "browsing/externalfiles.h"

ExternalFiles::ExternalFiles(Node* parent)
    : FixedNode(ExternalFilesType, parent, QStringLiteral("All External Files"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 0;"),
                QStringLiteral("All files residing in paths external to the database."))
{
}
