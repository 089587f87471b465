#include "testmain.h"

#include <QThread>

#include "queuedsignalspy.h"

namespace {

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void sent(int value, const QString& text);
};

} // namespace

// The spy that tests put on signals of worker threads records on the test's own thread.
class TestQueuedSignalSpy : public QObject
{
    Q_OBJECT
private slots:
    // What another thread emits reaches the spy only when the test's thread handles events,
    // whole and in order.
    void recordsOnTheThreadThatMadeIt()
    {
        Emitter emitter;
        QueuedSignalSpy spy(&emitter, &Emitter::sent);
        QVERIFY(spy.isValid());
        QThread* other = QThread::create([&] {
            emit emitter.sent(1, "one");
            emit emitter.sent(2, "two");
        });
        other->start();
        QVERIFY(other->wait(30000));
        delete other;
        QCOMPARE(spy.count(), 0);
        spy.takeDelivered();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0), (QList<QVariant>{1, QString("one")}));
        QCOMPARE(spy.at(1), (QList<QVariant>{2, QString("two")}));
    }

    // wait() returns once a signal of another thread has been recorded.
    void waitEndsWithASignalOfAnotherThread()
    {
        Emitter emitter;
        QueuedSignalSpy spy(&emitter, &Emitter::sent);
        QThread* other = QThread::create([&] { emit emitter.sent(3, "three"); });
        other->start();
        QVERIFY(spy.wait(30000));
        QCOMPARE(spy.first(), (QList<QVariant>{3, QString("three")}));
        QVERIFY(other->wait(30000));
        delete other;
    }
};

TOVIK_TEST_MAIN(TestQueuedSignalSpy)
#include "tst_queuedsignalspy.moc"
