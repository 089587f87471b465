/*
 * Passes requests about files and tags on to the browsing tree, the title bar, the removal dialog
 * and the tag view. It keeps no state but a guarded pointer to the title bar. Where the open node,
 * title bar or tag view is absent, the calls that need it do nothing or answer with a neutral
 * value.
 */
#include "tags/fileviewlinks.h"

#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "tags/tagdragdrop.h"
#include "tags/tagremovaldialog.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"

FileViewLinks::FileViewLinks(TitleWidget* title, QObject* parent) : QObject(parent), title(title) {}

id FileViewLinks::openNodeTagId() const
{
    const TBnode* node = TBtreeModel::currentTBnode();
    return node ? node->tagId() : noId;
}

bool FileViewLinks::dropOnOpenNode(const QByteArray& fileIds)
{
    if (!TBtreeModel::currentNodeShown || !TBtreeModel::hasOpenNode())
        return false;
    // A tag node gives the dropped files its requirements; other nodes take no files.
    if (const TBnode* node = TBtreeModel::currentTBnode()) {
        const listPair requirements = node->tagRequirements();
        linkAndUnlinkFiles(decodeFileIds(fileIds), requirements.first, requirements.second);
    }
    return true;
}

idList FileViewLinks::applyRequirements(const QByteArray& fileIds)
{
    // The QPointer turns null when the title bar is destroyed, so this test also covers that case.
    return title ? title->applyRequirementsToFiles(fileIds) : idList();
}

bool FileViewLinks::editTagsOfFiles(const idList& files, const idList& tags)
{
    TagRemovalDialog dialog(files, tags);
    // QDialog::Rejected is zero, so any other result code counts as edited.
    return dialog.exec() != 0;
}

void FileViewLinks::openTags(const idList& tags)
{
    if (TagView::instance)
        TagView::instance->openTags(tags);
}
