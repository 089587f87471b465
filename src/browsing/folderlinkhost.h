#pragma once

#include <QString>

class QModelIndex;
class QStringList;
class QWidget;
struct AddTarget;

// What the file-adding worker is doing, as far as the browsing tree needs to know.
enum class AdderState {
    Ready,                  // takes the next request
    Busy,                   // runs an operation
    AwaitingDuplicateChoice // waits for the user's choice among duplicates
};

// What the browsing tree needs of the layers above it for folder links: the file-adding
// worker, which sits above the browsing tree, and the two dialogs of a link. The program
// hands one to the tree's view; a view without one treats the worker as ready and adds
// nothing.
class FolderLinkHost
{
public:
    virtual ~FolderLinkHost() = default;

    // The worker's state.
    virtual AdderState adderState() = 0;
    // Queues the adding of the files (absolute paths) to the node of the target; background
    // runs it without progress and messages. The target says whether the files are linked.
    virtual void addLinkedFiles(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                bool background) = 0;
    // The folder dialog of "Auto Link To Folder"; empty when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder)
    {
        return askForFolder(parent, title, startFolder);
    }
    // Shows the paths of a link.
    virtual void showLinkPaths(const QString& absolutePath, const QString& relativePath)
    {
        showPathsDialog(absolutePath, relativePath);
    }

    // The platform's folder dialog and the modal dialog of a link's paths.
    static QString askForFolder(QWidget* parent, const QString& title, const QString& startFolder);
    static void showPathsDialog(const QString& absolutePath, const QString& relativePath);
};
