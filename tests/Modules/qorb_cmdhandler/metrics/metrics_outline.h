/* The metrics document as the plugin expects it: every element in document
 * order with its depth and its attributes in order, each with the text a
 * fresh document writes for it. */
#ifndef METRICS_OUTLINE_H
#define METRICS_OUTLINE_H

#include <string>
#include <utility>
#include <vector>

// One element of the expected written document. Only order and depth place it; its parent is the
// nearest earlier element one level shallower.
struct OutlineElement {
    std::string name;
    // The root is at 0 and each nesting level adds 1. FindByPath and Doc::Children rebuild the
    // tree from this value alone.
    int depth;
    // Pairs keep the order in which the attributes are written, not a sorted order.
    std::vector<std::pair<std::string, std::string>> attrs;   /* name, default text */
};

namespace metrics_outline {

/* Attribute kinds and the text each writes at its default. */
enum Kind { I32, I64, BOOL, STR };

struct Attr {
    const char *name;
    Kind kind;
};

// I32 and I64 both write "0", BOOL writes "false" and STR writes an empty text.
inline const char *DefaultText(Kind k)
{
    return k == BOOL ? "false" : k == STR ? "" : "0";
}

class Builder {
public:
    void Add(int depth, const char *name, const std::vector<Attr> &attrs = {})
    {
        // The attributes start empty and are filled from `attrs` in their given order, each with
        // its kind's default text.
        OutlineElement e{name, depth, {}};
        for (const Attr &a : attrs)
            e.attrs.emplace_back(a.name, DefaultText(a.kind));
        m_out.push_back(e);
    }
    std::vector<OutlineElement> &Elements() { return m_out; }

private:
    std::vector<OutlineElement> m_out;
};

// The four counters each event and each consumer element carries. Paired with the consumer list,
// an event block holds eight such quadruples plus one of the event's own.
inline const std::vector<Attr> kLinuxItemPerf = {
    {"count", I64}, {"totalTimeInUs", I64}, {"otherNsCount", I64}, {"otherNsTotalTimeInUs", I64}};

// The group-level quadruple. It differs from kLinuxItemPerf only in its "totalCount" and
// "otherNsTotalCount" names.
inline const std::vector<Attr> kProviderCommon = {
    {"totalCount", I64}, {"totalTimeInUs", I64}, {"otherNsTotalCount", I64}, {"otherNsTotalTimeInUs", I64}};

// Document order of the consumer children under every event. test_metrics.cpp shows that the block
// stores BmEngine and Dalmet the other way round.
inline const std::vector<const char *> kConsumers = {"Am",       "Ac",     "Im",     "Sensor",
                                                     "BmEngine", "Dalmet", "Pellam", "Brask"};

// Twelve file events. Together with the 13 process and 4 network events, they set how many
// children each event group gets in AddEventGroup.
inline const std::vector<const char *> kFileEvents = {
    "fileCreated",  "fileTryOpen", "fileOpened",   "fileModified", "fileTryDelete", "fileDeleted",
    "fileTryChmod", "fileChmoded", "fileTryChown", "fileChowned",  "fileTryRename", "fileRenamed"};

inline const std::vector<const char *> kProcessEvents = {
    "procCommon",       "procCreatePre",     "procCreatePost", "procClonePre",     "procClonePost",
    "procTerminatePre", "procTerminatePost", "procMmapPre",    "procMmapPost",     "procModifyPre",
    "procModifyMemPre", "procModifyRegsPre", "procModifyProcPre"};

inline const std::vector<const char *> kNetworkEvents = {"netDnsQueryPre", "netConnectPre", "netListenPost",
                                                         "netAcceptPost"};

// Fifteen I64 counters followed by one string. The counter run is what test_metrics.cpp reads from
// consecutive 64-bit slots.
inline const std::vector<Attr> kIM = {
    {"evtPostClose", I64},    {"evtPostRename", I64},       {"evtPostDelete", I64},  {"evtPostCHOWN", I64},
    {"evtPostCHMOD", I64},    {"evtQFullDropped", I64},     {"evtDedupDropped", I64}, {"filterExtension", I64},
    {"filterFolder", I64},    {"filterExclusion", I64},     {"ctrlSendReport", I64}, {"ctrlSendReportError", I64},
    {"scanSuccess", I64},     {"scanRetries", I64},         {"scanFailedDirs", I64}, {"imengine", STR}};

// Most entries are I64 counters that write "0". inventoryBuildStatus is I32 and acScanSuccess is
// BOOL, so a fresh document writes "false" for the latter.
inline const std::vector<Attr> kAC = {
    {"eventId", I64},
    {"recordTime", I64},
    {"inventoryBuildStatus", I32},
    {"inventoryScanTimeStart", I64},
    {"inventoryScanTimeEnd", I64},
    {"inventoryDriveVisited", I64},
    {"inventoryAdsVisited", I64},
    {"inventoryCloudFileVisited", I64},
    {"inventoryFolderVisited", I64},
    {"inventoryItemsVisited", I64},
    {"inventoryItemsInventoried", I64},
    {"inventoryBytesInventoried", I64},
    {"inventoryAborted", I64},
    {"inventoryHashError", I64},
    {"inventoryStoreItemError", I64},
    {"importCount", I64},
    {"importSuccess", I64},
    {"importFail", I64},
    {"inventoryReportSent", I64},
    {"inventoryReportError", I64},
    {"eventReportSent", I64},
    {"eventReportError", I64},
    {"eventReportDedup", I64},
    {"eventReportDropped", I64},
    {"eventReportInQueue", I64},
    {"evtPreCreateProcess", I64},
    {"evtPreCreateProcessEx", I64},
    {"evtPreCreateProcessHandled", I64},
    {"evtPreMmapProcess", I64},
    {"evtPreMmapProcessHandled", I64},
    {"evtPreCreateProcessWithCmdLine", I64},
    {"acProcessAllowCache", I64},
    {"acProcessAllowBuilding", I64},
    {"acProcessAllowImportingRuleset", I64},
    {"acProcessAllow", I64},
    {"acProcessBlock", I64},
    {"acProcessBlockUnrecognized", I64},
    {"acProcessAllowUnrecognizedDetectOnly", I64},
    {"acProcessErrorHash", I64},
    {"acProcessErrorSid", I64},
    {"acProcessErrorFileInfo", I64},
    {"acProcessErrorLongPath", I64},
    {"acProcessHashCount", I64},
    {"evtFilePreCreate", I64},
    {"evtFilePreCreateHandled", I64},
    {"evtFilePostClose", I64},
    {"evtFilePostChmod", I64},
    {"evtFileRename", I64},
    {"evtFileCloudFileIgnore", I64},
    {"evtFileRemoteFileIgnore", I64},
    {"evtFileCloudFileExecution", I64},
    {"evtFileRemoteFileExecution", I64},
    {"evtFileNotInterestedFile", I64},
    {"acFileAllowCache", I64},
    {"acFileAllowBuilding", I64},
    {"acFileAllowImportingRuleset", I64},
    {"acFileAllow", I64},
    {"acFileBlock", I64},
    {"acFileUnrecognizedLockdown", I64},
    {"acFileUnrecognizedDetectOnly", I64},
    {"acFileDrift", I64},
    {"acFileErrorHash", I64},
    {"acFileProcessImgPath", I64},
    {"acFileErrorFileInfo", I64},
    {"acFileHashCount", I64},
    {"evtFilePreCreateFromContainer", I64},
    {"evtFilePostCloseFromContainer", I64},
    {"evtFilePostChmodFromContainer", I64},
    {"evtFilePostRenameFromContainer", I64},
    {"evtPreCreateProcessFromContainer", I64},
    {"evtPreMmapProcessFromContainer", I64},
    {"ctrlInterpreterMatched", I64},
    {"ctrlMsiInstallationMatched", I64},
    {"ctrlNotInFixedDriveForWL", I64},
    {"ctrlDropFileEvtReportQueueFull", I64},
    {"ctrlDropProcessEvtReportQueueFull", I64},
    {"acengine", STR},
    {"engStart", I64},
    {"engStartError", I64},
    {"engStop", I64},
    {"engStopError", I64},
    {"engStoreItem", I64},
    {"engStoreItemError", I64},
    {"engAppCtl", I64},
    {"engAppCtlError", I64},
    {"engGetInventory", I64},
    {"engGetInventoryError", I64},
    {"engSetRuleset", I64},
    {"engSetRulesetError", I64},
    {"engGetMetrics", I64},
    {"engGetMetricsError", I64},
    {"engSetConfig", I64},
    {"engSetConfigError", I64},
    {"engPurgeDb", I64},
    {"engPurgeDbError", I64},
    {"engFlushDbBuffer", I64},
    {"engFlushDbBufferError", I64},
    {"acScanSuccess", BOOL},
    {"acScanRetries", I64},
    {"acScanFailedDirs", I64},
};

// Two string versions split the I64 counters into a run of 11 and a run of 13, matching the two
// separate Dalmet runs checked in test_metrics.cpp.
inline const std::vector<Attr> kDalmet = {
    {"engineVersion", STR},
    {"numOfCacheQuery", I64},
    {"numOfCacheMiss", I64},
    {"numOfCacheHit", I64},
    {"numOfCachePartialHit", I64},
    {"numOfCacheOutOfDate", I64},
    {"numOfCacheNodeWipeOut", I64},
    {"numOfFileTypeCacheHit", I64},
    {"numOfFileTypeCacheMiss", I64},
    {"numOfFileTypeCacheOutOfDate", I64},
    {"numOfFileTypeCacheNodeWipeOut", I64},
    {"numOfFileTypeHelpFuncCalled", I64},
    {"processTableVersion", STR},
    {"numOfProcessClone", I64},
    {"numOfProcessCreate", I64},
    {"numOfProcessNode", I64},
    {"numOfProcessQuery", I64},
    {"numOfProcessQueryMiss", I64},
    {"numOfProcessMemError", I64},
    {"numOfProcessTerminateNotRecv", I64},
    {"numOfProcessTerminateNotFound", I64},
    {"numOfProcessEventBypass", I64},
    {"numOfProcessActive", I64},
    {"numOfProcessInfoTableRebuild", I64},
    {"numOfHelpFuncCalled", I64},
    {"numOfWaitInHashCalculation", I64},
};

// All numeric fields are I32. Only cpuLabel is a string.
inline const std::vector<Attr> kProcessStatus = {
    {"pid", I32},
    {"ppid", I32},
    {"threads", I32},
    {"virtualMemSizeInKb", I32},
    {"virtualMemMaxSizeInKb", I32},
    {"physicalMemSizeInKb", I32},
    {"physicalMemMaxSizeInKb", I32},
    {"heapMemLimitSizeInKb", I32},
    {"heapMemAllocatedSizeInKb", I32},
    {"heapMemAllocatedMaxSizeInKb", I32},
    {"heapMemAllocatedInUsedSizeInKb", I32},
    {"heapMemFreedSizeInKb", I32},
    {"outOfMemRestartCount", I32},
    {"cmdThreadHangedRestartCount", I32},
    {"threadPoolModeChangedRestartCount", I32},
    {"fdLeaksRestartCount", I32},
    {"cpuLabel", STR},
};

// Each of the six pools below gets these six attributes. The last two are I64.
inline const std::vector<Attr> kThreadPool = {
    {"minAllowedThreads", I32},    {"maxAllowedThreads", I32}, {"currentThreads", I32},
    {"unprocessedDataCount", I32}, {"totalDequeueCount", I64}, {"totalDequeueTimeInUs", I64}};

// Each name becomes a depth-3 child of ThreadPoolEvent, in this order.
inline const std::vector<const char *> kThreadPools = {"syncThreadPool",        "asyncThreadPool",
                                                       "singleThreadPool",      "syncProcessThreadPool",
                                                       "syncFileThreadPool",    "asyncCommonThreadPool"};

// A mix of I32 flags and states with string fields. Every field writes "0" or "" at its default.
inline const std::vector<Attr> kRealTimeHook = {
    {"kernelVersion", STR},
    {"realTimeHookSupported", I32},
    {"realTimeHookEnabled", I32},
    {"kspFound", I32},
    {"realTimeHookInstalled", I32},
    {"realTimeHookState", I32},
    {"realTimeHookRegEvents", STR},
    {"nativeHookEnabled", I32},
    {"nativeHookFanotifySupported", I32},
    {"nativeHookFanotifyInstalled", I32},
    {"nativeHookFanotifyState", I32},
    {"nativeHookFanotifyRegEvents", STR},
    {"nativeHookEBPFRunning", I32},
    {"nativeHookEBPFPatterns", I32},
    {"nativeHookEBPFLoadedPatterns", I32},
    {"driverOffline", I32},
    {"driverFallback", I32},
    {"drvLivepatchXqhookStatus", STR},
    {"sysLivepatchXqhookStatus", STR},
};

// Emits the group, then for each event one element one level deeper, followed by its eight
// consumers two levels deeper. For example, FileEvents yields 1 + 12 × (1 + 8) = 109 elements.
inline void AddEventGroup(Builder &b, int depth, const char *group, const std::vector<const char *> &events)
{
    b.Add(depth, group, kProviderCommon);
    for (const char *event : events) {
        b.Add(depth + 1, event, kLinuxItemPerf);
        for (const char *consumer : kConsumers)
            b.Add(depth + 2, consumer, kLinuxItemPerf);
    }
}

/* The fresh document written with every attribute. */
inline std::vector<OutlineElement> FreshDocument()
{
    Builder b;
    b.Add(0, "MetricsEvent", {{"ZvspState", I64}, {"startTimeInUs", I64}, {"currentTimeInUs", I64}});
    b.Add(1, "IM", kIM);
    b.Add(1, "Sensor", {{"metricsReport", STR}});
    b.Add(1, "AC", kAC);
    b.Add(1, "AM");
    b.Add(2, "scanConfiguration");
    b.Add(3, "realtimeScan", {{"scanEnabled", BOOL}, {"scanSchedule", STR}});
    b.Add(4, "behaviorMonitor", {{"tuvoEnabled", BOOL}, {"tuvoReportEnabled", BOOL}});
    b.Add(4, "machineLearning", {{"velmorexFileScanEnabled", BOOL}});
    b.Add(3, "patternVersion",
          {{"xqcprVer", STR}, {"xqbmlopVer", STR}, {"xqrdctVer", STR}, {"xqbmfLocalVer", STR}});
    b.Add(2, "kxapi");
    b.Add(3, "kxapiEngine",
          {{"scanFlag", I32},
           {"disableReason", I32},
           {"telemetryEnable", I32},
           {"metrics", STR},
           {"telemetry", STR},
           {"psmetric", STR}});
    b.Add(1, "Platform", {{"name", STR}});
    // The element just added is Platform, and its only attribute is "name". A fresh document
    // writes "Solaris" there rather than the empty STR default.
    b.Elements().back().attrs[0].second = "Solaris";
    b.Add(2, "AM");
    b.Add(3, "OdsScan",
          {{"mtOdsEnabled", BOOL}, {"numOfThreadScanCount", I32}, {"numOfQueuedTask", I32}, {"numOfBypassScan", I32}});
    b.Add(2, "Telemetry", {{"topNScannedFiles", STR}, {"topNBusyProcess", STR}, {"topNDirPath", STR}});
    b.Add(2, "EventProvider");
    // Sync and Async each receive the same three groups. That comes to 2 × (1 + 109 + 118 + 37) =
    // 530 elements under EventProvider.
    for (const char *delivery : {"Sync", "Async"}) {
        b.Add(3, delivery);
        AddEventGroup(b, 4, "FileEvents", kFileEvents);
        AddEventGroup(b, 4, "ProcessEvents", kProcessEvents);
        AddEventGroup(b, 4, "NetworkEvents", kNetworkEvents);
    }
    b.Add(2, "ProcessStatus", kProcessStatus);
    b.Add(2, "ThreadPoolEvent",
          {{"maxConcurrentEventCount", I32}, {"concurrentEventCount", I32}, {"dropEventCount", I32}, {"mode", I32}});
    // The pools become depth-3 children of the ThreadPoolEvent added just above.
    for (const char *pool : kThreadPools)
        b.Add(3, pool, kThreadPool);
    b.Add(2, "IPCStatus", {{"numOfActiveCmdThreads", I32}, {"numOfActiveCmdThreadsOverTimeout", I32}});
    b.Add(2, "RealTimeHook", kRealTimeHook);
    b.Add(2, "Bm", {{"metricsReport", STR}});
    b.Add(2, "Config");
    b.Add(3, "Container", {{"containerProtection", I32}});
    b.Add(3, "KernelExclusion",
          {{"file", STR}, {"dir", STR}, {"process", STR}, {"fileAll", STR}, {"dirAll", STR}, {"processAll", STR}});
    b.Add(1, "Dalmet", kDalmet);
    // Returns a copy of the builder's vector, since the builder itself is local to this function.
    return b.Elements();
}

} // namespace metrics_outline

#endif
