#include "browsing/allfilesanytags.h"

AllFilesAnyTags::AllFilesAnyTags(Node* parent) : BrowsingNode(AllFilesAnyTagsType, parent, QStringLiteral("All files with tags")) {}

QString AllFilesAnyTags::query() const
{
    return QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_id IN (SELECT DISTINCT(file_id) FROM file_tag);");
}

QString AllFilesAnyTags::description() const
{
    return QStringLiteral("All files with tags");
}
