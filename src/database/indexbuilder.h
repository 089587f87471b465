#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>

class QThread;
struct sqlite3;

// Creates indexes of a local database on a thread and a connection of its own, so that the
// window goes on while SQLite reads a large table to build one (seconds for millions of
// rows). Until a build has finished, statements run as they would without the index.
//
// A statement of the build holds the database's write lock while it runs. The program's own
// work goes first: a write of any of the program's connections that meets the build's lock
// makes the build give way (its statement is interrupted and undone at once, giveWay()), and
// the build starts that statement again once the program has written nothing for
// idleDelayMs. A write of another program is waited for as long as it lasts; a stop ends
// that wait as well as a running statement. A statement that fails is tried again later
// (after retryDelayMs, doubling up to maxRetryDelayMs) while the program runs.
//
// A build is stopped (the index being created is then not created) before the database is
// switched or closed, and at the end of the program. A database that this user may not
// write gets no index from the builder: no connection of it writes there, nor leaves a file
// beside it.
class IndexBuilder : public QObject
{
    Q_OBJECT
public:
    static IndexBuilder* instance();
    // Tables of more rows than this get a missing index from the builder rather than at once
    // (a fifth of it where an index of the endings of linked paths is missing, which costs
    // several plain ones to build).
    static constexpr int backgroundRows = 50000;
    // How long the program must have written nothing before a build that gave way goes on.
    static constexpr int idleDelayMs = 2000;
    // The first wait before a failed statement is tried again; each failure doubles it.
    static constexpr int retryDelayMs = 5000;
    static constexpr int maxRetryDelayMs = 600000;

    // Runs the statements one after another on a new connection to the database at path.
    // A build of the same database that is still running runs them after its own; a build
    // of another database is stopped first. GUI thread.
    void build(const QString& path, const QStringList& statements);
    // Ends a running build and waits for its thread, also while it waits for a lock or for
    // the program to be idle: a statement that is running is interrupted where SQLite allows
    // it, else it runs to its end. GUI thread.
    void stop();
    // Waits until the running build has ended, without stopping it (tests, measurements).
    void waitForIdle();
    bool isBuilding() const;
    // True while a statement of the build waits for a write lock that another connection holds.
    bool isWaitingForLock() const { return waitingForLock.load(); }

    // Called by the program's own connections, from any thread.
    // A write of the program found the database locked: a statement of the build that holds
    // the lock (or waits for it) is interrupted, to be run again when the program is idle.
    // Returns once that statement has ended, also when the build has started its next one
    // meanwhile: true then, false when none was running (the lock is another program's).
    static bool giveWay();
    // A write of the program went through: a build that gave way waits on.
    static void noteWrite();

    // Tests: the delays above; a build that waits for the program to be idle waits by the
    // new idle delay from the call on.
    void setDelaysForTesting(int idleMs, int retryMs);
    // Tests: while set, a running statement of the build keeps its lock until it is stopped
    // or gives way (a build that would otherwise be over too soon to meet).
    void holdStatementsForTesting(bool hold);

signals:
    // A build ended: ok when every statement ran; false when it was stopped first.
    void finished(const QString& path, bool ok);
    // A statement failed and will be tried again later (emitted on the build's thread).
    void attemptFailed(const QString& path, const QString& error);
    // Tests: a statement of the build holds the write lock and keeps it, as
    // holdStatementsForTesting() asked (emitted on the build's thread).
    void statementHeld();

private:
    IndexBuilder();
    ~IndexBuilder() override;
    // Runs on the build's thread.
    bool run(const QString& name, const QString& path);
    // Waits until the program has been idle long enough and no retry is due later; false
    // when the build was stopped meanwhile. Caller holds lock.
    bool waitForTurn();
    // The next statement to run; empty when none is left, and the build then counts as ended.
    // Caller holds lock.
    QString nextStatement();
    static int poll(void* self);
    static int busy(void* self, int count);
    static qint64 nowMs();

    QThread* thread = nullptr;
    mutable QMutex lock; // guards the members up to handle
    QWaitCondition changed;
    QString buildPath;
    QStringList pending;
    bool running = false;
    bool statementRunning = false;
    // How many statements of the builder have started and ended (a statement's number is the
    // count of starts once it has started): a write that gives way waits for one by its number.
    quint64 statementsStarted = 0;
    quint64 statementsEnded = 0;
    qint64 retryAt = 0;
    sqlite3* handle = nullptr; // the build's connection while it is open
    std::atomic_bool stopRequested{false};
    std::atomic_bool yieldRequested{false};
    std::atomic_bool waitingForLock{false};
    std::atomic_bool holdForTesting{false};
    std::atomic_bool workPending{false};
    std::atomic<qint64> lastWriteMs{0};
    std::atomic_int idleMs{idleDelayMs};
    std::atomic_int firstRetryMs{retryDelayMs};
    int connectionCounter = 0;
};
