/* The agent's disk log and its trace switches. */
#include "zva_core/log_target.h"

#include <ctime>
#include <set>
#include <string>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/filename.h>

#include "zva_core/settings_domain.h"

namespace ZvaCore {

CLog2Disk::CLog2Disk() : m_file(nullptr) {}

CLog2Disk::~CLog2Disk()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file)
        fclose(m_file);
}

/* The file is opened once the root domain knows the work folder and the log
 * name; until then records go to standard error. */
FILE *CLog2Disk::OpenLocked()
{
    if (m_file)
        return m_file;
    // Returns null while there is no root domain, either setting is empty or the folder does not
    // exist; the record then goes to standard error, and every later record tries again.
    CDom *dom = CDom::GetRoot();
    if (!dom)
        return nullptr;
    wxString work = dom->GetWxString("app.path.work");
    wxString name = dom->GetWxString("app.log.name");
    if (work.empty() || name.empty() || !wxFileName::DirExists(work))
        return nullptr;
    wxString path = wxFileName(work, name + ".log").GetFullPath();
    // "a" appends to an existing log, and the glibc "e" flag opens it close-on-exec so that
    // started programs do not inherit it.
    m_file = fopen(path.fn_str(), "ae");
    if (m_file)
        m_path = path;
    return m_file;
}

static const char *LevelName(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError: return "FATAL";
    case wxLOG_Error: return "ERROR";
    case wxLOG_Warning: return "WARN";
    case wxLOG_Message: return "MSG";
    case wxLOG_Status: return "STATUS";
    case wxLOG_Info: return "INFO";
    case wxLOG_Debug: return "DEBUG";
    case wxLOG_Trace: return "TRACE";
    default: return "LOG";
    }
}

// Builds the whole line before taking the lock so that formatting does not hold up other threads;
// the lock then serialises opening and writing.
void CLog2Disk::DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    char stamp[64];
    wxString format = GetTimestamp();
    // Uses the wxLog timestamp format when it is set. If it is empty, or its output does not fit
    // 64 bytes, a fixed date-time format is used instead.
    if (format.empty() || strftime(stamp, sizeof stamp, format.utf8_str(), &local) == 0)
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The line holds the stamp, milliseconds 0..999 as three digits, the level name, the kernel
    // thread id and the message.
    wxString line = wxString::Format("%s.%03d %s [%ld] %s\n", stamp, static_cast<int>(tv.tv_usec / 1000),
                                     LevelName(level), static_cast<long>(syscall(SYS_gettid)), msg);
    wxScopedCharBuffer text = line.utf8_str();
    std::lock_guard<std::mutex> hold(m_lock);
    FILE *out = OpenLocked();
    fwrite(text.data(), 1, text.length(), out ? out : stderr);
    // Fatal errors, errors and warnings are flushed at once so that they reach disk even if the
    // process ends soon after. Lower levels stay buffered until FlushFile or close.
    if (level <= wxLOG_Warning)
        fflush(out ? out : stderr);
}

void CLog2Disk::FlushFile()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file)
        fflush(m_file);
}

wxString CLog2Disk::GetPath() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

/* Trace switches: two comma separated module lists. */
static std::mutex g_traceLock;
// Two independent lists; a module is traced if either of them names it.
static std::set<std::string> g_traceLists[2];

// A which other than 0 or 1 is ignored. Items are trimmed of spaces and tabs and empty ones are
// dropped, so " a, b,,c " gives {a, b, c}; null or empty text clears the list.
void LogTraceSetModules(int which, const char *list)
{
    if (which < 0 || which > 1)
        return;
    std::set<std::string> modules;
    std::string text(list ? list : "");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(start, end - start);
        size_t first = name.find_first_not_of(" \t");
        size_t last = name.find_last_not_of(" \t");
        if (first != std::string::npos)
            modules.insert(name.substr(first, last - first + 1));
        start = end + 1;
    }
    // The new set is built without the lock. The old set, swapped into modules, is destroyed only
    // after hold releases the lock, since hold was constructed later.
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traceLists[which].swap(modules);
}

// "*" or "all" in either list enables every module.
bool LogTraceIsEnabled(const char *module)
{
    if (!module)
        return false;
    std::lock_guard<std::mutex> hold(g_traceLock);
    for (const std::set<std::string> &list : g_traceLists)
        if (list.count(module) || list.count("*") || list.count("all"))
            return true;
    return false;
}

// A module must pass both its own lists and wxLog's level for that component before any record is
// formatted.
void LogTrace(const char *module, const char *file, int line, const char *function, const char *text)
{
    if (!LogTraceIsEnabled(module))
        return;
    try {
        if (!wxLog::IsLevelEnabled(wxLOG_Trace, module))
            return;
        wxLogRecordInfo info(file, line, function, module);
        wxLog::OnLog(wxLOG_Trace,
                     wxString::Format("[%s] %s:%d %s(): %s", module, file, line, function, wxString::FromUTF8(text)),
                     info);
    } catch (...) {
        /* Tracing never takes the caller down. */
    }
}

// Wall-clock milliseconds since the epoch: tv_sec 12 and tv_nsec 345678901 give 12345.
int64_t TimeNowMillis(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace ZvaCore
