#pragma once

#include <QObject>
#include <QPointer>

#include "database/types.h"

class Database;
class QThread;

// Counts the internal files among many ids on a thread of its own (which has its own
// connection to the database), so that the thread that asks never waits for the statement;
// the answer comes back as counted() in the thread that made the counter. One count runs at
// a time: a count asked for while one runs waits for it, and replaces any other that waited.
class InternalCounter : public QObject
{
    Q_OBJECT
public:
    explicit InternalCounter(QObject* parent = nullptr);
    // Waits for the count that runs.
    ~InternalCounter() override;

    void count(Database* database, const idList& files, quint64 ticket);
    // Whether a count runs or waits.
    bool isCounting() const { return thread != nullptr; }

    // The statement, on the calling thread's connection: the number of internal files among
    // the ids (each counted once); -1 when it fails.
    static int countOn(Database* database, const idList& files);

signals:
    // The count asked for with the ticket (-1 when the statement failed or no database was
    // open).
    void counted(quint64 ticket, int internal);

private:
    void startNext();

    struct Job {
        QPointer<Database> database;
        idList files;
        quint64 ticket = 0;
    };
    QThread* thread = nullptr;
    bool waiting = false;
    Job next;
};
