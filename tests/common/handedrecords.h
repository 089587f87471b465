#pragma once

#include <QList>
#include <QObject>

#include "adding/fileaddworker.h"
#include "files/file.h"

// The records of new files that an adding worker hands on with manipulatedFiles belong to
// whoever takes them: in the window, the views. A test or helper without views takes them
// here and frees them at once, on the worker's thread, for as long as the worker lives.
inline void freeHandedRecords(FileAddWorker* worker)
{
    QObject::connect(
        worker, &FileAddWorker::manipulatedFiles, worker,
        [](const idList&, const QList<File*>& files) { qDeleteAll(files); }, Qt::DirectConnection);
}
