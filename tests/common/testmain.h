#pragma once

#include <QApplication>
#include <QtTest>

// Points HOME, the XDG folders and the settings store at a private temporary folder, so
// that no test touches the user's settings or another test's. Call before the
// application object exists.
void tovikPrepareTestEnvironment(const QString& home);

// Runs the test object as QTest::qExec does, with its messages handed to Qt Test's logger one
// at a time: the logger's buffers are not guarded, and the program's threads (the
// checkpointer, the loaders, the workers) log while the test's own thread does.
int tovikRunTests(QObject* testObject, int argc, char** argv);

// In the sanitizer build, what the application object allocates as it is made (Qt's platform
// plug-in with its screens, before any code of the test runs) is left out of the leak check,
// so that it is not reported whatever the unwinder records of its stacks.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TOVIK_LEAK_CHECK_PAUSE() __lsan_disable()
#define TOVIK_LEAK_CHECK_RESUME() __lsan_enable()
#else
#define TOVIK_LEAK_CHECK_PAUSE()
#define TOVIK_LEAK_CHECK_RESUME()
#endif

#define TOVIK_TEST_MAIN(TestObject)                                                   \
    int main(int argc, char** argv)                                                   \
    {                                                                                 \
        QTemporaryDir tovikTestHome;                                                  \
        tovikPrepareTestEnvironment(tovikTestHome.path());                            \
        TOVIK_LEAK_CHECK_PAUSE();                                                     \
        QApplication app(argc, argv);                                                 \
        TOVIK_LEAK_CHECK_RESUME();                                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                      \
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));   \
        QCoreApplication::setApplicationName(QStringLiteral("Tovik"));                \
        TestObject tc;                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                    \
        return tovikRunTests(&tc, argc, argv);                                        \
    }
