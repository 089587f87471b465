#include "app/crashhandler.h"
#include "platform/applog.h"
#include "database/versions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <execinfo.h>
#define TOVIK_HAVE_BACKTRACE 1
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <algorithm>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <vector>
#define TOVIK_HAVE_OWN_SYMBOLS 1
#endif

namespace {

// Prepared at install time: the signal handler only uses what async-signal-safe calls need.
char reportFolderBytes[4096];
// The lines that say which program crashed: its version and the file it runs from.
char programBytes[4200];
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

// Hexadecimal digits of value with "0x" into buffer (at least 19 bytes).
const char* hexadecimal(unsigned long value, char* buffer)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value && n < 16);
    buffer[0] = '0';
    buffer[1] = 'x';
    for (int i = 0; i < n; ++i)
        buffer[2 + i] = digits[n - 1 - i];
    buffer[2 + n] = '\0';
    return buffer;
}

#ifdef TOVIK_HAVE_OWN_SYMBOLS
// The functions of the program's own file, local ones included, sorted by address: the
// dynamic symbols that backtrace_symbols() knows leave the program's own frames nameless.
// Read when the handler is installed; the names point into the program file, mapped then.
// The table is never freed, so that a crash while the process ends still finds it.
struct FunctionSymbol {
    uintptr_t start;
    uintptr_t end;
    const char* name;
};
const FunctionSymbol* ownFunctions = nullptr;
size_t ownFunctionCount = 0;
const char* ownFileName = "";

int mainProgramBias(dl_phdr_info* info, size_t, void* bias)
{
    // The first object is the program itself.
    *static_cast<uintptr_t*>(bias) = uintptr_t(info->dlpi_addr);
    return 1;
}

void loadOwnSymbols(const QByteArray& programFile)
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    void* map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && size_t(info.st_size) > sizeof(ElfW(Ehdr)))
        map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return;
    const size_t size = size_t(info.st_size);
    const char* bytes = static_cast<const char*>(map);
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes);
    const bool elf = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_shentsize == sizeof(ElfW(Shdr))
                     && header->e_shoff < size && header->e_shnum <= (size - header->e_shoff) / sizeof(ElfW(Shdr));
    if (!elf) {
        munmap(map, size);
        return;
    }
    uintptr_t bias = 0;
    dl_iterate_phdr(mainProgramBias, &bias);
    std::vector<FunctionSymbol> functions;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        const ElfW(Shdr)& table = sections[i];
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum || table.sh_entsize != sizeof(ElfW(Sym)))
            continue;
        const ElfW(Shdr)& strings = sections[table.sh_link];
        if (table.sh_offset > size || table.sh_size > size - table.sh_offset || strings.sh_offset > size
            || strings.sh_size > size - strings.sh_offset || strings.sh_size == 0
            || bytes[strings.sh_offset + strings.sh_size - 1] != '\0')
            continue;
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes + table.sh_offset);
        const size_t count = table.sh_size / sizeof(ElfW(Sym));
        for (size_t k = 0; k < count; ++k) {
            const ElfW(Sym)& symbol = symbols[k];
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0
                || symbol.st_name == 0 || symbol.st_name >= strings.sh_size)
                continue;
            const uintptr_t start = bias + uintptr_t(symbol.st_value);
            functions.push_back({start, start + uintptr_t(std::max<ElfW(Xword)>(symbol.st_size, 1)),
                                    bytes + strings.sh_offset + symbol.st_name});
        }
    }
    if (functions.empty()) {
        munmap(map, size);
        return;
    }
    std::sort(functions.begin(), functions.end(),
              [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.start < b.start; });
    auto* table = new FunctionSymbol[functions.size()];
    std::copy(functions.begin(), functions.end(), table);
    ownFunctions = table;
    ownFunctionCount = functions.size();
    ownFileName = strdup(programFile.constData());
}

// The function of the program that holds address, or null.
const FunctionSymbol* ownFunctionAt(uintptr_t address)
{
    size_t low = 0;
    size_t high = ownFunctionCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (ownFunctions[middle].start <= address)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return nullptr;
    const FunctionSymbol& candidate = ownFunctions[low - 1];
    return address < candidate.end ? &candidate : nullptr;
}

// The instruction that was running when the signal came, from the signal's context.
uintptr_t interruptedAddress(void* context)
{
    if (!context)
        return 0;
    const auto* state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return uintptr_t(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(state->uc_mcontext.pc);
#else
    (void)state;
    return 0;
#endif
}
#endif

#ifdef TOVIK_HAVE_BACKTRACE
// One line per frame: "file(function+0xoffset)[0xaddress]". Frames of the program itself are
// named from its own symbol table; the others as backtrace_symbols() names them.
void writeBacktrace(int fd, void* context)
{
    void* frames[128];
    const int count = backtrace(frames, 128);
#ifdef TOVIK_HAVE_OWN_SYMBOLS
    const uintptr_t interrupted = interruptedAddress(context);
    char number[24];
    for (int i = 0; i < count; ++i) {
        const uintptr_t address = uintptr_t(frames[i]);
        // Other frames hold return addresses, which may lie just past the end of the calling
        // function (a call that never returns, such as abort()): look up the call itself.
        const uintptr_t call = address == interrupted || address == 0 ? address : address - 1;
        const FunctionSymbol* function = ownFunctionAt(call);
        if (!function) {
            backtrace_symbols_fd(&frames[i], 1, fd);
            continue;
        }
        writeText(fd, ownFileName);
        writeText(fd, "(");
        writeText(fd, function->name);
        writeText(fd, "+");
        writeText(fd, hexadecimal(address - function->start, number));
        writeText(fd, ")[");
        writeText(fd, hexadecimal(address, number));
        writeText(fd, "]\n");
    }
#else
    (void)context;
    backtrace_symbols_fd(frames, count, fd);
#endif
}
#endif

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

void onCrash(int signal, siginfo_t*, void* context)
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
        writeText(fd, programBytes);
        writeText(fd, "\nBacktrace:\n");
#ifdef TOVIK_HAVE_BACKTRACE
        writeBacktrace(fd, context);
#else
        (void)context;
        writeText(fd, "(no backtrace on this platform)\n");
#endif
        ::close(fd);
    }
    // The crash goes on as it would have: the default action ends the process.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// The file the program runs from; the handler may be installed before the application object.
QString programFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
#ifdef __linux__
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#else
    return QString();
#endif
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
    QByteArray program = "\nVersion: " + programVersion.toUtf8();
    const QByteArray programFile = QFile::encodeName(programFilePath());
    if (!programFile.isEmpty())
        program += "\nProgram: " + programFile;
    program.truncate(int(sizeof(programBytes)) - 1);
    std::memcpy(programBytes, program.constData(), size_t(program.size()));
    programBytes[program.size()] = '\0';
#ifdef TOVIK_HAVE_OWN_SYMBOLS
    loadOwnSymbols(programFile);
#endif
#ifdef TOVIK_HAVE_BACKTRACE
    // Loads the unwinder now: loading it inside the signal handler could allocate.
    void* warmUp[2];
    backtrace(warmUp, 2);
#endif
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_SIGINFO;
    bool ok = true;
    for (int signal : crashSignals)
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

QString CrashHandler::defaultReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/crashes");
}
