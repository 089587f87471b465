// Two threads share a plain int: a second thread writes it and the main thread reads it (or
// the other way round), ordered by one of Qt's means, named by the argument. Run in the
// ThreadSanitizer build, a report shows that ThreadSanitizer does not see that ordering.
// "unordered" and "writeafteremit" order nothing (the main thread waits on a relaxed atomic,
// which orders nothing for ThreadSanitizer): their race must be reported. Exits 0 when the
// value read was the one written, 2 for an unknown argument.

#include <QCoreApplication>
#include <QFuture>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QVector>
#include <QWaitCondition>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "queuedsignalspy.h"

namespace {

int shared = 0;
std::atomic<bool> done{false};

void waitForDone()
{
    while (!done.load(std::memory_order_relaxed))
        QThread::yieldCurrentThread();
}

__attribute__((noinline)) void writeShared(int value)
{
    shared = value;
}

__attribute__((noinline)) int readShared()
{
    return shared;
}

class Sender : public QObject
{
    Q_OBJECT
signals:
    void sent();
    void sentValues(const QVector<int>& values);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    int seen = 0;
public slots:
    void readIt() { seen = readShared(); }
    void writeIt() { writeShared(7); }
    void takeValues(const QVector<int>& values)
    {
        seen = values.value(0);
        taken.store(true, std::memory_order_relaxed);
    }

public:
    std::atomic<bool> taken{false};
};

// Runs the function on a thread of its own, which is finished when this returns.
template <typename Function>
void onThread(Function function)
{
    QThread* thread = QThread::create(function);
    thread->start();
    thread->wait();
    delete thread;
}

int run(const char* mode)
{
    if (!std::strcmp(mode, "unordered")) {
        std::unique_ptr<QThread> thread(QThread::create([] {
            writeShared(7);
            done.store(true, std::memory_order_relaxed);
        }));
        thread->start();
        waitForDone();
        const int seen = readShared();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "mutex")) {
        QMutex mutex;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            mutex.lock();
            writeShared(7);
            mutex.unlock();
            done.store(true, std::memory_order_relaxed);
        }));
        thread->start();
        waitForDone();
        mutex.lock();
        const int seen = readShared();
        mutex.unlock();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "waitcondition")) {
        QMutex mutex;
        QWaitCondition written;
        bool ready = false;
        mutex.lock();
        std::unique_ptr<QThread> thread(QThread::create([&] {
            writeShared(7);
            QMutexLocker locker(&mutex);
            ready = true;
            written.wakeAll();
        }));
        thread->start();
        while (!ready)
            written.wait(&mutex);
        const int seen = readShared();
        mutex.unlock();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "semaphore")) {
        QSemaphore written;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            writeShared(7);
            written.release();
        }));
        thread->start();
        written.acquire();
        const int seen = readShared();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "threadwait")) {
        std::unique_ptr<QThread> thread(QThread::create([] {
            writeShared(7);
            done.store(true, std::memory_order_relaxed);
        }));
        thread->start();
        // The thread has finished, or finishes, before wait() looks.
        waitForDone();
        thread->wait();
        return readShared() == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "queued")) {
        Sender sender;
        Receiver receiver;
        QObject::connect(&sender, &Sender::sent, &receiver, &Receiver::readIt, Qt::QueuedConnection);
        onThread([&] {
            writeShared(7);
            emit sender.sent();
        });
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        return receiver.seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "writeafteremit")) {
        Sender sender;
        Receiver receiver;
        QObject::connect(&sender, &Sender::sent, &receiver, &Receiver::readIt, Qt::QueuedConnection);
        std::unique_ptr<QThread> thread(QThread::create([&] {
            emit sender.sent();
            writeShared(7);
            done.store(true, std::memory_order_relaxed);
        }));
        thread->start();
        waitForDone();
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        thread->wait();
        return receiver.seen == 7 ? 0 : 1;
    }
    // The receiver's thread handles the queued call while the emission still runs (a direct
    // connection after the queued one waits for it): the arguments that Qt copied for the
    // call are ordered before it by the wake-up of the receiver's event loop.
    if (!std::strcmp(mode, "queuedcopy")) {
        Sender sender;
        Receiver receiver;
        QObject::connect(&sender, &Sender::sentValues, &receiver, &Receiver::takeValues, Qt::QueuedConnection);
        QObject::connect(&sender, &Sender::sentValues, [&] {
            while (!receiver.taken.load(std::memory_order_relaxed))
                QThread::yieldCurrentThread();
        });
        std::unique_ptr<QThread> thread(QThread::create([&] {
            emit sender.sentValues(QVector<int>{7});
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }));
        thread->start();
        QCoreApplication::exec();
        thread->wait();
        return receiver.seen == 7 ? 0 : 1;
    }
    // A spy on a signal of another thread: QSignalSpy records on the emitting thread, which
    // nothing orders before the main thread's reading of it; QueuedSignalSpy records on the
    // main thread.
    if (!std::strcmp(mode, "signalspy")) {
        Sender sender;
        QSignalSpy spy(&sender, &Sender::sent);
        std::unique_ptr<QThread> thread(QThread::create([&] {
            emit sender.sent();
            done.store(true, std::memory_order_relaxed);
        }));
        thread->start();
        waitForDone();
        // The recorded arguments (none), which the emitting thread wrote.
        const bool recorded = spy.count() == 1 && spy.first().isEmpty();
        thread->wait();
        return recorded ? 0 : 1;
    }
    if (!std::strcmp(mode, "queuedsignalspy")) {
        Sender sender;
        QueuedSignalSpy spy(&sender, &Sender::sent);
        std::unique_ptr<QThread> thread(QThread::create([&] { emit sender.sent(); }));
        thread->start();
        const bool received = spy.wait(60000);
        thread->wait();
        return received && spy.count() == 1 ? 0 : 1;
    }
    if (!std::strcmp(mode, "posted")) {
        Receiver receiver;
        onThread([&] {
            writeShared(7);
            QMetaObject::invokeMethod(&receiver, "readIt", Qt::QueuedConnection);
        });
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        return receiver.seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "blockingqueued")) {
        Sender sender;
        Receiver receiver;
        QObject::connect(&sender, &Sender::sent, &receiver, &Receiver::writeIt, Qt::BlockingQueuedConnection);
        int seen = 0;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            emit sender.sent();
            seen = readShared();
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }));
        thread->start();
        QCoreApplication::exec();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "blockinginvoke")) {
        Receiver receiver;
        int seen = 0;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            QMetaObject::invokeMethod(&receiver, [] { writeShared(7); }, Qt::BlockingQueuedConnection);
            seen = readShared();
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }));
        thread->start();
        QCoreApplication::exec();
        thread->wait();
        return seen == 7 ? 0 : 1;
    }
    // Several of the pool's threads write the items; the map's end orders all of them.
    if (!std::strcmp(mode, "map") || !std::strcmp(mode, "blockingmap")) {
        QVector<int> items(2000, 0);
        const auto write = [](int& item) {
            for (int spin = 0; spin < 1000; ++spin)
                item = (item + spin) % 7;
            item = 7;
        };
        if (!std::strcmp(mode, "map"))
            QtConcurrent::map(items, write).waitForFinished();
        else
            QtConcurrent::blockingMap(items, write);
        for (int item : qAsConst(items))
            if (item != 7)
                return 1;
        return 0;
    }
    // The task's result, read here while the pool's thread drops its own reference to it.
    if (!std::strcmp(mode, "futureresult")) {
        int seen = 0;
        for (int round = 0; round < 20; ++round) {
            QFuture<QVector<int>> future = QtConcurrent::run([] { return QVector<int>{7}; });
            seen = future.result().value(0);
        }
        return seen == 7 ? 0 : 1;
    }
    if (!std::strcmp(mode, "future")) {
        QFuture<void> future = QtConcurrent::run([] { writeShared(7); });
        future.waitForFinished();
        return readShared() == 7 ? 0 : 1;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    return run(argv[1]);
}

#include "helper_threadorder.moc"
