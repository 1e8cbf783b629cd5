/* Plugin packages beside the executable: "*.zvu" packages name files to
 * remove, "*.zvp" packages are unpacked over the bin folder.  Each package
 * processed is reported as an agent event. */
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "agent_app.h"
#include "agent_paths.h"
#include "agent_trace.h"
#include "zva_core/agent_event.h"
#include "zva_core/log_target.h"
#include "zva_core/settings_domain.h"
#include "zva_core/unzip.h"

enum {
    EVENT_PLUGIN_INSTALLED = 5101,
    EVENT_PLUGIN_INSTALL_FAILED = 5102,
    EVENT_PLUGIN_REMOVED = 5105,
    EVENT_PLUGIN_REMOVE_FAILED = 5106,
};

/* Framework log levels the event severities are derived from. */
enum { SEVERITY_LEVEL_FAILURE = 2, SEVERITY_LEVEL_SUCCESS = 5 };

wxString PluginNameFromPackage(const wxString &packageFile)
{
    wxString name = wxFileName(packageFile).GetName();
    int dash = name.Find('-');
    if (dash == wxNOT_FOUND)
        return name;
    name = name.Mid(static_cast<size_t>(dash) + 1);
    dash = name.Find('-');
    return dash == wxNOT_FOUND ? name : name.Left(static_cast<size_t>(dash));
}

/* Full paths of the plain files of folder matching pattern, in listing
 * order; taken before any of them is touched. */
static std::vector<wxString> ListFiles(const wxString &folder, const wxString &pattern)
{
    std::vector<wxString> files;
    if (!wxFileName::DirExists(folder))
        return files;
    wxLogNull quiet; /* an unreadable folder simply has no packages */
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, pattern, wxDIR_FILES); more; more = dir.GetNext(&name))
        files.push_back(wxFileName(folder, name).GetFullPath());
    return files;
}

static wxString RealFolder(const wxString &path)
{
    char real[PATH_MAX];
    return realpath(path.fn_str(), real) ? wxString(real, wxConvFile) : wxString();
}

/* True when path names something inside folder, also after the folders
 * that already exist on its way are resolved (a link inside the bin folder
 * must not lead a package outside it). */
static bool PathStaysInside(const wxString &path, const wxString &folder)
{
    if (!path.StartsWith(folder + "/"))
        return false;
    wxString root = RealFolder(folder);
    if (root.empty())
        return false;
    wxString parent = path.BeforeLast('/');
    while (parent.length() > folder.length() && !wxFileName::DirExists(parent) && !wxFileName::Exists(parent))
        parent = parent.BeforeLast('/');
    wxString real = RealFolder(parent);
    return real == root || real.StartsWith(root + "/");
}

/* The pass's event, filled afresh for one package. */
static void FillEvent(ZvaCore::CAgentEvent *event, const wxString &package)
{
    event->m_text = wxString::Format("%s|%s|%s", PluginNameFromPackage(package), wxFileName(package).GetName(), package);
    event->m_timeMs = ZvaCore::TimeNowMillis();
    event->m_time = static_cast<int32_t>(event->m_timeMs / 1000);
    event->SetAttributeNull(&event->m_text, false);
    event->SetAttributeNull(&event->m_timeMs, false);
    event->SetAttributeNull(&event->m_time, false);
}

static void SendEvent(ZvaCore::CDom *dom, ZvaCore::CAgentEvent *event, int number, bool success)
{
    event->m_number = number;
    event->m_severity =
        ZvaCore::CAgentEvent::ToSeverity(success ? SEVERITY_LEVEL_SUCCESS : SEVERITY_LEVEL_FAILURE);
    event->SetAttributeNull(&event->m_number, false);
    event->SetAttributeNull(&event->m_severity, false);
    if (!dom->AgentEventWrite(*event))
        wxLogError("Unable to store agent event %d for '%s'", number, event->m_text);
}

/* Unzip hands the application to these; anything else is refused. */
static bool InstallZipCallback(void *user, const ZvaCore::UnzipEntry *entry, const char *path)
{
    return user && static_cast<CAgentApp *>(user)->InstallPluginZipCB(entry, path);
}

