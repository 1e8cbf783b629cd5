/* The modules' statistics block of a metrics result into the metrics
 * document.  The block is read at its fixed offsets, numbers as
 * little-endian, the fixed-size texts no further than their fields. */
#include <string.h>

#include <string>

#include "cmd_metrics.h"
#include "qorb_event_dispatch.h"
#include "qorb_log.h"

using namespace ZvaPluginAm;

namespace
{

/* Offsets into the block. */
enum : size_t {
    // Each offset is where a field starts in the block, listed in block order. The static_asserts
    // below tie the provider area and the last field to these values, so moving an offset needs
    // both checks to stay true.
    OFF_ODS_ENABLED = 0x138,
    OFF_ODS_COUNTS = 0x13C,
    OFF_IM_COUNTERS = 0x148,
    OFF_IM_ENGINE = 0x1C0,
    OFF_DALMET_ENGINE_VERSION = 0x1C8,
    OFF_DALMET_CACHE = 0x1E8,
    OFF_DALMET_PROCESS_TABLE_VERSION = 0x240,
    OFF_DALMET_PROCESS = 0x260,
    OFF_SENSOR_REPORT = 0x2C8,
    OFF_PROVIDER = 0x2D0,
    OFF_AC_BUILD_STATUS = 0x44D0,
    OFF_AC_SCAN_TIMES = 0x44D8,
    OFF_AC_INVENTORY = 0x44F0,
    OFF_AC_PROCESS_CMDLINE = 0x45B0,
    OFF_AC_PROCESS_ERRORS = 0x45D0,
    OFF_AC_PROCESS_VERDICTS = 0x45F0,
    OFF_AC_FILE_PRECREATE = 0x4610,
    OFF_AC_FILE = 0x4620,
    OFF_AC_CONTAINER = 0x46B8,
    OFF_AC_ENGINE_COUNTERS = 0x4700,
    OFF_AC_SCAN_SUCCESS = 0x47A0,
    OFF_AC_SCAN_COUNTS = 0x47A8,
    OFF_AC_ENGINE = 0x47B8,
    OFF_ML_FILE_SCAN = 0x4808,
    OFF_BM_ENABLED = 0x4809,
    OFF_BM_REPORT = 0x480A,
    OFF_RT_SCAN_ENABLED = 0x480B,
    OFF_RT_SCHEDULE = 0x480C,
    OFF_XQCPR_VER = 0x48B5,
    OFF_XQBMF_LOCAL_VER = 0x48D5,
    OFF_TOPN_FILES = 0x48F8,
    OFF_TOPN_PROCESS = 0x4900,
    OFF_TOPN_DIR = 0x4908,
    OFF_KX_SCAN_FLAG = 0x4918,
    OFF_KX_DISABLE_REASON = 0x491C,
    OFF_KX_TELEMETRY_ENABLE = 0x4920,
    OFF_KX_METRICS = 0x4928,
    OFF_KX_TELEMETRY = 0x4930,
};
// Both version fields use this length, so a version that fills all 32 bytes without a NUL is cut
// at the end of its field.
enum : size_t { VERSION_TEXT_LEN = 32 };

/* The six provider groups, in block order. */
enum { FILE_EVENTS = 12, PROCESS_EVENTS = 13, NETWORK_EVENTS = 4 };
// Bytes taken by one provider group: the file group is 32 + 12 * 288 = 3488 bytes, the process
// group 3776 and the network group 1184.
constexpr size_t GroupSize(int events)
{
    return CMD_METRICS_PROVIDER_GROUP_HDR + (size_t)events * CMD_METRICS_PROVIDER_EVENT_BLOCK;
}
// The three groups appear twice, sync then async: 0x2D0 + 2 * (3488 + 3776 + 1184) = 720 + 16896 =
// 17616 = 0x44D0. Adding an event to a group fails this check until the application control
// offsets move as well.
static_assert(OFF_PROVIDER + 2 * (GroupSize(FILE_EVENTS) + GroupSize(PROCESS_EVENTS) +
                                  GroupSize(NETWORK_EVENTS)) ==
                  OFF_AC_BUILD_STATUS,
              "the provider groups end where application control begins");
// The last field is an 8-byte text pointer, so every read stays inside a block of
// QORB_DISPATCH_METRICS_DATA_SIZE bytes.
static_assert(OFF_KX_TELEMETRY + 8 <= QORB_DISPATCH_METRICS_DATA_SIZE,
              "the block holds every field");

// Built from the highest byte down, so the first byte ends up lowest whatever the host's byte
// order: bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513.
int64_t GetI64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return (int64_t)v;
}

