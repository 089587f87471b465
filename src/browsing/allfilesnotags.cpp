#include "browsing/allfilesnotags.h"

AllFilesNoTags::AllFilesNoTags(Node* parent)
    : FixedNode(AllFilesNoTagsType, parent, QStringLiteral("All files without tags"),
                QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id NOT IN (SELECT file_id FROM file_tag);"),
                QStringLiteral("All files without tags"))
{
}
