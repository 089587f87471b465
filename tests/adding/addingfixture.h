/*
 * Supplies what a test of adding needs: source files with reproducible contents, a database, a
 * worker that adds the files, and checks of what was stored. TestDatabase and SharedServerDatabase
 * set the global sharedDatabase for as long as they live, so in one scope they come before
 * WorkerRun, which is then destroyed first. WorkerRun drives the worker through queued calls and
 * gathers its signals, which needs a running event loop on the test's thread. Afterwards
 * storageProblems reads each file back through storedContents and compares it with its row.
 */
#pragma once

// Shared by the adding tests: a fresh local database, generated source files, a worker on a
// thread of its own, and the checker of the storage invariants.

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>

#include "adding/fileaddworker.h"
#include "adding/filewriter.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "databasefixture.h"

namespace AddingFixture {

// Deterministic pseudo-random bytes.
inline QByteArray patternBytes(qint64 n, quint32 seed)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    // The seed alone fixes the whole sequence, so equal arguments give equal bytes in every run;
    // seed 0 starts from 12345. Unsigned arithmetic wraps around, which makes the multiplication
    // well defined for large seeds.
    quint32 x = seed * 2654435761u + 12345u;
    char* p = bytes.data();
    for (qint64 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low eight bits of the 32-bit state go out; the full state carries over to the
        // next round.
        p[i] = char(x & 0xff);
    }
    return bytes;
}

// An encoded picture of one colour.
inline QByteArray encodedPicture(int width, int height, const QColor& color, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // QImage writes through the buffer into bytes. A format that Qt can't write, or a width or
    // height of 0, leaves the result empty.
    image.save(&buffer, format);
    return bytes;
}

// Creates missing parent folders and replaces an existing file. False means that the file could
// not be opened or took fewer bytes than given.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array, so a caller that must tell them
// apart has to check the file itself.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Path -> SHA-1 of every file below a folder, to show that adding never changes a source.
inline QMap<QString, QByteArray> fingerprints(const QString& folder)
{
    QMap<QString, QByteArray> result;
    // Hidden and system files are listed too, so that a stray file left in a source folder shows
    // up as an extra key when two maps are compared.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result[path] = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1);
    }
    return result;
}

// Settings as the adding tests start from: defaults, files copied into the database.
inline void resetAddingSettings()
{
    QSettings s;
    // This empties the store that a default QSettings opens for the running application, so a test
    // needs a settings location of its own before it gets here.
    s.clear();
    s.setValue(QStringLiteral("MainWindow/linkToFiles"), false);
}

// Writes count files named by the pattern (%1 the number, from 1, two digits) into the
// folder, with generated contents of size sizeOf(number); returns their paths in order and
// records name -> bytes.
inline QStringList writeNumberedFiles(const QString& folder, const QString& pattern, int count,
                                      const std::function<int(int)>& sizeOf, QMap<QString, QByteArray>* contents)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        // Two digits are a minimum width: with "pic%1.png", number 3 gives pic03.png and number
        // 100 gives pic100.png.
        paths << folder + QLatin1Char('/') + pattern.arg(i, 2, 10, QLatin1Char('0'));
        // The number and the count both enter the seed, so files of one call differ: with count 3,
        // file 1 uses seed 34 and file 2 uses seed 65.
        const QByteArray bytes = patternBytes(sizeOf(i), quint32(i * 31 + count));
        writeFile(paths.last(), bytes);
        // The key is the bare file name, so a second call with the same pattern for another folder
        // replaces the entries of the first in a shared map.
        if (contents)
            contents->insert(QFileInfo(paths.last()).fileName(), bytes);
    }
    return paths;
}

// A new local database, open and made the shared database, in a private folder.
struct TestDatabase {
    QTemporaryDir dir;
    QString path;
    Database* db = nullptr;

