/* Platform part of the metrics document ("Platform"): the daemon worker
 * process, its event delivery thread pools, the command channel's
 * connection threads, the real-time hook, behaviour monitoring and the
 * kernel-level configuration, beside the on-demand scan, the top-N lists and
 * the event-provider metrics. */
#ifndef AM_METRICS_PLATFORM_H
#define AM_METRICS_PLATFORM_H

#include <cstdint>

#include <wx/string.h>

#include "am_metrics_am.h"
#include "am_metrics_components.h"
#include "am_metrics_provider.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* The daemon worker process; sizes in KB. */
class CPlatformSpecifiedProcessStatusMetricsEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedProcessStatusMetricsEvent();
    ~CPlatformSpecifiedProcessStatusMetricsEvent() override;
    ZVA_XML_ELEMENT(L"ProcessStatus")

    int32_t m_pid;
    int32_t m_ppid;
    int32_t m_threads;
    int32_t m_virtualMemSizeInKb;
    int32_t m_virtualMemMaxSizeInKb;
    int32_t m_physicalMemSizeInKb;
    int32_t m_physicalMemMaxSizeInKb;
    int32_t m_heapMemLimitSizeInKb;
    int32_t m_heapMemAllocatedSizeInKb;
    int32_t m_heapMemAllocatedMaxSizeInKb;
    int32_t m_heapMemAllocatedInUsedSizeInKb;
    int32_t m_heapMemFreedSizeInKb;
    int32_t m_outOfMemRestartCount;
    int32_t m_cmdThreadHangedRestartCount;
    int32_t m_threadPoolModeChangedRestartCount;
    int32_t m_fdLeaksRestartCount;
    wxString m_cpuLabel;
};

/* One thread pool, under the name its parent gives it. */
class CPlatformSpecifiedThreadPoolObject : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedThreadPoolObject();
    ~CPlatformSpecifiedThreadPoolObject() override;

    /* Names this instance (UTF-8); null or text that is not valid UTF-8
     * gives the empty name. */
    void initElementName(const char *name);
    wxString ElementName() const;
    wxString GetElementName() const override;

    int32_t m_minAllowedThreads;
    int32_t m_maxAllowedThreads;
    int32_t m_currentThreads;
    int32_t m_unprocessedDataCount;
    int64_t m_totalDequeueCount;
    int64_t m_totalDequeueTimeInUs;

private:
    wxString m_elementName;
};

/* The event context's delivery state.  The six pools are always present,
 * whatever the thread-pool mode; only their values differ. */
class CPlatformSpecifiedThreadPoolEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedThreadPoolEvent();
    ~CPlatformSpecifiedThreadPoolEvent() override;
    ZVA_XML_ELEMENT(L"ThreadPoolEvent")

    CPlatformSpecifiedThreadPoolObject m_syncThreadPool;
    CPlatformSpecifiedThreadPoolObject m_asyncThreadPool;
    CPlatformSpecifiedThreadPoolObject m_singleThreadPool;
    CPlatformSpecifiedThreadPoolObject m_syncProcessThreadPool;
    CPlatformSpecifiedThreadPoolObject m_syncFileThreadPool;
    CPlatformSpecifiedThreadPoolObject m_asyncCommonThreadPool;
    int32_t m_maxConcurrentEventCount;
    int32_t m_concurrentEventCount;
    int32_t m_dropEventCount;
    int32_t m_mode;
};

/* The command channel's connection threads. */
class CPlatformSpecifiedIPCStatusEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedIPCStatusEvent();
    ~CPlatformSpecifiedIPCStatusEvent() override;
    ZVA_XML_ELEMENT(L"IPCStatus")

    int32_t m_numOfActiveCmdThreads;
    int32_t m_numOfActiveCmdThreadsOverTimeout;
};

/* State of the real-time file hook: kernel hook, native notification hooks,
 * driver. */
class CPlatformSpecifiedRealTimeHookEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedRealTimeHookEvent();
    ~CPlatformSpecifiedRealTimeHookEvent() override;
    ZVA_XML_ELEMENT(L"RealTimeHook")

    wxString m_kernelVersion;
    int32_t m_realTimeHookSupported;
    int32_t m_realTimeHookEnabled;
    int32_t m_kspFound;
    int32_t m_realTimeHookInstalled;
    int32_t m_realTimeHookState;
    wxString m_realTimeHookRegEvents;
    int32_t m_nativeHookEnabled;
    int32_t m_nativeHookFanotifySupported;
    int32_t m_nativeHookFanotifyInstalled;
    int32_t m_nativeHookFanotifyState;
    wxString m_nativeHookFanotifyRegEvents;
    int32_t m_nativeHookEBPFRunning;
    int32_t m_nativeHookEBPFPatterns;
    int32_t m_nativeHookEBPFLoadedPatterns;
    int32_t m_driverOffline;
    int32_t m_driverFallback;
    wxString m_drvLivepatchXqhookStatus;
    wxString m_sysLivepatchXqhookStatus;
};

/* The behaviour-monitoring engine's metrics text. */
class CPlatformSpecifiedBmMetricsEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedBmMetricsEvent();
    ~CPlatformSpecifiedBmMetricsEvent() override;
    ZVA_XML_ELEMENT(L"Bm")

    wxString m_metricsReport;
};

class CLinuxContainerConfigMetrics : public ZvaCore::XMLObject {
public:
    CLinuxContainerConfigMetrics();
    ~CLinuxContainerConfigMetrics() override;
    ZVA_XML_ELEMENT(L"Container")

    int32_t m_containerProtection;
};

/* Exclusions applied at kernel level. */
class CLinuxKernelExclusion : public ZvaCore::XMLObject {
public:
    CLinuxKernelExclusion();
    ~CLinuxKernelExclusion() override;
    ZVA_XML_ELEMENT(L"KernelExclusion")

    wxString m_file;
    wxString m_dir;
    wxString m_process;
    wxString m_fileAll;
    wxString m_dirAll;
    wxString m_processAll;
};

class CPlatformSpecifiedConfigMetrics : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedConfigMetrics();
    ~CPlatformSpecifiedConfigMetrics() override;
    ZVA_XML_ELEMENT(L"Config")

    CLinuxContainerConfigMetrics m_container;
    CLinuxKernelExclusion m_kernelExclusion;
};

/* "name" is the platform name the plugin knows this daemon by, "Solaris",
 * present from construction on although the daemon runs on Linux. */
class CPlatformSpecifiedMetricsEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedMetricsEvent();
    ~CPlatformSpecifiedMetricsEvent() override;
    ZVA_XML_ELEMENT(L"Platform")

    CPlatformSpecifiedAMMetricsEvent m_am;
    CTelemetryMetricsEvent m_telemetry;
    CPlatformSpecifiedProviderMetricsEvent m_eventProvider;
    CPlatformSpecifiedProcessStatusMetricsEvent m_processStatus;
    CPlatformSpecifiedThreadPoolEvent m_threadPoolEvent;
    CPlatformSpecifiedIPCStatusEvent m_ipcStatus;
    CPlatformSpecifiedRealTimeHookEvent m_realTimeHook;
    CPlatformSpecifiedBmMetricsEvent m_bm;
    CPlatformSpecifiedConfigMetrics m_config;
    wxString m_name;
};

} // namespace ZvaPluginAm

#endif
