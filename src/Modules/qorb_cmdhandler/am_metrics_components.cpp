/* Application-control, metadata-inventory, integrity-monitoring, sensor and
 * telemetry metrics. */
#include "am_metrics_components.h"

#include "am_metrics_counters.h"

namespace ZvaPluginAm {

// No base initializer: the default CAmObject constructor runs first, so its eventId and recordTime
// are registered before any of these, and, unlike the other classes in this file, this one does
// not pass (false, true) to XMLObject.
CAcMetricsEvent::CAcMetricsEvent()
{
    // The one int32 counter; every other number in this list is int64, and all of them get 0 as
    // the default argument.
    AddAttribute("inventoryBuildStatus", &m_inventoryBuildStatus, 0, false);
    // Start and end of the inventory scan, held as 64-bit numbers and filled by the report like
    // any other counter.
    AddAttribute("inventoryScanTimeStart", &m_inventoryScanTimeStart, 0, false);
    AddAttribute("inventoryScanTimeEnd", &m_inventoryScanTimeEnd, 0, false);
    AddAttribute("inventoryDriveVisited", &m_inventoryDriveVisited, 0, false);
    AddAttribute("inventoryAdsVisited", &m_inventoryAdsVisited, 0, false);
    AddAttribute("inventoryCloudFileVisited", &m_inventoryCloudFileVisited, 0, false);
    AddAttribute("inventoryFolderVisited", &m_inventoryFolderVisited, 0, false);
    AddAttribute("inventoryItemsVisited", &m_inventoryItemsVisited, 0, false);
    AddAttribute("inventoryItemsInventoried", &m_inventoryItemsInventoried, 0, false);
    AddAttribute("inventoryBytesInventoried", &m_inventoryBytesInventoried, 0, false);
    // inventoryAborted is an int64 counter, not a flag.
    AddAttribute("inventoryAborted", &m_inventoryAborted, 0, false);
    AddAttribute("inventoryHashError", &m_inventoryHashError, 0, false);
    AddAttribute("inventoryStoreItemError", &m_inventoryStoreItemError, 0, false);
    // Import count with its success and failure split; nothing in this class ties the two parts to
    // importCount.
    AddAttribute("importCount", &m_importCount, 0, false);
    AddAttribute("importSuccess", &m_importSuccess, 0, false);
    AddAttribute("importFail", &m_importFail, 0, false);
    // Sent and error pairs for inventory reports and then event reports, followed by three more
    // event-report counters for dedup, drop and queue.
    AddAttribute("inventoryReportSent", &m_inventoryReportSent, 0, false);
    AddAttribute("inventoryReportError", &m_inventoryReportError, 0, false);
    AddAttribute("eventReportSent", &m_eventReportSent, 0, false);
    AddAttribute("eventReportError", &m_eventReportError, 0, false);
    AddAttribute("eventReportDedup", &m_eventReportDedup, 0, false);
    AddAttribute("eventReportDropped", &m_eventReportDropped, 0, false);
    AddAttribute("eventReportInQueue", &m_eventReportInQueue, 0, false);
    AddAttribute("evtPreCreateProcess", &m_evtPreCreateProcess, 0, false);
    AddAttribute("evtPreCreateProcessEx", &m_evtPreCreateProcessEx, 0, false);
    AddAttribute("evtPreCreateProcessHandled", &m_evtPreCreateProcessHandled, 0, false);
    AddAttribute("evtPreMmapProcess", &m_evtPreMmapProcess, 0, false);
    AddAttribute("evtPreMmapProcessHandled", &m_evtPreMmapProcessHandled, 0, false);
    AddAttribute("evtPreCreateProcessWithCmdLine", &m_evtPreCreateProcessWithCmdLine, 0, false);
    // Process decisions: allow split by source (cache, building, ruleset import), then block,
    // unrecognized outcomes, error kinds and the hash count; the file decisions from
    // acFileAllowCache repeat much of this layout.
    AddAttribute("acProcessAllowCache", &m_acProcessAllowCache, 0, false);
    AddAttribute("acProcessAllowBuilding", &m_acProcessAllowBuilding, 0, false);
    AddAttribute("acProcessAllowImportingRuleset", &m_acProcessAllowImportingRuleset, 0, false);
    AddAttribute("acProcessAllow", &m_acProcessAllow, 0, false);
    AddAttribute("acProcessBlock", &m_acProcessBlock, 0, false);
    AddAttribute("acProcessBlockUnrecognized", &m_acProcessBlockUnrecognized, 0, false);
    AddAttribute("acProcessAllowUnrecognizedDetectOnly", &m_acProcessAllowUnrecognizedDetectOnly, 0, false);
    AddAttribute("acProcessErrorHash", &m_acProcessErrorHash, 0, false);
    AddAttribute("acProcessErrorSid", &m_acProcessErrorSid, 0, false);
    AddAttribute("acProcessErrorFileInfo", &m_acProcessErrorFileInfo, 0, false);
    AddAttribute("acProcessErrorLongPath", &m_acProcessErrorLongPath, 0, false);
    AddAttribute("acProcessHashCount", &m_acProcessHashCount, 0, false);
    AddAttribute("evtFilePreCreate", &m_evtFilePreCreate, 0, false);
    AddAttribute("evtFilePreCreateHandled", &m_evtFilePreCreateHandled, 0, false);
    AddAttribute("evtFilePostClose", &m_evtFilePostClose, 0, false);
    AddAttribute("evtFilePostChmod", &m_evtFilePostChmod, 0, false);
    AddAttribute("evtFileRename", &m_evtFileRename, 0, false);
    AddAttribute("evtFileCloudFileIgnore", &m_evtFileCloudFileIgnore, 0, false);
    AddAttribute("evtFileRemoteFileIgnore", &m_evtFileRemoteFileIgnore, 0, false);
    AddAttribute("evtFileCloudFileExecution", &m_evtFileCloudFileExecution, 0, false);
    AddAttribute("evtFileRemoteFileExecution", &m_evtFileRemoteFileExecution, 0, false);
    AddAttribute("evtFileNotInterestedFile", &m_evtFileNotInterestedFile, 0, false);
    AddAttribute("acFileAllowCache", &m_acFileAllowCache, 0, false);
    AddAttribute("acFileAllowBuilding", &m_acFileAllowBuilding, 0, false);
    AddAttribute("acFileAllowImportingRuleset", &m_acFileAllowImportingRuleset, 0, false);
    AddAttribute("acFileAllow", &m_acFileAllow, 0, false);
    AddAttribute("acFileBlock", &m_acFileBlock, 0, false);
    AddAttribute("acFileUnrecognizedLockdown", &m_acFileUnrecognizedLockdown, 0, false);
    AddAttribute("acFileUnrecognizedDetectOnly", &m_acFileUnrecognizedDetectOnly, 0, false);
    AddAttribute("acFileDrift", &m_acFileDrift, 0, false);
    AddAttribute("acFileErrorHash", &m_acFileErrorHash, 0, false);
    AddAttribute("acFileProcessImgPath", &m_acFileProcessImgPath, 0, false);
    AddAttribute("acFileErrorFileInfo", &m_acFileErrorFileInfo, 0, false);
    AddAttribute("acFileHashCount", &m_acFileHashCount, 0, false);
    // Container variants of the events above, six in all: four file events, then two process
    // events.
    AddAttribute("evtFilePreCreateFromContainer", &m_evtFilePreCreateFromContainer, 0, false);
    AddAttribute("evtFilePostCloseFromContainer", &m_evtFilePostCloseFromContainer, 0, false);
    AddAttribute("evtFilePostChmodFromContainer", &m_evtFilePostChmodFromContainer, 0, false);
    AddAttribute("evtFilePostRenameFromContainer", &m_evtFilePostRenameFromContainer, 0, false);
    AddAttribute("evtPreCreateProcessFromContainer", &m_evtPreCreateProcessFromContainer, 0, false);
    AddAttribute("evtPreMmapProcessFromContainer", &m_evtPreMmapProcessFromContainer, 0, false);
    AddAttribute("ctrlInterpreterMatched", &m_ctrlInterpreterMatched, 0, false);
    AddAttribute("ctrlMsiInstallationMatched", &m_ctrlMsiInstallationMatched, 0, false);
    AddAttribute("ctrlNotInFixedDriveForWL", &m_ctrlNotInFixedDriveForWL, 0, false);
    AddAttribute("ctrlDropFileEvtReportQueueFull", &m_ctrlDropFileEvtReportQueueFull, 0, false);
    AddAttribute("ctrlDropProcessEvtReportQueueFull", &m_ctrlDropProcessEvtReportQueueFull, 0, false);
    // The only text among the AC attributes, set through SetACEngine; like every text and bool
    // registered in this file it has no default argument.
    AddAttribute("acengine", &m_acengine, false);
    // Engine call counters, each operation directly followed by its error count: start, stop,
    // store item, app control, get inventory, set ruleset, get metrics, set config, purge DB and
    // flush DB buffer, ten pairs in all.
    AddAttribute("engStart", &m_engStart, 0, false);
    AddAttribute("engStartError", &m_engStartError, 0, false);
    AddAttribute("engStop", &m_engStop, 0, false);
    AddAttribute("engStopError", &m_engStopError, 0, false);
    AddAttribute("engStoreItem", &m_engStoreItem, 0, false);
    AddAttribute("engStoreItemError", &m_engStoreItemError, 0, false);
    AddAttribute("engAppCtl", &m_engAppCtl, 0, false);
    AddAttribute("engAppCtlError", &m_engAppCtlError, 0, false);
    AddAttribute("engGetInventory", &m_engGetInventory, 0, false);
    AddAttribute("engGetInventoryError", &m_engGetInventoryError, 0, false);
    AddAttribute("engSetRuleset", &m_engSetRuleset, 0, false);
    AddAttribute("engSetRulesetError", &m_engSetRulesetError, 0, false);
    AddAttribute("engGetMetrics", &m_engGetMetrics, 0, false);
    AddAttribute("engGetMetricsError", &m_engGetMetricsError, 0, false);
    AddAttribute("engSetConfig", &m_engSetConfig, 0, false);
    AddAttribute("engSetConfigError", &m_engSetConfigError, 0, false);
    AddAttribute("engPurgeDb", &m_engPurgeDb, 0, false);
    AddAttribute("engPurgeDbError", &m_engPurgeDbError, 0, false);
    AddAttribute("engFlushDbBuffer", &m_engFlushDbBuffer, 0, false);
    AddAttribute("engFlushDbBufferError", &m_engFlushDbBufferError, 0, false);
    AddAttribute("acScanSuccess", &m_acScanSuccess, false);
    // acScanRetries and acScanFailedDirs stay int64 counters, as IM's scanRetries and
    // scanFailedDirs are.
    AddAttribute("acScanRetries", &m_acScanRetries, 0, false);
    AddAttribute("acScanFailedDirs", &m_acScanFailedDirs, 0, false);
}

CAcMetricsEvent::~CAcMetricsEvent()
{
}

// Same helper as the other text setters: it receives this object together with the member.
void CAcMetricsEvent::SetACEngine(const char *text)
{
    SetMetricsText(*this, m_acengine, text);
}

// Passes (false, false) to the list base, whereas the other classes here pass (false, true) to
// XMLObject; its items are CAcMetricsEvent.
CAcMetricsEvents::CAcMetricsEvents() : XMLObjectListOf(false, false)
{
}

CAcMetricsEvents::~CAcMetricsEvents()
{
}

// Two texts, engineVersion first and processTableVersion part way down, each with its own setter;
// the 24 counters before and after the second text default to 0.
CDalmetMetricsEvent::CDalmetMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("engineVersion", &m_engineVersion, false);
    AddAttribute("numOfCacheQuery", &m_numOfCacheQuery, 0, false);
    AddAttribute("numOfCacheMiss", &m_numOfCacheMiss, 0, false);
    AddAttribute("numOfCacheHit", &m_numOfCacheHit, 0, false);
    AddAttribute("numOfCachePartialHit", &m_numOfCachePartialHit, 0, false);
    AddAttribute("numOfCacheOutOfDate", &m_numOfCacheOutOfDate, 0, false);
    AddAttribute("numOfCacheNodeWipeOut", &m_numOfCacheNodeWipeOut, 0, false);
    AddAttribute("numOfFileTypeCacheHit", &m_numOfFileTypeCacheHit, 0, false);
    AddAttribute("numOfFileTypeCacheMiss", &m_numOfFileTypeCacheMiss, 0, false);
    AddAttribute("numOfFileTypeCacheOutOfDate", &m_numOfFileTypeCacheOutOfDate, 0, false);
    AddAttribute("numOfFileTypeCacheNodeWipeOut", &m_numOfFileTypeCacheNodeWipeOut, 0, false);
    AddAttribute("numOfFileTypeHelpFuncCalled", &m_numOfFileTypeHelpFuncCalled, 0, false);
    // Opens the process-table group; the eleven counters before it are cache and file-type cache
    // ones.
    AddAttribute("processTableVersion", &m_processTableVersion, false);
    AddAttribute("numOfProcessClone", &m_numOfProcessClone, 0, false);
    AddAttribute("numOfProcessCreate", &m_numOfProcessCreate, 0, false);
    AddAttribute("numOfProcessNode", &m_numOfProcessNode, 0, false);
    AddAttribute("numOfProcessQuery", &m_numOfProcessQuery, 0, false);
    AddAttribute("numOfProcessQueryMiss", &m_numOfProcessQueryMiss, 0, false);
    AddAttribute("numOfProcessMemError", &m_numOfProcessMemError, 0, false);
    AddAttribute("numOfProcessTerminateNotRecv", &m_numOfProcessTerminateNotRecv, 0, false);
    AddAttribute("numOfProcessTerminateNotFound", &m_numOfProcessTerminateNotFound, 0, false);
    AddAttribute("numOfProcessEventBypass", &m_numOfProcessEventBypass, 0, false);
    AddAttribute("numOfProcessActive", &m_numOfProcessActive, 0, false);
    AddAttribute("numOfProcessInfoTableRebuild", &m_numOfProcessInfoTableRebuild, 0, false);
    AddAttribute("numOfHelpFuncCalled", &m_numOfHelpFuncCalled, 0, false);
    AddAttribute("numOfWaitInHashCalculation", &m_numOfWaitInHashCalculation, 0, false);
}

