/* Platform part of the metrics document. */
#include "am_metrics_platform.h"

#include "am_metrics_counters.h"

namespace ZvaPluginAm {

// The sixteen integer attributes default to 0; cpuLabel is a string registered without a default
// argument. This class has no setter, so nothing in it marks any of them present.
CPlatformSpecifiedProcessStatusMetricsEvent::CPlatformSpecifiedProcessStatusMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("pid", &m_pid, 0, false);
    AddAttribute("ppid", &m_ppid, 0, false);
    AddAttribute("threads", &m_threads, 0, false);
    AddAttribute("virtualMemSizeInKb", &m_virtualMemSizeInKb, 0, false);
    AddAttribute("virtualMemMaxSizeInKb", &m_virtualMemMaxSizeInKb, 0, false);
    AddAttribute("physicalMemSizeInKb", &m_physicalMemSizeInKb, 0, false);
    AddAttribute("physicalMemMaxSizeInKb", &m_physicalMemMaxSizeInKb, 0, false);
    AddAttribute("heapMemLimitSizeInKb", &m_heapMemLimitSizeInKb, 0, false);
    AddAttribute("heapMemAllocatedSizeInKb", &m_heapMemAllocatedSizeInKb, 0, false);
    AddAttribute("heapMemAllocatedMaxSizeInKb", &m_heapMemAllocatedMaxSizeInKb, 0, false);
    AddAttribute("heapMemAllocatedInUsedSizeInKb", &m_heapMemAllocatedInUsedSizeInKb, 0, false);
    AddAttribute("heapMemFreedSizeInKb", &m_heapMemFreedSizeInKb, 0, false);
    AddAttribute("outOfMemRestartCount", &m_outOfMemRestartCount, 0, false);
    AddAttribute("cmdThreadHangedRestartCount", &m_cmdThreadHangedRestartCount, 0, false);
    AddAttribute("threadPoolModeChangedRestartCount", &m_threadPoolModeChangedRestartCount, 0, false);
    AddAttribute("fdLeaksRestartCount", &m_fdLeaksRestartCount, 0, false);
    AddAttribute("cpuLabel", &m_cpuLabel, false);
}

CPlatformSpecifiedProcessStatusMetricsEvent::~CPlatformSpecifiedProcessStatusMetricsEvent()
{
}

// This is registered with no name. CPlatformSpecifiedThreadPoolEvent names each of its six
// instances before attaching it.
CPlatformSpecifiedThreadPoolObject::CPlatformSpecifiedThreadPoolObject() : XMLObject(false, true)
{
    AddAttribute("minAllowedThreads", &m_minAllowedThreads, 0, false);
    AddAttribute("maxAllowedThreads", &m_maxAllowedThreads, 0, false);
    AddAttribute("currentThreads", &m_currentThreads, 0, false);
    AddAttribute("unprocessedDataCount", &m_unprocessedDataCount, 0, false);
    AddAttribute("totalDequeueCount", &m_totalDequeueCount, 0, false);
    AddAttribute("totalDequeueTimeInUs", &m_totalDequeueTimeInUs, 0, false);
}

CPlatformSpecifiedThreadPoolObject::~CPlatformSpecifiedThreadPoolObject()
{
}

void CPlatformSpecifiedThreadPoolObject::initElementName(const char *name)
{
    m_elementName = MetricsElementName(name);
}

wxString CPlatformSpecifiedThreadPoolObject::ElementName() const
{
    return m_elementName;
}

// This is the override through which the base obtains this instance's name. It returns the empty
// string until initElementName has run.
wxString CPlatformSpecifiedThreadPoolObject::GetElementName() const
{
    return m_elementName;
}

CPlatformSpecifiedThreadPoolEvent::CPlatformSpecifiedThreadPoolEvent() : XMLObject(false, true)
{
    // Each pool member is paired with its element name so that one loop can name and attach all
    // six. Adding a pool means adding both a member and a row here.
    const struct {
        CPlatformSpecifiedThreadPoolObject *pool;
        const char *name;
    } pools[] = {
        {&m_syncThreadPool, "syncThreadPool"},
        {&m_asyncThreadPool, "asyncThreadPool"},
        {&m_singleThreadPool, "singleThreadPool"},
        {&m_syncProcessThreadPool, "syncProcessThreadPool"},
        {&m_syncFileThreadPool, "syncFileThreadPool"},
        {&m_asyncCommonThreadPool, "asyncCommonThreadPool"},
    };
    // Each pool is named before AddChild. The pools are attached in table order, ahead of the four
    // attributes registered below.
    for (const auto &p : pools) {
        p.pool->initElementName(p.name);
        AddChild(p.pool);
    }
    // mode is kept as a plain number; nothing in this file interprets its values.
    AddAttribute("maxConcurrentEventCount", &m_maxConcurrentEventCount, 0, false);
    AddAttribute("concurrentEventCount", &m_concurrentEventCount, 0, false);
    AddAttribute("dropEventCount", &m_dropEventCount, 0, false);
    AddAttribute("mode", &m_mode, 0, false);
}

CPlatformSpecifiedThreadPoolEvent::~CPlatformSpecifiedThreadPoolEvent()
{
}

