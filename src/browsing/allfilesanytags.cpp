#include "browsing/allfilesanytags.h"

AllFilesAnyTags::AllFilesAnyTags(Node* parent)
    : FixedNode(AllFilesAnyTagsType, parent, QStringLiteral("All files with tags"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id IN (SELECT DISTINCT(file_id) FROM file_tag);"),
                QStringLiteral("All files with tags"))
{
}
