#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QSignalSpy>

// A QSignalSpy for a signal that another thread emits. A plain QSignalSpy records on the
// emitting thread while the test reads it on its own; this one has the signal delivered
// queued to the thread that made it (the test's), and records there as that thread handles
// events: in wait(), QTRY_VERIFY and the like. takeDelivered() records at once what was
// emitted before it, for a test that has waited for the emitting thread some other way.
class QueuedSignalSpy : public QSignalSpy
{
public:
    template <typename Func>
    QueuedSignalSpy(const typename QtPrivate::FunctionPointer<Func>::Object* sender, Func signalFunction)
        : QSignalSpy(sender, signalFunction)
    {
        const int index = QMetaMethod::fromSignal(signalFunction).methodIndex();
        // QSignalSpy records in the first method past QObject's own.
        const int record = QObject::staticMetaObject.methodCount();
        if (!isValid() || !QMetaObject::disconnect(sender, index, this, record)
            || !QMetaObject::connect(sender, index, this, record, Qt::QueuedConnection))
            qFatal("QueuedSignalSpy: the signal %s cannot be received queued", signal().constData());
    }

    void takeDelivered() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }
};
