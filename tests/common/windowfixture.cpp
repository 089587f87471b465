/*
 * Builds and tears down the window and the globals that a window test needs. The constructor makes
 * the shared database, then the window, and runs the event loop until the delayed set-up has
 * finished or 30 seconds have passed.
 */
#include "windowfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "database/database.h"
#include "recordingprompter.h"

Window::Window(const QString& startPath)
{
    Startup::createSharedDatabase(startPath.isEmpty() ? DBSpecifier() : DBSpecifier(startPath));
    window = new MainWindow(&dialogs);
    window->initialise();
    // The delayed set-up reopens the start database once the event loop runs.
    QElapsedTimer waited;
    waited.start();
    while (!window->isSetUp() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

Window::~Window()
{
    // The window is destroyed while the shared database still exists, and the pointer is cleared
    // so that nothing finds the deleted one.
    delete window;
    delete sharedDatabase;
    sharedDatabase = nullptr;
}

void WindowTestCase::initTestCase()
{
    Startup::registerEarlyMetaTypes();
    Startup::registerLateMetaTypes();
}

void WindowTestCase::init()
{
    QSettings().clear();
    prompter = new RecordingPrompter;
}

void WindowTestCase::cleanup()
{
    delete prompter;
    prompter = nullptr;
}