static bool UninstallZipCallback(void *user, const ZvaCore::UnzipEntry *entry, const char *path)
{
    return user && static_cast<CAgentApp *>(user)->UninstallPluginZipCB(entry, path);
}

/* Asked for every entry before any is chosen, under the unpacking's lock. */
static bool CheckZipCallback(void *user, const ZvaCore::UnzipEntry *entry, const char *path)
{
    return user && entry && static_cast<CAgentApp *>(user)->EntryStaysInBin(entry, path);
}

/* An entry leading outside the bin folder fails the whole package. */
bool CAgentApp::EntryStaysInBin(const ZvaCore::UnzipEntry *entry, const char *path)
{
    if (PathStaysInside(wxString(path, wxConvFile), m_dom->GetWxString("app.path.bin")))
        return true;
    wxLogWarning("Plugin entry '%s' leads outside the bin folder", entry->name);
    if (m_packageRefusal.empty())
        m_packageRefusal = std::string("entry '") + entry->name + "' leads outside the bin folder";
    return false;
}

bool CAgentApp::InstallPluginZipCB(const ZvaCore::UnzipEntry *entry, const char *path)
{
    (void)path;
    if (!entry)
        return true;
    AGENT_TRACE("  extracting: %s (%lu bytes)", wxString::FromUTF8(entry->name),
                static_cast<unsigned long>(entry->size));
    return true;
}

/* True removes the entry's file: the unpacking removes it from the bin
 * folder's descriptor, never through a link. */
bool CAgentApp::UninstallPluginZipCB(const ZvaCore::UnzipEntry *entry, const char *path)
{
    (void)path;
    if (!entry)
        return true;
    AGENT_TRACE("  removing: %s (%lu bytes)", wxString::FromUTF8(entry->name), static_cast<unsigned long>(entry->size));
    return true;
}

/* A stop asked of the agent (SIGTERM, or SIGINT, SIGHUP, SIGQUIT): each
 * stays blocked, and so pending, on every thread during the pass, so the
 * pass sees it without a handler of its own and no package's act is cut. */
static bool StopPending(void *)
{
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0)
        return false;
    for (int sig : CAgentApp::kStopSignals)
        if (sigismember(&pending, sig) == 1)
            return true;
    return false;
}

/* After the pass: a stop asked by another signal than SIGTERM ends the run
 * as a SIGTERM does (the application's shutdown, the packages' status);
 * those signals then act as they did before the pass. */
void CAgentApp::EndPassSignals()
{
    sigset_t others;
    sigemptyset(&others);
    for (int sig : CAgentApp::kStopSignals)
        if (sig != SIGTERM)
            sigaddset(&others, sig);
    struct timespec now = {0, 0};
    bool asked = false;
    while (sigtimedwait(&others, nullptr, &now) > 0)
        asked = true;
    if (asked)
        kill(getpid(), SIGTERM);
    /* This thread now, the main thread from its loop. */
    pthread_sigmask(SIG_UNBLOCK, &others, nullptr);
    CallAfter([others] { pthread_sigmask(SIG_UNBLOCK, &others, nullptr); });
}

/* A package's work that ended for a stop before anything of it acted:
 * left for the next start without a word of its own. */
static bool StoppedUntouched(const std::string &reason)
{
    return reason.rfind("a stop was asked", 0) == 0;
}

/* Sets a refused package aside under a name nothing holds yet, never
 * replacing an earlier one; what became of it is said in reason. */
static void SetAside(const wxString &package, std::string *reason)
{
    std::string from(package.fn_str()), aside = from + ".refused";
    for (int n = 1; n < 100; n++) {
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            *reason += "; the package is set aside as '" + aside + "'";
            return;
        }
        if (errno != EEXIST)
            break;
        aside = from + ".refused." + std::to_string(n);
    }
    *reason += "; the package cannot be set aside as '" + aside + "': " + strerror(errno);
}

/* How long the pass of one start waits for another unpacking into bin,
 * all packages together. */
static const int kPassWaitSeconds = 60;

static int64_t MonotonicMillis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* A package that failed stays for the next start; the reason goes to
 * standard error as well as to the log, and the run ends non-zero. */
