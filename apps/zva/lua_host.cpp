/* The Lua host: the interpreter, its set-up and the application module's
 * life cycle, all on the script thread. */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <pthread.h>
#include <unistd.h>

#include <lua.hpp>

#include <wx/confbase.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "agent_app.h"
#include "agent_trace.h"
#include "zva_core/lua_interpreter.h"
#include "zva_core/runnable.h"
#include "zva_core/settings_domain.h"

extern "C" void profiler_idle(void);
extern "C" void profiler_running(void);

// Appends to list without clearing it; wxTOKEN_STRTOK drops empty tokens, so "a;;b;" adds only "a"
// and "b".
void CAgentApp::Tokenize(wxArrayString &list, const wxString &text, const wxString &delimiters)
{
    wxStringTokenizer tokens(text, delimiters, wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        list.Add(tokens.GetNextToken());
}

// SIGINT and SIGTERM end the process at once with status 0 through _exit, which may be called from
// a handler; the app's shutdown method and all destructors are skipped.
void CAgentApp::OnScriptSignal(int sig)
{
    if (sig == SIGINT || sig == SIGTERM)
        _exit(0);
    /* Any other signal only interrupts a blocking call. */
}

// The separator goes in only once the list holds something, so the list never starts with ";".
static void AppendToList(wxString *list, const wxString &entry)
{
    if (!list->empty())
        *list += ";";
    *list += entry;
}

/* Adds the archives that match one zippath entry to list. */
static void AddZippathEntry(const wxString &entry, const wxString &binDir, wxString *list)
{
    wxFileName spec(wxExpandEnvVars(entry));
    if (!spec.IsAbsolute())
        spec.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, binDir);
    wxString folder = spec.GetPath(wxPATH_GET_VOLUME);
    wxString pattern = spec.GetFullName();
    int matches = 0;
    if (wxFileName::IsDirReadable(folder)) {
        wxDir dir(folder);
        wxString name;
        // An unreadable or unopenable folder gives no matches; wxDIR_HIDDEN lets the pattern match
        // hidden files too.
        for (bool more = dir.IsOpened() && dir.GetFirst(&name, pattern, wxDIR_FILES | wxDIR_HIDDEN); more;
             more = dir.GetNext(&name)) {
            matches++;
            wxFileName match(folder, name);
            match.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
            wxString path = match.GetFullPath();
            // An unreadable match still counts as a match, so it draws this warning and not the
            // "no matches" one.
            if (wxFileName::IsFileReadable(path)) {
                AGENT_TRACE("Adding extension file '%s' to the search path.", path);
                AppendToList(list, path);
            } else {
                wxLogWarning("Extension file '%s' isn't readable", path);
            }
        }
    }
    // Only a literal file name that matched nothing is reported; a wildcard that matches nothing
    // stays silent.
    if (matches == 0 && pattern.find_first_of("*?") == wxString::npos)
        wxLogWarning("%s: no matches", entry);
}

void CAgentApp::ExpandZippath()
{
    wxString binDir = m_dom->GetWxString("app.path.bin");
    wxString list;
    // The core archives lead the list: "<bin>/zva_core/<appname>.zve", then "zva.zve" unless the
    // app is itself named zva, which would add the same file twice.
    wxFileName coreA(binDir + "/zva_core", GetAppName(), "zve");
    wxFileName coreB(binDir + "/zva_core", "zva", "zve");
    if (coreA.FileExists())
        list = coreA.GetFullPath();
    if (GetAppName() != "zva" && coreB.FileExists())
        AppendToList(&list, coreB.GetFullPath());

    // Both the -e folder and the same name with "p" appended (e.g. "ext" and "extp") add a "*.zve"
    // pattern to m_zipPath when that folder exists; a relative folder is taken against the bin
    // folder.
    if (!m_extDir.empty()) {
        const wxString folders[] = {m_extDir, m_extDir + "p"};
        for (const wxString &folder : folders) {
            wxFileName pattern(wxFileName::DirName(folder).GetPath(), "*.zve");
            pattern.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, binDir);
            if (wxFileName::DirExists(pattern.GetPath()))
                AppendToList(&m_zipPath, pattern.GetFullPath());
        }
    }
    AGENT_TRACE("zipFilespec: %s", m_zipPath);

    if (!m_zipPath.empty()) {
        wxArrayString entries;
        // m_zipPath is emptied once its entries are taken; from here on the expanded archives
        // exist only in list and then in app.lua.zippath.
        Tokenize(entries, m_zipPath, ";");
        m_zipPath.clear();
        for (const wxString &entry : entries)
            AddZippathEntry(entry, binDir, &list);
    }
    // When no archive was found, app.lua.zippath is left as it was rather than set to an empty
    // value.
    if (list.empty()) {
        AGENT_TRACE("app.lua.zippath empty ");
    } else {
        m_dom->SetWx("app.lua.zippath", list);
        AGENT_TRACE("app.lua.zippath '%s' ", list);
    }
}