CPlatformSpecifiedIPCStatusEvent::CPlatformSpecifiedIPCStatusEvent() : XMLObject(false, true)
{
    AddAttribute("numOfActiveCmdThreads", &m_numOfActiveCmdThreads, 0, false);
    AddAttribute("numOfActiveCmdThreadsOverTimeout", &m_numOfActiveCmdThreadsOverTimeout, 0, false);
}

CPlatformSpecifiedIPCStatusEvent::~CPlatformSpecifiedIPCStatusEvent()
{
}

// String attributes (kernel version, registered events, livepatch status) are registered without a
// default. The integer flags and states default to 0.
CPlatformSpecifiedRealTimeHookEvent::CPlatformSpecifiedRealTimeHookEvent() : XMLObject(false, true)
{
    AddAttribute("kernelVersion", &m_kernelVersion, false);
    AddAttribute("realTimeHookSupported", &m_realTimeHookSupported, 0, false);
    AddAttribute("realTimeHookEnabled", &m_realTimeHookEnabled, 0, false);
    AddAttribute("kspFound", &m_kspFound, 0, false);
    AddAttribute("realTimeHookInstalled", &m_realTimeHookInstalled, 0, false);
    AddAttribute("realTimeHookState", &m_realTimeHookState, 0, false);
    AddAttribute("realTimeHookRegEvents", &m_realTimeHookRegEvents, false);
    AddAttribute("nativeHookEnabled", &m_nativeHookEnabled, 0, false);
    AddAttribute("nativeHookFanotifySupported", &m_nativeHookFanotifySupported, 0, false);
    AddAttribute("nativeHookFanotifyInstalled", &m_nativeHookFanotifyInstalled, 0, false);
    AddAttribute("nativeHookFanotifyState", &m_nativeHookFanotifyState, 0, false);
    AddAttribute("nativeHookFanotifyRegEvents", &m_nativeHookFanotifyRegEvents, false);
    AddAttribute("nativeHookEBPFRunning", &m_nativeHookEBPFRunning, 0, false);
    AddAttribute("nativeHookEBPFPatterns", &m_nativeHookEBPFPatterns, 0, false);
    AddAttribute("nativeHookEBPFLoadedPatterns", &m_nativeHookEBPFLoadedPatterns, 0, false);
    AddAttribute("driverOffline", &m_driverOffline, 0, false);
    AddAttribute("driverFallback", &m_driverFallback, 0, false);
    AddAttribute("drvLivepatchXqhookStatus", &m_drvLivepatchXqhookStatus, false);
    AddAttribute("sysLivepatchXqhookStatus", &m_sysLivepatchXqhookStatus, false);
}

CPlatformSpecifiedRealTimeHookEvent::~CPlatformSpecifiedRealTimeHookEvent()
{
}

CPlatformSpecifiedBmMetricsEvent::CPlatformSpecifiedBmMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("metricsReport", &m_metricsReport, false);
}

CPlatformSpecifiedBmMetricsEvent::~CPlatformSpecifiedBmMetricsEvent()
{
}

CLinuxContainerConfigMetrics::CLinuxContainerConfigMetrics() : XMLObject(false, true)
{
    AddAttribute("containerProtection", &m_containerProtection, 0, false);
}

CLinuxContainerConfigMetrics::~CLinuxContainerConfigMetrics()
{
}

CLinuxKernelExclusion::CLinuxKernelExclusion() : XMLObject(false, true)
{
    AddAttribute("file", &m_file, false);
    AddAttribute("dir", &m_dir, false);
    AddAttribute("process", &m_process, false);
    AddAttribute("fileAll", &m_fileAll, false);
    AddAttribute("dirAll", &m_dirAll, false);
    AddAttribute("processAll", &m_processAll, false);
}

CLinuxKernelExclusion::~CLinuxKernelExclusion()
{
}

// The container and kernel-exclusion sections are attached in that order. Both are members, so
// they live exactly as long as this object.
CPlatformSpecifiedConfigMetrics::CPlatformSpecifiedConfigMetrics() : XMLObject(false, true)
{
    AddChild(&m_container);
    AddChild(&m_kernelExclusion);
}

CPlatformSpecifiedConfigMetrics::~CPlatformSpecifiedConfigMetrics()
{
}

// The nine sections are attached by member address in declaration order, and the name attribute is
// registered after them.
CPlatformSpecifiedMetricsEvent::CPlatformSpecifiedMetricsEvent() : XMLObject(false, true)
{
    AddChild(&m_am);
    AddChild(&m_telemetry);
    AddChild(&m_eventProvider);
    AddChild(&m_processStatus);
    AddChild(&m_threadPoolEvent);
    AddChild(&m_ipcStatus);
    AddChild(&m_realTimeHook);
    AddChild(&m_bm);
    AddChild(&m_config);
    // The name attribute must be registered before SetMetricsText runs, because that helper marks
    // the attribute by the member's address.
    AddAttribute("name", &m_name, false);
    // Unlike every other attribute in this part, name is filled and made present by the
    // constructor itself, so it carries its value in every document.
    SetMetricsText(*this, m_name, "Solaris");
}

CPlatformSpecifiedMetricsEvent::~CPlatformSpecifiedMetricsEvent()
{
}

} // namespace ZvaPluginAm
