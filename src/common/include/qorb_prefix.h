/* The path service: the one place where the daemon's folders, file names
 * and process names are fixed.
 *
 * The absolute paths are the installed defaults.  When the environment
 * variable ZV_AGENT_ROOT names a folder (read once, when the singleton is
 * built), every installation, work, service and run-time path is taken
 * under that folder, so that tests and the demo run unprivileged in a
 * sandbox.  Kernel interfaces under /proc stay where the kernel has them. */
#ifndef QORB_PREFIX_H
#define QORB_PREFIX_H

#include <string>

#define QORB_ZVA_MODE 0

class QORBPrefix {
public:
    static QORBPrefix *GetInstance();

    /* root: folder that re-roots every absolute path; NULL or "" for none.
     * GetInstance passes ZV_AGENT_ROOT; tests build their own objects. */
    explicit QORBPrefix(const char *root);
    virtual ~QORBPrefix();

    QORBPrefix(const QORBPrefix &) = delete;
    QORBPrefix &operator=(const QORBPrefix &) = delete;

    void Init() {}
    int GetRunningMode() const { return m_runningMode; }

    std::string GetAgentName() const { return m_agentName; }
    std::string GetProcessName() const { return m_processName; }
    std::string GetQueryName() const { return m_queryName; }
    std::string GetBaseDir() const { return m_baseDir; }
    std::string GetBinDir() const { return m_binDir; }
    std::string GetLibDir() const { return m_libDir; }
    std::string GetWorkDir() const { return m_workDir; }
    std::string GetDiagDir() const { return m_diagDir; }
    std::string GetPatternDir() const { return m_patternDir; }
    std::string GetAgentVersionFilePath() const { return m_agentVersionFilePath; }
    std::string GetAgentServiceDir() const { return m_agentServiceDir; }
    std::string GetAgentServiceFilePath() const { return m_agentServiceFilePath; }
    std::string GetAgentPidFilePath() const { return m_agentPidFilePath; }
    std::string GetLinuxSHMPath() const { return m_linuxSHMPath; }
    std::string GetUnixSHMPath() const { return m_unixSHMPath; }
    std::string GetConfigIni() const { return m_configIni; }
    std::string GetPidFile() const { return m_pidFile; }
    std::string GetInitFile() const { return m_initFile; }
    std::string GetBmhookFilename() const { return m_bmhookFilename; }
    std::string GetXqhookFilename() const { return m_xqhookFilename; }
    std::string GetAMCmdLine() const { return m_amCmdLine; }
    std::string GetProcExceptWildcardIni() const { return m_procExceptWildcardIni; }
    std::string GetExcludeProcImgIni() const { return m_excludeProcImgIni; }
    std::string GetProcExceptionIni() const { return m_procExceptionIni; }
    std::string GetIpv6ConfigDir() const { return m_ipv6ConfigDir; }
    std::string GetSysLivepatchConfigDir() const { return m_sysLivepatchConfigDir; }
    std::string GetDrvLivepatchConfigDir() const { return m_drvLivepatchConfigDir; }

    /* dir + "/" + process name + ".log"; the work folder's log when dir is NULL. */
    std::string GetLogFile(const char *dir);

    /* The sandbox folder without trailing '/', empty when none is set. */
    std::string GetAgentRoot() const { return m_root; }
    /* path taken under the sandbox folder when it is absolute and one is set;
     * for the other absolute paths of the system (devices, fixed files). */
    std::string UnderRoot(const std::string &path) const;

private:
    std::string m_root;
    int m_runningMode;
    std::string m_agentName;
    std::string m_processName;
    std::string m_queryName;
    std::string m_baseDir;
    std::string m_binDir;
    std::string m_libDir;
    std::string m_workDir;
    std::string m_diagDir;
    std::string m_patternDir;
    std::string m_agentVersionFilePath;
    std::string m_agentServiceDir;
    std::string m_agentServiceFilePath;
    std::string m_agentPidFilePath;
    std::string m_linuxSHMPath;
    std::string m_unixSHMPath;
    std::string m_configIni;
    std::string m_pidFile;
    std::string m_initFile;
    std::string m_bmhookFilename;
    std::string m_xqhookFilename;
    std::string m_amCmdLine;
    std::string m_procExceptWildcardIni;
    std::string m_excludeProcImgIni;
    std::string m_procExceptionIni;
    std::string m_ipv6ConfigDir;
    std::string m_sysLivepatchConfigDir;
    std::string m_drvLivepatchConfigDir;
};

#endif /* QORB_PREFIX_H */
