#include "app/crashhandler.h"
#include "app/applog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <execinfo.h>
#define TOVIK_HAVE_BACKTRACE 1
#endif

namespace {

CrashHandler platformHandler;
std::atomic<CrashHandler*> currentHandler{nullptr};

// Prepared at install time: the signal handler only uses what async-signal-safe calls need.
char reportFolderBytes[4096];
const int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void writeText(int fd, const char* text)
{
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

// Decimal digits of a non-negative number into buffer (at least 21 bytes).
const char* decimal(unsigned long value, char* buffer)
{
    char digits[21];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 20);
    for (int i = 0; i < n; ++i)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    default: return "unknown signal";
    }
}

void onCrash(int signal)
{
    // The report: "<folder>/crash-<seconds>-<pid>.txt".
    char path[4200];
    char number[24];
    path[0] = '\0';
    std::strncat(path, reportFolderBytes, sizeof(path) - 100);
    std::strcat(path, "/crash-");
    std::strcat(path, decimal(static_cast<unsigned long>(time(nullptr)), number));
    std::strcat(path, "-");
    std::strcat(path, decimal(static_cast<unsigned long>(getpid()), number));
    std::strcat(path, ".txt");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        writeText(fd, "Tovik crash report\nSignal: ");
        writeText(fd, signalName(signal));
        writeText(fd, "\nProcess: ");
        writeText(fd, decimal(static_cast<unsigned long>(getpid()), number));
        writeText(fd, "\nBacktrace:\n");
#ifdef TOVIK_HAVE_BACKTRACE
        void* frames[128];
        const int count = backtrace(frames, 128);
        backtrace_symbols_fd(frames, count, fd);
#else
        writeText(fd, "(no backtrace on this platform)\n");
#endif
        ::close(fd);
    }
    // The crash goes on as it would have: the default action ends the process.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

} // namespace

CrashHandler::~CrashHandler() = default;

bool CrashHandler::install(const QString& reportTo)
{
    if (!QDir().mkpath(reportTo)) {
        qCWarning(lcApp) << "CrashHandler: cannot create the report folder" << reportTo;
        return false;
    }
    const QByteArray bytes = QFile::encodeName(QDir(reportTo).absolutePath());
    if (bytes.size() >= int(sizeof(reportFolderBytes)) - 1)
        return false;
    std::memcpy(reportFolderBytes, bytes.constData(), size_t(bytes.size()));
    reportFolderBytes[bytes.size()] = '\0';
    folder = reportTo;
#ifdef TOVIK_HAVE_BACKTRACE
    // Loads the unwinder now: loading it inside the signal handler could allocate.
    void* warmUp[2];
    backtrace(warmUp, 2);
#endif
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    bool ok = true;
    for (int signal : crashSignals)
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

QString CrashHandler::defaultReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/crashes");
}

CrashHandler* CrashHandler::instance()
{
    CrashHandler* h = currentHandler.load();
    return h ? h : &platformHandler;
}

CrashHandler* CrashHandler::setInstance(CrashHandler* handler)
{
    CrashHandler* previous = currentHandler.exchange(handler);
    return previous ? previous : &platformHandler;
}
