#include "browsing/allfilesnotags.h"

AllFilesNoTags::AllFilesNoTags(Node* parent) : BrowsingNode(AllFilesNoTagsType, parent, QStringLiteral("All files without tags")) {}

QString AllFilesNoTags::query() const
{
    return QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id NOT IN (SELECT file_id FROM file_tag);");
}

QString AllFilesNoTags::description() const
{
    return QStringLiteral("All files without tags");
}