CDalmetMetricsEvent::~CDalmetMetricsEvent()
{
}

// Touches only engineVersion; processTableVersion has its own setter below.
void CDalmetMetricsEvent::SetEngineVersion(const char *text)
{
    SetMetricsText(*this, m_engineVersion, text);
}

void CDalmetMetricsEvent::SetProcessTableVersion(const char *text)
{
    SetMetricsText(*this, m_processTableVersion, text);
}

// Fifteen int64 counters and then one text, registered in that order, so imengine is the last
// attribute.
CIMMetricsEvent::CIMMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("evtPostClose", &m_evtPostClose, 0, false);
    AddAttribute("evtPostRename", &m_evtPostRename, 0, false);
    AddAttribute("evtPostDelete", &m_evtPostDelete, 0, false);
    AddAttribute("evtPostCHOWN", &m_evtPostCHOWN, 0, false);
    AddAttribute("evtPostCHMOD", &m_evtPostCHMOD, 0, false);
    AddAttribute("evtQFullDropped", &m_evtQFullDropped, 0, false);
    AddAttribute("evtDedupDropped", &m_evtDedupDropped, 0, false);
    AddAttribute("filterExtension", &m_filterExtension, 0, false);
    AddAttribute("filterFolder", &m_filterFolder, 0, false);
    AddAttribute("filterExclusion", &m_filterExclusion, 0, false);
    AddAttribute("ctrlSendReport", &m_ctrlSendReport, 0, false);
    AddAttribute("ctrlSendReportError", &m_ctrlSendReportError, 0, false);
    AddAttribute("scanSuccess", &m_scanSuccess, 0, false);
    AddAttribute("scanRetries", &m_scanRetries, 0, false);
    AddAttribute("scanFailedDirs", &m_scanFailedDirs, 0, false);
    AddAttribute("imengine", &m_imengine, false);
}

