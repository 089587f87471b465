/*
 * Hands files found in linked folders to the add worker through a queued call and releases them
 * from the shared in-flight record once the add is over. Every path through the code ends in a
 * release or leaves one waiting for operationEnded().
 */
#include "app/workerfolderlinks.h"

#include <QMetaObject>
#include <memory>

#include "adding/fileaddworker.h"

WorkerFolderLinks::WorkerFolderLinks(FileAddWorker* worker) : adder(worker)
{
}

AdderState WorkerFolderLinks::adderState()
{
    // With the worker gone the answer is Busy, the same as for one that cannot take files.
    return adder ? adder->adderState() : AdderState::Busy;
}

void WorkerFolderLinks::addLinkedFiles(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                       bool background)
{
    // The queued call holds this shared pointer instead of the object itself, so it can run after
    // the object is gone.
    const std::shared_ptr<FilesInFlight> flight = inFlight;
    const id node = target.nodeId;
    if (!adder) {
        flight->release(node, paths);
        return;
    }
    const FileAddWorker::OperationVisibility visibility =
        background ? FileAddWorker::Background : FileAddWorker::Visible;
    QPointer<FileAddWorker> worker = adder;
    QMetaObject::invokeMethod(
        worker.data(),
        [worker, paths, index, target, visibility, flight, node] {
            if (!worker) {
                flight->release(node, paths);
                return;
            }
            // A request that the worker refuses, or whose add ended at once, lets go of its
            // files now; otherwise when the worker is ready again after this add.
            const bool accepted = worker->getState() == FileAddWorker::Ready;
            if (accepted)
                worker->addPathsToTarget(paths, index, target, visibility);
            // If the worker is Ready again, its end signal may already have passed; waiting for it
            // would hold the files until some later add.
            if (!accepted || worker->getState() == FileAddWorker::Ready) {
                flight->release(node, paths);
                return;
            }
            // The connection is shared with its own slot so that the slot can disconnect itself
            // after one run.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(worker.data(), &FileAddWorker::operationEnded, worker.data(),
                                           [connection, flight, node, paths] {
                                               QObject::disconnect(*connection);
                                               flight->release(node, paths);
                                           });
        },
        Qt::QueuedConnection);
}