void CAgentApp::ReportPackageFailure(const wxString &package, bool install, const std::string &reason,
                                     ZvaCore::CAgentEvent *event, int failureEvent)
{
    wxString text = wxString::Format("Plugin package '%s' was not %s: %s", package,
                                     install ? "installed" : "removed", wxString::FromUTF8(reason));
    wxLogWarning("%s", text);
    std::cerr << text.utf8_str() << std::endl;
    m_packageFailures++;
    SendEvent(m_dom, event, failureEvent, false);
}

/* Unpacks one package over the bin folder through callback, whole or not
 * at all, or removes the files it names.  Every entry's path is checked
 * first, under the lock the unpacking holds to its end, so that a package
 * with one entry leaving the folder neither writes nor removes anything.
 * A failing package is reported with the failure event and false. */
bool CAgentApp::UnpackPackage(const ZvaCore::UnzipPass &pass, const wxString &package, ZvaCore::UnzipCallback callback,
                              ZvaCore::CAgentEvent *event, int failureEvent)
{
    bool install = callback == InstallZipCallback;
    if (pass.Held() && !wxFileName::Exists(package))
        return false; /* another run took it while this one waited */
    if (!wxFileName::IsFileReadable(package)) {
        wxLogWarning("Plugin file '%s' isn't readable", package);
        ReportPackageFailure(package, install, "the file isn't readable", event, failureEvent);
        return false;
    }
    if (install)
        AGENT_TRACE("Extracting files from %s", package);
    else
        AGENT_TRACE("Removing files from %s", package);
    m_packageRefusal.clear();
    std::string reason;
    bool refused = false;
    bool ok = install ? ZvaCore::Unzip(pass, package.fn_str(), CheckZipCallback, callback, this, &reason)
                      : ZvaCore::UnzipRemove(pass, package.fn_str(), CheckZipCallback, callback, this, &reason, &refused);
    if (!ok && pass.Stopped() && StoppedUntouched(reason))
        return false; /* left for the next start, told once for the pass */
    if (!ok && !m_packageRefusal.empty())
        reason = m_packageRefusal;
    /* The removal cannot be done as the package stands: it is told once
     * and set aside, so that it does not fail every start. */
    if (!ok && refused)
        SetAside(package, &reason);
    if (!ok) {
        ReportPackageFailure(package, install, reason, event, failureEvent);
        return false;
    }
    return true;
}

int CAgentApp::WithPackageFailures(int status) const
{
    return status == 0 && m_packageFailures > 0 ? 1 : status;
}

/* A run killed while unpacking left its staging folder behind: it is
 * finished or rolled back before any removal or install acts, which a later
 * rollback would otherwise undo.  One left alone keeps files that may be
 * missing from bin, so it is told. */
static void RollBackCutInstalls(const ZvaCore::UnzipPass &pass)
{
    std::vector<std::string> notes;
    ZvaCore::UnzipRemoveStaging(pass, &notes);
    for (const std::string &note : notes) {
        wxLogWarning("%s", wxString::FromUTF8(note));
        std::cerr << note << std::endl;
    }
}

/* The packages in bin, removals first, in one pass under bin's unpacking
 * lock: the pass waits for another unpacking once, up to kPassWaitSeconds
 * for all packages, and a stop seen during that wait or between packages
 * ends it with the packages not yet done left for the next start.  The
 * lists are taken once the lock is held, so that a package another run
 * took meanwhile is not reported missing. */
void CAgentApp::ProcessPluginPackages()
{
    wxString bin = m_dom->GetWxString("app.path.bin");
    ZvaCore::UnzipWait wait = {MonotonicMillis() + kPassWaitSeconds * 1000, StopPending, nullptr};
    ZvaCore::UnzipPass pass(bin.fn_str(), wait);
    /* A cut install is rolled back whenever the lock is had, a stop or
     * not: the application loads its modules from bin next. */
    if (pass.Held() || !pass.Stopped())
        RollBackCutInstalls(pass);
    if (!pass.Stopped())
        UninstallOldPlugins(pass);
    if (!pass.Stopped())
        InstallNewPlugins(pass);
    if (pass.Stopped()) {
        std::string line = "A stop was asked: plugin packages not yet done in '" + std::string(bin.utf8_str()) +
                           "' are left for the next start";
        wxLogWarning("%s", wxString::FromUTF8(line));
        std::cerr << line << std::endl;
    }
}

