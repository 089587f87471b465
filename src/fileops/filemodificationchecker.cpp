#include "fileops/filemodificationchecker.h"

FileModificationChecker* sharedFileModificationChecker = nullptr;

FileModificationChecker::FileModificationChecker(QObject* parent) : QObject(parent) {}

FileModificationChecker::~FileModificationChecker()
{
    if (sharedFileModificationChecker == this)
        sharedFileModificationChecker = nullptr;
}

FileModificationChecker* FileModificationChecker::create(QObject* parent)
{
    sharedFileModificationChecker = new FileModificationChecker(parent);
    return sharedFileModificationChecker;
}

void FileModificationChecker::checkFiles(const idList& ids)
{
    QMutexLocker locker(&lock);
    if (!ids.isEmpty())
        batches << ids;
}

void FileModificationChecker::stopChecking()
{
    QMutexLocker locker(&lock);
    batches.clear();
}

idList FileModificationChecker::pendingIds() const
{
    QList<idList> all;
    {
        QMutexLocker locker(&lock);
        all = batches;
    }
    idList pending;
    QSet<id> seen;
    for (const idList& batch : all)
        for (id file : batch)
            if (!seen.contains(file)) {
                seen.insert(file);
                pending << file;
            }
    return pending;
}
