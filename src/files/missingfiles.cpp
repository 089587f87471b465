/*
 * Keeps a set of file ids behind one mutex, shared through a single object made on demand;
 * additions and removals announce whether the set still holds an id.
 */
#include "files/missingfiles.h"

#include <QCoreApplication>
#include <atomic>

namespace {
std::atomic<MissingFiles*> theInstance{nullptr};
}

MissingFiles::MissingFiles(QObject* parent) : QObject(parent) {}

MissingFiles* MissingFiles::instance()
{
    MissingFiles* existing = theInstance.load();
    if (existing)
        return existing;
    static QMutex creationLock;
    QMutexLocker locker(&creationLock);
    // Checked again under the lock: another thread may have created the object since the first
    // load.
    existing = theInstance.load();
    if (!existing) {
        existing = new MissingFiles(QCoreApplication::instance());
        theInstance.store(existing);
    }
    return existing;
}

void MissingFiles::addFiles(const QSet<id>& added)
{
    QMutexLocker locker(&lock);
    ids.unite(added);
    emit anyMissing(!ids.isEmpty());
}

void MissingFiles::removeFiles(const QSet<id>& removed)
{
    QMutexLocker locker(&lock);
    ids.subtract(removed);
    emit anyMissing(!ids.isEmpty());
}

void MissingFiles::clear()
{
    QMutexLocker locker(&lock);
    ids.clear();
}

bool MissingFiles::contains(id file) const
{
    QMutexLocker locker(&lock);
    return ids.contains(file);
}

bool MissingFiles::containsAll(const QSet<id>& some) const
{
    QMutexLocker locker(&lock);
    // An empty set of ids gives true.
    return ids.contains(some);
}

QSet<id> MissingFiles::missingIDs() const
{
    QMutexLocker locker(&lock);
    // The caller gets a copy, which later changes to the set do not reach.
    return ids;
}
