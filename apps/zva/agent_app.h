#ifndef ZVA_AGENT_APP_H
#define ZVA_AGENT_APP_H

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/intl.h>
#include <wx/timer.h>

#include "zva_core/runnable.h"
#include "zva_core/unzip.h"

struct lua_State;

namespace ZvaCore {
class CDom;
class CLuaInterpreter;
class CAgentEvent;
}

/*
 * The agent host: settings domain, command line and ini files, OpenSSL, and
 * the Lua application run on the script thread beside the main event loop.
 */
class CAgentApp : public wxAppConsole {
public:
    CAgentApp();
    ~CAgentApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser &parser) override;
    bool OnCmdLineParsed(wxCmdLineParser &parser) override;
    bool OnCmdLineHelp(wxCmdLineParser &parser) override;
    /* The process's status once the framework's entry returned status: a
     * command line that ended the run before it started (help, a test file
     * that is not there) gives its own. */
    static int CommandLineStatus(int status);
    void OnUnhandledException() override;

    /* Lua host, all on the script thread. */
    int InitLua();
    int RunChunk(std::istream &input, std::ostream &output, const wxString &chunkName);
    /* what names the chunk in the line a failure writes. */
    int RunChunkReportErrors(const wxString &chunk, const wxString &what);
    void ReportChunkFailure(const wxString &what, int result);
    int RunAppMethod(const wxString &name);
    int RunScriptBody();
    int OnRunScript();
    void ExpandZippath();
    static void Tokenize(wxArrayString &list, const wxString &text, const wxString &delimiters);
    static void OnScriptSignal(int sig);

    /* The unit tests of -u, run in place of main in the foreground. */
    int RunUnitTests();

    /* Plugin packages beside the executable, processed before the Lua
     * application loads (-i): removals, then installs, in one pass. */
    void ProcessPluginPackages();
    /* The signals that ask the worker to stop: blocked from its start until
     * the packages' pass is over, so that no package's act is cut. */
    static constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    void EndPassSignals();
    void UninstallOldPlugins(const ZvaCore::UnzipPass &pass);
    void InstallNewPlugins(const ZvaCore::UnzipPass &pass);
    bool InstallPluginZipCB(const ZvaCore::UnzipEntry *entry, const char *path);
    bool UninstallPluginZipCB(const ZvaCore::UnzipEntry *entry, const char *path);
    bool EntryStaysInBin(const ZvaCore::UnzipEntry *entry, const char *path);
    /* The run's status: 1 in place of a successful status when a plugin
     * package failed. */
    int WithPackageFailures(int status) const;

    /* -b: daemon with its restart monitor; returns only in the monitor. */
    int RunServiceMode();

    /* The script thread's status reaches the main loop through these: the
     * status is stored before the flag, and the main thread checks the flag
     * on every idle pass, so a status handed back before the loop runs is
     * still seen. */
    void HandBackScriptStatus(int status);
    /* How often the main loop looks for a handed-back status besides the
     * queued wake-up. */
    static const int kHandBackCheckMillis = 250;
    [[noreturn]] void EndProcessFromScriptThread(int status);

    bool IsAgent() const { return m_isAgent; }
    bool IsBackground() const { return m_background; }
    ZvaCore::CDom *Dom() const { return m_dom; }
    ZvaCore::CLuaInterpreter *Lua() const { return m_lua; }

protected:
    wxAppTraits *CreateTraits() override;

private:
    friend int SetupLua(lua_State *L);

    [[noreturn]] void RunWorker();
    int RunMonitor();
    bool CheckRunningInstance();
    bool TakeInstanceLock();
    void StopDriverForRestart();
    void DropConflictingRelays(const wxString &bin);
    bool UnpackPackage(const ZvaCore::UnzipPass &pass, const wxString &package, ZvaCore::UnzipCallback callback,
                       ZvaCore::CAgentEvent *event, int failureEvent);
    void EndLoopIfScriptDone();
    void ReportPackageFailure(const wxString &package, bool install, const std::string &reason,
                              ZvaCore::CAgentEvent *event, int failureEvent);
    void OnIdleCheck(wxIdleEvent &event);
    void OnHandBackTimer(wxTimerEvent &event);
    void PrepareScriptWords();
    void InstallScriptSignals();

    /* What the command line asked the process to end with before the run
     * began; -1 when it did not. */
    static int s_commandLineExit;

    bool m_installPlugins;
    bool m_isAgent;
    bool m_background;
    wxString m_extDir;
    wxLocale m_locale;
    ZvaCore::CDom *m_dom;
    ZvaCore::CLuaInterpreter *m_lua;
    std::string m_chunkReturned; /* the last chunk's failing number, as the script wrote it */
    wxDateTime m_startTime;
    wxString m_unitTestSpec;
    wxString m_zipPath;
    wxString m_pidFile;
    int64_t m_stopGrace = 30;

    /* Set by the check of a package's entries when one would leave the bin
     * folder: the package then counts as failed, for this reason. */
    std::string m_packageRefusal;
    /* Packages that failed in this run. */
    int m_packageFailures;

    /* The command line as UTF-8, made before Lua runs so that building the
     * arg table holds no C++ objects across Lua calls. */
    std::vector<std::string> m_scriptWords;
    std::string m_scriptAppName;
    std::atomic<int> m_scriptStatus;
    std::atomic<bool> m_scriptDone;
};

class CAgentAppTraits : public wxConsoleAppTraits {
public:
    ~CAgentAppTraits() override;
    wxLog *CreateLogTarget() override;
};

class CScriptThread : public ZvaCore::CRunnable {
public:
    CScriptThread();
    ~CScriptThread() override;
    const char *GetName() const override { return "CScriptThread"; }

protected:
    int Run() override;
};

/* The pieces of the command-line step that stand on their own. */
wxString ExpandPluginPathTemplate(const wxString &pathTemplate, const wxString &plugins);

/* "prefix-name-rest.ext" gives "name"; see the installer. */
wxString PluginNameFromPackage(const wxString &packageFile);

/* OpenSSL for the whole process; each acts on its first call only. */
void StartOpenSSL();
void StopOpenSSL();
/* FIPS mode is asked for by any non-empty "FIPSMode" other than "0". */
bool FipsModeRequested(const wxString &fipsMode);

/* A worker's stop grace as written (empty: the default); false when it is
 * not a whole number of seconds from 1 to 3600. */
bool StopGraceFromText(const wxString &text, int64_t *seconds);
/* Loads provider modules from libDir and the FIPS or the default
 * configuration; 0 to go on, 1 when FIPS mode cannot be had (logged). */
int ConfigureOpenSSLProviders(const wxString &fipsMode, const wxString &libDir);

wxDECLARE_APP(CAgentApp);

#endif
