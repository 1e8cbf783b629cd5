/* The agent application object: start-up, the worker run with its script
 * thread, and the end of the process. */
#include "agent_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <typeinfo>

#include <pthread.h>
#include <unistd.h>

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "agent_trace.h"
#include "zva_core/crash_handler.h"
#include "zva_core/log_target.h"
#include "zva_core/lua_interpreter.h"
#include "zva_core/settings_domain.h"

CAgentApp &wxGetApp()
{
    return *static_cast<CAgentApp *>(wxApp::GetInstance());
}

void AgentTraceWrite(int line, const char *function, const wxString &text)
{
    ZvaCore::LogTrace("Appl", "zva/apps/zva/zva", line, function, text.utf8_str());
}

/* A path of the executable's folder, with its volume and no trailing
 * separator. */
static wxString FolderPath(const wxFileName &dir)
{
    return dir.GetPath(wxPATH_GET_VOLUME);
}

static wxFileName NormalizedExecutable(const wxString &firstWord)
{
    wxFileName exe(firstWord);
    exe.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return exe;
}

CAgentApp::CAgentApp()
    : m_installPlugins(false), m_isAgent(false), m_background(false), m_dom(nullptr), m_lua(nullptr),
      m_packageFailures(0), m_scriptStatus(0), m_scriptDone(false)
{
    tzset();
    m_startTime = wxDateTime::UNow();
    wxLog::SetVerbose(true);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetTimestamp("%Y-%m-%d %H:%M:%S");
    {
        /* A missing system locale is no reason to stop the agent. */
        wxLogNull quiet;
        m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    }
    StartOpenSSL();
    m_dom = ZvaCore::CDom::New(nullptr, nullptr, nullptr, false);
    wxLongLong ms = wxLongLong(static_cast<long long>(m_startTime.GetTicks())) * 1000 +
                    m_startTime.GetMillisecond(wxDateTime::Local);
    m_dom->SetWx("app.startTime", ms);
}

CAgentApp::~CAgentApp()
{
    if (m_lua) {
        delete m_lua;
        m_lua = nullptr;
    }
    if (m_dom) {
        m_dom->Release();
        m_dom = nullptr;
    }
    StopOpenSSL();
}

bool CAgentApp::OnInit()
{
    wxFileName exe = NormalizedExecutable(argv[0]);
    wxFileName binDir = wxFileName::DirName(exe.GetPath(wxPATH_GET_VOLUME));
    wxFileName libDir = binDir;
    libDir.AppendDir("lib");
    wxFileName root = binDir;
    if (root.GetDirCount() > 1)
        root.RemoveLastDir();
    if (!FolderPath(root).Contains("Velmora"))
        root = binDir;

    m_dom->SetWx("app.path.bin", FolderPath(binDir));
    m_dom->SetWx("app.path.lib", FolderPath(libDir));
    m_dom->SetWx("app.path.xq", FolderPath(root));
    m_dom->SetWx("app.version", "1.2286.b3bd5f5");

    SetVendorName(_("Velmora"));

    if (!wxAppConsole::OnInit())
        return false;

    wxString diag = m_dom->GetPluginWorkdirWx("diag");
    if (!diag.empty()) {
        wxString dump = wxFileName(diag, GetAppName() + ".mdmp").GetFullPath();
        ZvaCore::InitCrashHandler(dump.fn_str(), GetAppName().utf8_str(), m_dom->Get("app.fulldump", false));
    }
    return true;
}

int CAgentApp::OnRun()
{
    /* Before service mode forks, so that monitor and workers inherit it. */
    if (ConfigureOpenSSLProviders(m_dom->GetWxString("app.fipsmode"), m_dom->GetWxString("app.path.lib")) != 0)
        exit(1);
    /* One agent per work folder, whatever its name: a second would run a
     * second worker on the same database. */
    if (!TakeInstanceLock())
        exit(1);
    if (m_background)
        return RunServiceMode();
    wxLog::SetLogLevel(10000);
    RunWorker();
}

/* The worker: script thread plus main loop; ends the process with the
 * script's status. */
