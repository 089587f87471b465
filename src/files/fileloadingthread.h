#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "database/types.h"

class Database;
class File;
class SqliteReadConnection;

// Turns a contents query into the ids of its files (mode 0) and then loads the File records
// of those ids into FileCache (mode 1), in a thread of its own. It also loads, on request,
// the records and tag names of single files that a view wants to show now.
//
// Every query, stop and reset starts a new run number. A run whose number is no longer the
// current one stops at its next check, caches nothing more, and what it already sent is
// recognised as stale by the receiver, which compares the run number it carries.
class FileLoadingThread : public QThread
{
    Q_OBJECT
public:
    enum Mode { ResultListMode = 0, LoadAllMode = 1, RequestsOnlyMode = 2 };

    // The select list that replaces "*" in mode 0.
    static const QString idColumn;
    // How many records one statement of mode 1 reads.
    static constexpr int chunkSize = 2000;
    // How long the path repairs of one run (one query and the load of its rows) may wait,
    // together, for another connection (another program, the adding worker) to end its
    // write: the rows wait for their records meanwhile. Once it is spent, the records still
    // to be repaired are shown with their stored paths until a later load repairs them.
    static constexpr int repairWaitMs = 1000;

    // What the path repairs of a load have waited for the write lock so far.
    struct RepairWait {
        qint64 waitedMs = 0;
        bool spent = false; // the wait reached repairWaitMs: no more repairs are tried
    };
    // A chunk of ascending ids that fill at least this share of the key range they span is
    // read by one scan of that range (keeping the wanted rows) rather than by probes.
    static constexpr double scanDensity = 0.25;

    explicit FileLoadingThread(QObject* parent = nullptr);
    ~FileLoadingThread() override;

    // GUI thread. Starts a new run that fetches the ids of the query; values are bound to
    // the query's placeholders.
    void startQuery(const QString& query, const QVariantList& values = QVariantList());
    // GUI thread. Loads the records of the ids (the rows just shown) within the current run.
    void startLoading(const idList& ids);
    QString currentQuery() const;
    QVariantList currentValues() const;
    // Forgets the query and empties FileCache; the current run ends.
    void reset();
    // The number of the current run.
    int currentRun() const { return runNumber.load(); }
    // True while the current run still has records to load in mode 1.
    bool isLoadingAll() const { return loadingAll.load(); }

    // GUI thread: lets views ask for records of the current run's rows although no load of
    // all rows was started (rows added to an empty result).
    void allowRequests();
    // GUI thread: the record and tag names of the file are wanted now. Never runs a
    // statement; the thread loads them and reports them with filesLoaded.
    void request(id file, bool wantTags = false);
    // The joined tag names of a file, when loaded.
    bool tagText(id file, QString* text) const;
    // Forgets what is known of the files' tag names and rows (they changed); the next
    // request loads them again.
    void invalidate(const idList& files);
    void forgetAllTags();

    // Reads the records of the ids with one statement per chunk, repairing stale paths of
    // external files first. Rows whose numbers do not convert give no record.
    //
    // A stored path is checked on the disk only where its two parts disagree: when the
    // relative path, taken from the database's folder, names the absolute path (spelled the
    // same, or their folders resolve to one folder, as through a symbolic link; each folder
    // is resolved once a call), both lead to the file or neither does, and whoever uses the
    // file repairs its paths then.
    //
    // With stopRequested, each repair runs in a short write transaction of its own whose wait
    // for another connection's write ends at a stop; once stopRequested answers true no more
    // paths are repaired, and the records that waited for a repair are left out. The repairs
    // of one call wait for another connection's write at most repairWaitMs together: once
    // that is spent, the records still to be repaired are made with their stored paths,
    // unrepaired, and their ids go to unrepaired (when given); a later read repairs them.
    static QList<QSharedPointer<File>> readRecords(const idList& ids, Database* db,
                                                   const std::function<bool()>& stopRequested = {},
                                                   idList* unrepaired = nullptr);
    // Reads the tag names of the files, joined by ", " (every id gets an entry).
    static QHash<id, QString> readTagTexts(const idList& ids, Database* db);
    // The links (file, tag) of the files, appended in the order read; false when a statement
    // failed.
    static bool readTagLinks(const idList& ids, Database* db, QVector<QPair<id, id>>* links);
    // The names of the tags (tags that do not exist get none).
    static QHash<id, QString> readTagNames(const idList& tags, Database* db);
    // Loads one record now in the calling thread and caches it (replacing an entry). Its path
    // repair waits for another connection's write at most repairWaitMs, as a load of the
    // thread's: once that is spent the record is cached with its stored paths, and a later
    // load repairs them and caches it again.
    static File* loadFile(id file, Database* db);
    // Whether the records and tag links of these ids are read by one scan of the key range
    // they span (keeping the wanted rows) rather than by probes of each id, where the
    // database allows: the ids come ascending and fill at least scanDensity of the range.
    static bool scanSuits(const idList& ids);
    // Records built elsewhere (just added or changed files) enter FileCache.
    static void cacheNewFiles(const QList<File*>& records);

public slots:
    // Ends the current run; does not wait.
    void sendStop();

signals:
    // The ids of a finished mode-0 run.
    void resultsAre(const idList& ids, int run);
    // Records (and, where asked for, tag names) of these files are now available; asked
    // tells whether a view asked for them (rather than the load of all records).
    void filesLoaded(const idList& ids, int run, bool asked);
    // Every record of the run's rows has been loaded.
    void allFilesLoaded(int run);
    // A run was asked to stop.
    void stoppedSignal();

protected:
    void run() override;

private:
    bool stale(int run) const { return runNumber.load() != run; }
    int newRun();
    void getResultListInThread(int run);
    void loadFilesInThread(int run);
    // Loads what views asked for; false when the run went stale.
    bool serveRequests(int run, int limit);
    // Caches the records when the run is current; the ids now available. A record that
    // replaces one cached with unrepaired paths takes its place; the records in unrepaired
    // (made with their stored paths, a repair put off) are read again by a later load.
    idList cacheRecords(const QVector<QSharedPointer<File>>& records, int run, const idList& unrepaired);
    // Reads the tag links of the files (by a scan of the range of the ascending ids in
    // range, when given) and the names of tags not known yet, and keeps them when the run
    // is current; connection is the own connection to read through (null: the driver's).
    void loadTags(const idList& files, int run, const std::vector<id>* range, SqliteReadConnection* connection);
    // The ids of the chunk, ascending, when one scan of their key range reads them best
    // (a local database, an own connection, dense ids); else empty.
    std::vector<id> scanRange(const idList& chunk) const;
    bool hasTags(id file) const;
    void clearTags(); // caller holds tagLock
    void startThread(Mode mode);

