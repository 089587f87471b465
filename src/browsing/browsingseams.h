#pragma once

#include <QString>
#include <functional>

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
// worker (which sits above the browsing tree) and two dialogs that tests replace. The main
// window fills them in; an empty hook answers as noted.
struct BrowsingHooks {
    // ---- the file-adding worker, for the files found in linked folders
    // The worker's state. Empty: ready.
    std::function<AdderState()> adderState;
    // Queues the adding of the files (absolute paths) to the node of the target; background
    // runs it without progress and messages. The target says whether the files are linked.
    std::function<void(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                       bool background)>
        addLinkedFiles;

    // ---- folder links
    // The folder dialog of "Auto Link To Folder"; empty when cancelled. Empty hook: the
    // platform's folder dialog.
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)> chooseFolder;
    // Shows the paths of a link. Empty hook: a modal dialog.
    std::function<void(const QString& absolutePath, const QString& relativePath)> showLinkPaths;
};

// The one set of hooks of the process.
BrowsingHooks& browsingHooks();
