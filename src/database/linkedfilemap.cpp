/*
 * Reads the id, name, path and relative path of the linked files on the map's own thread, keeps
 * them as sorted vectors of key and file id, and answers questions by binary search. run() lets
 * outdated tables go, reads and sorts new ones without holding lock, publishes them under it, then
 * sleeps until a question sets readAgain or the map stops. candidates() uses the tables only once
 * currentMark() has returned the very mark taken with them. lock guards the published state and
 * handleLock the local connection; neither is taken while the other is held.
 */
#include "database/linkedfilemap.h"
#include "database/databaselog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <sqlite3.h>

#include "database/database.h"


namespace {
// Rows of a server database fetched at a time.
constexpr int serverBatch = 20000;
// Statements of the virtual machine between two looks at a stop.
constexpr int instructionsPerPoll = 10000;

// Offset and prime must stay those of the loop in keyOfUnits: the Kelvin sign folds to a plain "k"
// and is hashed here, and has to meet the "k" hashed there.
quint64 hashOf(const QChar* text, int size)
{
    // FNV-1a over the UTF-16 units.
    quint64 h = 1469598103934665603ULL;
    for (int i = 0; i < size; ++i) {
        h ^= text[i].unicode();
        h *= 1099511628211ULL;
    }
    return h;
}

// The key of size units of text, folded; ASCII text is folded in place of a copy.
quint64 keyOfUnits(const QChar* text, int size)
{
    quint64 h = 1469598103934665603ULL;
    for (int i = 0; i < size; ++i) {
        ushort u = text[i].unicode();
        // The hash so far is dropped and the whole text folded, since normalisation may join this
        // unit to the one before it: "e" followed by U+0301 becomes a single unit.
        if (u >= 0x80) {
            const QString whole = LinkedFileMap::folded(QString(text, size));
            return hashOf(whole.constData(), whole.size());
        }
        // For ASCII, normalisation changes nothing and case folding is this shift alone: "A" (65)
        // becomes "a" (97).
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        h ^= u;
        h *= 1099511628211ULL;
    }
    return h;
}

// Where the ending of a path of size units starts: after the last but one "/", else at 0.
int endingStart(const QChar* text, int size)
{
    // In "/home/u/Pics/album/folder.jpg" the slashes met from the end are at 18 and 12, so the
    // ending starts at 13. "album/folder.jpg" has one slash only and is kept whole from 0.
    int slashes = 0;
    for (int i = size - 1; i >= 0; --i)
        if (text[i] == QLatin1Char('/') && ++slashes == 2)
            return i + 1;
    return 0;
}

// Gives the same key as keyOf(endingOf(text)), which is how lookUp finds an asked ending among the
// stored ones.
quint64 keyOfEnding(const QChar* text, int size)
{
    const int start = endingStart(text, size);
    return keyOfUnits(text + start, size - start);
}

// A NULL column gets the key of the empty text. The text is asked for before its size, so that the
// bytes counted are those of the UTF-16 form: 10 bytes for the 5 units of "a.jpg".
quint64 keyOfColumn(sqlite3_stmt* statement, int column)
{
    const void* text = sqlite3_column_text16(statement, column);
    const int bytes = sqlite3_column_bytes16(statement, column);
    if (!text)
        return keyOfUnits(nullptr, 0);
    return keyOfUnits(static_cast<const QChar*>(text), bytes / 2);
}

// The keys of the endings of a file's recorded path and relative path, the second one only
// where it differs.
template<typename Add>
void addEndings(const QChar* path, int pathSize, const QChar* relative, int relativeSize, Add add)
{
    // With "/mnt/d/album/a.jpg" and "album/a.jpg" both keys are equal and one entry is added; a
    // relative path of "a.jpg" adds a second one. An empty or missing relative path adds none.
    const quint64 first = keyOfEnding(path, pathSize);
    add(first);
    if (relative && relativeSize > 0) {
        const quint64 second = keyOfEnding(relative, relativeSize);
        if (second != first)
            add(second);
    }
}

QString uriOf(const QString& path)
{
    // An immutable database is read without locks and without looking for changes, so that mode is
    // left to a file which, itself or by its folder, cannot be written and has no log files beside
    // it. Full encoding keeps a "?" or "#" in the path from ending it early.
    const QFileInfo info(path);
    const bool mayWrite = info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
    const bool inUse =
        QFileInfo::exists(path + QStringLiteral("-wal")) || QFileInfo::exists(path + QStringLiteral("-shm"));
    // As every connection of the program to a file that nothing writes: read as immutable.
    return QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
           + (mayWrite || inUse ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=ro&immutable=1"));
}

// Both readers take the columns by position: id, name, path, relative path. A change of their
// order has to be made in readLocal and readServer too.
const char* readStatement = "SELECT f.file_id, f.file_name, p.path, p.rel_path FROM files AS f JOIN file_paths AS p "
                            "ON p.path_id=f.storage_id WHERE f.internal=0";
} // namespace

QString LinkedFileMap::folded(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

quint64 LinkedFileMap::keyOf(const QString& text)
{
    return keyOfUnits(text.constData(), text.size());
}

// Cut by the same endingStart as the stored keys; an ending cut anywhere else would not be found.
QString LinkedFileMap::endingOf(const QString& path)
{
    return path.mid(endingStart(path.constData(), path.size()));
}

// Ends on a stop as well, or the destructor would wait for a held reading without end.
void LinkedFileMap::waitWhileHeld()
{
    while (hold && *hold && !stopRequested)
        QThread::msleep(1);
}

LinkedFileMap::LinkedFileMap(const DBSpecifier& spec, std::shared_ptr<std::atomic_bool> held)
    : specifier(spec), hold(std::move(held))
{
    // Started in the constructor's body, when each member that run() uses has been initialised.
    thread = QThread::create([this] { run(); });
    thread->setObjectName(QStringLiteral("linkedFileMap"));
    thread->start(QThread::LowPriority);
}

LinkedFileMap::~LinkedFileMap()
{
    // The stop must come first, since run() otherwise sleeps on changed for good; the wait comes
    // before the members that the thread uses go away.
    stop();
    thread->wait();
    delete thread;
}

void LinkedFileMap::stop()
{
    // The flag is set before the lock is taken, so that a running reading sees it at once. The
    // lock then closes the gap between run()'s check of the flag and its sleep, in which the wake
    // would be lost.
    stopRequested = true;
    QMutexLocker guard(&lock);
    changed.wakeAll();
}

qint64 LinkedFileMap::size() const
{
    // Still the count of the last successful reading while another one runs: run() empties tables
    // but leaves files alone. It is 0 before the first.
    QMutexLocker guard(&lock);
    return files;
}

// A result other than 0 makes SQLite interrupt the running statement; readLocal then returns
// false, without a warning because a stop was asked for.
int LinkedFileMap::poll(void* self)
{
    return static_cast<LinkedFileMap*>(self)->stopRequested.load() ? 1 : 0;
}

void LinkedFileMap::sortTables(Tables* t)
{
    // Ordered by key, then by file id: the binary searches of lookUp and countUpTo depend on it.
    for (std::vector<Entry>* table : {&t->paths, &t->relativePaths, &t->names, &t->endings})
        std::sort(table->begin(), table->end());
}

void LinkedFileMap::run()
{
    const bool local = specifier.type == DBSpecifier::LocalFile;
    if (local) {
        QMutexLocker guard(&handleLock);
        sqlite3* connection = nullptr;
        const QByteArray uri = uriOf(specifier.path()).toUtf8();
        // Full mutex mode, as the map's thread and the asking threads share this one connection.
        if (sqlite3_open_v2(uri.constData(), &connection,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr)
            == SQLITE_OK) {
            sqlite3_busy_timeout(connection, Database::busyTimeoutMs);
            sqlite3_progress_handler(connection, instructionsPerPoll, &LinkedFileMap::poll, this);
            handle = connection;
        } else {
            qCWarning(lcDatabase) << "The linked files could not be read:" << sqlite3_errmsg(connection);
            // SQLite may hand out a connection even when opening fails, and it has to be closed.
            // handle stays null, which makes readLocal fail.
            sqlite3_close(connection);
        }
    }
    for (;;) {
        {
            // An outdated reading serves no question: let go of it before the next one.
            Tables outdated;
            {
                // Only the swap happens under the lock; the old vectors are freed after it is
                // released, so that questions do not wait for that.
                QMutexLocker guard(&lock);
                if (!current)
                    std::swap(outdated, tables);
            }
        }
        Tables read;
        QVariant readMark;
        const bool ok = local ? readLocal(&read, &readMark) : readServer(&read, &readMark);
        if (ok)
            sortTables(&read);
        QMutexLocker guard(&lock);
        // A reading that ends after a stop is dropped unpublished.
        if (stopRequested)
            break;
        if (ok) {
            files = qint64(read.names.size());
            tables = std::move(read);
            mark = readMark;
            current = true;
        }
        failed = !ok;
        // Cleared only now, not when the reading began: while it is set, questions that come after
        // a failed reading wait for the new one instead of returning Failed again.
        readAgain = false;
        changed.wakeAll();
        while (!readAgain && !stopRequested)
            changed.wait(&lock);
        if (stopRequested)
            break;
    }
    // An asking thread may be inside currentMark with this connection, so closing it takes the
    // same lock.
    QMutexLocker guard(&handleLock);
    if (handle)
        sqlite3_close(handle);
    handle = nullptr;
}

bool LinkedFileMap::readLocal(Tables* out, QVariant* readMark)
{
    QMutexLocker guard(&handleLock);
    if (!handle)
        return false;
    waitWhileHeld();
    // One read transaction: the rows and the data version of one moment.
    if (sqlite3_exec(handle, "BEGIN; SELECT 1 FROM files LIMIT 1;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    // BEGIN alone takes no snapshot; the SELECT after it does. A commit made while the rows are
    // read therefore shows in a later mark and outdates this reading.
    bool ok = false;
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA data_version;", -1, &version, nullptr) == SQLITE_OK
        && sqlite3_step(version) == SQLITE_ROW) {
        *readMark = qlonglong(sqlite3_column_int64(version, 0));
        ok = true;
    }
    sqlite3_finalize(version);
    sqlite3_stmt* rows = nullptr;
    if (ok && sqlite3_prepare_v2(handle, readStatement, -1, &rows, nullptr) == SQLITE_OK) {
        int step;
        while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
            const id file = id(sqlite3_column_int64(rows, 0));
            out->names.emplace_back(keyOfColumn(rows, 1), file);
            out->paths.emplace_back(keyOfColumn(rows, 2), file);
            out->relativePaths.emplace_back(keyOfColumn(rows, 3), file);
            // Both pointers hold only until the next step, so the endings are hashed within this
            // row.
            const void* path = sqlite3_column_text16(rows, 2);
            const int pathSize = sqlite3_column_bytes16(rows, 2) / 2;
            const void* relative = sqlite3_column_text16(rows, 3);
            const int relativeSize = sqlite3_column_bytes16(rows, 3) / 2;
            addEndings(static_cast<const QChar*>(path), path ? pathSize : 0, static_cast<const QChar*>(relative),
                       relative ? relativeSize : 0, [&](quint64 key) { out->endings.emplace_back(key, file); });
        }
        // Anything but SQLITE_DONE means that rows are lacking, and a partial table would pass for
        // "no such file".
        ok = step == SQLITE_DONE;
        if (!ok && !stopRequested)
            qCWarning(lcDatabase) << "The linked files could not be read:" << sqlite3_errmsg(handle);
    } else {
        ok = false;
    }
    sqlite3_finalize(rows);
    // Ends the transaction after a failed read too: left open, it would keep the connection on its
    // old snapshot and make the next BEGIN fail.
    sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr);
    return ok;
}

bool LinkedFileMap::readServer(Tables* out, QVariant* readMark)
{
    // Shared by all maps, because Qt replaces a connection when another is added under its name.
    static std::atomic_int counter{0};
    const QString name = QStringLiteral("linkedFileMap%1").arg(++counter);
    bool ok = false;
    {
        QSqlDatabase db = Database::addServerConnection(specifier.details(), name);
        waitWhileHeld();
        if (db.open()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // The rows and the latest change time of one snapshot, read through a cursor so
            // that the rows never stand in memory twice.
            ok = q.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;"))
                 && q.exec(QStringLiteral("SELECT max(last_date)::text FROM tables_modification_date;")) && q.next();
            // An empty table gives NULL, kept as "none" so that it differs from an invalid mark,
            // which means unreadable. currentMark has to write it the same way.
            if (ok)
                *readMark = q.value(0).isNull() ? QStringLiteral("none") : q.value(0).toString();
            ok = ok
                 && q.exec(QStringLiteral("DECLARE linked_files NO SCROLL CURSOR FOR ")
                           + QString::fromLatin1(readStatement) + QLatin1Char(';'));
            while (ok && !stopRequested) {
                ok = q.exec(QStringLiteral("FETCH FORWARD %1 FROM linked_files;").arg(serverBatch));
                int fetched = 0;
                while (ok && q.next()) {
                    ++fetched;
                    const id file = id(q.value(0).toLongLong());
                    out->names.emplace_back(keyOf(q.value(1).toString()), file);
                    const QString path = q.value(2).toString();
                    const QString relative = q.value(3).toString();
                    out->paths.emplace_back(keyOf(path), file);
                    out->relativePaths.emplace_back(keyOf(relative), file);
                    addEndings(path.constData(), path.size(), relative.constData(), relative.size(),
                               [&](quint64 key) { out->endings.emplace_back(key, file); });
                }
                // A short batch is the last: 45000 rows come as 20000, 20000 and 5000, while
                // exactly 40000 need a third, empty fetch. A failed fetch counts 0 and ends here
                // too.
                if (fetched < serverBatch)
                    break;
            }
            if (!ok && !stopRequested)
                qCWarning(lcDatabase) << "The linked files could not be read:" << q.lastError().text();
            // A stop between two batches leaves ok true with only part of the rows read.
            ok = ok && !stopRequested;
            q.exec(QStringLiteral("COMMIT;"));
            // The query lets go of the connection before it closes, and db goes out of scope
            // before removeDatabase, which requires that nothing uses the connection any more.
            q = QSqlQuery();
            db.close();
        } else {
            qCWarning(lcDatabase) << "The linked files could not be read:" << db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QVariant LinkedFileMap::currentMark(Database* asking, int waitMs, bool* busy)
{
    if (specifier.type == DBSpecifier::LocalFile) {
        // The map's connection never writes: its data version changes with every commit of
        // any other connection, the program's own included. A reading holds the connection:
        // the mark is then not to be had in time.
        if (!handleLock.tryLock(waitMs < 0 ? -1 : waitMs)) {
            *busy = true;
            return QVariant();
        }
        QVariant now;
        sqlite3_stmt* version = nullptr;
        if (handle) {
            // Another connection's commit may hold the log's index for a moment: waited for
            // no longer than the question may wait.
            sqlite3_busy_timeout(handle, waitMs < 0 ? Database::busyTimeoutMs : waitMs);
            int step = SQLITE_ERROR;
            if (sqlite3_prepare_v2(handle, "PRAGMA data_version;", -1, &version, nullptr) == SQLITE_OK)
                step = sqlite3_step(version);
            if (step == SQLITE_ROW)
                now = qlonglong(sqlite3_column_int64(version, 0));
            else if (busy)
                *busy = step == SQLITE_BUSY || step == SQLITE_LOCKED;
            sqlite3_finalize(version);
            // Put back for the map's next reading, which may wait longer than a question.
            sqlite3_busy_timeout(handle, Database::busyTimeoutMs);
        }
        handleLock.unlock();
        return now;
    }
    if (!asking)
        return QVariant();
    QSqlQuery q = asking->query(QStringLiteral("SELECT max(last_date)::text FROM tables_modification_date;"), false);
    if (q.lastError().isValid() || !q.isValid())
        return QVariant();
    const QVariant now = q.value(0).isNull() ? QStringLiteral("none") : q.value(0).toString();
    q.finish();
    return now;
}

void LinkedFileMap::lookUp(const std::vector<Entry>& table, const QStringList& texts, QList<id>* out)
{
    // Spellings that fold alike share a key, and a file may match by path and by name; the check
    // of out lists it once.
    for (const QString& text : texts) {
        const quint64 key = keyOf(text);
        auto it = std::lower_bound(table.begin(), table.end(), Entry{key, 0});
        for (; it != table.end() && it->first == key; ++it)
            if (!out->contains(it->second))
                out->append(it->second);
    }
}

// Equal keys are counted once, and each range adds at most limit + 1. With a limit of 100, ranges
// of 60 and 100000 entries give 60 + 101 = 161, which is enough to tell that the limit is passed.
int LinkedFileMap::countUpTo(const std::vector<Entry>& table, const QStringList& texts, int limit)
{
    QList<quint64> keys;
    for (const QString& text : texts) {
        const quint64 key = keyOf(text);
        if (!keys.contains(key))
            keys << key;
    }
    int count = 0;
    for (quint64 key : qAsConst(keys)) {
        const auto range = std::equal_range(table.begin(), table.end(), Entry{key, 0},
                                            [](const Entry& a, const Entry& b) { return a.first < b.first; });
        count += int(std::min<std::ptrdiff_t>(range.second - range.first, limit + 1));
        if (count > limit)
            break;
    }
    return count;
}

// Asks for nothing and does not wait, yet like any question it sends an outdated or failed map to
// read again.
bool LinkedFileMap::isCurrent(Database* asking)
{
    QList<id> none;
    return candidates(asking, {}, {}, {}, 0, &none) == Answer::Known;
}

LinkedFileMap::Answer LinkedFileMap::candidates(Database* asking, const QStringList& paths,
                                                               const QStringList& relativePaths,
                                                               const QStringList& names, int waitMs,
                                                               QList<id>* out, int nameLimit, bool* namesLeftOut,
                                                               const QStringList& endings)
{
    if (namesLeftOut)
        *namesLeftOut = false;
    // One deadline covers both reading the mark and waiting for the map, however often the loop
    // goes round.
    const QDeadlineTimer deadline(waitMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(waitMs));
    QMutexLocker guard(&lock);
    for (;;) {
        if (stopRequested)
            return Answer::Failed;
        if (failed && !readAgain) {
            // Read again for the next question.
            readAgain = true;
            changed.wakeAll();
            return Answer::Failed;
        }
        if (current) {
            const QVariant readMark = mark;
            // Reading the mark may wait for the connection or ask the server; the lock is free
            // meanwhile for run() and other questions.
            guard.unlock();
            bool busy = false;
            // An endless deadline has a remaining time of -1, which max would turn into 0, no wait
            // at all; hence the case of its own.
            const QVariant now =
                currentMark(asking, waitMs < 0 ? -1 : int(std::max<qint64>(0, deadline.remainingTime())), &busy);
            guard.relock();
            if (!now.isValid())
                return busy || deadline.hasExpired() ? Answer::NotYet : Answer::Failed;
            // The tables may have been replaced or outdated while the lock was free, so current
            // and mark are checked again: now vouches only for the reading it was compared with.
            if (current && now.isValid() && now == readMark && mark == readMark) {
                lookUp(tables.paths, paths, out);
                lookUp(tables.relativePaths, relativePaths, out);
                // Counted in the sorted table without reading the files (a binary search per
                // spelling), so that a name of a hundred thousand files costs no more than one.
                if (nameLimit < 0 || countUpTo(tables.names, names, nameLimit) <= nameLimit)
                    lookUp(tables.names, names, out);
                else if (namesLeftOut)
                    *namesLeftOut = true;
                // Endings are looked up whatever nameLimit says, so a file whose name was left out
                // can still be found.
                lookUp(tables.endings, endings, out);
                return Answer::Known;
            }
            // Without the check of mark, a newer reading published in the meantime would be thrown
            // away for the old one's sake.
            if (current && now.isValid() && mark == readMark) {
                // The database changed since the reading: it is read again.
                qCDebug(lcDatabase) << "The linked files changed: they are read again.";
                current = false;
                readAgain = true;
                changed.wakeAll();
            }
        }
        // Comes after the request to read again, so that even a question with no time to wait gets
        // the reading started.
        if (deadline.hasExpired())
            return Answer::NotYet;
        // Gives up the lock while asleep. A wake may mean a new reading, a failure or a stop, so
        // the loop checks everything afresh, the mark included.
        changed.wait(&lock, deadline);
    }
}
