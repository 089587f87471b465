// Installs the crash handler with the report folder given as the first argument, then
// crashes with the signal named by the second argument ("segv" or "abort"). With a third
// argument "early" the handler is installed before the application object is made.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/crashhandler.h"

namespace {
// Kept out of line so that the backtrace shows it. The invalid access is meant: the sanitizer
// build leaves it unchecked, so that it reaches the crash handler as it would elsewhere.
__attribute__((noinline, no_sanitize("null"))) void crashNow(bool abortInstead)
{
    if (abortInstead)
        std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const bool early = argc > 3 && std::strcmp(argv[3], "early") == 0;
    if (early && !CrashHandler::instance()->install(QString::fromLocal8Bit(argv[1])))
        return 2;
    QCoreApplication app(argc, argv);
    if (!early && !CrashHandler::instance()->install(QString::fromLocal8Bit(argv[1])))
        return 2;
    std::printf("installed\n");
    std::fflush(stdout);
    crashNow(std::strcmp(argv[2], "abort") == 0);
    return 0;
}
