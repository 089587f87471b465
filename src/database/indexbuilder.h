#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

class QThread;

// Creates indexes of a local database on a thread and a connection of its own, so that the
// window goes on while SQLite reads a large table to build one (seconds for millions of
// rows). Until a build has finished, statements run as they would without the index.
//
// The build holds the database's write lock while it runs: another connection's write waits
// for it as for any other writer. A build is stopped (the index being created is then not
// created) before the database is switched or closed, and at the end of the program.
class IndexBuilder : public QObject
{
    Q_OBJECT
public:
    static IndexBuilder* instance();
    // Tables of more rows than this get a missing index from the builder rather than at once.
    static constexpr int backgroundRows = 50000;

    // Runs the statements one after another on a new connection to the database at path.
    // A build of the same database that is still running runs them after its own; a build
    // of another database is stopped first. GUI thread.
    void build(const QString& path, const QStringList& statements);
    // Ends a running build and waits for its thread: a statement that is running is
    // interrupted where SQLite allows it, else it runs to its end. GUI thread.
    void stop();
    // Waits until the running build has ended, without stopping it (tests, measurements).
    void waitForIdle();
    bool isBuilding() const;

signals:
    // A build ended: ok when every statement ran; false when one failed or it was stopped.
    void finished(const QString& path, bool ok);

private:
    IndexBuilder() = default;
    ~IndexBuilder() override;
    // Runs on the build's thread.
    bool run(const QString& name, const QString& path);
    // The next statement to run; empty when none is left, and the build then counts as ended.
    QString takeStatement();
    static int poll(void* self);

    QThread* thread = nullptr;
    QMutex lock; // guards the three below
    QString buildPath;
    QStringList pending;
    bool running = false;
    std::atomic_bool stopRequested{false};
    int connectionCounter = 0;
};