// The same little-endian reading over four bytes: 10 27 00 00 gives 0x2710 = 10000.
int32_t GetI32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

/* A text pointer of the block, owned by the result; NULL when unset. */
const char *GetText(const uint8_t *block, size_t off)
{
    const char *text;
    // memcpy reads the pointer without assuming the block is aligned for it; unlike the numbers,
    // the pointer is taken in the host's own byte order.
    memcpy(&text, block + off, sizeof(text));
    return text;
}

// strnlen stops at the first NUL or after len bytes, so an unterminated field yields exactly len
// characters and the read never goes past the field.
std::string GetFixedText(const uint8_t *block, size_t off, size_t len)
{
    const char *p = (const char *)block + off;
    return std::string(p, strnlen(p, len));
}

// T is deduced from both the member and the value, so the value must already have the member's
// type; callers cast where the block holds another width, as FillAc does for the build status.
template <class Doc, class T> void SetNumber(Doc &doc, T &member, T value)
{
    SetMetricsValue<T>(doc, member, value);
}

/* n consecutive 64-bit counters from off into the members, in order. */
template <class Doc, size_t N>
void SetCounters(const uint8_t *block, size_t off, Doc &doc, int64_t Doc::*const (&members)[N])
{
    // Counter i sits 8 * i bytes after off: the third IM counter, m_evtPostDelete, is read at
    // 0x148 + 16 = 0x158.
    for (size_t i = 0; i < N; i++)
        SetNumber(doc, doc.*members[i], GetI64(block + off + 8 * i));
}

// Each table lists document members in the order their 64-bit counters follow in the block. Its
// length decides how many counters are read, so a member left out or moved shifts every counter
// after it. 15 counters from 0x148 end at 0x148 + 120 = 0x1C0, where the engine pointer sits.
int64_t CIMMetricsEvent::*const kImCounters[] = {
    &CIMMetricsEvent::m_evtPostClose,    &CIMMetricsEvent::m_evtPostRename,
    &CIMMetricsEvent::m_evtPostDelete,   &CIMMetricsEvent::m_evtPostCHOWN,
    &CIMMetricsEvent::m_evtPostCHMOD,    &CIMMetricsEvent::m_evtQFullDropped,
    &CIMMetricsEvent::m_evtDedupDropped, &CIMMetricsEvent::m_filterExtension,
    &CIMMetricsEvent::m_filterFolder,    &CIMMetricsEvent::m_filterExclusion,
    &CIMMetricsEvent::m_ctrlSendReport,  &CIMMetricsEvent::m_ctrlSendReportError,
    &CIMMetricsEvent::m_scanSuccess,     &CIMMetricsEvent::m_scanRetries,
    &CIMMetricsEvent::m_scanFailedDirs,
};
static_assert(sizeof(kImCounters) / sizeof(kImCounters[0]) == 15, "15 IM counters");

// Eleven counters from 0x1E8 end at 0x1E8 + 88 = 0x240, where the process table version begins.
int64_t CDalmetMetricsEvent::*const kDalmetCache[] = {
    &CDalmetMetricsEvent::m_numOfCacheQuery,
    &CDalmetMetricsEvent::m_numOfCacheMiss,
    &CDalmetMetricsEvent::m_numOfCacheHit,
    &CDalmetMetricsEvent::m_numOfCachePartialHit,
    &CDalmetMetricsEvent::m_numOfCacheOutOfDate,
    &CDalmetMetricsEvent::m_numOfCacheNodeWipeOut,
    &CDalmetMetricsEvent::m_numOfFileTypeCacheHit,
    &CDalmetMetricsEvent::m_numOfFileTypeCacheMiss,
    &CDalmetMetricsEvent::m_numOfFileTypeCacheOutOfDate,
    &CDalmetMetricsEvent::m_numOfFileTypeCacheNodeWipeOut,
    &CDalmetMetricsEvent::m_numOfFileTypeHelpFuncCalled,
};
static_assert(sizeof(kDalmetCache) / sizeof(kDalmetCache[0]) == 11, "11 Dalmet cache counters");