void CAgentApp::UninstallOldPlugins(const ZvaCore::UnzipPass &pass)
{
    wxString bin = m_dom->GetWxString("app.path.bin");
    std::vector<wxString> packages = ListFiles(bin, "*.zvu");
    ZvaCore::CAgentEvent event;
    for (const wxString &package : packages) {
        if (pass.Stopped())
            break;
        FillEvent(&event, package);
        if (!UnpackPackage(pass, package, UninstallZipCallback, &event, EVENT_PLUGIN_REMOVE_FAILED))
            continue;
        AGENT_TRACE("Successfully removed files for plugin '%s'. Deleting '%s'", wxFileName(package).GetName(), package);
        if (unlink(package.fn_str()) != 0)
            wxLogSysError("Unable to delete %s", package);
        SendEvent(m_dom, &event, EVENT_PLUGIN_REMOVED, true);
    }
    if (!packages.empty())
        m_dom->Set("zva.HeartbeatNow", true);
}

static void DeleteFile(const wxString &path)
{
    if (!path.empty())
        unlink(path.fn_str());
}

/* The relay and edge-relay plugins exclude each other, and a relay is not
 * installed over an agent that already runs a new version. */
void CAgentApp::DropConflictingRelays(const wxString &bin)
{
    wxString relay, edgeRelay;
    for (const wxString &package : ListFiles(bin, "*.zvp")) {
        wxString plugin = PluginNameFromPackage(package).Lower();
        if (plugin == "relay")
            relay = package;
        else if (plugin == "edgerelay")
            edgeRelay = package;
    }
    if (!relay.empty() && !edgeRelay.empty()) {
        wxLogWarning("Deleting %s and %s", edgeRelay, relay);
        DeleteFile(edgeRelay);
        DeleteFile(relay);
    }
    std::string version;
    if (wxFileName::FileExists(m_dom->GetPluginFile("zva_core", "zv_agent.db")) &&
        m_dom->SettingRetrieve("zva_version_new", &version)) {
        DeleteFile(relay);
        DeleteFile(edgeRelay);
    }
    if (m_extDir.empty())
        return;
    wxFileName extDir = wxFileName::DirName(m_extDir);
    extDir.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE, bin);
    for (const wxString &archive : ListFiles(extDir.GetPath(wxPATH_GET_VOLUME), "*relay.zve*")) {
        wxString base = wxFileName(archive).GetName();
        bool stale = (base.StartsWith("relay") && !edgeRelay.empty() && relay.empty()) ||
                     (base.StartsWith("erelay") && !relay.empty() && edgeRelay.empty());
        if (stale) {
            wxLogWarning("Deleting %s", archive);
            DeleteFile(archive);
        }
    }
}

void CAgentApp::InstallNewPlugins(const ZvaCore::UnzipPass &pass)
{
    wxString bin = m_dom->GetWxString("app.path.bin");
    for (const wxString &core : ListFiles(bin, "Agent-Core*"))
        DeleteFile(core);
    DropConflictingRelays(bin);

    bool reported = false;
    ZvaCore::CAgentEvent event;
    for (const wxString &package : ListFiles(bin, "*.zvp")) {
        if (pass.Stopped())
            break;
        if (PluginNameFromPackage(package) == "VMWARE" && !wxFileName::Exists(AgentPath("/etc/zvva-bld"))) {
            wxLogVerbose("Skip to install vmware plugin in agent mode.");
            DeleteFile(package);
            continue;
        }
        reported = true;
        FillEvent(&event, package);
        if (!UnpackPackage(pass, package, InstallZipCallback, &event, EVENT_PLUGIN_INSTALL_FAILED))
            continue;
        AGENT_TRACE("Successfully extracted files for plugin '%s'. Deleting '%s'", wxFileName(package).GetName(),
                    package);
        if (rename(package.fn_str(), (package + ".done").fn_str()) != 0)
            wxLogSysError("Unable to delete %s", package);
        SendEvent(m_dom, &event, EVENT_PLUGIN_INSTALLED, true);
    }
    if (reported)
        m_dom->Set("zva.HeartbeatNow", true);
}
