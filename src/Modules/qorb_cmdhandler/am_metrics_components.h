/* Metrics of the daemon's neighbouring components in the metrics document:
 * application control ("AC"), the metadata-inventory component ("Dalmet"),
 * integrity monitoring ("IM"), the sensor ("Sensor") and the top-N lists of
 * scan control ("Telemetry").  The numbers have no setters: the metrics
 * report assigns the members and makes them present (SetMetricsValue);
 * the texts go through the setters, which take UTF-8. */
#ifndef AM_METRICS_COMPONENTS_H
#define AM_METRICS_COMPONENTS_H

#include <cstdint>

#include <wx/string.h>

#include "am_event.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* Application-control engine counters.  It carries the base record's
 * "eventId" (the key) and "recordTime" first, as the plugin expects; the
 * report leaves both unset.  "acScanSuccess" is a bool here, while the
 * "scanSuccess" of "IM" is a counter. */
class CAcMetricsEvent : public CAmObject {
public:
    CAcMetricsEvent();
    ~CAcMetricsEvent() override;
    ZVA_XML_ELEMENT(L"AC")

    void SetACEngine(const char *text);

    int32_t m_inventoryBuildStatus;
    int64_t m_inventoryScanTimeStart;
    int64_t m_inventoryScanTimeEnd;
    int64_t m_inventoryDriveVisited;
    int64_t m_inventoryAdsVisited;
    int64_t m_inventoryCloudFileVisited;
    int64_t m_inventoryFolderVisited;
    int64_t m_inventoryItemsVisited;
    int64_t m_inventoryItemsInventoried;
    int64_t m_inventoryBytesInventoried;
    int64_t m_inventoryAborted;
    int64_t m_inventoryHashError;
    int64_t m_inventoryStoreItemError;
    int64_t m_importCount;
    int64_t m_importSuccess;
    int64_t m_importFail;
    int64_t m_inventoryReportSent;
    int64_t m_inventoryReportError;
    int64_t m_eventReportSent;
    int64_t m_eventReportError;
    int64_t m_eventReportDedup;
    int64_t m_eventReportDropped;
    int64_t m_eventReportInQueue;
    int64_t m_evtPreCreateProcess;
    int64_t m_evtPreCreateProcessEx;
    int64_t m_evtPreCreateProcessHandled;
    int64_t m_evtPreMmapProcess;
    int64_t m_evtPreMmapProcessHandled;
    int64_t m_evtPreCreateProcessWithCmdLine;
    int64_t m_acProcessAllowCache;
    int64_t m_acProcessAllowBuilding;
    int64_t m_acProcessAllowImportingRuleset;
    int64_t m_acProcessAllow;
    int64_t m_acProcessBlock;
    int64_t m_acProcessBlockUnrecognized;
    int64_t m_acProcessAllowUnrecognizedDetectOnly;
    int64_t m_acProcessErrorHash;
    int64_t m_acProcessErrorSid;
    int64_t m_acProcessErrorFileInfo;
    int64_t m_acProcessErrorLongPath;
    int64_t m_acProcessHashCount;
    int64_t m_evtFilePreCreate;
    int64_t m_evtFilePreCreateHandled;
    int64_t m_evtFilePostClose;
    int64_t m_evtFilePostChmod;
    int64_t m_evtFileRename;
    int64_t m_evtFileCloudFileIgnore;
    int64_t m_evtFileRemoteFileIgnore;
    int64_t m_evtFileCloudFileExecution;
    int64_t m_evtFileRemoteFileExecution;
    int64_t m_evtFileNotInterestedFile;
    int64_t m_acFileAllowCache;
    int64_t m_acFileAllowBuilding;
    int64_t m_acFileAllowImportingRuleset;
    int64_t m_acFileAllow;
    int64_t m_acFileBlock;
    int64_t m_acFileUnrecognizedLockdown;
    int64_t m_acFileUnrecognizedDetectOnly;
    int64_t m_acFileDrift;
    int64_t m_acFileErrorHash;
    int64_t m_acFileProcessImgPath;
    int64_t m_acFileErrorFileInfo;
    int64_t m_acFileHashCount;
    int64_t m_evtFilePreCreateFromContainer;
    int64_t m_evtFilePostCloseFromContainer;
    int64_t m_evtFilePostChmodFromContainer;
    int64_t m_evtFilePostRenameFromContainer;
    int64_t m_evtPreCreateProcessFromContainer;
    int64_t m_evtPreMmapProcessFromContainer;
    int64_t m_ctrlInterpreterMatched;
    int64_t m_ctrlMsiInstallationMatched;
    int64_t m_ctrlNotInFixedDriveForWL;
    int64_t m_ctrlDropFileEvtReportQueueFull;
    int64_t m_ctrlDropProcessEvtReportQueueFull;
    wxString m_acengine;
    int64_t m_engStart;
    int64_t m_engStartError;
    int64_t m_engStop;
    int64_t m_engStopError;
    int64_t m_engStoreItem;
    int64_t m_engStoreItemError;
    int64_t m_engAppCtl;
    int64_t m_engAppCtlError;
    int64_t m_engGetInventory;
    int64_t m_engGetInventoryError;
    int64_t m_engSetRuleset;
    int64_t m_engSetRulesetError;
    int64_t m_engGetMetrics;
    int64_t m_engGetMetricsError;
    int64_t m_engSetConfig;
    int64_t m_engSetConfigError;
    int64_t m_engPurgeDb;
    int64_t m_engPurgeDbError;
    int64_t m_engFlushDbBuffer;
    int64_t m_engFlushDbBufferError;
    bool m_acScanSuccess;
    int64_t m_acScanRetries;
    int64_t m_acScanFailedDirs;
};