    std::atomic<int> runNumber{0};
    std::atomic_bool loadingAll{false};
    Mode mode = ResultListMode;
    int startedRun = 0;
    idList loadIds; // the ids of mode 1, handed over before the thread starts
    // The thread's own read-only connection to a local database while a run goes on.
    std::unique_ptr<SqliteReadConnection> direct;
    // The wait of this run's path repairs for the write lock (the loading thread's own), and
    // the run it belongs to: the starts of one run (its result list, its load of all
    // records, the views' requests) share it, and a new run may wait again.
    RepairWait repairWait;
    int repairWaitRun = -1;
    // How many files the load of all records is for (to size the tag storage).
    int expectedFiles = 0;

    mutable QMutex queryLock;
    QString queryText;
    QVariantList queryValues;

    // Guards the check of the run number together with the insertion into FileCache, so
    // that no record of an ended run enters the cache after the run ended.
    QMutex runLock;

    mutable QMutex requestLock;
    QList<id> requested;     // in the order asked
    QSet<id> requestedSet;
    QSet<id> tagsWanted;
    int servingRun = -1;     // the run whose rows may be asked for
    bool active = false;     // a run is going or about to start (guarded by requestLock)

    // The tags of each loaded file are kept as indexes into tagNames, a run of tagIndexes;
    // the joined text is made when a view asks for it and kept for the next paint or sort.
    struct TagRun {
        quint32 first = 0;
        quint32 count = 0;
    };
    // The runs of the files: those that arrive in ascending order of id (as the load of all
    // records brings them) in a sorted array of 16 bytes a file, the others in a hash.
    class TagRunIndex
    {
    public:
        const TagRun* find(id file) const;
        void set(id file, const TagRun& run);
        void remove(id file);
        void clear();
        int size() const { return present; }

    private:
        struct Entry {
            id file;
            TagRun run;
        };
        static constexpr quint32 gone = 0xFFFFFFFFu;
        const Entry* entryOf(id file) const;
        QVector<Entry> sorted;
        QHash<id, TagRun> loose;
        int present = 0;
    };
    mutable QMutex tagLock;
    TagRunIndex tagRuns;
    QVector<quint32> tagIndexes;
    QVector<QPair<id, id>> linkBuffer; // the links of one loadTags call, kept for the next
    QVector<QString> tagNames;
    // Tag id -> index into tagNames: small ids (those of most databases) in an array read
    // without hashing, as each of the links of a million files is looked up; others in a hash.
    class TagNameIndex
    {
    public:
        bool find(id tag, quint32* index) const;
        bool contains(id tag) const { return find(tag, nullptr); }
        void insert(id tag, quint32 index);
        void clear();

    private:
        static constexpr id denseLimit = 1 << 20;
        QVector<quint32> dense; // index + 1; 0: none
        QHash<id, quint32> sparse;
    };
    TagNameIndex tagNameIndex;
    mutable QHash<id, QString> tagTexts;
};
