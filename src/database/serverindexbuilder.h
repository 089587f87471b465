#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

#include "database/dbspecifier.h"

// Adds indexes that a server database of an older schema lacks, on a thread and a connection
// of its own, without blocking the other users: each is made with CREATE INDEX CONCURRENTLY,
// which lets them read and write the table meanwhile (it runs outside any transaction, and
// waits for the transactions that had begun before it). A failed build can leave an index
// that the server marks invalid behind: one of our names found invalid is dropped
// (concurrently too) and made again, up to maxAttempts times. A user who may not make
// indexes (not the tables' owner) gets none; the look-ups go on without them.
//
// No call waits for a build: a build is stopped by asking the server, through the build's own
// connection and from a thread of its own, to cancel the statement it runs (a request that
// needs no connection of its own on the server, so also one at its connection limit takes
// it), and a new build waits on its own thread until the one before it has ended.
class ServerIndexBuilder : public QObject
{
    Q_OBJECT
public:
    static ServerIndexBuilder* instance();
    static constexpr int maxAttempts = 3;
    // How often a stop asks the server again to cancel the build's statement until the build
    // has ended (a request that came between two statements, or was lost, cancels nothing).
    static constexpr int cancelRepeatMs = 1000;

    // Makes each index (its name and the definition after "CREATE INDEX CONCURRENTLY IF NOT
    // EXISTS name ON ") that the database of specifier lacks or holds invalid. A build that
    // is running for another database is stopped first (without waiting for it); one running
    // for this database goes on.
    void build(const DBSpecifier& specifier, const QList<QPair<QString, QString>>& indexes);
    // Ends a running build without waiting for it: a running statement is cancelled on the
    // server. The build's thread ends on its own once the server has answered.
    void stop();
    // Waits until the builds have ended, without stopping them (tests, measurements).
    void waitForIdle();
    // Whether the latest build (also one that was stopped) is still running.
    bool isBuilding() const;

signals:
    // A build ended: ok when every index is there and valid; else why not ("stopped" when it
    // was stopped). Emitted on the build's thread.
    void finished(bool ok, const QString& problem);

private:
    struct Build;
    ServerIndexBuilder() = default;
    // Runs on the build's thread.
    bool run(Build* build, const QString& name, QString* problem);
    // Asks the build to stop and its statement to be cancelled, from a thread of its own.
    static void stopBuild(const std::shared_ptr<Build>& build);

    mutable QMutex buildLock; // serialises build, stop and the look at the latest build
    std::shared_ptr<Build> latest;
    int counter = 0;
};
