// The ThreadSanitizer build's view of Qt's synchronisation.
//
// Qt's libraries are not built with ThreadSanitizer: the atomics and futexes inside them
// that order one thread's work before another's are invisible to it, and it reports races
// between accesses that Qt does order. This file is linked into every test and helper
// program of that build (TOVIK_SANITIZE_THREAD) and tells ThreadSanitizer of that ordering
// with __tsan_release / __tsan_acquire, as an instrumented Qt would:
//
// - QMutex lock and unlock (also the contended path of an inline QBasicMutex lock), the
//   mutex handed to QWaitCondition::wait, QWaitCondition's wakes, QSemaphore;
// - a signal's emission orders the emitting thread's work before the queued calls of that
//   emission; a QThread's finish orders its work before QThread::wait and isFinished;
// - an event posted, a queued QMetaObject::invokeMethod and deleteLater order the poster's
//   work before the event's delivery; a blocking queued call orders the receiver's work
//   before the caller goes on;
// - a thread pool's start of a task orders the starter's work before the task, and
//   QFutureInterfaceBase's finish orders a task's work before waitForFinished and
//   isFinished.
//
// The program's calls of these functions (and the calls from Qt's other libraries) come
// here: this file defines them for the program and forwards to Qt's own, found with dlsym.
// libQt5Core binds its calls to its own functions when it is linked, so the ordering that
// it makes inside itself is marked where it reaches the program or the libraries below it:
// Qt's signal spy callbacks (every emission), its event notification callback (every
// delivery), GLib's wake-up of a thread's event loop and the C library's condition
// broadcast. Qt's memory itself is left to the rules in tsan.supp.
//
// No access of the program is left unchecked and nothing of it is suppressed.
// What is not described here (QReadWriteLock, Qt's internal events and timers, the
// teardown of QtConcurrent's engines) can still give a report that belongs to Qt. Only for
// Qt 5.15 (the layout of its queued call event is read below);
// sanitizer/tst_threadannotations checks it.

#include <QCoreApplication>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMetaMethod>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrentthreadengine.h>
#include <QWaitCondition>

#include <dlfcn.h>
#include <pthread.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if QT_VERSION < QT_VERSION_CHECK(5, 15, 0) || QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#error "The ThreadSanitizer annotations are written for Qt 5.15"
#endif