CIMMetricsEvent::~CIMMetricsEvent()
{
}

// The only setter of the class; the fifteen counters are assigned directly by the report.
void CIMMetricsEvent::SetIMEngine(const char *text)
{
    SetMetricsText(*this, m_imengine, text);
}

// A single text attribute and no counters.
CSensorMetricsEvent::CSensorMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("metricsReport", &m_metricsReport, false);
}

CSensorMetricsEvent::~CSensorMetricsEvent()
{
}

void CSensorMetricsEvent::SetMetricsReport(const char *text)
{
    SetMetricsText(*this, m_metricsReport, text);
}

// Three texts, one per top-N list, none with a default argument and each with its own setter
// below.
CTelemetryMetricsEvent::CTelemetryMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("topNScannedFiles", &m_topNScannedFiles, false);
    AddAttribute("topNBusyProcess", &m_topNBusyProcess, false);
    AddAttribute("topNDirPath", &m_topNDirPath, false);
}

CTelemetryMetricsEvent::~CTelemetryMetricsEvent()
{
}

// Each of the three setters touches only its own member, so they can be called in any order, and
// calling some of them leaves the others as they were.
void CTelemetryMetricsEvent::SetTopNScannedFiles(const char *text)
{
    SetMetricsText(*this, m_topNScannedFiles, text);
}

void CTelemetryMetricsEvent::SetTopNBusyProcess(const char *text)
{
    SetMetricsText(*this, m_topNBusyProcess, text);
}

void CTelemetryMetricsEvent::SetTopNDirPath(const char *text)
{
    SetMetricsText(*this, m_topNDirPath, text);
}

} // namespace ZvaPluginAm
