#pragma once

#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>

#include "database/dbspecifier.h"

class QThread;

// Adds indexes that a server database of an older schema lacks, on a thread and a connection
// of its own, without blocking the other users: each is made with CREATE INDEX CONCURRENTLY,
// which lets them read and write the table meanwhile (it runs outside any transaction, and
// waits for the transactions that had begun before it). A failed build can leave an index
// that the server marks invalid behind: one of our names found invalid is dropped
// (concurrently too) and made again, up to maxAttempts times. A user who may not make
// indexes (not the tables' owner) gets none; the look-ups go on without them.
class ServerIndexBuilder : public QObject
{
    Q_OBJECT
public:
    static ServerIndexBuilder* instance();
    static constexpr int maxAttempts = 3;

    // Makes each index (its name and the definition after "CREATE INDEX CONCURRENTLY IF NOT
    // EXISTS name ON ") that the database of specifier lacks or holds invalid. A build that
    // is running for another database is stopped first; one running for this database goes on.
    void build(const DBSpecifier& specifier, const QList<QPair<QString, QString>>& indexes);
    // Ends a running build (a running statement is cancelled on the server) and waits for its thread.
    void stop();
    // Waits until the running build has ended, without stopping it (tests, measurements).
    void waitForIdle();
    bool isBuilding() const;

signals:
    // A build ended: ok when every index is there and valid; else why not.
    void finished(bool ok, const QString& problem);

private:
    ServerIndexBuilder() = default;
    // Runs on the build's thread.
    bool run(const QString& name, QString* problem);
    void stopLocked();

    QMutex buildLock; // serialises build and stop, which any thread may call

    QThread* thread = nullptr;
    mutable QMutex lock; // guards the members below
    DBSpecifier specifier;
    QList<QPair<QString, QString>> pending;
    int backendPid = 0; // the server process of the build's connection while a statement runs
    std::atomic_bool stopRequested{false};
    int counter = 0;
};
