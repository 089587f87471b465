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
    for (id file : ids)
        if (!pendingSet.contains(file)) {
            pendingSet.insert(file);
            pending << file;
        }
}

void FileModificationChecker::stopChecking()
{
    QMutexLocker locker(&lock);
    pending.clear();
    pendingSet.clear();
}

idList FileModificationChecker::pendingIds() const
{
    QMutexLocker locker(&lock);
    return pending;
}
