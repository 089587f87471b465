#pragma once

#include <QObject>
#include <QPointer>

#include "files/contentslinks.h"

class TitleWidget;

// Gives a contents model what its file operations need of the tag side and the browsing
// tree: the tag of the open node, the drop of files on the open node or under the title
// bar's requirements, the dialog of file tags and the opening of tags.
class FileViewLinks : public QObject, public FileTagActions
{
public:
    // title is the title bar whose requirements dropped files get (may be null).
    FileViewLinks(TitleWidget* title, QObject* parent);

    id openNodeTagId() const override;
    bool dropOnOpenNode(const QByteArray& fileIds) override;
    idList applyRequirements(const QByteArray& fileIds) override;
    bool editTagsOfFiles(const idList& files, const idList& tags) override;
    void openTags(const idList& tags) override;

private:
    QPointer<TitleWidget> title;
};