// Thirteen counters from 0x260 end at 0x260 + 104 = 0x2C8, where the sensor report pointer sits.
int64_t CDalmetMetricsEvent::*const kDalmetProcess[] = {
    &CDalmetMetricsEvent::m_numOfProcessClone,
    &CDalmetMetricsEvent::m_numOfProcessCreate,
    &CDalmetMetricsEvent::m_numOfProcessNode,
    &CDalmetMetricsEvent::m_numOfProcessQuery,
    &CDalmetMetricsEvent::m_numOfProcessQueryMiss,
    &CDalmetMetricsEvent::m_numOfProcessMemError,
    &CDalmetMetricsEvent::m_numOfProcessTerminateNotRecv,
    &CDalmetMetricsEvent::m_numOfProcessTerminateNotFound,
    &CDalmetMetricsEvent::m_numOfProcessEventBypass,
    &CDalmetMetricsEvent::m_numOfProcessActive,
    &CDalmetMetricsEvent::m_numOfProcessInfoTableRebuild,
    &CDalmetMetricsEvent::m_numOfHelpFuncCalled,
    &CDalmetMetricsEvent::m_numOfWaitInHashCalculation,
};
static_assert(sizeof(kDalmetProcess) / sizeof(kDalmetProcess[0]) == 13,
              "13 Dalmet process counters");

using Ac = CAcMetricsEvent;
// Two counters at 0x44D8 and 0x44E0; the inventory counters start after a gap, at 0x44F0, and
// their 24 end at 0x45B0.
int64_t Ac::*const kAcScanTimes[] = {&Ac::m_inventoryScanTimeStart, &Ac::m_inventoryScanTimeEnd};
/* "evtPreCreateProcessEx" has no counter in the block. */
int64_t Ac::*const kAcInventory[] = {
    &Ac::m_inventoryDriveVisited,
    &Ac::m_inventoryAdsVisited,
    &Ac::m_inventoryCloudFileVisited,
    &Ac::m_inventoryFolderVisited,
    &Ac::m_inventoryItemsVisited,
    &Ac::m_inventoryItemsInventoried,
    &Ac::m_inventoryBytesInventoried,
    &Ac::m_inventoryAborted,
    &Ac::m_inventoryHashError,
    &Ac::m_inventoryStoreItemError,
    &Ac::m_importCount,
    &Ac::m_importSuccess,
    &Ac::m_importFail,
    &Ac::m_inventoryReportSent,
    &Ac::m_inventoryReportError,
    &Ac::m_eventReportSent,
    &Ac::m_eventReportError,
    &Ac::m_eventReportDedup,
    &Ac::m_eventReportDropped,
    &Ac::m_eventReportInQueue,
    &Ac::m_evtPreCreateProcess,
    &Ac::m_evtPreCreateProcessHandled,
    &Ac::m_evtPreMmapProcess,
    &Ac::m_evtPreMmapProcessHandled,
};
static_assert(sizeof(kAcInventory) / sizeof(kAcInventory[0]) == 24, "24 inventory counters");
// From 0x45B0, the command-line, error, verdict and pre-create tables each fill exactly the space
// up to the next offset: 4, 4, 4 and 2 counters of 8 bytes.
int64_t Ac::*const kAcProcessCmdline[] = {&Ac::m_evtPreCreateProcessWithCmdLine,
                                          &Ac::m_acProcessAllowCache, &Ac::m_acProcessAllowBuilding,
                                          &Ac::m_acProcessAllowImportingRuleset};
int64_t Ac::*const kAcProcessErrors[] = {&Ac::m_acProcessErrorHash, &Ac::m_acProcessErrorSid,
                                         &Ac::m_acProcessErrorFileInfo,
                                         &Ac::m_acProcessErrorLongPath};
/* Block order, not document order. */
int64_t Ac::*const kAcProcessVerdicts[] = {&Ac::m_acProcessAllow, &Ac::m_acProcessBlock,
                                           &Ac::m_acProcessAllowUnrecognizedDetectOnly,
                                           &Ac::m_acProcessBlockUnrecognized};