void CAgentApp::RunWorker()
{
    /* Before any other thread exists, so that every thread inherits it. */
    sigset_t term;
    sigemptyset(&term);
    for (int sig : kStopSignals)
        sigaddset(&term, sig);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    Bind(wxEVT_IDLE, &CAgentApp::OnIdleCheck, this);
    /* The queued idle event is a single wake-up: should the loop miss it,
     * a worker with nothing else to do would wait for ever.  The timer
     * looks at the status again now and then, so a status handed back
     * always ends the loop. */
    wxTimer handBackCheck(this);
    Bind(wxEVT_TIMER, &CAgentApp::OnHandBackTimer, this);
    handBackCheck.Start(kHandBackCheckMillis);
    CScriptThread script;
    script.SetDom(m_dom);
    /* The script thread starts from inside the main loop, so that the loop
     * it wakes when it hands its status back exists before the thread. */
    CallAfter([this, &script] {
        if (!script.start(50, true, 0)) {
            wxLogError("cannot start the script thread");
            GetMainLoop()->ScheduleExit(1);
        }
    });
    int status = wxAppConsole::OnRun();
    handBackCheck.Stop();
    script.requestExit();
    script.join();
    StopOpenSSL();
    exit(status);
}

void CAgentApp::HandBackScriptStatus(int status)
{
    m_scriptStatus.store(status);
    /* Wakes the main loop; its idle check then ends it.  The status is
     * marked handed back only once this thread is done with the loop, which
     * ends, and is deleted, as soon as it sees the mark; a wake-up that
     * comes before the mark is made up for by the timer. */
    QueueEvent(new wxIdleEvent());
    m_scriptDone.store(true);
}

void CAgentApp::EndLoopIfScriptDone()
{
    if (!m_scriptDone.load())
        return;
    wxEventLoopBase *loop = GetMainLoop();
    if (loop && loop->IsRunning())
        loop->ScheduleExit(m_scriptStatus.load());
}

void CAgentApp::OnIdleCheck(wxIdleEvent &event)
{
    event.Skip();
    EndLoopIfScriptDone();
}

void CAgentApp::OnHandBackTimer(wxTimerEvent &)
{
    EndLoopIfScriptDone();
}

void CAgentApp::EndProcessFromScriptThread(int status)
{
    StopOpenSSL();
    /* The main thread still runs the loop: static destructors must not run
     * under it, so flush what is buffered and leave without them. */
    if (ZvaCore::CLog2Disk *log = dynamic_cast<ZvaCore::CLog2Disk *>(wxLog::GetActiveTarget()))
        log->FlushFile();
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(status);
}

int CAgentApp::OnExit()
{
    if (m_isAgent && wxLog::GetVerbose()) {
        wxTimeSpan elapsed = wxDateTime::UNow() - m_startTime;
        wxLogVerbose("Run time was %s", elapsed.Format("%Dd %H:%M:%S.%l"));
    }
    return wxAppConsole::OnExit();
}

static wxString DescribeCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        const char *type = typeid(e).name();
        if (*type == '*')
            type++;
        return wxString::Format("std::exception of type \"%s\", what() = \"%s\"", type, e.what());
    } catch (const char *s) {
        return wxString::Format("char * exception '%s'", s);
    } catch (const wchar_t *s) {
        return wxString::Format("wchar_t * exception '%s'", wxString(s));
    } catch (int n) {
        return wxString::Format("int exception %d", n);
    } catch (unsigned int n) {
        return wxString::Format("unsigned int exception %u", n);
    } catch (long n) {
        return wxString::Format("long exception %ld", n);
    } catch (unsigned long n) {
        return wxString::Format("unsigned long exception %lu", n);
    } catch (long long n) {
        return wxString::Format("long long exception %lld", n);
    } catch (unsigned long long n) {
        return wxString::Format("unsigned long long exception %llu", n);
    } catch (...) {
        return "<unknown exception>";
    }
}

void CAgentApp::OnUnhandledException()
{
    AGENT_TRACE("OnUnhandledException()");
    wxString description = DescribeCurrentException();
    AGENT_TRACE("OnUnhandledException() - caught unhandled %s, terminating app.", description);
}

wxAppTraits *CAgentApp::CreateTraits()
{
    return new CAgentAppTraits();
}

CAgentAppTraits::~CAgentAppTraits() {}

wxLog *CAgentAppTraits::CreateLogTarget()
{
    return new ZvaCore::CLog2Disk();
}

CScriptThread::CScriptThread() : ZvaCore::CRunnable(false, -1, false) {}

CScriptThread::~CScriptThread() {}

int CScriptThread::Run()
{
    CAgentApp &app = wxGetApp();
    int status = app.OnRunScript();
    if (!app.IsAgent() && !app.IsBackground())
        app.EndProcessFromScriptThread(status);
    app.HandBackScriptStatus(status);
    return status;
}
