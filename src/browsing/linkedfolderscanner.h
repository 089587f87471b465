#pragma once

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QWaitCondition>
#include <QStringList>
#include <QThread>
#include <atomic>

#include "database/types.h"

class Database;

// Finds the new files of linked folders on a thread of its own, so that the window stays
// live while a large folder is compared with its node. For each node the folder is read
// once and the stored paths of the node's files are read in one query; both are compared in
// memory. Paths are repaired as they were on the window's thread (the stored path that no
// longer leads to a file is rewritten), only for files that the folder's listing does not
// show where their paths say. Paths are compared by the folder they name, not by how they
// spell it: each spelling (through a link in a parent folder, say) is resolved once per check.
//
// The thread waits for requests until it is stopped (before the database changes), so that
// it opens its connection once. Checks run in the order they were asked for. Results come back through resultsReady() and
// takeResults() on the thread that owns the scanner; stop() drops what is queued and running.
class LinkedFolderScanner : public QThread
{
    Q_OBJECT
public:
    // One node to check: its folder and the statement of its file ids; ticket names it for the
    // owner, who keeps where its new files go.
    struct NodeScan {
        quint64 ticket = 0;
        QString folder;
        QString idQuery;
    };
    // The nodes of one request, checked in turn. stopAtUnlocatable: an external file of a
    // node that cannot be found ends the request, with nothing added for that node or the
    // ones after it.
    struct Request {
        QList<NodeScan> nodes;
        bool stopAtUnlocatable = false;
        bool background = true;
    };
    // The new files of one node.
    struct Result {
        quint64 ticket = 0;
        QStringList found;
        bool background = true;
        // How many of the node's files were looked up on disk one by one (and repaired where
        // needed) because the folder's listing did not show them where their paths say.
        int lookedUp = 0;
    };

    explicit LinkedFolderScanner(Database* database, QObject* parent = nullptr);
    ~LinkedFolderScanner() override;

    // Starts the thread and waits until it has its connection to the database (which is open).
    void prepare();
    void enqueue(const Request& request);
    // Drops the queued requests and the results not taken, ends the running check and waits
    // for it.
    void stop();
    // True while a request waits or runs, or results wait to be taken.
    bool isBusy() const;
    QList<Result> takeResults();

    // The new files of folder for a node whose files are known: not a known path, not the
    // name of a known file, not the database itself, and not the contents of one of the
    // node's files (its bytes equal to the stored blocks of an internal file or to a linked
    // file). names: the files directly in the folder.
    static QStringList newFilesOfFolder(Database* database, const QString& folder, const QStringList& names,
                                        const QString& idQuery, const QStringList& knownPaths,
                                        const std::atomic_bool* stopFlag = nullptr);
    // The names of the files directly in the folder, hidden files and folders left out.
    static QStringList fileNamesIn(const QString& folder);

signals:
    // Some results wait to be taken (queued to the owner's thread).
    void resultsReady();

protected:
    void run() override;

private:
    enum class Outcome { Scanned, Unlocatable, Stopped, Failed };
    Outcome scan(const NodeScan& node, bool stopAtUnlocatable, QStringList* found, int* lookedUp);
    void startThread();

    Database* database;
    mutable QMutex lock;
    QWaitCondition wake;
    QSemaphore connectionOpened;
    QList<Request> queue;
    QList<Result> results;
    std::atomic_bool stopFlag{false};
    bool running = false; // under lock
};
