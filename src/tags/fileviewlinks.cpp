#include "tags/fileviewlinks.h"

#include <QPointer>

#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "files/contentsmodel.h"
#include "tags/tagdragdrop.h"
#include "tags/tagremovaldialog.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"

void FileViewLinks::install(TitleWidget* title)
{
    ContentsModel::openNodeTagId = [] {
        const TBnode* node = TBtreeModel::currentTBnode();
        return node ? node->tagId() : noId;
    };
    ContentsModel::dropOnOpenNode = [](const QByteArray& fileIds) {
        if (!TBtreeModel::currentNodeShown || !TBtreeModel::hasOpenNode())
            return false;
        // A tag node gives the dropped files its requirements; other nodes take no files.
        if (const TBnode* node = TBtreeModel::currentTBnode()) {
            const listPair requirements = node->tagRequirements();
            linkAndUnlinkFiles(decodeFileIds(fileIds), requirements.first, requirements.second);
        }
        return true;
    };
    QPointer<TitleWidget> guarded(title);
    ContentsModel::applyRequirements = [guarded](const QByteArray& fileIds) {
        return guarded ? guarded->applyRequirementsToFiles(fileIds) : idList();
    };
    ContentsModel::editTagsOfFiles = [](const idList& files, const idList& tags) {
        TagRemovalDialog dialog(files, tags);
        return dialog.exec() != 0;
    };
    ContentsModel::openTags = [](const idList& tags) {
        if (TagView::instance)
            TagView::instance->openTags(tags);
    };
}

void FileViewLinks::uninstall()
{
    ContentsModel::openNodeTagId = nullptr;
    ContentsModel::dropOnOpenNode = nullptr;
    ContentsModel::applyRequirements = nullptr;
    ContentsModel::editTagsOfFiles = nullptr;
    ContentsModel::openTags = nullptr;
}