int64_t Ac::*const kAcFilePreCreate[] = {&Ac::m_evtFilePreCreate, &Ac::m_evtFilePreCreateHandled};
// 19 counters from 0x4620 end at 0x4620 + 152 = 0x46B8, where the container counters start; their
// nine end at 0x4700.
int64_t Ac::*const kAcFile[] = {
    &Ac::m_evtFilePostClose,
    &Ac::m_evtFilePostChmod,
    &Ac::m_evtFileRename,
    &Ac::m_evtFileCloudFileIgnore,
    &Ac::m_evtFileRemoteFileIgnore,
    &Ac::m_evtFileCloudFileExecution,
    &Ac::m_evtFileRemoteFileExecution,
    &Ac::m_evtFileNotInterestedFile,
    &Ac::m_acFileAllowCache,
    &Ac::m_acFileAllowBuilding,
    &Ac::m_acFileAllowImportingRuleset,
    &Ac::m_acFileAllow,
    &Ac::m_acFileBlock,
    &Ac::m_acFileUnrecognizedLockdown,
    &Ac::m_acFileUnrecognizedDetectOnly,
    &Ac::m_acFileDrift,
    &Ac::m_acFileErrorHash,
    &Ac::m_acFileProcessImgPath,
    &Ac::m_acFileErrorFileInfo,
};
static_assert(sizeof(kAcFile) / sizeof(kAcFile[0]) == 19, "19 file counters");
int64_t Ac::*const kAcContainer[] = {
    &Ac::m_evtFilePreCreateFromContainer,    &Ac::m_evtFilePostCloseFromContainer,
    &Ac::m_evtFilePostChmodFromContainer,    &Ac::m_evtFilePostRenameFromContainer,
    &Ac::m_evtPreCreateProcessFromContainer, &Ac::m_evtPreMmapProcessFromContainer,
    &Ac::m_ctrlInterpreterMatched,           &Ac::m_ctrlMsiInstallationMatched,
    &Ac::m_ctrlNotInFixedDriveForWL,
};
static_assert(sizeof(kAcContainer) / sizeof(kAcContainer[0]) == 9, "9 container counters");
// 20 counters, in pairs as listed, run from 0x4700 to 0x4700 + 160 = 0x47A0, the scan success
// flag.
int64_t Ac::*const kAcEngine[] = {
    &Ac::m_engStart,         &Ac::m_engStartError,
    &Ac::m_engStop,          &Ac::m_engStopError,
    &Ac::m_engStoreItem,     &Ac::m_engStoreItemError,
    &Ac::m_engAppCtl,        &Ac::m_engAppCtlError,
    &Ac::m_engGetInventory,  &Ac::m_engGetInventoryError,
    &Ac::m_engSetRuleset,    &Ac::m_engSetRulesetError,
    &Ac::m_engGetMetrics,    &Ac::m_engGetMetricsError,
    &Ac::m_engSetConfig,     &Ac::m_engSetConfigError,
    &Ac::m_engPurgeDb,       &Ac::m_engPurgeDbError,
    &Ac::m_engFlushDbBuffer, &Ac::m_engFlushDbBufferError,
};
static_assert(sizeof(kAcEngine) / sizeof(kAcEngine[0]) == 20, "20 engine counters");
// Read from 0x47A8, after the one-byte scan success flag at 0x47A0, and ending at the engine
// pointer at 0x47B8.
int64_t Ac::*const kAcScanCounts[] = {&Ac::m_acScanRetries, &Ac::m_acScanFailedDirs};

// Counters come first; the engine text is set only when its pointer is non-NULL, so an unset
// pointer leaves the member as constructed.
void FillIm(const uint8_t *b, CIMMetricsEvent &im)
{
    SetCounters(b, OFF_IM_COUNTERS, im, kImCounters);
    if (const char *engine = GetText(b, OFF_IM_ENGINE))
        im.SetIMEngine(engine);
}

