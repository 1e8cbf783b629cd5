/* Setting elements of the anti-malware configuration documents, one per
 * feature area, and the two lists they hold. */
#include "am_settings.h"

#include "zva_core/xml_utf8.h"

namespace ZvaPluginAm {

// Binds each NebuSetting attribute name to the member it fills. The string, not the member name,
// is what appears in the document, so renaming a member is a local change but editing a string
// changes the format. Numeric members take a value argument before the trailing flag; bool and
// wxString members take only the flag.
CAmNEBUSetting::CAmNEBUSetting() : XMLObject(false, true)
{
    AddAttribute("pravixEnabled", &m_pravixEnabled, false);
    AddAttribute("pravixServers", &m_pravixServers, false);
    AddAttribute("useGlobalScanServer", &m_useGlobalScanServer, false);
    AddAttribute("globalScanServer", &m_globalScanServer, false);
    AddAttribute("disableVerifyPeer", &m_disableVerifyPeer, false);
    AddAttribute("pravixProxyIDForGlobal", &m_pravixProxyIDForGlobal, 0, false);
    AddAttribute("pravixAllowFallbackToGlobal", &m_pravixAllowFallbackToGlobal, false);
    // The only numeric attribute of this element registered with 1 rather than 0.
    AddAttribute("pravixServerCheckTimes", &m_pravixServerCheckTimes, 1, false);
    AddAttribute("proxyHost", &m_proxyHost, false);
    AddAttribute("proxyEnable", &m_proxyEnable, false);
    AddAttribute("proxyUser", &m_proxyUser, false);
    AddAttribute("proxyPasswd", &m_proxyPasswd, false);
    AddAttribute("proxyAuth", &m_proxyAuth, false);
    AddAttribute("proxyPort", &m_proxyPort, 0, false);
}

// Empty destructor. Every member is held by value, so the language destroys the members after this
// body and then the XMLObject base.
CAmNEBUSetting::~CAmNEBUSetting()
{
}

// The three limits carry different units in their names, two in MB and one in bytes. They are
// stored as given, with no conversion here, so any comparison between them has to scale.
CAmQuarantineSetting::CAmQuarantineSetting() : XMLObject(false, true)
{
    AddAttribute("maxQuarantinedSpaceMB", &m_maxQuarantinedSpaceMB, 0, false);
    AddAttribute("maxGuestQuarantinedSpaceMB", &m_maxGuestQuarantinedSpaceMB, 0, false);
    AddAttribute("maxQuarantinedFileSizeBytes", &m_maxQuarantinedFileSizeBytes, 0, false);
    AddAttribute("enableAutoPurgeQuarantinedFolder", &m_enableAutoPurgeQuarantinedFolder, false);
}

CAmQuarantineSetting::~CAmQuarantineSetting()
{
}

// approvedSpywares is kept as one wxString; nothing in this constructor splits it into entries.
CAmAntiSpywareSetting::CAmAntiSpywareSetting() : XMLObject(false, true)
{
    AddAttribute("approvedListEnabled", &m_approvedListEnabled, false);
    AddAttribute("approvedSpywares", &m_approvedSpywares, false);
}

CAmAntiSpywareSetting::~CAmAntiSpywareSetting()
{
}

// multiThreadScan and multiThreadScanCount are independent attributes, and the constructor does
// not tie the count to the flag.
CAmScanLimitationSetting::CAmScanLimitationSetting() : XMLObject(false, true)
{
    AddAttribute("maxFileScanSize", &m_maxFileScanSize, 0, false);
    AddAttribute("multiThreadScan", &m_multiThreadScan, false);
    AddAttribute("multiThreadScanCount", &m_multiThreadScanCount, 0, false);
}

CAmScanLimitationSetting::~CAmScanLimitationSetting()
{
}

CAmScanOptionSetting::CAmScanOptionSetting() : XMLObject(false, true)
{
    AddAttribute("enableOrduRTSWriteEventDeferredScan", &m_enableOrduRTSWriteEventDeferredScan, false);
    AddAttribute("enableWriteDeferredScan", &m_enableWriteDeferredScan, false);
    AddAttribute("skipFileSystemTypeListForOnDemandScan", &m_skipFileSystemTypeListForOnDemandScan, false);
    AddAttribute("skipFileSystemTypeListForRTScan", &m_skipFileSystemTypeListForRTScan, false);
    AddAttribute("disabledMelkraEventIDList", &m_disabledMelkraEventIDList, false);
    AddAttribute("eventDenyListEnabled", &m_eventDenyListEnabled, false);
    AddAttribute("kxapiRationalScanMode", &m_kxapiRationalScanMode, 0, false);
    // The only AddAttribute call in this file passed true as its final argument; every other call
    // here passes false.
    AddAttribute("enableDeleteActionBackup", &m_enableDeleteActionBackup, true);
}

CAmScanOptionSetting::~CAmScanOptionSetting()
{
}

// Converts the UTF-8 text with FromWellFormedUTF8, then calls SetAttributeNull with false for the
// same member, so the attribute is marked not null even when the conversion gives the empty
// string.
void CAmScanOptionSetting::SetSkipODSFileSystemType(const char *text)
{
    m_skipFileSystemTypeListForOnDemandScan = ZvaCore::FromWellFormedUTF8(text);
    // The member's address is the key here, the same pointer handed to AddAttribute in the
    // constructor, so this call must name exactly the member that was registered.
    SetAttributeNull(&m_skipFileSystemTypeListForOnDemandScan, false);
}

CAmKxapiXSetting::CAmKxapiXSetting() : XMLObject(false, true)
{
    AddAttribute("scanEnabled", &m_scanEnabled, false);
    AddAttribute("fetchPatternWithNewAuid", &m_fetchPatternWithNewAuid, false);
    AddAttribute("whiteParentProcessEnabled", &m_whiteParentProcessEnabled, false);
    AddAttribute("enableKxapixAssessmentMode", &m_enableKxapixAssessmentMode, false);
}

CAmKxapiXSetting::~CAmKxapiXSetting()
{
}

// Several attribute strings keep their own spelling, such as enableSuspiciusFileFeedback and
// feedbackIntevalByMinutes. The strings are the names read from and written to the document, so
// correcting them changes which attribute is matched.
CRVNFeedbackConfiguration::CRVNFeedbackConfiguration() : XMLObject(false, true)
{
    AddAttribute("enableFeedback", &m_enableFeedback, false);
    AddAttribute("forceDisablePellamFeedback", &m_forceDisablePellamFeedback, false);
    AddAttribute("industryType", &m_industryType, 0, false);
    AddAttribute("enableSuspiciusFileFeedback", &m_enableSuspiciusFileFeedback, false);
    AddAttribute("feedbackIntevalByMinutes", &m_feedbackIntevalByMinutes, 0, false);
    AddAttribute("feedbackIntevalByThreats", &m_feedbackIntevalByThreats, 0, false);
    AddAttribute("bandwidthLimitation", &m_bandwidthLimitation, 0, false);
    AddAttribute("parentGuid", &m_parentGuid, false);
    AddAttribute("proxyId", &m_proxyId, 0, false);
}

CRVNFeedbackConfiguration::~CRVNFeedbackConfiguration()
{
}

// This element is also the child of ScanSettings. Its maxConcurrentScans is a separate member from
// the attribute of the same name on the parent.
CAmScanCacheSetting::CAmScanCacheSetting() : XMLObject(false, true)
{
    AddAttribute("maxEntriesAM", &m_maxEntriesAM, 0, false);
    AddAttribute("maxEntriesAMRT", &m_maxEntriesAMRT, 0, false);
    AddAttribute("maxEntriesIM", &m_maxEntriesIM, 0, false);
    AddAttribute("maxConcurrentScans", &m_maxConcurrentScans, 0, false);
}

CAmScanCacheSetting::~CAmScanCacheSetting()
{
}

CAmVelmorexSetting::CAmVelmorexSetting() : XMLObject(false, true)
{
    AddAttribute("velmorexServer", &m_velmorexServer, false);
    AddAttribute("velmorexBehaviorServer", &m_velmorexBehaviorServer, false);
    AddAttribute("velmorexProxyIDForGlobal", &m_velmorexProxyIDForGlobal, 0, false);
}

CAmVelmorexSetting::~CAmVelmorexSetting()
{
}

// status is a wxString, while the three time values are int64_t; the int64_t members take the
// numeric overload with 0, just like the int32_t members elsewhere.
CFastTrackSetting::CFastTrackSetting() : XMLObject(false, true)
{
    AddAttribute("status", &m_status, false);
    AddAttribute("durationSecond", &m_durationSecond, 0, false);
    AddAttribute("uploadIntervalSecond", &m_uploadIntervalSecond, 0, false);
    AddAttribute("startTime", &m_startTime, 0, false);
}

CFastTrackSetting::~CFastTrackSetting()
{
}

// hyperSensitiveModeEnabled here and the attribute of the same name in SensorDataSetting are
// separate members on separate elements, and nothing in these constructors links them.
CAmHypersensitiveModeSetting::CAmHypersensitiveModeSetting() : XMLObject(false, true)
{
    AddAttribute("hyperSensitiveModeEnabled", &m_hyperSensitiveModeEnabled, false);
    AddAttribute("suspiciousTriggerType", &m_suspiciousTriggerType, 0, false);
}

CAmHypersensitiveModeSetting::~CAmHypersensitiveModeSetting()
{
}

// Registers a single bool attribute, named simply enabled; the element name alone tells it apart
// from the other enabled attributes.
CAmDynamicIntelligenceModeSetting::CAmDynamicIntelligenceModeSetting() : XMLObject(false, true)
{
    AddAttribute("enabled", &m_enabled, false);
}

CAmDynamicIntelligenceModeSetting::~CAmDynamicIntelligenceModeSetting()
{
}

// Each Driver element gets its own threshold (100) and autoResetSecond (1200). The parent
// BSODLoopPreventionSetting registers autoResetSecond with the same 1200, but the two are separate
// members and nothing here copies one to the other.
CAmBlpDriver::CAmBlpDriver() : XMLObject(false, true)
{
    AddAttribute("name", &m_name, false);
    AddAttribute("enabled", &m_enabled, false);
    AddAttribute("threshold", &m_threshold, 100, false);
    AddAttribute("autoResetSecond", &m_autoResetSecond, 1200, false);
}

CAmBlpDriver::~CAmBlpDriver()
{
}

// Attributes are registered first and the Drivers list is added as a child last. m_drivers is
// already built at this point, because every member is constructed before the body runs, whatever
// the declaration order.
CAmBlpSetting::CAmBlpSetting() : XMLObject(false, true)
{
    AddAttribute("enabled", &m_enabled, false);
    AddAttribute("resetTimestamp", &m_resetTimestamp, false);
    AddAttribute("autoResetSecond", &m_autoResetSecond, 1200, false);
    AddChild(&m_drivers);
}

CAmBlpSetting::~CAmBlpSetting()
{
}

// ruleExclusion is a single string attribute, and its enabled flag is separate; the constructor
// does not make one depend on the other.
CAmUrvoRuleSetting::CAmUrvoRuleSetting() : XMLObject(false, true)
{
    AddAttribute("ruleExclusionEnabled", &m_ruleExclusionEnabled, false);
    AddAttribute("ruleExclusion", &m_ruleExclusion, false);
}

CAmUrvoRuleSetting::~CAmUrvoRuleSetting()
{
}

CAmHarvelSetting::CAmHarvelSetting() : XMLObject(false, true)
{
    AddAttribute("soDetectionEnabled", &m_soDetectionEnabled, false);
    AddAttribute("soSubmissionEnabled", &m_soSubmissionEnabled, false);
}

CAmHarvelSetting::~CAmHarvelSetting()
{
}

// One item of the CmdLineExceptions list, a pair of string attributes with no child elements.
CCmdLineException::CCmdLineException() : XMLObject(false, true)
{
    AddAttribute("subjectImg", &m_subjectImg, false);
    AddAttribute("cmd", &m_cmd, false);
}

CCmdLineException::~CCmdLineException()
{
}

// The element name is BehaviorMonitoringSetting. Nine attributes are registered first, then the
// command-line exception list is added as the only child.
CAmBrivonSetting::CAmBrivonSetting() : XMLObject(false, true)
{
    AddAttribute("pathExclusionEnabled", &m_pathExclusionEnabled, false);
    AddAttribute("pathExclusion", &m_pathExclusion, false);
    AddAttribute("pathExploitLoadRemoteLibExclusion", &m_pathExploitLoadRemoteLibExclusion, false);
    AddAttribute("customizedPolicy", &m_customizedPolicy, false);
    AddAttribute("sendAmDetectionToBRIVONEnabledLevel", &m_sendAmDetectionToBRIVONEnabledLevel, 0, false);
    AddAttribute("brivonSmbRansomSymptomForceSmbDeny", &m_brivonSmbRansomSymptomForceSmbDeny, false);
    AddAttribute("brivonSmbInplaceEncryptionMonitorAction", &m_brivonSmbInplaceEncryptionMonitorAction, 0, false);
    AddAttribute("braskReportBitmaps", &m_braskReportBitmaps, 0, false);
    AddAttribute("brivonPemLocalInplaceEncryptionMonitor", &m_brivonPemLocalInplaceEncryptionMonitor, false);
    AddChild(&m_cmdLineExceptions);
}

CAmBrivonSetting::~CAmBrivonSetting()
{
}

// The overall calculation flag and the three hash-type flags are separate attributes, and nothing
// here forces a type flag off when calculation is off.
CAmFileHashSetting::CAmFileHashSetting() : XMLObject(false, true)
{
    AddAttribute("maxFileHashFileSizeMB", &m_maxFileHashFileSizeMB, 0, false);
    AddAttribute("fileHashCalculationEnabled", &m_fileHashCalculationEnabled, false);
    AddAttribute("fileHashTypeMD5Enabled", &m_fileHashTypeMD5Enabled, false);
    AddAttribute("fileHashTypeSHA1Enabled", &m_fileHashTypeSHA1Enabled, false);
    AddAttribute("fileHashTypeSHA256Enabled", &m_fileHashTypeSHA256Enabled, false);
}

CAmFileHashSetting::~CAmFileHashSetting()
{
}

// The SHA1 exclusion and the custom GCL list each have an enabled flag beside their string,
// registered as independent attributes.
CAmVelmorexScanSetting::CAmVelmorexScanSetting() : XMLObject(false, true)
{
    AddAttribute("maxScanFileSizeMB", &m_maxScanFileSizeMB, 0, false);
    AddAttribute("fileSHA1ExclusionEnabled", &m_fileSHA1ExclusionEnabled, false);
    AddAttribute("fileSHA1Exclusion", &m_fileSHA1Exclusion, false);
    AddAttribute("customGCLListEnabled", &m_customGCLListEnabled, false);
    AddAttribute("customGCLList", &m_customGCLList, false);
    AddAttribute("customTriggerIDList", &m_customTriggerIDList, false);
    AddAttribute("peImportTableEnabled", &m_peImportTableEnabled, false);
    AddAttribute("lmParentProcInfoEnabled", &m_lmParentProcInfoEnabled, false);
}

CAmVelmorexScanSetting::~CAmVelmorexScanSetting()
{
}

// Seven string attributes. The kenel spelling is part of two attribute names and must stay as
// written for those attributes to match the document.
CAmKernelExclusionHiddenSetting::CAmKernelExclusionHiddenSetting() : XMLObject(false, true)
{
    AddAttribute("specialSeparatorExcludedScanProcessFileListForWin", &m_specialSeparatorExcludedScanProcessFileListForWin, false);
    AddAttribute("kenelExcludeFolder", &m_kenelExcludeFolder, false);
    AddAttribute("kenelExcludeFile", &m_kenelExcludeFile, false);
    AddAttribute("excludeProcess", &m_excludeProcess, false);
    AddAttribute("excludeFolderAll", &m_excludeFolderAll, false);
    AddAttribute("excludeFileAll", &m_excludeFileAll, false);
    AddAttribute("excludeProcessAll", &m_excludeProcessAll, false);
}

CAmKernelExclusionHiddenSetting::~CAmKernelExclusionHiddenSetting()
{
}

// The largest element in this file: twelve attributes. Only activityDataFormat and
// activityDebugMode are numeric and take the value argument 0.
CSensorDataSetting::CSensorDataSetting() : XMLObject(false, true)
{
    AddAttribute("sensorIndicatorEnabled", &m_sensorIndicatorEnabled, false);
    AddAttribute("sensorActivityEnabled", &m_sensorActivityEnabled, false);
    AddAttribute("activityDataFormat", &m_activityDataFormat, 0, false);
    AddAttribute("activityDebugMode", &m_activityDebugMode, 0, false);
    AddAttribute("filteringRulesOverride", &m_filteringRulesOverride, false);
    AddAttribute("quvelUdsoEnabled", &m_quvelUdsoEnabled, false);
    AddAttribute("qermIocEnabled", &m_qermIocEnabled, false);
    AddAttribute("hyperSensitiveModeEnabled", &m_hyperSensitiveModeEnabled, false);
    AddAttribute("fileDeleteEventEnabled", &m_fileDeleteEventEnabled, false);
    AddAttribute("fileTypesAllSupported", &m_fileTypesAllSupported, false);
    AddAttribute("calculateAllFileHashesEnabled", &m_calculateAllFileHashesEnabled, false);
    AddAttribute("fileChmodEventEnabled", &m_fileChmodEventEnabled, false);
}

CSensorDataSetting::~CSensorDataSetting()
{
}

// Unlike every other numeric attribute in this file, the four timing and queue values are
// registered with -1 rather than 0.
CAmProcessMemoryScanSetting::CAmProcessMemoryScanSetting() : XMLObject(false, true)
{
    AddAttribute("manualProcessMemoryScanEnabled", &m_manualProcessMemoryScanEnabled, false);
    AddAttribute("realtimeProcessMemoryScanEnabled", &m_realtimeProcessMemoryScanEnabled, false);
    AddAttribute("processMemoryScanDeferTimeInSecond", &m_processMemoryScanDeferTimeInSecond, -1, false);
    AddAttribute("urvoProcessMemoryScanTimeoutInSecond", &m_urvoProcessMemoryScanTimeoutInSecond, -1, false);
    AddAttribute("processMemoryScanScanIntervalInMilliSecond", &m_processMemoryScanScanIntervalInMilliSecond, -1, false);
    AddAttribute("processMemoryScanQueueSize", &m_processMemoryScanQueueSize, -1, false);
}

CAmProcessMemoryScanSetting::~CAmProcessMemoryScanSetting()
{
}

// Registers a single bool attribute; the element has no numeric values and no children.
CAmUMHSetting::CAmUMHSetting() : XMLObject(false, true)
{
    AddAttribute("compatInitRoutineEnabled", &m_compatInitRoutineEnabled, false);
}

CAmUMHSetting::~CAmUMHSetting()
{
}

// Holds its own maxConcurrentScans attribute plus the ScanCacheSettings child, which has a
// maxConcurrentScans of its own; the two are distinct members.
CAmScanSetting::CAmScanSetting() : XMLObject(false, true)
{
    AddAttribute("maxConcurrentScans", &m_maxConcurrentScans, 0, false);
    AddChild(&m_scanCacheSetting);
}

CAmScanSetting::~CAmScanSetting()
{
}

} // namespace ZvaPluginAm
