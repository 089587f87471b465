#include "fileops/fileoperationthread.h"
#include "fileops/fileopslog.h"

#include "fileops/fileoperationprogress.h"

FileOperationThread::FileOperationThread(QObject* parent) : QThread(parent)
{
    setObjectName(QStringLiteral("FileOperationThread"));
    FileOperationProgress* dialog = sharedFileOperationProgress;
    if (dialog) {
        connect(this, &FileOperationThread::startOperation, dialog,
                qOverload<const QString&, bool>(&FileOperationProgress::setTitle));
        connect(this, &QThread::finished, dialog, &QDialog::hide);
        connect(this, &FileOperationThread::progress, dialog, &FileOperationProgress::progress);
        connect(this, &FileOperationThread::startProgress, dialog, &FileOperationProgress::setMaximumToPercent);
        connect(this, &FileOperationThread::progressUnknown, dialog, &FileOperationProgress::setProgressUnknown);
        connect(dialog, &FileOperationProgress::canceled, this, &FileOperationThread::stop);
        connect(this, &FileOperationThread::doingSomething, dialog, &FileOperationProgress::doingSomething);
    } else {
        qCWarning(lcFileops) << "FileOperationThread: no progress dialog exists; operations run without one.";
    }
    // Started by the start signal, after the dialog took the title (GUI-thread emission:
    // both receivers run at once, in connection order). The stop flag is cleared here, before
    // the thread runs, so that a Cancel pressed as soon as the operation shows is not lost.
    connect(this, &FileOperationThread::startOperation, this, [this]() {
        stoppedFlag = false;
        start();
    });
}

void FileOperationThread::run()
{
    qCDebug(lcFileops) << "FileOperationThread::run()";
    performOperation();
}

void FileOperationThread::stop()
{
    qCDebug(lcFileops) << "######  Stopping...";
    stoppedFlag = true;
    wait(1500);
}