// Each version text is copied into a temporary std::string whose c_str stays valid until the end
// of the full statement, the setter call included.
void FillDalmet(const uint8_t *b, CDalmetMetricsEvent &d)
{
    SetCounters(b, OFF_DALMET_CACHE, d, kDalmetCache);
    SetCounters(b, OFF_DALMET_PROCESS, d, kDalmetProcess);
    d.SetEngineVersion(GetFixedText(b, OFF_DALMET_ENGINE_VERSION, VERSION_TEXT_LEN).c_str());
    d.SetProcessTableVersion(
        GetFixedText(b, OFF_DALMET_PROCESS_TABLE_VERSION, VERSION_TEXT_LEN).c_str());
}

// The report text is logged in full at info level; without it the sensor part of the document
// stays as constructed.
void FillSensor(const uint8_t *b, CSensorMetricsEvent &s)
{
    const char *report = GetText(b, OFF_SENSOR_REPORT);
    if (report == NULL) {
        QORB_LOG(QORB_LOG_ERR, "No Sensor Metrics");
        return;
    }
    QORB_LOG(QORB_LOG_INFO, "Got Sensor Metrics");
    QORB_LOG(QORB_LOG_INFO, "sensor_metrics_data: %s", report);
    s.SetMetricsReport(report);
}

void FillProvider(const uint8_t *b, CPlatformSpecifiedProviderMetricsEvent &p)
{
    size_t off = OFF_PROVIDER;
    // sync runs 1 then 0 because the sync groups come first in the block; off keeps growing across
    // both passes and ends at OFF_AC_BUILD_STATUS, as the static_assert above checks.
    for (int sync = 1; sync >= 0; sync--) {
        CProviderLinuxFileMetricsEvent &files =
            sync ? p.m_sync.m_fileEvents : p.m_async.m_fileEvents;
        CProviderLinuxProcMetricsEvent &procs =
            sync ? p.m_sync.m_processEvents : p.m_async.m_processEvents;
        CProviderLinuxNetMetricsEvent &nets =
            sync ? p.m_sync.m_networkEvents : p.m_async.m_networkEvents;
        fill_provider_file_events(b + off, files);
        off += GroupSize(FILE_EVENTS);
        fill_provider_process_events(b + off, procs);
        off += GroupSize(PROCESS_EVENTS);
        fill_provider_network_events(b + off, nets);
        off += GroupSize(NETWORK_EVENTS);
    }
}

void FillAc(const uint8_t *b, CAcMetricsEvent &ac)
{
    // Eight bytes are read but only the low 32 bits are kept: bytes 02 00 00 00 FF FF FF FF give
    // 2.
    SetNumber(ac, ac.m_inventoryBuildStatus, (int32_t)(uint32_t)GetI64(b + OFF_AC_BUILD_STATUS));
    SetCounters(b, OFF_AC_SCAN_TIMES, ac, kAcScanTimes);
    SetCounters(b, OFF_AC_INVENTORY, ac, kAcInventory);
    SetCounters(b, OFF_AC_PROCESS_CMDLINE, ac, kAcProcessCmdline);
    SetCounters(b, OFF_AC_PROCESS_ERRORS, ac, kAcProcessErrors);
    SetCounters(b, OFF_AC_PROCESS_VERDICTS, ac, kAcProcessVerdicts);
    SetCounters(b, OFF_AC_FILE_PRECREATE, ac, kAcFilePreCreate);
    SetCounters(b, OFF_AC_FILE, ac, kAcFile);
    SetCounters(b, OFF_AC_CONTAINER, ac, kAcContainer);
    SetCounters(b, OFF_AC_ENGINE_COUNTERS, ac, kAcEngine);
    // A single byte taken as a flag: any nonzero value counts as true.
    SetNumber(ac, ac.m_acScanSuccess, b[OFF_AC_SCAN_SUCCESS] != 0);
    SetCounters(b, OFF_AC_SCAN_COUNTS, ac, kAcScanCounts);
    if (const char *engine = GetText(b, OFF_AC_ENGINE))
        ac.SetACEngine(engine);
}

/* Real-time scan settings, telemetry, on-demand scan, the engine and the
 * pattern versions. */
