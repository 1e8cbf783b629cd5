/* The command line, the ini files and the domain variables they set. */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/config.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "agent_app.h"
#include "agent_paths.h"
#include "zva_core/file_secure.h"
#include "zva_core/settings_domain.h"
#include "zva_core/sqlite_database.h"

static const char kDefaultAgentTrace[] = "Appl,Cmd,Srvc,zva.Heartbeat,zva.ListenThread,zva.PluginUtils";

int CAgentApp::s_commandLineExit = -1;

/* The framework ends a run whose command line fails its start with -1 (255);
 * asked-for help is no failure, and a refusal of ours says 1. */
int CAgentApp::CommandLineStatus(int status)
{
    return status == -1 && s_commandLineExit >= 0 ? s_commandLineExit : status;
}

bool CAgentApp::OnCmdLineHelp(wxCmdLineParser &parser)
{
    s_commandLineExit = 0;
    return wxAppConsole::OnCmdLineHelp(parser);
}

void CAgentApp::OnInitCmdLine(wxCmdLineParser &parser)
{
    wxAppConsole::OnInitCmdLine(parser);
    parser.AddOption("a", "appname",
                     "the name of this application (default is based on the name of the executable file).");
    parser.AddSwitch("b", "background", "run as a Windows service or Unix daemon process.");
    parser.AddOption("c", "lua_cpath", "add the supplied value at the front of the search path for Lua C libraries.");
    parser.AddOption("d", "domain_var", "sets domain variable; name=value format.");
    parser.AddOption("e", "extdir", "extension folder. All *.zve files from this folder are added to the Lua search path.");
    parser.AddSwitch("i", "install_plugins", "install all *.zvp files found in the same folder as the executable.");
    parser.AddOption("l", "lua_path", "add the supplied value at the front of the search path for Lua libraries.");
    parser.AddOption("p", "plugins", "comma delimited list of plugins to enable.");
    parser.AddOption("t", "trace", "enable tracing for the specified set of module names, separated by commas.");
    parser.AddOption("w", "workdir", "working directory where this instance's data files are stored.");
    parser.AddOption("u", "unittest", "runs the Lua script (possibly wildcarded) under LuaUnit.");
    parser.AddSwitch("U", "test", "");
    parser.AddOption("z", "zippath", "list of ZIP archives of Lua code (possibly wildcarded), separated by semi-colons.");
    parser.AddParam("-- script-param [script-param ...]", wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

/* Splits at sep keeping empty parts between separators; a trailing empty part
 * is dropped. */
static wxArrayString SplitKeepingEmpty(const wxString &text, const wxString &sep)
{
    wxArrayString parts = wxStringTokenize(text, sep, wxTOKEN_RET_EMPTY_ALL);
    if (!parts.empty() && parts.Last().empty())
        parts.RemoveAt(parts.size() - 1);
    return parts;
}

wxString ExpandPluginPathTemplate(const wxString &pathTemplate, const wxString &plugins)
{
    if (plugins.empty())
        return pathTemplate;
    wxArrayString parts = SplitKeepingEmpty(pathTemplate, ";");
    wxArrayString names = SplitKeepingEmpty(plugins, ",");
    wxString result;
    bool first = true;
    for (const wxString &part : parts) {
        for (const wxString &name : names) {
            wxString entry = part;
            entry.Replace("@", name);
            if (!first)
                result += ";";
            result += entry;
            first = false;
        }
    }
    return result;
}

/* Applies the alternative naming of executables whose name begins "yrk". */
static void ApplyNameRules(const wxString &exeName, wxString *appName, wxString *displayName, bool *alternative)
{
    *alternative = exeName.StartsWith("yrk");
    if (!*alternative)
        return;
    wxString rest;
    if (appName->StartsWith("yrk", &rest))
        *appName = "zv" + rest;
    else if (appName->StartsWith("zv", &rest))
        *displayName = "yrk" + rest;
}

static wxString NormalizedFolder(const wxString &path)
{
    wxFileName dir = wxFileName::DirName(path);
    dir.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return dir.GetPath(wxPATH_GET_VOLUME);
}

static bool WorkFolderIsOurs(const wxString &work)
{
    struct stat st;
    if (stat(work.fn_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* An agent's name names its pid file and log: a file name, never a path. */
static bool IsFileName(const wxString &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == wxString::npos;
}

/* The ini files are read whole before the agent starts: each is at most
 * this long. */
static const off_t kIniFileMax = 65536;

/* Whether the ini file at path may be read, as the daemon's settings file
 * is: none there is no error; otherwise only a regular file of bounded size
 * that no one but root (or the agent's user) may write.  A FIFO would hold
 * the start for good, a device or a huge file fill the memory.  The cause
 * goes to standard error. */
static bool IniFileReadable(const wxString &path)
{
    int fd = open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        fprintf(stderr, "%s: %s\n", static_cast<const char *>(path.fn_str()), strerror(errno));
        return false;
    }
    struct stat st;
    const char *cause = nullptr;
    if (fstat(fd, &st) != 0)
        cause = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        cause = "not a regular file";
    else if (st.st_size > kIniFileMax)
        cause = "larger than 65536 bytes";
    else if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        cause = "not owned by root, or writable by others; not read";
    close(fd);
    if (cause)
        fprintf(stderr, "%s: %s\n", static_cast<const char *>(path.fn_str()), cause);
    return cause == nullptr;
}

/* A numeric setting is taken only when its whole text is a number; any
 * other text is named on standard error and the setting keeps its default
 * (wx alone would read "abc" as 0). */
static bool ReadSettingNumber(wxConfigBase *config, const wxString &key, wxLongLong_t *number)
{
    wxString text;
    if (!config->Read(key, &text))
        return false;
    wxString trimmed = text;
    trimmed.Trim().Trim(false);
    wxLongLong_t value = 0;   /* wx stores a partial number before refusing it */
    if (!trimmed.empty() && trimmed.ToLongLong(&value)) {
        *number = value;
        return true;
    }
    fprintf(stderr, "%s=%s: not a number, the default is kept\n", static_cast<const char *>(key.mb_str()),
            static_cast<const char *>(text.mb_str()));
    return false;
}

bool CAgentApp::OnCmdLineParsed(wxCmdLineParser &parser)
{
    wxFileName exe(argv[0]);
    exe.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    m_dom->SetWx("app.path.exe", exe.GetFullPath());

    wxString value;
    if (parser.Found("a", &value)) {
        if (!IsFileName(value)) {
            fprintf(stderr, "-a %s: an agent's name is a file name, not a path\n",
                    static_cast<const char *>(value.mb_str()));
            s_commandLineExit = 1;
            return false;
        }
        SetAppName(value);
    }
    wxString appName = GetAppName();
    wxString displayName = appName;
    bool alternative = false;
    ApplyNameRules(exe.GetFullName(), &appName, &displayName, &alternative);
    SetAppName(appName);
    SetAppDisplayName(displayName);
    wxString effective = alternative ? "yrk_agent" : "zv_agent";
    m_dom->SetWx("app.name.effective", effective);
    m_dom->SetWx("app.name.effective.short", alternative ? "yrka" : "zva");
    m_dom->SetWx("app.name", appName);
    m_dom->SetWx("app.log.name", displayName);
    m_isAgent = appName == "zv_agent";

    if (parser.Found("b")) {
        m_dom->Set("app.background", true);
        m_background = true;
    }
    if (parser.Found("i"))
        m_installPlugins = true;
    if (parser.Found("e", &value))
        m_extDir = value;

    wxString plugins;
    if (parser.Found("p", &plugins))
        m_dom->SetWx("app.plugins", plugins);
    if (parser.Found("c", &value))
        m_dom->SetWx("app.lua.cpath", ExpandPluginPathTemplate(value, plugins));
    if (parser.Found("l", &value))
        m_dom->SetWx("app.lua.path", ExpandPluginPathTemplate(value, plugins));
    if (parser.Found("z", &value))
        m_zipPath = value;
    m_zipPath = ExpandPluginPathTemplate(m_zipPath, plugins);

    wxString work;
    if (parser.Found("w", &value)) {
        /* An empty value or a variable left unset would silently name
         * another folder than the one meant. */
        wxString expanded = wxExpandEnvVars(value);
        if (value.empty() || expanded.find('$') != wxString::npos) {
            fprintf(stderr, "-w '%s': empty, or a variable in it is not set\n",
                    static_cast<const char *>(value.fn_str()));
            s_commandLineExit = 1;
            return false;
        }
        work = NormalizedFolder(expanded);
    } else
        work = NormalizedFolder(exe.GetPath(wxPATH_GET_VOLUME) + "/work");
    if (!wxFileName::DirExists(work)) {
        /* Owner only, and enterable by its owner. */
        wxFileName::Mkdir(work, 0700, wxPATH_MKDIR_FULL);
        ZvaCore::SecureFileOrDirectory(work.fn_str(), false);
    }
    if (!wxFileName::DirExists(work)) {
        /* Running without it would answer 0 with no database. */
        fprintf(stderr, "%s: not a folder, and none could be made\n", static_cast<const char *>(work.fn_str()));
        s_commandLineExit = 1;
        return false;
    }
    if (!WorkFolderIsOurs(work)) {
        /* Whoever else may write it can move the lock away or plant links. */
        fprintf(stderr, "%s: the work folder must be root's or this user's and writable by no one else\n",
                static_cast<const char *>(work.fn_str()));
        s_commandLineExit = 1;
        return false;
    }
    m_dom->SetWx("app.path.work", work);
    wxString localIni = wxFileName(work, effective + ".ini").GetFullPath();
    wxString globalIni = AgentPath(wxFileConfig::GetGlobalFileName(effective));
    m_dom->SetWx("app.path.ini", localIni);
    m_dom->SetWx("app.path.ini.global", globalIni);

    if (parser.Found("t", &value)) {
        value.Replace("'", "");
        value.Replace("\"", "");
        m_dom->SetWx("app.trace", value);
    }
    if (parser.Found("d", &value)) {
        int eq = value.Find('=');
        if (eq > 0)
            m_dom->Set(static_cast<const char *>(value.Left(eq).mb_str()),
                       static_cast<const char *>(value.Mid(eq + 1).mb_str()));
        else
            fprintf(stderr, "Ignoring invalid domain variable specification '%s': expected name=value format\n",
                    static_cast<const char *>(value.mb_str()));
    }
    int64_t grace = 0;
    if (!StopGraceFromText(m_dom->GetWxString("app.stop.grace"), &grace)) {
        /* Replaced in silence, a kill meant at once would wait 30 s. */
        fprintf(stderr, "app.stop.grace=%s refused: a whole number of seconds from 1 to 3600\n",
                static_cast<const char *>(m_dom->GetWxString("app.stop.grace").mb_str()));
        s_commandLineExit = 1;
        return false;
    }
    if (parser.Found("u", &value)) {
        if (value.find_first_of("*?") != wxString::npos || wxFileName::IsFileReadable(value)) {
            m_unitTestSpec = value;
            m_dom->Set("app.mode.unittest", true);
        } else {
            /* Running the application's main instead would answer 0 for
             * tests that never ran. */
            fprintf(stderr, "%s: not found\n", static_cast<const char *>(value.mb_str()));
            s_commandLineExit = 1;
            return false;
        }
    }
    if (parser.Found("U"))
        m_dom->Set("app.mode.unittest", true);

    if (!IniFileReadable(globalIni) || !IniFileReadable(localIni)) {
        s_commandLineExit = 1;
        return false;
    }
    wxFileConfig *config = new wxFileConfig(GetAppName(), GetVendorName(), localIni, globalIni,
                                            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto());
    delete wxConfigBase::Set(config);

    wxString traceKey = m_isAgent ? wxString("Trace") : GetAppName() + ".Trace";
    wxString traceList = config->Read(traceKey, m_isAgent ? wxString(kDefaultAgentTrace) : wxString());
    if (config->Read("FIPSMode", &value))
        m_dom->SetWx("app.fipsmode", value);
    m_dom->SetWx("app.trace+", traceList);
    wxLongLong_t dumpLevel = 0;
    ReadSettingNumber(config, "DumpLevel", &dumpLevel);
    m_dom->Set("app.fulldump", dumpLevel != 0);

    wxConfigBase *global = wxConfigBase::Get();
    wxString entry;
    long cookie = 0;
    for (bool more = global->GetFirstEntry(entry, cookie); more; more = global->GetNextEntry(entry, cookie)) {
        wxLongLong_t number = 0;
        if (entry.StartsWith("sqlite.config") && ReadSettingNumber(global, entry, &number))
            m_dom->SetWx(entry, wxLongLong(number));
    }

    ZvaCore::CSqliteDatabase::InitializeSQLite(*m_dom);
    return wxAppConsole::OnCmdLineParsed(parser);
}