void CAgentApp::InstallScriptSignals()
{
    struct Disposition {
        int sig;
        void (*handler)(int);
        int flags;
    };
    // SIGHUP and SIGPIPE are ignored; SigThreadDelete and SIGALRM have no SA_RESTART, so they make
    // a blocking call fail with EINTR instead of resuming it.
    const Disposition table[] = {
        {SIGINT, OnScriptSignal, SA_RESTART},   {SIGTERM, OnScriptSignal, SA_RESTART},
        {SIGUSR1, OnScriptSignal, SA_RESTART},  {SIGUSR2, OnScriptSignal, SA_RESTART},
        {ZvaCore::CRunnable::SigThreadDelete, OnScriptSignal, 0},
        {SIGHUP, SIG_IGN, SA_RESTART},          {SIGALRM, OnScriptSignal, 0},
        {SIGPIPE, SIG_IGN, SA_RESTART},
    };
    for (const Disposition &d : table) {
        struct sigaction sa = {};
        sa.sa_handler = d.handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = d.flags;
        sigaction(d.sig, &sa, nullptr);
    }
    // Blocking SIGTERM on the script thread is what lets OnRunScript's sigwait take it in service
    // mode instead of the handler.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// argv[0] is included; each word is copied as UTF-8 text, and the app name is kept apart because
// it replaces the "--" word in the arg table.
void CAgentApp::PrepareScriptWords()
{
    m_scriptWords.clear();
    for (int i = 0; i < argc; i++)
        m_scriptWords.push_back(std::string(argv[i].utf8_str().data()));
    m_scriptAppName = GetAppName().utf8_str().data();
}

/* Package paths are computed in C++ apart from the protected Lua set-up, so
 * that no C++ object is alive when the set-up raises. */
static int SetupLuaPaths(CAgentApp *app)
{
    // An exception must not cross the lua_pcall frames above, so any exception becomes -1 and
    // SetupLua raises a Lua error for it.
    try {
        ZvaCore::CDom *dom = app->Dom();
        return app->Lua()->SetPackagePaths(dom->GetWxString("app.path.bin"), dom->GetWxString("app.lua.path"),
                                           dom->GetWxString("app.lua.cpath"));
    } catch (...) {
        return -1;
    }
}

/* Runs inside lua_pcall with the application as its upvalue.  It holds no
 * C++ object with a destructor: errors here jump. */
int SetupLua(lua_State *L)
{
    // The upvalue is the light userdata InitLua pushed; the check refuses a call from any other
    // state.
    CAgentApp *pThis = static_cast<CAgentApp *>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!(pThis && pThis->m_lua && L == pThis->m_lua->L()))
        return luaL_error(L, "assertion failed: pThis && (L == pThis->L())");
    luaL_checkversion(L);
    // lua_version gives a pointer to the library's number: 502 for 5.2.
    if (*lua_version(L) != 502)
        return luaL_error(L, "Lua library version %d does not match the 5.2 API", static_cast<int>(*lua_version(L)));

    int status = SetupLuaPaths(pThis);
    if (status < 0)
        return luaL_error(L, "cannot set the package paths");
    // Any other failing status raises again whatever value is on top of the stack as the error.
    if (status != LUA_OK)
        return lua_error(L);

    // The domain object is pushed once and duplicated, so the two setglobal calls each pop one
    // copy and dom and dom0 name the same value.
    pThis->m_dom->PushLua(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "dom0");
    lua_setglobal(L, "dom");
    pThis->m_dom->RegisterLoader(L);

    // f is the index of the first "--", or count when there is none. Words {exe, -b, --, x} give
    // arg[-2]=exe, arg[-1]=-b, arg[0]=appname, arg[1]=x; words {exe, -b} give arg[-2]=exe,
    // arg[-1]=-b and arg[0]=appname from the block below.
    int count = static_cast<int>(pThis->m_scriptWords.size());
    int f = count;
    for (int i = 0; i < count; i++) {
        if (pThis->m_scriptWords[static_cast<size_t>(i)] == "--") {
            f = i;
            break;
        }
    }
    luaL_checkstack(L, count + 3, "too many arguments to script");
    lua_createtable(L, count, 1);
    for (int i = 0; i < count; i++) {
        if (i == f)
            lua_pushstring(L, pThis->m_scriptAppName.c_str());
        else
            lua_pushstring(L, pThis->m_scriptWords[static_cast<size_t>(i)].c_str());
        lua_rawseti(L, -2, i - f);
    }
    if (f == count) {
        lua_pushstring(L, pThis->m_scriptAppName.c_str());
        lua_rawseti(L, -2, 0);
    }
    lua_setglobal(L, "arg");
    return 0;
}

