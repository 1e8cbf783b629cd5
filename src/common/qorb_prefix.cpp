/* The path service singleton. */
#include "qorb_prefix.h"

#include <cstdlib>

#include "qorb_log.h"

// Default install and data folders; both end in '/' so file names append directly, and UnderRoot
// puts the sandbox root in front of them.
static const char QORB_INSTALL_DIR[] = "/opt/zv_agent/";
static const char QORB_BASE_DIR[] = "/var/opt/zv_agent/";

QORBPrefix *QORBPrefix::GetInstance()
{
    // Function-local static: built once, on first call, from the environment variable; when it is
    // unset getenv gives NULL, which means no root.
    static QORBPrefix instance(getenv("ZV_AGENT_ROOT"));
    return &instance;
}

/* "/" and "" both mean "no sandbox"; a trailing '/' would double the one
 * that starts every absolute path. */
static std::string prefix_normalise_root(const char *root)
{
    // Example: "/tmp/box//" becomes "/tmp/box"; "/" becomes "" and so turns the prefix off.
    std::string r = root ? root : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

std::string QORBPrefix::UnderRoot(const std::string &path) const
{
    // Relative and empty paths pass unchanged; with root "/tmp/box", "/var/run/x.pid" becomes
    // "/tmp/box/var/run/x.pid".
    if (m_root.empty() || path.empty() || path[0] != '/')
        return path;
    return m_root + path;
}

// m_root is set in the initialiser list, before the body, because every UnderRoot call below reads
// it.
QORBPrefix::QORBPrefix(const char *root)
    : m_root(prefix_normalise_root(root)), m_runningMode(QORB_ZVA_MODE)
{
    std::string install = UnderRoot(QORB_INSTALL_DIR);
    std::string base = UnderRoot(QORB_BASE_DIR);

    m_agentName = "zv_agent";
    m_processName = "zv_am";
    m_queryName = "zva_query";
    m_baseDir = base;
    m_binDir = install;
    m_libDir = install + "lib/";
    // Work folder under the base folder; the version, ini and pid paths below are built from it,
    // so it is assigned before them.
    m_workDir = base + "am/";
    m_diagDir = base + "diag/";
    m_patternDir = base + "patterns/";
    m_agentVersionFilePath = m_workDir + m_agentName + ".version";
    m_agentServiceDir = UnderRoot("/etc/systemd/system/zv_agent.service.d/");
    m_agentServiceFilePath = UnderRoot("/usr/lib/systemd/system/zv_agent.service");
    m_agentPidFilePath = UnderRoot("/var/run/zv_agent.pid");
    m_linuxSHMPath = UnderRoot("/dev/shm/zvam");
    m_unixSHMPath = UnderRoot("/var/opt/zv_agent/am/zv_am.shm");
    m_configIni = m_workDir + "zv_am.ini";
    m_pidFile = m_workDir + "zv_am.pid";
    m_initFile = install + m_processName + ".init";
    m_bmhookFilename = "bmhook.ko";
    m_xqhookFilename = "xqhook.ko";
    m_amCmdLine = UnderRoot("/opt/zv_agent/zv_am");
    m_procExceptWildcardIni = m_workDir + "proc_exception_wildcard.ini";
    m_excludeProcImgIni = m_workDir + m_processName + "-exclude-process_img_path.ini";
    m_procExceptionIni = m_workDir + "procexcept.ini";
    // Not passed through UnderRoot: this kernel folder keeps its real place even under a sandbox
    // root.
    m_ipv6ConfigDir = "/proc/sys/net/ipv6/conf/";
    m_sysLivepatchConfigDir = "";
    m_drvLivepatchConfigDir = "";

    QORB_LOG(QORB_LOG_CRIT, "[QORBPrefix] Mode -> QORB_ZVA_MODE");
}

QORBPrefix::~QORBPrefix() {}

// With a folder, the result is "<dir>/" plus the process name and ".log"; without one, the work
// folder, which already ends in '/'.
std::string QORBPrefix::GetLogFile(const char *dir)
{
    if (dir)
        return std::string(dir) + "/" + m_processName + ".log";
    return m_workDir + m_processName + ".log";
}
