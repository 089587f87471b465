/*
 * Defines the fixed node for files with internal = 1; FixedNode answers from the texts passed
 * here.
 */
#include "browsing/internalfiles.h"

#include <QCoreApplication>

InternalFiles::InternalFiles(Node* parent)
    : FixedNode(InternalFilesType, parent, QCoreApplication::translate("FixedNode", "All Internal Files"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.internal = 1;"),
                QCoreApplication::translate("FixedNode", "All files with their contents in the database."))
{
}