void FillScanSettings(const uint8_t *b, CMetricsEvent &ev)
{
    // The four flags are single bytes at 0x4808 to 0x480B; any nonzero byte is true.
    CRTScanConfigurationMetrics &rt = ev.m_am.m_scanConfiguration.m_realtimeScan;
    SetNumber(rt.m_machineLearning, rt.m_machineLearning.m_velmorexFileScanEnabled,
              b[OFF_ML_FILE_SCAN] != 0);
    SetNumber(rt.m_behaviorMonitor, rt.m_behaviorMonitor.m_tuvoEnabled, b[OFF_BM_ENABLED] != 0);
    SetNumber(rt.m_behaviorMonitor, rt.m_behaviorMonitor.m_tuvoReportEnabled,
              b[OFF_BM_REPORT] != 0);
    SetNumber(rt, rt.m_scanEnabled, b[OFF_RT_SCAN_ENABLED] != 0);
    // The schedule text has no length of its own: it runs from 0x480C up to the pattern version at
    // 0x48B5, 169 bytes.
    rt.SetScanSchedule(GetFixedText(b, OFF_RT_SCHEDULE, OFF_XQCPR_VER - OFF_RT_SCHEDULE).c_str());

    CTelemetryMetricsEvent &tm = ev.m_platform.m_telemetry;
    // An unset pointer is skipped, so that member keeps its constructed value.
    if (const char *t = GetText(b, OFF_TOPN_FILES))
        tm.SetTopNScannedFiles(t);
    if (const char *t = GetText(b, OFF_TOPN_PROCESS))
        tm.SetTopNBusyProcess(t);
    if (const char *t = GetText(b, OFF_TOPN_DIR))
        tm.SetTopNDirPath(t);

    CODScanLinuxMetricsEvent &ods = ev.m_platform.m_am.m_odsScan;
    SetNumber(ods, ods.m_mtOdsEnabled, b[OFF_ODS_ENABLED] != 0);
    // Three 32-bit counts packed at 0x13C, 0x140 and 0x144, ending just before the IM counters at
    // 0x148.
    SetNumber(ods, ods.m_numOfThreadScanCount, GetI32(b + OFF_ODS_COUNTS));
    SetNumber(ods, ods.m_numOfQueuedTask, GetI32(b + OFF_ODS_COUNTS + 4));
    SetNumber(ods, ods.m_numOfBypassScan, GetI32(b + OFF_ODS_COUNTS + 8));

    CKxapiEngineMetrics &kx = ev.m_am.m_kxapi.m_kxapiEngine;
    SetNumber(kx, kx.m_scanFlag, GetI32(b + OFF_KX_SCAN_FLAG));
    SetNumber(kx, kx.m_disableReason, GetI32(b + OFF_KX_DISABLE_REASON));
    // A single byte widened to int32, so it can read anywhere from 0 to 255, not only 0 or 1.
    SetNumber(kx, kx.m_telemetryEnable, (int32_t)b[OFF_KX_TELEMETRY_ENABLE]);
    if (const char *t = GetText(b, OFF_KX_METRICS))
        kx.SetMetrics(t);
    if (const char *t = GetText(b, OFF_KX_TELEMETRY))
        kx.SetTelemetry(t);

    CPatternVersionMetrics &pv = ev.m_am.m_scanConfiguration.m_patternVersion;
    // Both versions are 32-byte fields, 0x48B5 to 0x48D5 and 0x48D5 to 0x48F5, leaving a gap
    // before the top-N pointers at 0x48F8.
    pv.SetXqcprVer(GetFixedText(b, OFF_XQCPR_VER, VERSION_TEXT_LEN).c_str());
    pv.SetXqbmfLocalVer(GetFixedText(b, OFF_XQBMF_LOCAL_VER, VERSION_TEXT_LEN).c_str());
}

/* A quadruple of a provider block: count, time, other-namespace count and
 * time. */
template <class Item> void SetQuad(const uint8_t *q, Item &item)
{
    // Four 64-bit values, 8 bytes apart, fill one 32-byte quad.
    item.SetMetrics(GetI64(q), GetI64(q + 8));
    item.SetOtherNsMetrics(GetI64(q + 16), GetI64(q + 24));
}

template <class Group, size_t N>
void FillGroup(const uint8_t *group, Group &element,
               CProviderLinuxPluginMetricsEvent Group::*const (&events)[N])
{
    // The 32-byte group header is read as the element's own quad. Event i's block starts 32 + 288
    // * i bytes into the group, so event 2 starts at 608.
    SetQuad(group, element);
    const uint8_t *block = group + CMD_METRICS_PROVIDER_GROUP_HDR;
    for (size_t i = 0; i < N; i++, block += CMD_METRICS_PROVIDER_EVENT_BLOCK)
        fill_provider_event(block, element.*events[i]);
}

