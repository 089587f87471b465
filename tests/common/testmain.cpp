/*
 * Keeps a test process inside one home folder and runs its test object with log messages taken one
 * at a time. The preparation sets environment variables and settings paths that Qt looks up later,
 * so it has to run before the application object and the first QSettings. The run puts its own
 * handler over the one that qInit installs and takes it off again before qCleanup.
 */
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRecursiveMutex>
#include <QSettings>

#include "app/prompterdatabasereporter.h"

void tovikPrepareTestEnvironment(const QString& home)
{
    QDir dir(home);
    for (const char* sub : {"config", "data", "cache", "runtime", "tmp"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toLocal8Bit());
    qputenv("TMPDIR", dir.filePath("tmp").toLocal8Bit());
    // A platform chosen by the caller wins; otherwise the tests need no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("config"));
    // The database layer's reports reach the (test's) prompter, as in the program.
    PrompterDatabaseReporter::install();
}

namespace {

QtMessageHandler testLogger = nullptr;

// Recursive, so a message logged from inside the logger on the same thread passes through instead
// of deadlocking.
QRecursiveMutex& testLogLock()
{
    static QRecursiveMutex lock;
    return lock;
}

void oneAtATime(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    testLogLock().lock();
    if (testLogger)
        testLogger(type, context, message);
    testLogLock().unlock();
}

} // namespace

int tovikRunTests(QObject* testObject, int argc, char** argv)
{
    QTest::qInit(testObject, argc, argv);
    // Qt Test has installed its logger: every message now passes through oneAtATime first.
    testLogger = qInstallMessageHandler(oneAtATime);
    const int result = QTest::qRun();
    qInstallMessageHandler(testLogger);
    QTest::qCleanup();
    return result;
}
