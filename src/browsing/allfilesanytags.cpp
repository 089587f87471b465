/*
 * Gives the fixed-node base its translated texts and a query for files whose id occurs in
 * file_tag.
 */
#include "browsing/allfilesanytags.h"

#include <QCoreApplication>

AllFilesAnyTags::AllFilesAnyTags(Node* parent)
    : FixedNode(AllFilesAnyTagsType, parent, QCoreApplication::translate("FixedNode", "All files with tags"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id IN (SELECT DISTINCT(file_id) FROM file_tag);"),
                QCoreApplication::translate("FixedNode", "All files with tags"))
{
}
