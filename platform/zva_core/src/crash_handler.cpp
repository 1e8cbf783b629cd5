/* Crash reports: written from the signal handler with async-signal-safe
 * calls only, then the signal is raised again with its default action. */
#include "zva_core/crash_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ZvaCore {

static const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

/* Filled before the handlers are installed, read only in the handler. */
static char g_dumpFile[4096];
static char g_appName[256];
static bool g_fullDump;
static char g_altStack[64 * 1024];

static void PutText(int fd, const char *s)
{
    size_t len = strlen(s);
    while (len > 0) {
        ssize_t n = write(fd, s, len);
        if (n <= 0)
            return;
        s += n;
        len -= static_cast<size_t>(n);
    }
}

static void PutNumber(int fd, long value)
{
    char buf[32];
    char *p = buf + sizeof buf;
    *--p = '\0';
    bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        *--p = '-';
    PutText(fd, p);
}

static void CopyMemoryMap(int fd)
{
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(maps, buf, sizeof buf)) > 0)
        if (write(fd, buf, static_cast<size_t>(n)) != n)
            break;
    close(maps);
}

static void OnCrash(int sig)
{
    int saved = errno;
    int fd = open(g_dumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        PutText(fd, g_appName);
        PutText(fd, ": crashed with signal ");
        PutNumber(fd, sig);
        PutText(fd, " in thread ");
        PutNumber(fd, static_cast<long>(syscall(SYS_gettid)));
        PutText(fd, "\nstack:\n");
        void *frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        if (g_fullDump) {
            PutText(fd, "memory map:\n");
            CopyMemoryMap(fd);
        }
        close(fd);
    }
    /* The handler was installed with SA_RESETHAND: the signal now takes its
     * default action, so a monitor sees the crash. */
    errno = saved;
    raise(sig);
}

bool InitCrashHandler(const char *dumpFile, const char *appName, bool fullDump)
{
    if (!dumpFile || !*dumpFile || strlen(dumpFile) >= sizeof g_dumpFile)
        return false;
    strcpy(g_dumpFile, dumpFile);
    snprintf(g_appName, sizeof g_appName, "%s", appName ? appName : "");
    g_fullDump = fullDump;
    /* backtrace loads libgcc on first use; do it now, not in the handler. */
    void *warm[1];
    backtrace(warm, 1);

    stack_t ss = {};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);
    bool ok = true;
    for (int sig : kCrashSignals) {
        struct sigaction sa = {};
        sa.sa_handler = OnCrash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    }
    return ok;
}

} // namespace ZvaCore