/* Belongs to the plugin's vocabulary; nothing here constructs it. */
class CAcMetricsEvents : public ZvaCore::XMLObjectListOf<CAcMetricsEvent> {
public:
    CAcMetricsEvents();
    ~CAcMetricsEvents() override;
    ZVA_XML_ELEMENT(L"AcMetricsEvents")
};

/* Cache and process-table counters of the metadata-inventory component. */
class CDalmetMetricsEvent : public ZvaCore::XMLObject {
public:
    CDalmetMetricsEvent();
    ~CDalmetMetricsEvent() override;
    ZVA_XML_ELEMENT(L"Dalmet")

    void SetEngineVersion(const char *text);
    void SetProcessTableVersion(const char *text);

    wxString m_engineVersion;
    int64_t m_numOfCacheQuery;
    int64_t m_numOfCacheMiss;
    int64_t m_numOfCacheHit;
    int64_t m_numOfCachePartialHit;
    int64_t m_numOfCacheOutOfDate;
    int64_t m_numOfCacheNodeWipeOut;
    int64_t m_numOfFileTypeCacheHit;
    int64_t m_numOfFileTypeCacheMiss;
    int64_t m_numOfFileTypeCacheOutOfDate;
    int64_t m_numOfFileTypeCacheNodeWipeOut;
    int64_t m_numOfFileTypeHelpFuncCalled;
    wxString m_processTableVersion;
    int64_t m_numOfProcessClone;
    int64_t m_numOfProcessCreate;
    int64_t m_numOfProcessNode;
    int64_t m_numOfProcessQuery;
    int64_t m_numOfProcessQueryMiss;
    int64_t m_numOfProcessMemError;
    int64_t m_numOfProcessTerminateNotRecv;
    int64_t m_numOfProcessTerminateNotFound;
    int64_t m_numOfProcessEventBypass;
    int64_t m_numOfProcessActive;
    int64_t m_numOfProcessInfoTableRebuild;
    int64_t m_numOfHelpFuncCalled;
    int64_t m_numOfWaitInHashCalculation;
};

/* Integrity-monitoring counters, then the engine's text. */
class CIMMetricsEvent : public ZvaCore::XMLObject {
public:
    CIMMetricsEvent();
    ~CIMMetricsEvent() override;
    ZVA_XML_ELEMENT(L"IM")

    void SetIMEngine(const char *text);

    int64_t m_evtPostClose;
    int64_t m_evtPostRename;
    int64_t m_evtPostDelete;
    int64_t m_evtPostCHOWN;
    int64_t m_evtPostCHMOD;
    int64_t m_evtQFullDropped;
    int64_t m_evtDedupDropped;
    int64_t m_filterExtension;
    int64_t m_filterFolder;
    int64_t m_filterExclusion;
    int64_t m_ctrlSendReport;
    int64_t m_ctrlSendReportError;
    int64_t m_scanSuccess;
    int64_t m_scanRetries;
    int64_t m_scanFailedDirs;
    wxString m_imengine;
};

/* The sensor's metrics text, stored as the sensor produced it. */
class CSensorMetricsEvent : public ZvaCore::XMLObject {
public:
    CSensorMetricsEvent();
    ~CSensorMetricsEvent() override;
    ZVA_XML_ELEMENT(L"Sensor")

    void SetMetricsReport(const char *text);

    wxString m_metricsReport;
};

/* Scan control's top-N lists, each the text scan control produced. */
class CTelemetryMetricsEvent : public ZvaCore::XMLObject {
public:
    CTelemetryMetricsEvent();
    ~CTelemetryMetricsEvent() override;
    ZVA_XML_ELEMENT(L"Telemetry")

    void SetTopNScannedFiles(const char *text);
    void SetTopNBusyProcess(const char *text);
    void SetTopNDirPath(const char *text);

    wxString m_topNScannedFiles;
    wxString m_topNBusyProcess;
    wxString m_topNDirPath;
};

} // namespace ZvaPluginAm

#endif
