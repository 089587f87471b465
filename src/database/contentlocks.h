#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>

class Database;

// The server's locks of file contents, which let one add at a time check and store a given
// content: another user's add of the same contents, running at the same time, stays
// invisible to an add's duplicate check until it commits, and both would store them.
//
// A lock covers a bucket of contents, not one content: the bucket of a content is chosen by
// its size (equal contents have equal sizes, so two adds of the same contents always meet on
// the same bucket, and finding it reads nothing of the files). There is a fixed number of
// buckets, so an add holds at most that many locks whatever the number of its files. The
// server keeps such locks in one table shared by all its connections, sized by
// max_locks_per_transaction (64 by default) times the number of connections: an add that
// held one lock per content ran out of that table at some ten thousand files, and made the
// other users' statements fail too. With no more buckets than one transaction's share of the
// table, every connection of the server could add at once and the table would still hold
// their locks. The price of buckets is that two adds of different contents may meet on a
// bucket; the later then waits for the earlier to end, as it would for equal contents.
//
// A local database needs none of this: the write lock taken at the start of an add orders
// the adds already.
class ContentLocks
{
public:
    // How many buckets there are: the most locks that one add holds.
    static constexpr int bucketCount = 64;
    // The lock class of these locks on the server, apart from the program's other locks
    // (those of its server functions take single 64-bit keys, a key space of their own).
    static constexpr qint32 lockClass = 0x544f564b;

    // The bucket of the contents of a file of that many bytes, from 0 to bucketCount - 1.
    static qint32 bucketOf(qint64 size);

    enum class Outcome { Held, Stopped, Failed };
    // Waits for and holds, until the calling thread's transaction ends, the locks of the
    // buckets of contents of these sizes. The locks are taken in ascending order in one
    // statement, so that two adds never wait for each other in a circle. While another
    // transaction holds one of them, waiting() is called once and stopRequested() is asked
    // a few times a second; a stop leaves none of these locks held (Stopped). Failed, with the
    // server's message in error, when the server refuses. Held at once on a local database.
    static Outcome hold(Database* database, const QList<qint64>& sizes, const std::function<bool()>& stopRequested,
                        const std::function<void()>& waiting, QString* error = nullptr);
};
