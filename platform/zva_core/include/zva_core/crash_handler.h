#ifndef ZVA_CORE_CRASH_HANDLER_H
#define ZVA_CORE_CRASH_HANDLER_H

namespace ZvaCore {

extern "C" {
/* On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT writes a report (signal,
 * application, thread, stack; with fullDump also the memory map) to
 * dumpFile, then raises the signal again with its default action so that a
 * monitor sees the crash.  True when the handlers are installed. */
bool InitCrashHandler(const char *dumpFile, const char *appName, bool fullDump);
}

} // namespace ZvaCore

#endif
