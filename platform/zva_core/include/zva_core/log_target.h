#ifndef ZVA_CORE_LOG_TARGET_H
#define ZVA_CORE_LOG_TARGET_H

#include <cstdint>
#include <cstdio>
#include <mutex>

#include <wx/log.h>

namespace ZvaCore {

/*
 * The agent's disk log: every framework log record becomes one line
 * "<time> <level> [<thread>] <text>" in "<app.path.work>/<app.log.name>.log"
 * of the root domain.  Until both variables are known records go to
 * standard error.  Safe to use from every thread.
 */
class CLog2Disk : public wxLog {
public:
    CLog2Disk();
    ~CLog2Disk() override;

    /* Writes buffered lines to the file (also called before _exit). */
    void FlushFile();
    /* The file in use, empty while records go to standard error. */
    wxString GetPath() const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override;

private:
    FILE *OpenLocked();

    mutable std::mutex m_lock;
    FILE *m_file;
    wxString m_path;
};

extern "C" {
/* Writes a trace line for module when LogTraceIsEnabled(module). */
void LogTrace(const char *module, const char *file, int line, const char *function, const char *text);
/* True when module is in the trace list of the domain variables app.trace
 * or app.trace+ (comma separated; "*" or "all" enables every module). */
bool LogTraceIsEnabled(const char *module);
/* Replaces one of the two trace lists (0: app.trace, 1: app.trace+). */
void LogTraceSetModules(int which, const char *list);
/* Milliseconds since 1970-01-01 UTC. */
int64_t TimeNowMillis(void);
}

} // namespace ZvaCore

#endif
