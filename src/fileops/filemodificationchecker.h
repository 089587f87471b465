#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>

#include "database/types.h"

// The process-wide checker of external files for modification and disappearance.
// For now it only takes the ids handed to it and keeps them queued; the check itself
// (reading the files, marking missing ones, updating changed ones) comes later.
class FileModificationChecker : public QObject
{
    Q_OBJECT
public:
    // Creates the one checker with the given parent and makes it sharedFileModificationChecker.
    static FileModificationChecker* create(QObject* parent);
    ~FileModificationChecker() override;

    // Queues the ids that are not queued yet; returns at once.
    void checkFiles(const idList& ids);
    // Drops every queued id.
    void stopChecking();
    // The ids waiting for a check, in the order they were handed over.
    idList pendingIds() const;

signals:
    void noLongerPresent(const idList& ids);
    void present(const QSet<id>& ids);

private:
    explicit FileModificationChecker(QObject* parent);

    mutable QMutex lock;
    // The lists as handed over (shared, not copied); repeated ids are dropped when read.
    QList<idList> batches;
};

extern FileModificationChecker* sharedFileModificationChecker;
