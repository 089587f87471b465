/*
 * Defines the fixed node for files with internal = 0; FixedNode answers from the texts passed
 * here.
 */
#include "browsing/externalfiles.h"

#include <QCoreApplication>

ExternalFiles::ExternalFiles(Node* parent)
    : FixedNode(ExternalFilesType, parent, QCoreApplication::translate("FixedNode", "All External Files"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 0;"),
                QCoreApplication::translate("FixedNode", "All files residing in paths external to the database."))
{
}