    explicit TestDatabase(const QString& name = QStringLiteral("test.tov"))
    {
        path = dir.filePath(name);
        // On failure db stays null and sharedDatabase is untouched; users of this type check db
        // before they go on.
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
            return;
        db = new Database(DBSpecifier(path));
        // The shared pointer is set before the tree administrator updates its queries, so that the
        // update already meets the new database.
        sharedDatabase = db;
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
    }
    // The builder holds a pointer to db and goes first. The shared pointer is cleared only if it
    // still points here, so a database that a test has put in its place stays. The temporary
    // folder, being a member, is removed after db is deleted.
    ~TestDatabase()
    {
        builder.reset();
        if (sharedDatabase == db)
            sharedDatabase = nullptr;
        delete db;
    }
    // The shared builders, writing into this database.
    DatabaseFixture& rows()
    {
        // Made on first use, so a test that adds no rows by hand never creates a builder.
        if (!builder)
            builder.reset(new DatabaseFixture(db));
        return *builder;
    }
    // Reads the first column of the first row without calling next(), since Database::query hands
    // back a query that already stands on its first row.
    qint64 count(const QString& statement) { return db->query(statement).value(0).toLongLong(); }
    QStringList sortedFileNames()
    {
        QStringList names = strings(QStringLiteral("SELECT file_name FROM files;"));
        names.sort();
        return names;
    }
    QStringList strings(const QString& statement)
    {
        QStringList out;
        QSqlQuery q = db->query(statement);
        // The do-while form belongs to that convention: a plain while (q.next()) would skip the
        // first row. An empty result is not valid and gives an empty list.
        if (q.isValid())
            do
                out << q.value(0).toString();
            while (q.next());
        return out;
    }

private:
    std::unique_ptr<DatabaseFixture> builder;
};

// A server database, open and made the shared database, showing the default browsing tree.
struct SharedServerDatabase {
    Database db;

    explicit SharedServerDatabase(const DBDetails& details) : db(DBSpecifier(details))
    {
        sharedDatabase = &db;
        BrowsingTreeAdministrator::instance()->setBrowsingTreeId(0);
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
    }
    ~SharedServerDatabase()
    {
        // The body of the destructor runs before the member db is destroyed, so sharedDatabase
        // never points to a destroyed object.
        if (sharedDatabase == &db)
            sharedDatabase = nullptr;
    }
};

// The contents stored for a file: its block chain (followed through continue_id) or the
// linked file on disk. problem says what was wrong with the chain.
inline QByteArray storedContents(Database* db, id file, QString* problem = nullptr, QSet<quint64>* blocks = nullptr)
{
    QSqlQuery row = db->query(QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!row.isValid()) {
        if (problem)
            *problem = QStringLiteral("no files row");
        return QByteArray();
    }
    const bool internal = row.value(0).toInt() == 1;
    quint64 current = row.value(1).toULongLong();
    const qint64 size = row.value(2).toLongLong();
    row.finish();
    // For a linked file the contents come from the disk as they are now, and neither problem nor
    // blocks is touched.
    if (!internal)
        return readFile(db->getAbsoluteFilePath(file));
    QByteArray bytes;
    QSet<quint64> visited;
    while (true) {
        // Guards against an endless walk. A chain 5, 8, 5 is reported as cyclic at 5, unless its
        // bytes pass file_size before that.
        if (visited.contains(current)) {
            if (problem)
                *problem = QStringLiteral("cyclic chain at %1").arg(current);
            return bytes;
        }
        visited.insert(current);
        if (blocks)
            blocks->insert(current);
        QSqlQuery b = db->query(QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                                               "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;")
                                    .arg(current));
        if (!b.isValid()) {
            if (problem)
                *problem = QStringLiteral("missing block %1").arg(current);
            return bytes;
        }
        const QByteArray data = b.value(0).toByteArray();
        const quint64 next = b.value(1).toULongLong();
        b.finish();
        // An oversized block is noted but the walk goes on, so a later problem in the same chain
        // replaces this text.
        if (data.size() > maxBlockSize && problem)
            *problem = QStringLiteral("block %1 larger than the largest block").arg(current);
        bytes += data;
        // Stops as soon as the chain holds too much: with file_size 10 and two blocks of 6 bytes,
        // it ends at 12. A chain that is too short is not reported here; storageProblems finds it
        // by comparing sizes.
        if (bytes.size() > size) {
            if (problem)
                *problem = QStringLiteral("chain longer than file_size");
            return bytes;
        }
        // A continue_id of 0 marks the last block. Since the loop reads a block before it gets
        // here, an empty internal file needs its block row as well.
        if (next == 0)
            return bytes;
        current = next;
    }
}

