/*
 * Ends background work model by model, then the registered operation, blocking the caller until
 * that thread has finished.
 */
#include "app/backgroundthreads.h"
#include "platform/applog.h"

#include "files/contentsmodel.h"

void BackgroundThreads::setOperationThread(QThread* thread, std::function<void()> stop)
{
    operationThread = thread;
    stopOperation = thread ? std::move(stop) : std::function<void()>();
}

void BackgroundThreads::stopAllBackgroundThreads()
{
    qCDebug(lcApp) << "stopAllBackgroundThreads()";
    // Walks a copy, so a change to the list of instances cannot invalidate the loop.
    for (ContentsModel* model : QList<ContentsModel*>(ContentsModel::instances))
        model->stopThreads();
    if (operationThread) {
        if (stopOperation)
            stopOperation();
        operationThread->wait();
    }
}
