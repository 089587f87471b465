/*
 * Runs one COUNT statement at a time on a worker thread and holds at most one further request in
 * next. count() fills that slot, startNext() empties it into a new thread, and the thread's
 * finished handler calls startNext() again until nothing waits.
 */
#include "files/internalcounter.h"

#include <QSqlQuery>
#include <QThread>

#include "database/boundids.h"
#include "database/database.h"

InternalCounter::InternalCounter(QObject* parent) : QObject(parent)
{
}

// The finished handler is queued to this object and is dropped with it, so the thread is deleted
// here.
InternalCounter::~InternalCounter()
{
    waiting = false;
    if (thread) {
        thread->wait();
        delete thread;
    }
}

int InternalCounter::countOn(Database* database, const idList& files)
{
    if (files.isEmpty())
        return 0;
    if (!database || !database->isOpen())
        return -1;
    // The ids as one bound value, on either engine.
    QVariantList values;
    const QString chosen = BoundIds::condition(database, QStringLiteral("file_id"), files, &values);
    const QSqlQuery q = database->query(
        QStringLiteral("SELECT COUNT(*) FROM files WHERE %1 AND internal = 1;").arg(chosen), true, values);
    if (!q.isActive() || !q.isValid())
        return -1;
    return q.value(0).toInt();
}

// With ticket 1 running, asking for 2 and then 3 leaves only 3 waiting: ticket 2 never gets a
// counted().
void InternalCounter::count(Database* database, const idList& files, quint64 ticket)
{
    next.database = database;
    next.files = files;
    next.ticket = ticket;
    waiting = true;
    if (!thread)
        startNext();
}

void InternalCounter::startNext()
{
    if (!waiting)
        return;
    waiting = false;
    const Job job = next;
    next = Job();
    thread = QThread::create([job, counter = this] {
        // The counter waits for this thread before it goes, so it is there to tell.
        const int internal = job.database ? countOn(job.database.data(), job.files) : -1;
        emit counter->counted(job.ticket, internal);
    });
    thread->setObjectName(QStringLiteral("internalCounter"));
    // Clearing thread first lets startNext() set a new one; the old one is kept in done for
    // deletion.
    connect(thread, &QThread::finished, this, [this] {
        QThread* done = thread;
        thread = nullptr;
        done->deleteLater();
        startNext();
    });
    thread->start(QThread::LowPriority);
}
