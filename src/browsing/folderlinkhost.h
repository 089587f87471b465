#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "database/types.h"

class QModelIndex;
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
    // The files of linked folders on their way into the database, per node: from the moment
    // a check hands them over until the add that takes them has ended (stored, refused or
    // given up). Until they are stored the node does not show them, so a check that runs
    // meanwhile finds them again; it does not hand them over a second time. Used from the
    // tree's thread and the worker's.
    class FilesInFlight
    {
    public:
        // Holds the paths for the node and returns those that were not held already.
        QStringList hold(id node, const QStringList& paths);
        void release(id node, const QStringList& paths);
        bool holds(id node, const QString& path) const;

    private:
        mutable QMutex lock;
        QHash<id, QSet<QString>> held;
    };

    virtual ~FolderLinkHost() = default;

    // The worker's state.
    virtual AdderState adderState() = 0;
    // Queues the adding of the files (absolute paths) to the node of the target; background
    // runs it without progress and messages. The target says whether the files are linked.
    // The files were held in inFlight for the node; the host releases them when their add
    // has ended.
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

    // Shared with the adds that are on their way, which may end after the host.
    const std::shared_ptr<FilesInFlight> inFlight = std::make_shared<FilesInFlight>();

    // The platform's folder dialog and the modal dialog of a link's paths.
    static QString askForFolder(QWidget* parent, const QString& title, const QString& startFolder);
    static void showPathsDialog(const QString& absolutePath, const QString& relativePath);
};