// Every invariant of the stored files; empty when the database is sound.
inline QStringList storageProblems(Database* db)
{
    QStringList problems;
    if (db->isLocal() && db->query(QStringLiteral("PRAGMA integrity_check;")).value(0).toString() != QLatin1String("ok"))
        problems << QStringLiteral("integrity_check failed");
    // Filled while the files are walked, these sets hold what the files refer to; the orphan
    // checks at the end compare the tables with them.
    QSet<quint64> ownedBlocks, paths, thumbnails, files;
    QList<QList<QVariant>> rows;
    QSqlQuery q = db->query(
        QStringLiteral("SELECT file_id, file_size, storage_id, data_checksum, internal, thumbnail_id FROM files;"));
    if (q.isValid())
        do
            rows << QList<QVariant>{q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5)};
        while (q.next());
    // The rows are copied out and the query finished first, so that none stays open during the
    // many queries of the loop below.
    q.finish();
    for (const auto& r : rows) {
        const id file = r[0].toULongLong();
        files.insert(file);
        const QString who = QStringLiteral("file %1: ").arg(file);
        if (r[4].toInt() == 1) {
            QString problem;
            QSet<quint64> blocks;
            const QByteArray bytes = storedContents(db, file, &problem, &blocks);
            if (!problem.isEmpty())
                problems << who + problem;
            // One damaged file can give several lines: a missing second block is reported as such,
            // and again as a wrong size and, as a rule, a wrong checksum.
            if (bytes.size() != r[1].toLongLong())
                problems << who + QStringLiteral("chain holds %1 bytes, file_size %2").arg(bytes.size()).arg(r[1].toLongLong());
            if (FileWriter::checksumOf(bytes) != r[3].toUInt())
                problems << who + QStringLiteral("checksum does not recompute");
            for (quint64 b : blocks) {
                if (ownedBlocks.contains(b))
                    problems << who + QStringLiteral("block %1 shared with another file").arg(b);
                ownedBlocks.insert(b);
            }
        } else {
            // For a linked file storage_id holds a path_id, so it is checked against file_paths
            // and kept out of ownedBlocks.
            paths.insert(r[2].toULongLong());
            if (db->query(QStringLiteral("SELECT COUNT(*) FROM file_paths WHERE path_id=%1;").arg(r[2].toULongLong()))
                    .value(0)
                    .toInt() != 1)
                problems << who + QStringLiteral("no file_paths row");
        }
        if (r[5].toULongLong() > 0) {
            thumbnails.insert(r[5].toULongLong());
            if (db->query(QStringLiteral("SELECT COUNT(*) FROM thumbnails WHERE thumbnail_id=%1;").arg(r[5].toULongLong()))
                    .value(0)
                    .toInt() != 1)
                problems << who + QStringLiteral("thumbnail row missing");
        }
    }
    // Looks the other way round, from the tables to the files. If storage holds rows 1, 2 and 3
    // and the files own 1 and 2, the result is "orphan storage row 3".
    auto orphans = [&](const QString& statement, const QSet<quint64>& owned, const QString& what) {
        for (id x : db->listResults(statement))
            if (!owned.contains(x))
                problems << QStringLiteral("orphan %1 %2").arg(what).arg(x);
    };
    orphans(QStringLiteral("SELECT storage_id FROM storage;"), ownedBlocks, QStringLiteral("storage row"));
    orphans(QStringLiteral("SELECT storage_id FROM storage_info;"), ownedBlocks, QStringLiteral("storage_info row"));
    orphans(QStringLiteral("SELECT path_id FROM file_paths;"), paths, QStringLiteral("file_paths row"));
    orphans(QStringLiteral("SELECT thumbnail_id FROM thumbnails;"), thumbnails, QStringLiteral("thumbnail"));
    orphans(QStringLiteral("SELECT file_id FROM file_tag;"), files, QStringLiteral("file_tag link of file"));
    return problems;
}

