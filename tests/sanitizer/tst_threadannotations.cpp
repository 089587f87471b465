// In the ThreadSanitizer build, the annotations of Qt's synchronisation
// (sanitizer/tsanqtannotations.cpp) show ThreadSanitizer the order that Qt's locks, waits,
// queued calls and threads give, and the rules for Qt's libraries (sanitizer/tsan.supp) hide
// no race of ours: a plain int written on one thread and read on another is reported when
// nothing orders the two, also when the write follows the emission of a queued signal, and so
// is a QSignalSpy on another thread's signal that the main thread reads (QueuedSignalSpy is
// not). Runs only in the ThreadSanitizer build.

#include <QFile>
#include <QProcess>
#include <QtTest>

#include "testmain.h"

class TestThreadAnnotations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#if !defined(__SANITIZE_THREAD__)
        QSKIP("only the ThreadSanitizer build (TOVIK_SANITIZE_THREAD) checks for races");
#endif
        // The options that ctest gives every test of that build: the rules for Qt's libraries.
        const QByteArray options = qgetenv("TSAN_OPTIONS");
        const int at = options.indexOf("suppressions=");
        QVERIFY2(at >= 0, options.constData());
        const QByteArray rest = options.mid(at + int(strlen("suppressions=")));
        QFile rules(QString::fromLocal8Bit(rest.left(rest.indexOf(' ') < 0 ? rest.size() : rest.indexOf(' '))));
        QVERIFY2(rules.open(QIODevice::ReadOnly), options.constData());
        const QByteArray text = rules.readAll();
        QVERIFY2(text.contains("called_from_lib:libQt5Core.so"), text.constData());
    }

    void onlyUnorderedAccessesAreReported_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("race");
        // The functions of the helper that the report names, when there is one.
        QTest::addColumn<QStringList>("frames");
        const QStringList shared{"writeShared", "readShared"};
        QTest::newRow("nothing orders them") << "unordered" << true << shared;
        QTest::newRow("written after the queued signal was emitted") << "writeafteremit" << true << shared;
        QTest::newRow("QSignalSpy on a signal of another thread") << "signalspy" << true << QStringList{"QSignalSpy::"};
        QTest::newRow("QueuedSignalSpy on a signal of another thread") << "queuedsignalspy" << false << QStringList();
        QTest::newRow("QMutex") << "mutex" << false << QStringList();
        QTest::newRow("QWaitCondition") << "waitcondition" << false << QStringList();
        QTest::newRow("QSemaphore") << "semaphore" << false << QStringList();
        QTest::newRow("QThread::wait after the thread finished") << "threadwait" << false << QStringList();
        QTest::newRow("queued signal") << "queued" << false << QStringList();
        QTest::newRow("queued signal handled while its emission runs") << "queuedcopy" << false << QStringList();
        QTest::newRow("queued invokeMethod") << "posted" << false << QStringList();
        QTest::newRow("blocking queued signal") << "blockingqueued" << false << QStringList();
        QTest::newRow("blocking queued invokeMethod") << "blockinginvoke" << false << QStringList();
        QTest::newRow("QtConcurrent::run and waitForFinished") << "future" << false << QStringList();
        QTest::newRow("QtConcurrent::run's result") << "futureresult" << false << QStringList();
        QTest::newRow("QtConcurrent::map and waitForFinished") << "map" << false << QStringList();
        QTest::newRow("QtConcurrent::blockingMap") << "blockingmap" << false << QStringList();
    }
    void onlyUnorderedAccessesAreReported()
    {
        QFETCH(QString, mode);
        QFETCH(bool, race);
        QFETCH(QStringList, frames);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The reports come on the helper's error output; a later option holds.
        environment.insert(QStringLiteral("TSAN_OPTIONS"),
                           environment.value(QStringLiteral("TSAN_OPTIONS"))
                               + QStringLiteral(" log_path=stderr exitcode=66 halt_on_error=0"));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/helper_threadorder"), {mode});
        QVERIFY(helper.waitForFinished(120000));
        const QByteArray report = helper.readAllStandardError();
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit, report.constData());
        if (race) {
            QVERIFY2(helper.exitCode() == 66, report.constData());
            QVERIFY2(report.contains("WARNING: ThreadSanitizer: data race"), report.constData());
            for (const QString& frame : frames)
                QVERIFY2(report.contains(frame.toLatin1()), qPrintable(frame + "\n" + report));
        } else {
            QVERIFY2(!report.contains("ThreadSanitizer"), report.constData());
            QCOMPARE(helper.exitCode(), 0);
        }
    }
};

TOVIK_TEST_MAIN(TestThreadAnnotations)
#include "tst_threadannotations.moc"
