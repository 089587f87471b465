/*
 * These tests call the diagnostic code directly and then check what it leaves behind: log and
 * output files, the crash report of a child process, the state of threads and message boxes. The
 * debug log and its output stream are process-wide and set through static calls, so a test that
 * redirects them detaches the stream before it closes the FILE. All files go into one temporary
 * folder that lives as long as the test object, so tests and data rows that must not see each
 * other's files use different names there.
 */
#include "testmain.h"

#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "app/backgroundthreads.h"
#include "database/versions.h"
#include "app/debuglog.h"
#include "app/popupmessager.h"
#include "files/contentsmodel.h"
#include "recordingprompter.h"

// The message handler and debug log, crash reports, the stop of the background threads, the
// Ok/Cancel warning and the pop-up messenger.
class TestDiagnostics : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // A file that cannot be opened gives an empty array, just as an empty file does, so a missing
    // file shows up as a failed comparison with the expected text. Without the Text flag line ends
    // are compared byte for byte.
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void messageHandler_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("log");
        // Every type reaches both, one line per message.
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
        // The handler is called directly and not through qFatal(), so Qt's abort after a fatal
        // message does not happen and the second message can follow.
        QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("one\ntwo\n") << QByteArray("one\ntwo\n");
    }
    void messageHandler()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, log);
        const QString logPath = dir.filePath("debugoutput.txt");
        const QString outPath = dir.filePath("stdout.txt");
        // Mode "w" empties the file, so the rows can share one name without seeing the output of
        // the row before.
        FILE* out = std::fopen(QFile::encodeName(outPath).constData(), "w");
        QVERIFY(out);
        DebugLog::setStandardOutput(out);
        QVERIFY(DebugLog::open(logPath));
        const QMessageLogContext context;
        DebugLog::debugMessageHandler(QtMsgType(type), context, "one");
        // The second message shows that lines are appended: a handler that rewrote the file would
        // leave only "two".
        DebugLog::debugMessageHandler(QtMsgType(type), context, "two");
        // Each line is on disk as soon as it is written.
        QCOMPARE(contents(logPath), log);
        DebugLog::close();
        // The handler must let go of the stream before fclose(), or a later message would be
        // written to a closed FILE.
        DebugLog::setStandardOutput(nullptr);
        std::fclose(out);
        // Standard output is compared only after fclose(), which flushes what stdio still buffers;
        // the log was compared while it was still open.
        QCOMPARE(contents(outPath), output);
    }

    void logStartsFreshEachRun()
    {
        const QString logPath = dir.filePath("fresh.txt");
        QVERIFY(DebugLog::open(logPath));
        const QMessageLogContext context;
        FILE* out = std::fopen("/dev/null", "w");
        DebugLog::setStandardOutput(out);
        // This line is longer than the one written after reopening (31 characters against 3), so a
        // log opened without truncation would show its tail behind "new".
        DebugLog::debugMessageHandler(QtDebugMsg, context, "a long line of the previous run");
        DebugLog::close();
        QVERIFY(DebugLog::open(logPath));
        // The text is joined from parts because a single literal with a NUL inside would already
        // be cut when QString is built from it.
        DebugLog::debugMessageHandler(QtDebugMsg, context, QString("new") + QChar(0) + "cut");
        DebugLog::close();
        // Nothing of the previous run remains; the line ends at its NUL.
        QCOMPARE(contents(logPath), QByteArray("new\n"));
        // Without an open log the messages still reach standard output and nothing fails.
        QVERIFY(!DebugLog::isOpen());
        DebugLog::debugMessageHandler(QtDebugMsg, context, "after close");
        DebugLog::setStandardOutput(nullptr);
        std::fclose(out);
        // Missing parent folders are not created; the failure is told by the return value alone.
        QVERIFY(!DebugLog::open(dir.filePath("no/such/folder/log.txt")));
    }

    void crashLeavesReport_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("when");
        QTest::newRow("invalid memory access") << "segv" << "SIGSEGV" << "";
        QTest::newRow("abort") << "abort" << "SIGABRT" << "";
        // Installed before the application object exists, as the program does.
        QTest::newRow("installed early") << "segv" << "SIGSEGV" << "early";
    }
    // The crash happens in a helper process, since a real signal would end the test program too.
    void crashLeavesReport()
    {
        QFETCH(QString, how);
        QFETCH(QString, signal);
        QFETCH(QString, when);
        // The folder name differs per row, for example "reports-segv" and "reports-segvearly", so
        // the count of one report below is not disturbed by another row.
        const QString reports = dir.filePath("reports-" + how + when);
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + "/helper_crashreport",
                    when.isEmpty() ? QStringList{reports, how} : QStringList{reports, how, when});
        QVERIFY(child.waitForFinished(60000));
        // This line of the helper proves that the handler was in place before the crash.
        QCOMPARE(child.readAllStandardOutput(), QByteArray("installed\n"));
        // The crash still ends the process as a crash.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList files = QDir(reports).entryList({"crash-*.txt"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray report = contents(reports + "/" + files.first());
        QVERIFY2(report.contains("Signal: " + signal.toLatin1()), report.constData());
        const int backtrace = report.indexOf("Backtrace:\n");
        // A missing heading gives -1 and fails here, before mid() is called with that position.
        QVERIFY(backtrace > 0);
        // Frames of the crashing program follow.
        QVERIFY2(report.mid(backtrace).count('\n') >= 3, report.constData());
        QVERIFY2(report.mid(backtrace).contains("helper_crashreport"), report.constData());
        // The crashing frame is named by its function, and the report tells which program
        // crashed.
        QVERIFY2(report.mid(backtrace).contains("crashNow"), report.constData());
        // The newlines on both sides demand a whole line, so a longer version that merely starts
        // the same does not match.
        QVERIFY2(report.contains("\nVersion: " + programVersion.toUtf8() + "\n"), report.constData());
        QVERIFY2(report.contains("\nProgram: " + QFile::encodeName(child.program()) + "\n"), report.constData());
    }

    void stopAllBackgroundThreads()
    {
        std::atomic_bool stop{false};
        std::unique_ptr<QThread> operation(QThread::create([&stop] {
            while (!stop)
                QThread::msleep(1);
        }));
        operation->start();
        ContentsModel model(nullptr, nullptr);
        BackgroundThreads threads;
        // The callback only sets the flag; the loop sees it within about a millisecond.
        // stopAllBackgroundThreads() must also wait for the end of the thread, because
        // isFinished() is checked right after it returns.
        threads.setOperationThread(operation.get(), [&stop] { stop = true; });
        threads.stopAllBackgroundThreads();
        QVERIFY(operation->isFinished());
        QVERIFY(!model.loadingThread()->isRunning());
        threads.setOperationThread(nullptr, nullptr);
        // Without an operation thread it returns at once.
        threads.stopAllBackgroundThreads();
    }

    void okCancelWarning()
    {
        RecordingPrompter prompter;
        // The answers are used up in this order, so the second call gets Escape and must still
        // return Cancel: 'askOkCancelWarning' maps it to one of its two buttons.
        prompter.standardAnswers << QMessageBox::Cancel << QMessageBox::Escape << QMessageBox::Ok;
        QCOMPARE(askOkCancelWarning("Really?"), QMessageBox::Cancel);
        QCOMPARE(askOkCancelWarning("Really?"), QMessageBox::Cancel);
        QCOMPARE(askOkCancelWarning("Really?"), QMessageBox::Ok);
        QCOMPARE(prompter.all().value(0).icon, QMessageBox::Warning);
        QCOMPARE(prompter.all().value(0).text, QString("Really?"));
    }

    void popupNotices()
    {
        PopupMessager messager;
        // The same box serves all notices, so this pointer stays valid for the checks throughout
        // the test.
        QMessageBox* box = messager.noticeBox();
        QCOMPARE(box->standardButtons(), QMessageBox::NoButton);
        QCOMPARE(box->windowModality(), Qt::NonModal);
        messager.showTempWarning("first", "<b>one</b>");
        messager.showTempWarning("second", "two");
        // A notice while another is shown is dropped; texts are plain.
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QString("first"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // Closed early, the next notice gets its own full time: one timer, fresh.
        box->close();
        messager.showTempWarning("third", "three");
        QCOMPARE(box->windowTitle(), QString("third"));
        int active = 0;
        for (QTimer* timer : messager.findChildren<QTimer*>())
            if (timer->isActive()) {
                ++active;
                QVERIFY(timer->remainingTime() > PopupMessager::noticeMs - 500);
            }
        // A timer left over from the first notice would count as a second one here, and would
        // close the third notice too early.
        QCOMPARE(active, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), PopupMessager::noticeMs + 3000);

        // Created only now, so that the notices above appear in the real box; the two warnings
        // below are recorded instead of waiting for a click.
        RecordingPrompter prompter;
        messager.showWarning("Title", "Text");
        messager.showBrowsingTreeDuplicated();
        QCOMPARE(prompter.all().value(0).title, QString("Title"));
        QCOMPARE(prompter.all().value(1).title, QString("Tag already exists"));
        QCOMPARE(prompter.all().value(1).text, QString("There is already a tag with this name."));
    }
};

TOVIK_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
