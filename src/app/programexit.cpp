#include "app/programexit.h"

#include <QApplication>
#include <QWidget>

#include "platform/applog.h"

namespace {
bool installed = false;
bool endAsked = false;
} // namespace

void ProgramExit::install()
{
    installed = true;
}

void ProgramExit::ask()
{
    if (!installed || endAsked)
        return;
    endAsked = true;
    qCDebug(lcApp) << "The program ends, as asked.";
    // The windows go first, the splash screen and any box among them; a box that does not
    // close by itself ends with its event loop below and goes with its caller.
    QApplication::closeAllWindows();
    // Ends the loops that run now, nested ones included, and every loop started later in this
    // thread. Before the program's event loop starts, run() keeps it from starting, as Qt
    // forgets a request to quit made before its loop runs.
    QCoreApplication::exit(0);
}

bool ProgramExit::asked()
{
    return endAsked;
}

int ProgramExit::run()
{
    if (endAsked)
        return 0;
    return QApplication::exec();
}