// The worker on a thread of its own, with the signals a test looks at recorded on the
// test's thread.
class WorkerRun : public QObject
{
public:
    QThread thread;
    FileAddWorker* worker;
    QStringList errors;
    int finished = 0;
    int stopped = 0;
    PresentableDuplicates lastDuplicates;
    int duplicatesReadyCount = 0;
    // Answers the duplicate choice; empty choice when not set.
    std::function<idList(const PresentableDuplicates&)> choose;
    bool answerDuplicates = true;
    // Guards manipulatedIds and addedRecords, which are filled on the worker's thread; a test that
    // reads them while the worker runs has to hold it too.
    QMutex idsMutex;
    idList manipulatedIds;
    idList addedRecords; // ids of the records of new files handed to the views

    // Takes over the worker, a given one as well: the destructor deletes it. It must have no
    // parent, because Qt refuses to move a child object to another thread.
    explicit WorkerRun(FileAddWorker* w = nullptr) : worker(w ? w : new FileAddWorker)
    {
        worker->moveToThread(&thread);
        // With this object as context and a queued connection, the lambda runs in the event loop
        // of the test's thread. The fields it writes therefore need no lock, but change only while
        // that loop runs.
        connect(worker, &FileAddWorker::error, this,
                [this](const QString& title, const QString& text) { errors << title + QStringLiteral(": ") + text; },
                Qt::QueuedConnection);
        connect(worker, &FileAddWorker::finishedEntireOperation, this, [this] { ++finished; }, Qt::QueuedConnection);
        connect(worker, &FileAddWorker::signalStopped, this, [this] { ++stopped; }, Qt::QueuedConnection);
        connect(worker, &FileAddWorker::duplicatesReady, this,
                [this](const PresentableDuplicates& d) {
                    lastDuplicates = d;
                    ++duplicatesReadyCount;
                    // choose runs on the test's thread and its answer goes back as a queued call.
                    // With answerDuplicates false nothing is sent, and the test has to call
                    // addDuplicates itself.
                    if (answerDuplicates)
                        QMetaObject::invokeMethod(worker, "addDuplicates", Qt::QueuedConnection,
                                                  Q_ARG(idList, choose ? choose(d) : idList()));
                },
                Qt::QueuedConnection);
        // A direct connection runs in the thread that emits, here the worker's, hence the lock.
        // The ids are copied out before the records are deleted.
        connect(worker, &FileAddWorker::manipulatedFiles, worker,
                [this](const idList& ids, const QList<File*>& files) {
                    QMutexLocker lock(&idsMutex);
                    manipulatedIds << ids;
                    for (File* f : files)
                        addedRecords << f->id;
                    qDeleteAll(files); // the views would keep them; here nobody does
                },
                Qt::DirectConnection);
        thread.start();
    }
    ~WorkerRun() override
    {
        // The worker is deleted on its own thread while that still runs its event loop; the
        // blocking call returns once this is done. Quitting the thread first would leave nobody to
        // run the call, and it would block forever.
        QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // Only queues the call and returns at once. The method is found by name at run time, so a
    // changed signature shows up as a failed call and not as a compile error.
    void start(const QStringList& paths, const AddTarget& target = AddTarget())
    {
        QMetaObject::invokeMethod(worker, "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, paths),
                                  Q_ARG(QModelIndex, QModelIndex()), Q_ARG(AddTarget, target),
                                  Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
    }
    // Runs one add to its end (the finished signal) and waits until the worker is ready.
    bool add(const QStringList& paths, const AddTarget& target = AddTarget(), int timeoutMs = 60000)
    {
        // Counts from the present value, so that the end of an earlier add doesn't pass for this
        // one. The time limit holds for each of the two waits, so the default can add up to 120
        // seconds.
        const int before = finished;
        start(paths, target);
        if (!QTest::qWaitFor([&] { return finished > before; }, timeoutMs))
            return false;
        return QTest::qWaitFor([&] { return worker->getState() == FileAddWorker::Ready; }, timeoutMs);
    }
};

} // namespace AddingFixture
