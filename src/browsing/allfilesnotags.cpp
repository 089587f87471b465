/*
 * Gives the fixed-node base its texts and a query that selects every file while file_tag is empty.
 */
#include "browsing/allfilesnotags.h"

#include <QCoreApplication>

AllFilesNoTags::AllFilesNoTags(Node* parent)
    : FixedNode(AllFilesNoTagsType, parent, QCoreApplication::translate("FixedNode", "All files without tags"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id NOT IN (SELECT file_id FROM file_tag);"),
                QCoreApplication::translate("FixedNode", "All files without tags"))
{
}
