#include "browsing/internalfiles.h"

InternalFiles::InternalFiles(Node* parent)
    : FixedNode(InternalFilesType, parent, QStringLiteral("All Internal Files"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 1;"),
                QStringLiteral("All files with their contents in the database."))
{
}
