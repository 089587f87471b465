#include "app/workerfolderlinks.h"

#include <QMetaObject>

#include "adding/fileaddworker.h"

WorkerFolderLinks::WorkerFolderLinks(FileAddWorker* worker) : adder(worker)
{
}

AdderState WorkerFolderLinks::adderState()
{
    return adder ? adder->adderState() : AdderState::Busy;
}

void WorkerFolderLinks::addLinkedFiles(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                       bool background)
{
    if (!adder)
        return;
    const FileAddWorker::OperationVisibility visibility =
        background ? FileAddWorker::Background : FileAddWorker::Visible;
    QPointer<FileAddWorker> worker = adder;
    QMetaObject::invokeMethod(
        worker.data(), [worker, paths, index, target, visibility] {
            if (worker)
                worker->addPathsToTarget(paths, index, target, visibility);
        },
        Qt::QueuedConnection);
}