int CAgentApp::InitLua()
{
    // Packages are processed before EndPassSignals, so a stop signal cannot cut a removal or
    // install short.
    if (m_installPlugins) {
        ProcessPluginPackages();
    }
    EndPassSignals();
    ExpandZippath();
    InstallScriptSignals();

    m_lua = new ZvaCore::CLuaInterpreter(false, wxString::Format("%s.lua", GetAppName()), true);
    lua_State *L = m_lua->L();
    // A state that could not be made is reported as LUA_ERRMEM whatever the cause, with the
    // interpreter's own error text on standard error.
    if (!L) {
        std::cerr << "Error setting up Lua:\n" << m_lua->GetErrorInfo().utf8_str() << "\n";
        return LUA_ERRMEM;
    }
    PrepareScriptWords();
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, SetupLua, 1);
    // Under lua_pcall, a luaL_error raised in SetupLua comes back here as a status with its
    // message on the stack.
    int status = lua_pcall(L, 0, 0, 0);
    if (status != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        std::cerr << "Error setting up Lua:\n" << (msg ? msg : "") << "\n";
        lua_pop(L, 1);
        return status;
    }
    // The required module is kept in the global zvaAppModule, which every RunAppMethod chunk calls
    // into; a failed require stops before init.
    int result = RunChunkReportErrors(wxString::Format("zvaAppModule = require([[%s]]);", GetAppName()),
                                      "require of " + GetAppName());
    if (result != 0)
        return result;
    return RunAppMethod("init");
}

/* A script's number as the process's exit status, read whole: 0 is
 * success; any other number, a fraction too, is a failure, kept when it
 * fits 1..255 and 1 otherwise, so that its low 8 bits never turn it into
 * success (256) or into another status (259 into the restart request). */
static int ExitStatusOf(lua_Number n)
{
    // Examples: 0 gives 0, 3 gives 3, 2.5, -1, 256 and NaN each give 1.
    if (n == 0)
        return 0;
    if (n >= 1 && n <= 255 && n == static_cast<lua_Number>(static_cast<int>(n)))
        return static_cast<int>(n);
    return 1;
}

int CAgentApp::RunChunk(std::istream &input, std::ostream &output, const wxString &chunkName)
{
    AGENT_TRACE("Running chunk '%s'", chunkName);
    m_chunkReturned.clear();
    int status = m_lua->RunScript(input, 0, 1, chunkName, output);
    int result = status;
    if (status == LUA_OK) {
        lua_State *L = m_lua->L();
        // lua_isnumber also accepts numeric strings, so a returned "3" gives 3; nil, true or a
        // table count as success.
        result = lua_isnumber(L, -1) ? ExitStatusOf(lua_tonumber(L, -1)) : 0;
        // The text the script returned is kept so that the report shows it, e.g. "returned 2.5
        // (exit status 1)".
        if (result != 0)
            m_chunkReturned = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    AGENT_TRACE("Chunk produced a return value of %d", result);
    return result;
}

void CAgentApp::ReportChunkFailure(const wxString &what, int result)
{
    // Standard output is flushed first so the script's own output comes before the failure line;
    // with no returned text the failure was a Lua error, described by the interpreter.
    std::cout.flush();
    if (!m_chunkReturned.empty())
        std::cerr << what.utf8_str() << " returned " << m_chunkReturned << " (exit status " << result << ")\n";
    else
        std::cerr << m_lua->GetErrorInfo().utf8_str() << "\n";
    std::cerr.flush();
}

int CAgentApp::RunChunkReportErrors(const wxString &chunk, const wxString &what)
{
    std::istringstream input(std::string(chunk.utf8_str().data()));
    int result = RunChunk(input, std::cout, GetAppName());
    if (result != 0)
        ReportChunkFailure(what, result);
    return result;
}

int CAgentApp::RunAppMethod(const wxString &name)
{
    AGENT_TRACE("Running app's Lua method '%s'", name);
    // %1$s places the name three times; a module without that function counts as success 0.
    return RunChunkReportErrors(
        wxString::Format(
            "if type(zvaAppModule.%1$s) == 'function' then return zvaAppModule.%1$s(); else return 0; end;", name),
        "zvaAppModule." + name);
}

int CAgentApp::RunScriptBody()
{
    int status = InitLua();
    if (status != 0)
        return status;
    // -u runs the unit tests in place of main; a failing main or test run skips shutdown.
    int result = m_unitTestSpec.empty() ? RunAppMethod("main") : RunUnitTests();
    if (result != 0)
        return result;
    // WithPackageFailures applies only once shutdown has succeeded.
    return WithPackageFailures(RunAppMethod("shutdown"));
}

int CAgentApp::OnRunScript()
{
    if (!m_background)
        return RunScriptBody();
    int status = InitLua();
    if (status != 0)
        return status;
    int result = RunAppMethod("main");
    if (result != 0)
        return result;

    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    int sig = 0;
    // The profiler is told the thread is idle for the wait and running again once a signal or
    // error ends it.
    profiler_idle();
    int rc = sigwait(&term, &sig);
    profiler_running();
    if (rc != 0) {
        errno = rc; /* sigwait returns its error instead of setting errno */
        wxLogSysError("sigwait");
    } else {
        wxLogWarning("sigwait(): caught signal %d", sig);
    }

    // Shutdown runs even when sigwait failed; a failing main returned earlier without it.
    result = RunAppMethod("shutdown");
    // From here on, a SIGTERM delivered to this thread reaches OnScriptSignal, which ends the
    // process with 0.
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    return WithPackageFailures(result);
}