using FileEv = CProviderLinuxFileMetricsEvent;
// The order of the event blocks within a file group; its twelve entries match FILE_EVENTS, so this
// table and GroupSize agree.
CProviderLinuxPluginMetricsEvent FileEv::*const kFileEvents[] = {
    &FileEv::m_fileCreated,  &FileEv::m_fileTryOpen,   &FileEv::m_fileOpened,
    &FileEv::m_fileModified, &FileEv::m_fileTryDelete, &FileEv::m_fileDeleted,
    &FileEv::m_fileTryChmod, &FileEv::m_fileChmoded,   &FileEv::m_fileTryChown,
    &FileEv::m_fileChowned,  &FileEv::m_fileTryRename, &FileEv::m_fileRenamed,
};
static_assert(sizeof(kFileEvents) / sizeof(kFileEvents[0]) == FILE_EVENTS, "file events");

using ProcEv = CProviderLinuxProcMetricsEvent;
CProviderLinuxPluginMetricsEvent ProcEv::*const kProcessEvents[] = {
    &ProcEv::m_procCommon,        &ProcEv::m_procCreatePre,    &ProcEv::m_procCreatePost,
    &ProcEv::m_procClonePre,      &ProcEv::m_procClonePost,    &ProcEv::m_procTerminatePre,
    &ProcEv::m_procTerminatePost, &ProcEv::m_procMmapPre,      &ProcEv::m_procMmapPost,
    &ProcEv::m_procModifyPre,     &ProcEv::m_procModifyMemPre, &ProcEv::m_procModifyRegsPre,
    &ProcEv::m_procModifyProcPre,
};
static_assert(sizeof(kProcessEvents) / sizeof(kProcessEvents[0]) == PROCESS_EVENTS,
              "process events");

using NetEv = CProviderLinuxNetMetricsEvent;
CProviderLinuxPluginMetricsEvent NetEv::*const kNetworkEvents[] = {
    &NetEv::m_netDnsQueryPre,
    &NetEv::m_netConnectPre,
    &NetEv::m_netListenPost,
    &NetEv::m_netAcceptPost,
};
static_assert(sizeof(kNetworkEvents) / sizeof(kNetworkEvents[0]) == NETWORK_EVENTS,
              "network events");

} // namespace

// Consumer i's quad is at 32 * i: the eight consumers take bytes 0 to 255, and the event's own
// quad follows at 256, filling the 288-byte block exactly (9 * 32).
void fill_provider_event(const uint8_t *block, CProviderLinuxPluginMetricsEvent &e)
{
    /* The block keeps Dalmet fifth and BmEngine sixth; the document has
     * them the other way round. */
    CMetricsLinuxItemPerf *consumers[] = {&e.m_am,     &e.m_ac,       &e.m_im,     &e.m_sensor,
                                          &e.m_dalmet, &e.m_bmEngine, &e.m_pellam, &e.m_brask};
    for (size_t i = 0; i < 8; i++)
        SetQuad(block + 32 * i, *consumers[i]);
    SetQuad(block + 32 * 8, e);
}

void fill_provider_file_events(const uint8_t *group, CProviderLinuxFileMetricsEvent &element)
{
    FillGroup(group, element, kFileEvents);
}

void fill_provider_process_events(const uint8_t *group, CProviderLinuxProcMetricsEvent &element)
{
    FillGroup(group, element, kProcessEvents);
}

void fill_provider_network_events(const uint8_t *group, CProviderLinuxNetMetricsEvent &element)
{
    FillGroup(group, element, kNetworkEvents);
}

// Each part reads the same block at its own offsets and writes different members of the document,
// so their order does not change the result; the block and the texts it points to must stay alive
// until this returns.
void cmd_metrics_fill_from_block(const uint8_t *block, CMetricsEvent &ev)
{
    FillIm(block, ev.m_im);
    FillDalmet(block, ev.m_dalmet);
    FillSensor(block, ev.m_sensor);
    FillProvider(block, ev.m_platform.m_eventProvider);
    FillAc(block, ev.m_ac);
    FillScanSettings(block, ev);
}
