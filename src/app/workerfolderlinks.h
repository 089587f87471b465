#pragma once

#include <QPointer>

#include "browsing/folderlinkhost.h"

class FileAddWorker;

// The folder links of the browsing tree served by the file-adding worker: the files found
// in linked folders go to it, as links, in the background or not as the preferences say.
class WorkerFolderLinks : public FolderLinkHost
{
public:
    explicit WorkerFolderLinks(FileAddWorker* worker);

    AdderState adderState() override;
    void addLinkedFiles(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                        bool background) override;

private:
    QPointer<FileAddWorker> adder;
};