namespace {

// The libraries' own definitions of the functions that this file defines for the program
// (and of Qt's registration of signal spy callbacks), found once as the program starts,
// before it has threads: a lock or a static's guard here would order the threads that
// pass it.
enum Original {
    MutexLock,
    MutexTryLock,
    MutexUnlock,
    BasicMutexLock,
    BasicMutexTryLock,
    BasicMutexUnlock,
    ConditionWaitDeadline,
    ConditionWaitTime,
    ConditionWakeOne,
    ConditionWakeAll,
    SemaphoreAcquire,
    SemaphoreTryAcquire,
    SemaphoreTryAcquireTime,
    SemaphoreRelease,
    ThreadWaitDeadline,
    ThreadWaitTime,
    ThreadIsFinished,
    PostEvent,
    DeleteLater,
    InvokeMethod,
    InvokeMethodFunction,
    FutureReportFinished,
    FutureWaitForFinished,
    FutureIsFinished,
    FutureIsCanceled,
    FutureDerefResults,
    ThreadPoolStart,
    ThreadPoolTryStart,
    ThreadEngineRun,
    ThreadEngineStartBlocking,
    ConditionBroadcast,
    MainContextWakeup,
    MainContextThreadDefault,
    MainContextGlobalDefault,
    RegisterSignalSpyCallbacks,
    Count
};

struct OriginalSymbol
{
    const char* name;
    const char* version;
};

const OriginalSymbol originalSymbols[Count] = {
    {"_ZN6QMutex4lockEv", "Qt_5"},
    {"_ZN6QMutex7tryLockEi", "Qt_5"},
    {"_ZN6QMutex6unlockEv", "Qt_5"},
    {"_ZN11QBasicMutex12lockInternalEv", "Qt_5"},
    {"_ZN11QBasicMutex12lockInternalEi", "Qt_5"},
    {"_ZN11QBasicMutex14unlockInternalEv", "Qt_5"},
    {"_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer", "Qt_5"},
    {"_ZN14QWaitCondition4waitEP6QMutexm", "Qt_5"},
    {"_ZN14QWaitCondition7wakeOneEv", "Qt_5"},
    {"_ZN14QWaitCondition7wakeAllEv", "Qt_5"},
    {"_ZN10QSemaphore7acquireEi", "Qt_5"},
    {"_ZN10QSemaphore10tryAcquireEi", "Qt_5"},
    {"_ZN10QSemaphore10tryAcquireEii", "Qt_5"},
    {"_ZN10QSemaphore7releaseEi", "Qt_5"},
    {"_ZN7QThread4waitE14QDeadlineTimer", "Qt_5"},
    {"_ZN7QThread4waitEm", "Qt_5"},
    {"_ZNK7QThread10isFinishedEv", "Qt_5"},
    {"_ZN16QCoreApplication9postEventEP7QObjectP6QEventi", "Qt_5"},
    {"_ZN7QObject11deleteLaterEv", "Qt_5"},
    {"_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_", "Qt_5"},
    {"_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv", "Qt_5"},
    {"_ZN20QFutureInterfaceBase14reportFinishedEv", "Qt_5"},
    {"_ZN20QFutureInterfaceBase15waitForFinishedEv", "Qt_5"},
    {"_ZNK20QFutureInterfaceBase10isFinishedEv", "Qt_5"},
    {"_ZNK20QFutureInterfaceBase10isCanceledEv", "Qt_5"},
    {"_ZNK20QFutureInterfaceBase6derefTEv", "Qt_5"},
    {"_ZN11QThreadPool5startEP9QRunnablei", "Qt_5"},
    {"_ZN11QThreadPool8tryStartEP9QRunnable", "Qt_5"},
    {"_ZN12QtConcurrent16ThreadEngineBase3runEv", "Qt_5"},
    {"_ZN12QtConcurrent16ThreadEngineBase13startBlockingEv", "Qt_5"},
    {"pthread_cond_broadcast", nullptr},
    {"g_main_context_wakeup", nullptr},
    {"g_main_context_get_thread_default", nullptr},
    {"g_main_context_default", nullptr},
    {"_Z32qt_register_signal_spy_callbacksP21QSignalSpyCallbackSet", "Qt_5"}
};

void* originalAddresses[Count];

template <typename Function>
Function original(Original which)
{
    void*& address = originalAddresses[which];
    if (!address) {
        const OriginalSymbol& symbol = originalSymbols[which];
        address = symbol.version ? dlvsym(RTLD_NEXT, symbol.name, symbol.version) : nullptr;
        if (!address)
            address = dlsym(RTLD_NEXT, symbol.name);
        if (!address) {
            std::fprintf(stderr, "tsanqtannotations: no %s in the libraries\n", symbol.name);
            std::abort();
        }
    }
    return reinterpret_cast<Function>(address);
}

// What an object is synchronised on, one address each inside the object (an object is
// larger than a few bytes; the addresses are released with its memory).
enum class Mark { Emitted = 1, Posted = 2, Delivered = 3, Finished = 4, Dropped = 5 };

void* markOf(const void* object, Mark mark)
{
    return const_cast<char*>(static_cast<const char*>(object)) + static_cast<int>(mark);
}

// Qt 5.15's QAbstractMetaCallEvent (qobject_p.h): QEvent, then the signal's id and the
// sender (null for QMetaObject::invokeMethod).
struct MetaCallEventLayout : QEvent
{
    int signalId;
    const QObject* sender;
};

// Whether an event is a queued call, and its sender. The event is Qt's, written inside
// Qt where ThreadSanitizer does not see it: these reads are left unchecked.
__attribute__((no_sanitize_thread)) bool isMetaCall(const QEvent* event, const QObject** sender)
{
    if (event->type() != QEvent::MetaCall)
        return false;
    *sender = static_cast<const MetaCallEventLayout*>(event)->sender;
    return true;
}

// The function of a QMetaObject::invokeMethod call, handed to Qt in place of the caller's.
// Qt counts the references to it inside libQt5Core, where the caller's and the event's are
// dropped: the thread that drops the last deletes it, after the receiver called it on its
// thread or not. Its call is ordered after the caller's work and its deletion after the
// call, whichever thread deletes it.
class OrderedFunction : public QtPrivate::QSlotObjectBase
{
public:
    // Takes over the caller's reference to the function.
    explicit OrderedFunction(QtPrivate::QSlotObjectBase* function) : QSlotObjectBase(&impl), function(function)
    {
        __tsan_release(markOf(this, Mark::Posted));
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret)
    {
        auto* self = static_cast<OrderedFunction*>(base);
        switch (which) {
        case Call:
            __tsan_acquire(markOf(self, Mark::Posted));
            self->function->call(receiver, args);
            __tsan_release(markOf(self, Mark::Delivered));
            break;
        case Destroy:
            __tsan_acquire(markOf(self, Mark::Delivered));
            self->function->destroyIfLastRef();
            delete self;
            break;
        case Compare:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* const function;
};

// Qt's signal spy callbacks (qobject_p.h), called on the emitting thread as a signal is
// emitted (before any connection is called or queued) and when its emission is done (after
// a blocking queued call returned).
struct SignalSpyCallbacks
{
    void (*signalBegin)(QObject* caller, int signalIndex, void** argv);
    void (*slotBegin)(QObject* caller, int methodIndex, void** argv);
    void (*signalEnd)(QObject* caller, int signalIndex);
    void (*slotEnd)(QObject* caller, int methodIndex);
};

// The index among the signals of QThread::started, which a QThread emits on its own thread
// as it starts.
int threadStartedIndex = -1;

// The QThread that runs on this thread, known from its started().
thread_local QThread* runningThread = nullptr;

void signalBegin(QObject* caller, int signalIndex, void**)
{
    __tsan_release(markOf(caller, Mark::Emitted));
    if (signalIndex == threadStartedIndex)
        if (auto* thread = qobject_cast<QThread*>(caller))
            if (thread == QThread::currentThread())
                runningThread = thread;
}

void signalEnd(QObject* caller, int)
{
    // Qt copies the arguments of a queued call after signalBegin; what a type's copy made
    // in the program wrote is released here, which the receiver acquires unless it handled
    // the call before the emission returned.
    __tsan_release(markOf(caller, Mark::Emitted));
    __tsan_acquire(markOf(caller, Mark::Delivered));
}

SignalSpyCallbacks signalCallbacks = {signalBegin, nullptr, signalEnd, nullptr};

// GLib runs the event loops of Qt's threads: Qt wakes a thread's loop with
// g_main_context_wakeup as soon as it has put an event in the thread's list, which the
// thread takes under a lock of Qt's. The wake-up is marked as a release of the loop's
// context, which the thread acquires before it delivers an event: what a thread did before
// it posted (the arguments of a queued call, which Qt copies after signalBegin) is ordered
// before the delivery, unless the thread took the event in the moment between Qt's list and
// the wake-up. Not used when Qt runs its loops without GLib (QT_NO_GLIB).
struct _GMainContext;
using MainContextFunction = _GMainContext* (*)();

_GMainContext* currentMainContext()
{
    _GMainContext* context = original<MainContextFunction>(MainContextThreadDefault)();
    return context ? context : original<MainContextFunction>(MainContextGlobalDefault)();
}

// The event being delivered again from eventNotified, which lets that delivery through.
thread_local const QEvent* redelivered = nullptr;

// Called by Qt on the receiver's thread before it delivers an event: data holds the
// receiver, the event and where the result goes.
bool eventNotified(void** data)
{
    auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    if (!receiver || !event)
        return false;
    if (redelivered == event) {
        redelivered = nullptr;
        return false;
    }
    __tsan_acquire(markOf(receiver, Mark::Posted));
    if (_GMainContext* context = currentMainContext())
        __tsan_acquire(markOf(context, Mark::Posted));
    const QObject* sender = nullptr;
    if (!isMetaCall(event, &sender))
        return false;
    if (sender)
        __tsan_acquire(markOf(sender, Mark::Emitted));
    // Delivered here so that what the slot did is marked as done before the event is
    // deleted, which lets a blocking queued caller go on. A queued call is never
    // spontaneous, so sendEvent delivers it as Qt would.
    redelivered = event;
    *static_cast<bool*>(data[2]) = QCoreApplication::sendEvent(receiver, event);
    __tsan_release(markOf(sender ? sender : receiver, Mark::Delivered));
    return true;
}

struct Installer
{
    Installer()
    {
        for (int which = 0; which < Count; ++which)
            original<void*>(Original(which));
        const QMetaMethod started = QMetaMethod::fromSignal(&QThread::started);
        threadStartedIndex = 0;
        for (int method = 0; method < started.methodIndex(); ++method)
            if (QThread::staticMetaObject.method(method).methodType() == QMetaMethod::Signal)
                ++threadStartedIndex;
        original<void (*)(SignalSpyCallbacks*)>(RegisterSignalSpyCallbacks)(&signalCallbacks);
        QInternal::registerCallback(QInternal::EventNotifyCallback, eventNotified);
    }
} installer;

// The engine of QtConcurrent::map runs on several of a pool's threads; the last to leave
// Qt's barrier (atomics of libQt5Concurrent) finishes it, and deletes it when it is an
// asynchronous one, while the others leave the engine's run. The runs of each engine are
// counted here, in a table kept with relaxed atomics (which order nothing): the finishing
// thread waits until the others have left their run, a moment later, and acquires what
// they did. At most 64 engines at once are counted; past that an engine goes as Qt lets it.
struct EngineRuns
{
    std::atomic<QtConcurrent::ThreadEngineBase*> engine{nullptr};
    std::atomic<int> running{0};
};
constexpr int engineRunsSize = 64;
EngineRuns engineRuns[engineRunsSize];

EngineRuns* engineRunsOf(QtConcurrent::ThreadEngineBase* engine)
{
    for (EngineRuns& runs : engineRuns)
        if (runs.engine.load(std::memory_order_relaxed) == engine)
            return &runs;
    for (EngineRuns& runs : engineRuns) {
        QtConcurrent::ThreadEngineBase* empty = nullptr;
        if (runs.engine.compare_exchange_strong(empty, engine, std::memory_order_relaxed))
            return &runs;
        if (empty == engine)
            return &runs;
    }
    return nullptr;
}

void leaveEngineRuns(EngineRuns* runs)
{
    if (runs->running.fetch_sub(1, std::memory_order_relaxed) == 1) {
        QtConcurrent::ThreadEngineBase* engine = runs->engine.load(std::memory_order_relaxed);
        runs->engine.compare_exchange_strong(engine, nullptr, std::memory_order_relaxed);
    }
}

// Waits until no more than the given number of runs of the engine (the caller's own) are left.
void joinEngineRuns(QtConcurrent::ThreadEngineBase* engine, int own)
{
    EngineRuns* runs = nullptr;
    for (EngineRuns& candidate : engineRuns)
        if (candidate.engine.load(std::memory_order_relaxed) == engine)
            runs = &candidate;
    if (runs)
        while (runs->running.load(std::memory_order_relaxed) > own)
            QThread::yieldCurrentThread();
    __tsan_acquire(markOf(engine, Mark::Finished));
}

// The engine whose run this thread is in.
thread_local QtConcurrent::ThreadEngineBase* runningEngine = nullptr;

// The future that an engine reports to.
struct EngineAccess : QtConcurrent::ThreadEngineBase
{
    static QFutureInterfaceBase* futureOf(QtConcurrent::ThreadEngineBase* engine)
    {
        return static_cast<EngineAccess*>(engine)->futureInterface;
    }
};

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    const auto real = original<void (*)(QMutex*)>(MutexLock);
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    const auto real = original<bool (*)(QMutex*, int)>(MutexTryLock);
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    const auto real = original<void (*)(QMutex*)>(MutexUnlock);
    __tsan_release(this);
    real(this);
}

void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    const auto real = original<void (*)(QBasicMutex*)>(BasicMutexLock);
    real(this);
    __tsan_acquire(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    const auto real = original<bool (*)(QBasicMutex*, int)>(BasicMutexTryLock);
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    const auto real = original<void (*)(QBasicMutex*)>(BasicMutexUnlock);
    __tsan_release(this);
    real(this);
}

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    const auto real = original<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>(ConditionWaitDeadline);
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    if (woken)
        __tsan_acquire(this);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    const auto real = original<bool (*)(QWaitCondition*, QMutex*, unsigned long)>(ConditionWaitTime);
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    if (woken)
        __tsan_acquire(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    const auto real = original<void (*)(QWaitCondition*)>(ConditionWakeOne);
    __tsan_release(this);
    real(this);
}

void QWaitCondition::wakeAll()
{
    const auto real = original<void (*)(QWaitCondition*)>(ConditionWakeAll);
    __tsan_release(this);
    real(this);
}

void QSemaphore::acquire(int n)
{
    const auto real = original<void (*)(QSemaphore*, int)>(SemaphoreAcquire);
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    const auto real = original<bool (*)(QSemaphore*, int)>(SemaphoreTryAcquire);
    const bool acquired = real(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    const auto real = original<bool (*)(QSemaphore*, int, int)>(SemaphoreTryAcquireTime);
    const bool acquired = real(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

void QSemaphore::release(int n)
{
    const auto real = original<void (*)(QSemaphore*, int)>(SemaphoreRelease);
    __tsan_release(this);
    real(this, n);
}

// A thread emits finished() as its last act before it counts as finished.
bool QThread::wait(QDeadlineTimer deadline)
{
    const auto real = original<bool (*)(QThread*, QDeadlineTimer)>(ThreadWaitDeadline);
    const bool done = real(this, deadline);
    if (done) {
        __tsan_acquire(markOf(this, Mark::Emitted));
        __tsan_acquire(markOf(this, Mark::Finished));
    }
    return done;
}

bool QThread::wait(unsigned long time)
{
    const auto real = original<bool (*)(QThread*, unsigned long)>(ThreadWaitTime);
    const bool done = real(this, time);
    if (done) {
        __tsan_acquire(markOf(this, Mark::Emitted));
        __tsan_acquire(markOf(this, Mark::Finished));
    }
    return done;
}

bool QThread::isFinished() const
{
    const auto real = original<bool (*)(const QThread*)>(ThreadIsFinished);
    const bool finished = real(this);
    if (finished) {
        __tsan_acquire(markOf(this, Mark::Emitted));
        __tsan_acquire(markOf(this, Mark::Finished));
    }
    return finished;
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    const auto real = original<void (*)(QObject*, QEvent*, int)>(PostEvent);
    if (receiver)
        __tsan_release(markOf(receiver, Mark::Posted));
    real(receiver, event, priority);
}

void QObject::deleteLater()
{
    const auto real = original<void (*)(QObject*)>(DeleteLater);
    __tsan_release(markOf(this, Mark::Posted));
    real(this);
}

bool QMetaObject::invokeMethod(QObject* obj, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9)
{
    using Real = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    const auto real = original<Real>(InvokeMethod);
    if (obj)
        __tsan_release(markOf(obj, Mark::Posted));
    const bool invoked = real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    // The arguments of a queued call are copied inside; a receiver's thread that has no
    // event loop yet is not woken, and finds the call when it starts one.
    if (obj)
        __tsan_release(markOf(obj, Mark::Posted));
    if (obj && type == Qt::BlockingQueuedConnection)
        __tsan_acquire(markOf(obj, Mark::Delivered));
    return invoked;
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    using Real = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    const auto real = original<Real>(InvokeMethodFunction);
    if (!object || !slot)
        return real(object, slot, type, ret);
    __tsan_release(markOf(object, Mark::Posted));
    const bool invoked = real(object, new OrderedFunction(slot), type, ret);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(markOf(object, Mark::Delivered));
    return invoked;
}

void QFutureInterfaceBase::reportFinished()
{
    const auto real = original<void (*)(QFutureInterfaceBase*)>(FutureReportFinished);
    if (runningEngine && EngineAccess::futureOf(runningEngine) == this)
        joinEngineRuns(runningEngine, 1);
    __tsan_release(markOf(mutex(), Mark::Finished));
    real(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    const auto real = original<void (*)(QFutureInterfaceBase*)>(FutureWaitForFinished);
    real(this);
    __tsan_acquire(markOf(mutex(), Mark::Finished));
}

bool QFutureInterfaceBase::isFinished() const
{
    const auto real = original<bool (*)(const QFutureInterfaceBase*)>(FutureIsFinished);
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(markOf(mutex(), Mark::Finished));
    return finished;
}

// A task of a thread pool (QtConcurrent::run's, or the engine of QtConcurrent::map) is made
// by the thread that starts it and run by one of the pool's threads, which Qt hands it under
// its own lock: the start is released on the task, and acquired where the pool's thread
// first reaches the program (the task's isCanceled, the engine's run).
void releaseTask(QRunnable* runnable)
{
    if (!runnable)
        return;
    __tsan_release(markOf(runnable, Mark::Posted));
    if (auto* future = dynamic_cast<QFutureInterfaceBase*>(runnable))
        __tsan_release(markOf(future, Mark::Posted));
}

void QThreadPool::start(QRunnable* runnable, int priority)
{
    const auto real = original<void (*)(QThreadPool*, QRunnable*, int)>(ThreadPoolStart);
    releaseTask(runnable);
    real(this, runnable, priority);
}

bool QThreadPool::tryStart(QRunnable* runnable)
{
    const auto real = original<bool (*)(QThreadPool*, QRunnable*)>(ThreadPoolTryStart);
    releaseTask(runnable);
    return real(this, runnable);
}

// The results of a future are deleted by the copy of it that drops the last reference to
// them, which Qt counts inside libQt5Core: each drop orders the dropper's use of them before
// the deletion.
bool QFutureInterfaceBase::derefT() const
{
    const auto real = original<bool (*)(const QFutureInterfaceBase*)>(FutureDerefResults);
    __tsan_release(markOf(mutex(), Mark::Dropped));
    const bool referenced = real(this);
    if (!referenced)
        __tsan_acquire(markOf(mutex(), Mark::Dropped));
    return referenced;
}

bool QFutureInterfaceBase::isCanceled() const
{
    const auto real = original<bool (*)(const QFutureInterfaceBase*)>(FutureIsCanceled);
    const bool canceled = real(this);
    __tsan_acquire(markOf(this, Mark::Posted));
    return canceled;
}

void QtConcurrent::ThreadEngineBase::run()
{
    const auto real = original<void (*)(QtConcurrent::ThreadEngineBase*)>(ThreadEngineRun);
    __tsan_acquire(markOf(this, Mark::Posted));
    EngineRuns* runs = engineRunsOf(this);
    if (runs)
        runs->running.fetch_add(1, std::memory_order_relaxed);
    QtConcurrent::ThreadEngineBase* const outer = runningEngine;
    runningEngine = this;
    real(this);
    runningEngine = outer;
    if (runs) {
        // The last run deleted the engine (an asynchronous one) after the others had come
        // here: only the mark, never the engine's memory, is touched.
        __tsan_release(markOf(this, Mark::Finished));
        leaveEngineRuns(runs);
    }
}

void QtConcurrent::ThreadEngineBase::startBlocking()
{
    const auto real = original<void (*)(QtConcurrent::ThreadEngineBase*)>(ThreadEngineStartBlocking);
    real(this);
    joinEngineRuns(this, 0);
}

// A QThread's last act, after finished() and the deletion of the objects that were to be
// deleted later, is the wake of those that wait for it, under the lock of Qt's that wait()
// and isFinished() take: each broadcast of a condition by a QThread is released on it.
extern "C" int pthread_cond_broadcast(pthread_cond_t* condition)
{
    const auto real = original<int (*)(pthread_cond_t*)>(ConditionBroadcast);
    if (runningThread)
        __tsan_release(markOf(runningThread, Mark::Finished));
    return real(condition);
}

extern "C" void g_main_context_wakeup(_GMainContext* context)
{
    const auto real = original<void (*)(_GMainContext*)>(MainContextWakeup);
    if (context)
        __tsan_release(markOf(context, Mark::Posted));
    real(context);
}
