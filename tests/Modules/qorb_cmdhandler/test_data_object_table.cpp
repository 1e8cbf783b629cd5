/* Every document class against its table: element name, item element of the
 * lists, attributes in registration order with type and default, children in
 * order; a fresh object writes no attribute. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "am_global_config.h"
#include "am_settings.h"
#include "am_status.h"
#include "am_vm_config.h"
#include "zva_core/xml_utf8.h"

using namespace ZvaPluginAm;
using ZvaCore::XMLAttributeType;
using ZvaCore::XML_ATTR_BOOL;
using ZvaCore::XML_ATTR_INT32;
using ZvaCore::XML_ATTR_INT64;
using ZvaCore::XML_ATTR_STRING;

namespace {

// Describes one expected attribute of a freshly constructed object; rows are listed in the order
// the class registers them, because the test pairs the i-th row with AttributeAt(i).
struct AttrRow {
    // Compared by content with EXPECT_STREQ against the registered attribute name, so a misspelt
    // or reordered registration fails at this row's index.
    const char *name;
    // Must equal the attribute's registered type exactly; an int32 registered as int64, for
    // example, fails even when the default text matches.
    XMLAttributeType type;
    // The text AttributeValueText reports for the untouched attribute, e.g. "false", "0", "-1" or
    // "1200"; an empty string means the value text is empty.
    const char *defaultText;
    // Checked only for non-string attributes, where the test expects hasDefault to equal its
    // negation; for the Targets row's is_shell_scan it is true, so that attribute must report
    // hasDefault false while its value text still reads "false".
    bool noDefault;   /* registered without a default */
};

// Describes one document class: how to build it, the element it writes, whether it is a list, and
// its attributes and child objects in order.
struct ClassRow {
    // A factory taking no arguments; each entry is a make<T> instantiation, which converts to this
    // pointer type because it takes no parameters and returns the same owning pointer.
    std::unique_ptr<ZvaCore::XMLObject> (*make)();
    // Expected GetElementName of the new object, and also the prefix its serialized text must
    // begin with after "<".
    const char *element;
    // Non-null marks a list class: the object must then cast to XMLObjectList, report this as
    // ChildElementName and create items with this element name; nullptr demands that the cast
    // fail.
    const char *itemElement;   /* lists only */
    // Expected attributes by registration index; the vector's size must equal AttributeCount, so
    // an empty vector asserts the class has no attributes at all.
    std::vector<AttrRow> attrs;
    // Element names of the object's fixed child objects, matched by position against ChildAt(i);
    // list items are not counted here, since a new list holds none.
    std::vector<const char *> children;
};

// Lets every row share one factory signature: instantiating make<CAmStatus>, for example, yields a
// function that builds a CAmStatus and hands it back as its XMLObject base.
template <class T> std::unique_ptr<ZvaCore::XMLObject> make()
{
    // Requires T to be default-constructible and convertible to XMLObject*; the caller owns the
    // result and it is deleted through the base pointer when the unique_ptr goes out of scope.
    return std::unique_ptr<ZvaCore::XMLObject>(new T);
}

// Returns the shared table by reference; rows are independent, each builds its own object, so the
// order of rows only affects the order in which failures are reported.
const std::vector<ClassRow> &class_table()
{
    // A function-local static is built once on first call, with initialization that C++11
    // guarantees runs only once even under concurrent first calls, and lives until program exit,
    // so the returned reference never dangles.
    static const std::vector<ClassRow> table = {
    {make<CAmNEBUSetting>, "NebuSetting", nullptr,
     {
         {"pravixEnabled", XML_ATTR_BOOL, "false", false},
         {"pravixServers", XML_ATTR_STRING, "", false},
         {"useGlobalScanServer", XML_ATTR_BOOL, "false", false},
         {"globalScanServer", XML_ATTR_STRING, "", false},
         {"disableVerifyPeer", XML_ATTR_BOOL, "false", false},
         {"pravixProxyIDForGlobal", XML_ATTR_INT32, "0", false},
         {"pravixAllowFallbackToGlobal", XML_ATTR_BOOL, "false", false},
         {"pravixServerCheckTimes", XML_ATTR_INT32, "1", false},
         {"proxyHost", XML_ATTR_STRING, "", false},
         {"proxyEnable", XML_ATTR_BOOL, "false", false},
         {"proxyUser", XML_ATTR_STRING, "", false},
         {"proxyPasswd", XML_ATTR_STRING, "", false},
         {"proxyAuth", XML_ATTR_BOOL, "false", false},
         {"proxyPort", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmQuarantineSetting>, "QuarantineSetting", nullptr,
     {
         {"maxQuarantinedSpaceMB", XML_ATTR_INT32, "0", false},
         {"maxGuestQuarantinedSpaceMB", XML_ATTR_INT32, "0", false},
         {"maxQuarantinedFileSizeBytes", XML_ATTR_INT32, "0", false},
         {"enableAutoPurgeQuarantinedFolder", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmAntiSpywareSetting>, "AntiSpywareSetting", nullptr,
     {
         {"approvedListEnabled", XML_ATTR_BOOL, "false", false},
         {"approvedSpywares", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmScanLimitationSetting>, "ScanLimitationSetting", nullptr,
     {
         {"maxFileScanSize", XML_ATTR_INT32, "0", false},
         {"multiThreadScan", XML_ATTR_BOOL, "false", false},
         {"multiThreadScanCount", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmScanOptionSetting>, "ScanOptionSetting", nullptr,
     {
         {"enableOrduRTSWriteEventDeferredScan", XML_ATTR_BOOL, "false", false},
         {"enableWriteDeferredScan", XML_ATTR_BOOL, "false", false},
         {"skipFileSystemTypeListForOnDemandScan", XML_ATTR_STRING, "", false},
         {"skipFileSystemTypeListForRTScan", XML_ATTR_STRING, "", false},
         {"disabledMelkraEventIDList", XML_ATTR_STRING, "", false},
         {"eventDenyListEnabled", XML_ATTR_BOOL, "false", false},
         {"kxapiRationalScanMode", XML_ATTR_INT32, "0", false},
         {"enableDeleteActionBackup", XML_ATTR_BOOL, "true", false},
     },
     {}},
    {make<CAmKxapiXSetting>, "KxapiXSetting", nullptr,
     {
         {"scanEnabled", XML_ATTR_BOOL, "false", false},
         {"fetchPatternWithNewAuid", XML_ATTR_BOOL, "false", false},
         {"whiteParentProcessEnabled", XML_ATTR_BOOL, "false", false},
         {"enableKxapixAssessmentMode", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CRVNFeedbackConfiguration>, "RVNFeedbackSetting", nullptr,
     {
         {"enableFeedback", XML_ATTR_BOOL, "false", false},
         {"forceDisablePellamFeedback", XML_ATTR_BOOL, "false", false},
         {"industryType", XML_ATTR_INT32, "0", false},
         {"enableSuspiciusFileFeedback", XML_ATTR_BOOL, "false", false},
         {"feedbackIntevalByMinutes", XML_ATTR_INT32, "0", false},
         {"feedbackIntevalByThreats", XML_ATTR_INT32, "0", false},
         {"bandwidthLimitation", XML_ATTR_INT32, "0", false},
         {"parentGuid", XML_ATTR_STRING, "", false},
         {"proxyId", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmScanCacheSetting>, "ScanCacheSettings", nullptr,
     {
         {"maxEntriesAM", XML_ATTR_INT32, "0", false},
         {"maxEntriesAMRT", XML_ATTR_INT32, "0", false},
         {"maxEntriesIM", XML_ATTR_INT32, "0", false},
         {"maxConcurrentScans", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmVelmorexSetting>, "VelmorexSetting", nullptr,
     {
         {"velmorexServer", XML_ATTR_STRING, "", false},
         {"velmorexBehaviorServer", XML_ATTR_STRING, "", false},
         {"velmorexProxyIDForGlobal", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CFastTrackSetting>, "FastTrackSetting", nullptr,
     {
         {"status", XML_ATTR_STRING, "", false},
         {"durationSecond", XML_ATTR_INT64, "0", false},
         {"uploadIntervalSecond", XML_ATTR_INT64, "0", false},
         {"startTime", XML_ATTR_INT64, "0", false},
     },
     {}},
    {make<CAmHypersensitiveModeSetting>, "HyperSensitiveModeSetting", nullptr,
     {
         {"hyperSensitiveModeEnabled", XML_ATTR_BOOL, "false", false},
         {"suspiciousTriggerType", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmDynamicIntelligenceModeSetting>, "DynamicIntelligenceModeSetting", nullptr,
     {
         {"enabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmBlpDriver>, "Driver", nullptr,
     {
         {"name", XML_ATTR_STRING, "", false},
         {"enabled", XML_ATTR_BOOL, "false", false},
         {"threshold", XML_ATTR_INT32, "100", false},
         {"autoResetSecond", XML_ATTR_INT32, "1200", false},
     },
     {}},
    {make<CAmBlpDrivers>, "Drivers", "Driver",
     {},
     {}},
    {make<CAmBlpSetting>, "BSODLoopPreventionSetting", nullptr,
     {
         {"enabled", XML_ATTR_BOOL, "false", false},
         {"resetTimestamp", XML_ATTR_STRING, "", false},
         {"autoResetSecond", XML_ATTR_INT32, "1200", false},
     },
     {"Drivers"}},
    {make<CAmUrvoRuleSetting>, "UrvoRuleSetting", nullptr,
     {
         {"ruleExclusionEnabled", XML_ATTR_BOOL, "false", false},
         {"ruleExclusion", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmHarvelSetting>, "HarvelSetting", nullptr,
     {
         {"soDetectionEnabled", XML_ATTR_BOOL, "false", false},
         {"soSubmissionEnabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CCmdLineException>, "CmdLineException", nullptr,
     {
         {"subjectImg", XML_ATTR_STRING, "", false},
         {"cmd", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CCmdLineExceptions>, "CmdLineExceptions", "CmdLineException",
     {},
     {}},
    {make<CAmBrivonSetting>, "BehaviorMonitoringSetting", nullptr,
     {
         {"pathExclusionEnabled", XML_ATTR_BOOL, "false", false},
         {"pathExclusion", XML_ATTR_STRING, "", false},
         {"pathExploitLoadRemoteLibExclusion", XML_ATTR_STRING, "", false},
         {"customizedPolicy", XML_ATTR_STRING, "", false},
         {"sendAmDetectionToBRIVONEnabledLevel", XML_ATTR_INT32, "0", false},
         {"brivonSmbRansomSymptomForceSmbDeny", XML_ATTR_BOOL, "false", false},
         {"brivonSmbInplaceEncryptionMonitorAction", XML_ATTR_INT32, "0", false},
         {"braskReportBitmaps", XML_ATTR_INT32, "0", false},
         {"brivonPemLocalInplaceEncryptionMonitor", XML_ATTR_BOOL, "false", false},
     },
     {"CmdLineExceptions"}},
    {make<CAmFileHashSetting>, "FileHashSetting", nullptr,
     {
         {"maxFileHashFileSizeMB", XML_ATTR_INT32, "0", false},
         {"fileHashCalculationEnabled", XML_ATTR_BOOL, "false", false},
         {"fileHashTypeMD5Enabled", XML_ATTR_BOOL, "false", false},
         {"fileHashTypeSHA1Enabled", XML_ATTR_BOOL, "false", false},
         {"fileHashTypeSHA256Enabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmVelmorexScanSetting>, "VelmorexScanSetting", nullptr,
     {
         {"maxScanFileSizeMB", XML_ATTR_INT32, "0", false},
         {"fileSHA1ExclusionEnabled", XML_ATTR_BOOL, "false", false},
         {"fileSHA1Exclusion", XML_ATTR_STRING, "", false},
         {"customGCLListEnabled", XML_ATTR_BOOL, "false", false},
         {"customGCLList", XML_ATTR_STRING, "", false},
         {"customTriggerIDList", XML_ATTR_STRING, "", false},
         {"peImportTableEnabled", XML_ATTR_BOOL, "false", false},
         {"lmParentProcInfoEnabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmKernelExclusionHiddenSetting>, "KernelExclusionHiddenSetting", nullptr,
     {
         {"specialSeparatorExcludedScanProcessFileListForWin", XML_ATTR_STRING, "", false},
         {"kenelExcludeFolder", XML_ATTR_STRING, "", false},
         {"kenelExcludeFile", XML_ATTR_STRING, "", false},
         {"excludeProcess", XML_ATTR_STRING, "", false},
         {"excludeFolderAll", XML_ATTR_STRING, "", false},
         {"excludeFileAll", XML_ATTR_STRING, "", false},
         {"excludeProcessAll", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CSensorDataSetting>, "SensorDataSetting", nullptr,
     {
         {"sensorIndicatorEnabled", XML_ATTR_BOOL, "false", false},
         {"sensorActivityEnabled", XML_ATTR_BOOL, "false", false},
         {"activityDataFormat", XML_ATTR_INT32, "0", false},
         {"activityDebugMode", XML_ATTR_INT32, "0", false},
         {"filteringRulesOverride", XML_ATTR_STRING, "", false},
         {"quvelUdsoEnabled", XML_ATTR_BOOL, "false", false},
         {"qermIocEnabled", XML_ATTR_BOOL, "false", false},
         {"hyperSensitiveModeEnabled", XML_ATTR_BOOL, "false", false},
         {"fileDeleteEventEnabled", XML_ATTR_BOOL, "false", false},
         {"fileTypesAllSupported", XML_ATTR_BOOL, "false", false},
         {"calculateAllFileHashesEnabled", XML_ATTR_BOOL, "false", false},
         {"fileChmodEventEnabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmProcessMemoryScanSetting>, "ProcessMemoryScanSetting", nullptr,
     {
         {"manualProcessMemoryScanEnabled", XML_ATTR_BOOL, "false", false},
         {"realtimeProcessMemoryScanEnabled", XML_ATTR_BOOL, "false", false},
         {"processMemoryScanDeferTimeInSecond", XML_ATTR_INT32, "-1", false},
         {"urvoProcessMemoryScanTimeoutInSecond", XML_ATTR_INT32, "-1", false},
         {"processMemoryScanScanIntervalInMilliSecond", XML_ATTR_INT32, "-1", false},
         {"processMemoryScanQueueSize", XML_ATTR_INT32, "-1", false},
     },
     {}},
    {make<CAmUMHSetting>, "UMHSetting", nullptr,
     {
         {"compatInitRoutineEnabled", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmScanSetting>, "ScanSettings", nullptr,
     {
         {"maxConcurrentScans", XML_ATTR_INT32, "0", false},
     },
     {"ScanCacheSettings"}},
    {make<CAmSuspiciousObject>, "SuspiciousObject", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"ruleName", XML_ATTR_STRING, "", false},
         {"filterCRC", XML_ATTR_STRING, "", false},
         {"sha1", XML_ATTR_STRING, "", false},
         {"detectedAction", XML_ATTR_INT32, "0", false},
         {"sourceType", XML_ATTR_INT32, "0", false},
         {"expireTime", XML_ATTR_INT64, "0", false},
     },
     {}},
    {make<CAmSuspiciousObjects>, "SuspiciousObjects", "SuspiciousObject",
     {},
     {}},
    {make<CAmSetting>, "AntiMalwareSetting", nullptr,
     {},
     {"NebuSetting", "QuarantineSetting", "AntiSpywareSetting", "ScanLimitationSetting", "ScanOptionSetting", "KxapiXSetting"}},
    {make<CAmGlobalConfig>, "AmGlobalConfig", nullptr,
     {
         {"agentHardening", XML_ATTR_BOOL, "false", false},
         {"agentHardenPassword", XML_ATTR_STRING, "", false},
         {"zvmGUID", XML_ATTR_STRING, "", false},
         {"agentGUID", XML_ATTR_STRING, "", false},
         {"timeoutEpsecScanRequest", XML_ATTR_INT32, "0", false},
         {"timeoutZvamCommandChannel", XML_ATTR_INT32, "0", false},
         {"sapFeatureOn", XML_ATTR_BOOL, "false", false},
         {"enablePellamQuery", XML_ATTR_BOOL, "false", false},
         {"pellamUseGlobalServer", XML_ATTR_BOOL, "false", false},
         {"pellamServer", XML_ATTR_STRING, "", false},
         {"pellamProxyIDForGlobal", XML_ATTR_INT32, "0", false},
         {"zvmProxyIDForGlobal", XML_ATTR_INT32, "0", false},
         {"enableNoldeQuery", XML_ATTR_BOOL, "false", false},
         {"noldeUseGlobalServer", XML_ATTR_BOOL, "false", false},
         {"noldeServer", XML_ATTR_STRING, "", false},
         {"noldeProxyIDForGlobal", XML_ATTR_INT32, "0", false},
         {"enableOrduRealtimeScanSystemClean", XML_ATTR_BOOL, "false", false},
         {"disableOrduCommonScanCache", XML_ATTR_BOOL, "false", false},
         {"enableSparseFileOrduScan", XML_ATTR_BOOL, "false", false},
         {"additionalPellamSafetyNetErrCode", XML_ATTR_STRING, "", false},
         {"enableEngineUpdate", XML_ATTR_BOOL, "false", false},
         {"databaseKey", XML_ATTR_STRING, "", false},
         {"maxSelfExtractRTScanSizeMB", XML_ATTR_INT32, "0", false},
         {"enableXQSignedProcessExclusion", XML_ATTR_BOOL, "false", false},
         {"enableWildcardExclusion", XML_ATTR_BOOL, "false", false},
         {"disableOrduFileCopyCache", XML_ATTR_BOOL, "false", false},
         {"disableOrduRemoteNonPEFileScan", XML_ATTR_BOOL, "false", false},
         {"agentVersion", XML_ATTR_STRING, "", false},
         {"hostId", XML_ATTR_INT32, "0", false},
         {"hostGuid", XML_ATTR_STRING, "", false},
         {"hostName", XML_ATTR_STRING, "", false},
         {"tenantId", XML_ATTR_INT32, "0", false},
         {"tenantGuid", XML_ATTR_STRING, "", false},
         {"tenantName", XML_ATTR_STRING, "", false},
         {"enableWindowsAMSIEventProvider", XML_ATTR_BOOL, "false", false},
         {"enableWindowsResumeThreadsForDriverUnload", XML_ATTR_BOOL, "false", false},
         {"companyId", XML_ATTR_STRING, "", false},
         {"enableImRealtime", XML_ATTR_BOOL, "false", false},
         {"threadPoolMode", XML_ATTR_INT32, "0", false},
         {"enableContainerFileOnAccessScan", XML_ATTR_BOOL, "false", false},
         {"enableDriverFallback", XML_ATTR_BOOL, "false", false},
         {"deviceControlConfig", XML_ATTR_STRING, "", false},
         {"enableCleanScanTempFilesOnPatternUpdate", XML_ATTR_BOOL, "false", false},
         {"enableAmRtsAsyncScanAction", XML_ATTR_BOOL, "false", false},
         {"enableWindowsNotifierAMPPL", XML_ATTR_BOOL, "false", false},
         {"jqdHostGUID", XML_ATTR_STRING, "", false},
         {"jqdTenantGUID", XML_ATTR_STRING, "", false},
         {"jqdInvUrl", XML_ATTR_STRING, "", false},
         {"jqdHardcodeDeviceKey", XML_ATTR_STRING, "", false},
         {"jqdDeviceKey", XML_ATTR_STRING, "", false},
         {"jqdBackendUrl", XML_ATTR_STRING, "", false},
         {"jqdDeviceID", XML_ATTR_STRING, "", false},
         {"jqdServerKey", XML_ATTR_STRING, "", false},
         {"patternRingID", XML_ATTR_INT32, "0", false},
         {"patternRingPaused", XML_ATTR_BOOL, "false", false},
         {"cpuUsage", XML_ATTR_STRING, "", false},
         {"smartSleepLevel", XML_ATTR_INT32, "0", false},
         {"eventSourceMode", XML_ATTR_INT32, "0", false},
         {"enableQueryUserSid", XML_ATTR_BOOL, "false", false},
         {"jqdIsSPC", XML_ATTR_BOOL, "false", false},
         {"sysRootCA", XML_ATTR_STRING, "", false},
         {"filterDriverVer", XML_ATTR_STRING, "", false},
         {"vfsFilterDriverVer", XML_ATTR_STRING, "", false},
     },
     {"NebuSetting", "QuarantineSetting", "AntiSpywareSetting", "ScanLimitationSetting", "ScanOptionSetting", "KxapiXSetting", "NotificationConfiguration", "RVNFeedbackSetting", "ProxyConfigurations", "ScanCacheSettings", "SuspiciousObjects", "VelmorexSetting", "Features", "FastTrackSetting", "HyperSensitiveModeSetting", "DynamicIntelligenceModeSetting", "BSODLoopPreventionSetting"}},
    {make<CAmConfig>, "AntiMalware", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"filesToScan", XML_ATTR_INT32, "0", false},
         {"scanFileExtList", XML_ATTR_INT32, "0", false},
         {"scanNetworkDirectory", XML_ATTR_BOOL, "false", false},
         {"scanFilesActivity", XML_ATTR_INT32, "0", false},
         {"scanCompressed", XML_ATTR_BOOL, "false", false},
         {"scanCompressedSmaller", XML_ATTR_INT32, "0", false},
         {"scanCompressedNumberOfFiles", XML_ATTR_INT32, "0", false},
         {"scanCompressedLayer", XML_ATTR_INT32, "0", false},
         {"scanOle", XML_ATTR_BOOL, "false", false},
         {"scanOleExploit", XML_ATTR_BOOL, "false", false},
         {"scanOleLayer", XML_ATTR_INT32, "0", false},
         {"scanDirList", XML_ATTR_INT32, "0", false},
         {"excludedScanDirList", XML_ATTR_INT32, "0", false},
         {"excludedScanFileList", XML_ATTR_INT32, "0", false},
         {"excludedScanFileExtList", XML_ATTR_INT32, "0", false},
         {"excludedScanProcessFileList", XML_ATTR_INT32, "0", false},
         {"processWildcardExclusionEnabled", XML_ATTR_BOOL, "false", false},
         {"scanAction", XML_ATTR_INT32, "0", false},
         {"scanCustomAction1", XML_ATTR_INT32, "0", false},
         {"scanCustomAction2", XML_ATTR_INT32, "0", false},
         {"unScannableFileAction", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForVirus", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForTrojan", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForPacker", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForSpyware", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForGeneric", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForKxapixPattern", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForCookie", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForOtherThreat", XML_ATTR_INT32, "0", false},
         {"enableTandrel", XML_ATTR_BOOL, "false", false},
         {"enableSpywareScan", XML_ATTR_BOOL, "false", false},
         {"cpuUsage", XML_ATTR_INT32, "0", false},
         {"cpuLimit", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForUrvoLevel1", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForUrvoLevel2", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForUrvoLevel3", XML_ATTR_INT32, "0", false},
         {"scanCustomActionForUrvoLevel4", XML_ATTR_INT32, "0", false},
         {"enableUrvoDetection", XML_ATTR_BOOL, "false", false},
         {"urvoDetectionLevel", XML_ATTR_INT32, "0", false},
         {"correlativeScan", XML_ATTR_BOOL, "false", false},
         {"suspiciousActivityDetection", XML_ATTR_BOOL, "false", false},
         {"ransomwareDetection", XML_ATTR_BOOL, "false", false},
         {"documentRecovery", XML_ATTR_BOOL, "false", false},
         {"realtimeMemoryScan", XML_ATTR_BOOL, "false", false},
         {"antiExploit", XML_ATTR_BOOL, "false", false},
         {"suspiciousBehaviorEnabled", XML_ATTR_BOOL, "false", false},
         {"velmorexScanEnabled", XML_ATTR_BOOL, "false", false},
         {"scanCustomActionForVelmorex", XML_ATTR_INT32, "0", false},
         {"velmorexBehaviorEnabled", XML_ATTR_BOOL, "false", false},
         {"brivonUrgentDetectionEnabled", XML_ATTR_BOOL, "false", false},
         {"tuvoEnabled", XML_ATTR_BOOL, "false", false},
         {"amsiScriptScanEnabled", XML_ATTR_BOOL, "false", false},
         {"scanCustomActionForAmsiScriptScan", XML_ATTR_INT32, "1", false},
         {"amsiFileScanEnabled", XML_ATTR_BOOL, "false", false},
         {"scanCustomActionForBehaviorMonitor", XML_ATTR_INT32, "0", false},
         {"tuvoReportEnabled", XML_ATTR_BOOL, "false", false},
         {"normalObjectEnabled", XML_ATTR_BOOL, "false", false},
         {"greyDetectionEnabled", XML_ATTR_BOOL, "false", false},
         {"greyProtectionEnabled", XML_ATTR_BOOL, "false", false},
         {"forceGreyProtectionEnabled", XML_ATTR_BOOL, "false", false},
         {"processMemoryScan", XML_ATTR_BOOL, "true", false},
         {"processMemoryScanAction", XML_ATTR_INT32, "0", false},
         {"syncSensorSection", XML_ATTR_BOOL, "false", false},
         {"asyncSensorSection", XML_ATTR_BOOL, "false", false},
         {"nonCriticalThreatDetection", XML_ATTR_BOOL, "false", false},
         {"nonCriticalAggressiveDetection", XML_ATTR_BOOL, "false", false},
         {"detectionLevel", XML_ATTR_INT32, "-1", false},
         {"preventionLevel", XML_ATTR_INT32, "-1", false},
         {"mlDetectionLevel", XML_ATTR_INT32, "-1", false},
         {"mlPreventionLevel", XML_ATTR_INT32, "-1", false},
         {"bmDetectionLevel", XML_ATTR_INT32, "-1", false},
         {"bmPreventionLevel", XML_ATTR_INT32, "-1", false},
         {"amsiDetectionLevel", XML_ATTR_INT32, "-1", false},
         {"amsiPreventionLevel", XML_ATTR_INT32, "-1", false},
         {"pmsDetectionLevel", XML_ATTR_INT32, "-1", false},
         {"pmsPreventionLevel", XML_ATTR_INT32, "-1", false},
     },
     {}},
    {make<CAmConfigs>, "AntiMalwares", "AntiMalware",
     {},
     {}},
    {make<CAmAssignment>, "AntiMalwareAssignment", nullptr,
     {
         {"antiMalwareId", XML_ATTR_INT32, "0", false},
         {"antiMalwareType", XML_ATTR_INT32, "0", false},
         {"antiMalwareRealTimePriority", XML_ATTR_INT32, "0", false},
         {"antiMalwareRealTimeScheduleId", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmAssignments>, "AntiMalwareAssignments", "AntiMalwareAssignment",
     {},
     {}},
    {make<CAmScanFileList>, "ScanFileList", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"items", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmScanFileLists>, "ScanFileLists", "ScanFileList",
     {},
     {}},
    {make<CAmScanFileExtList>, "ScanFileExtList", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"items", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmScanFileExtLists>, "ScanFileExtLists", "ScanFileExtList",
     {},
     {}},
    {make<CAmScanDirectoryList>, "ScanDirectoryList", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"items", XML_ATTR_STRING, "", false},
         {"items", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmScanDirectoryLists>, "ScanDirectoryLists", "ScanDirectoryList",
     {},
     {}},
    {make<CAmScanCachePolicy>, "ScanCachePolicy", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"useUSN", XML_ATTR_BOOL, "false", false},
         {"expiryTimeSecs", XML_ATTR_INT32, "0", false},
         {"includes", XML_ATTR_STRING, "", false},
         {"excludes", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmScanCachePolicys>, "ScanCachePolicys", "ScanCachePolicy",
     {},
     {}},
    {make<CAmScanCachePolicyAssignment>, "ScanCachePolicyAssignment", nullptr,
     {
         {"id", XML_ATTR_INT32, "0", false},
         {"name", XML_ATTR_STRING, "", false},
         {"amScheduled", XML_ATTR_INT32, "0", false},
         {"amOnDemand", XML_ATTR_INT32, "0", false},
         {"im", XML_ATTR_INT32, "0", false},
         {"amRealTime", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmExclusionCert>, "AMExclusionCert", nullptr,
     {
         {"sha1", XML_ATTR_STRING, "", false},
         {"sha256", XML_ATTR_STRING, "", false},
         {"cn", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmExclusionCerts>, "AMExclusionCerts", "AMExclusionCert",
     {},
     {}},
    {make<CAmCertExclusion>, "AMCertExclusion", nullptr,
     {
         {"enable", XML_ATTR_BOOL, "false", false},
         {"enableOnDemandQueryCert", XML_ATTR_BOOL, "false", false},
     },
     {"AMExclusionCerts"}},
    {make<CAmAmsiExclusion>, "AmsiExclusion", nullptr,
     {
         {"appNameMask", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAppControl>, "AppControl", nullptr,
     {
         {"trueFileTypeCheck", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CProtectionLoss>, "ProtectionLoss", nullptr,
     {
         {"version", XML_ATTR_STRING, "", false},
         {"engineUpdateTime", XML_ATTR_STRING, "", false},
         {"configID", XML_ATTR_STRING, "", false},
         {"inventoryUpdateTime", XML_ATTR_STRING, "", false},
         {"configUpdateTime", XML_ATTR_STRING, "", false},
     },
     {}},
    {make<CAmVmConfig>, "AmSecurityConfig", nullptr,
     {
         {"tenantId", XML_ATTR_INT32, "0", false},
         {"asyncFeedbackEnabled", XML_ATTR_BOOL, "false", false},
         {"xdrWaveFieldsEnabledLevel", XML_ATTR_INT32, "0", false},
         {"processChainInfoSizeThresholdInKb", XML_ATTR_INT32, "0", false},
         {"queryDomainAccountEnabled", XML_ATTR_BOOL, "false", false},
         {"slowSpywareCleanEnabled", XML_ATTR_BOOL, "false", false},
         {"slowSpywareCleanTimeoutDenyEnabled", XML_ATTR_BOOL, "false", false},
     },
     {"Schedules", "AntiMalwareAssignments", "AntiMalwares", "ScanFileLists", "ScanFileExtLists", "ScanDirectoryLists", "ScanCachePolicyAssignment", "ScanCachePolicys", "UrvoRuleSetting", "HarvelSetting", "BehaviorMonitoringSetting", "FileHashSetting", "VelmorexScanSetting", "KernelExclusionHiddenSetting", "SensorDataSetting", "AppControl", "ProtectionLoss", "AMCertExclusion", "AmsiExclusion", "ProcessMemoryScanSetting", "UMHSetting", "HyperSensitiveModeSetting"}},
    {make<CAmScanStatus>, "AmScanStatus", nullptr,
     {
         {"isScanning", XML_ATTR_BOOL, "false", false},
         {"scanStatus", XML_ATTR_INT32, "0", false},
         {"scanType", XML_ATTR_INT32, "0", false},
         {"moduleStatus", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmStatus>, "AmStatus", nullptr,
     {
         {"isScanning", XML_ATTR_BOOL, "false", false},
         {"scanStatus", XML_ATTR_INT32, "0", false},
         {"scanType", XML_ATTR_INT32, "0", false},
         {"moduleStatus", XML_ATTR_INT32, "0", false},
         {"imScanStatus", XML_ATTR_INT32, "0", false},
         {"imScanType", XML_ATTR_INT32, "0", false},
         {"rcScanStatus", XML_ATTR_INT32, "0", false},
         {"sapAdapterOutOfDate", XML_ATTR_BOOL, "false", false},
         {"driverOfflineReason", XML_ATTR_INT32, "0", false},
         {"driverFallback", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CZvvaStatus>, "ZvvaStatus", nullptr,
     {
         {"zvamModulesReady", XML_ATTR_BOOL, "false", false},
         {"storedConfigsNotLoaded", XML_ATTR_INT32, "0", false},
     },
     {}},
    {make<CAmSpecifiedScanDirectoryList>, "Targets", nullptr,
     {
         {"pathlist", XML_ATTR_STRING, "", false},
         {"is_shell_scan", XML_ATTR_BOOL, "false", true},
         {"include_system_scan", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmSpecifiedScanProcessList>, "ProcessMemoryScan", nullptr,
     {
         {"scanAll", XML_ATTR_BOOL, "false", false},
     },
     {}},
    {make<CAmRequest>, "Request", nullptr,
     {
         {"cmd", XML_ATTR_STRING, "", false},
     },
     {"Targets", "ProcessMemoryScan"}},
    };
    // Callers iterate this reference directly; nothing copies the vector of rows.
    return table;
}

// Converts the library's wide string to a UTF-8 std::string so gtest comparisons against the
// table's C strings compare characters rather than pointers.
std::string utf8(const wxString &s)
{
    // EXPECT_EQ between a const char* and the std::string returned here uses std::string's
    // operator==, which compares contents; comparing two raw pointers would test addresses
    // instead.
    return ZvaCore::ToUTF8(s);
}

// Walks every row of the table in one test; failures are labelled with SCOPED_TRACE, and an ASSERT
// failure for any row ends the whole test, skipping the rows after it.
TEST(DataObjectTable, ElementAttributesDefaultsAndChildren)
{
    // Each iteration is self-contained: a new object is made, checked and destroyed at the end of
    // the loop body, so one row's state cannot leak into the next.
    for (const ClassRow &row : class_table()) {
        // Adds the element name to every failure message raised in this iteration, which is the
        // only way to tell which of the many rows failed inside a single test.
        SCOPED_TRACE(row.element);
        // Calls the row's factory; the object is owned here and freed when the iteration ends,
        // including when an ASSERT returns from the test early.
        std::unique_ptr<ZvaCore::XMLObject> obj = row.make();
        // The expected name goes first so gtest reports it as the expected value; GetElementName's
        // wide string is converted before the comparison.
        EXPECT_EQ(row.element, utf8(obj->GetElementName()));

        // A null result means the object is not an XMLObjectList; both branches below use this,
        // one requiring a list and the other forbidding it.
        auto *list = dynamic_cast<ZvaCore::XMLObjectList *>(obj.get());
        // List rows are those with an item element name; for them the list interface itself is
        // checked before the shared attribute and child checks below.
        if (row.itemElement != nullptr) {
            // ASSERT rather than EXPECT because the following lines dereference list; a null
            // pointer here would otherwise crash, and the assertion instead stops the test with a
            // message.
            ASSERT_NE(nullptr, list);
            // The element name the list expects its items to have, e.g. "Driver" for the "Drivers"
            // row, must match the table.
            EXPECT_EQ(row.itemElement, utf8(list->ChildElementName()));
            // CreateListElement hands back a raw pointer; wrapping it in a unique_ptr frees the
            // item at the end of this block so the test does not leak it.
            std::unique_ptr<ZvaCore::XMLObject> item(list->CreateListElement());
            // Confirms the created item really is of the item class: its own element name must
            // equal the name the list advertises, e.g. "AntiMalware" for "AntiMalwares".
            EXPECT_EQ(row.itemElement, utf8(item->GetElementName()));
            // Checked after creating an item, so it also shows that CreateListElement does not add
            // the item to the list; a fresh list must still hold zero items.
            EXPECT_EQ(0u, list->Count());
        } else {
            // A non-list row must not be an XMLObjectList, so a settings class that accidentally
            // derives from the list type fails here.
            EXPECT_EQ(nullptr, list);
        }

        // ASSERT because the loop below indexes AttributeAt(i) up to the table's row count; with
        // fewer registered attributes that index would run past the end. Rows such as the lists
        // and "AntiMalwareSetting" expect zero.
        ASSERT_EQ(row.attrs.size(), obj->AttributeCount());
        // Index i pairs the i-th table row with the i-th registered attribute, so both the set of
        // attributes and their registration order are checked.
        for (size_t i = 0; i < row.attrs.size(); i++) {
            // The table's expectation for this index; the matching registered attribute is read on
            // the next line.
            const AttrRow &want = row.attrs[i];
            // Taken by reference to the object's own attribute record, which stays valid while obj
            // is alive for the rest of this iteration.
            const ZvaCore::XMLAttribute &got = obj->AttributeAt(i);
            // Nested under the element trace, so a failure reports both, e.g. "AmStatus" and then
            // "driverFallback".
            SCOPED_TRACE(want.name);
            // STREQ compares the two C strings by content; EXPECT_EQ on two char pointers would
            // compare addresses.
            EXPECT_STREQ(want.name, got.name);
            // Exact type match against the table; the enum values are compared, not their text.
            EXPECT_EQ(want.type, got.type);
            // Reads the value through the object rather than the attribute record, so it checks
            // the text the object would report for an attribute that was never set.
            EXPECT_EQ(want.defaultText, utf8(obj->AttributeValueText(i)));
            // No attribute in the table is expected to be flagged as a key on a fresh object.
            EXPECT_FALSE(got.key);
            // Every attribute of a new object must be null, meaning no value has been set; the
            // serialization check below relies on this to expect no attribute output.
            EXPECT_TRUE(got.null);
            // Nothing has been read from input yet, so no attribute may claim to have been parsed.
            EXPECT_FALSE(got.parsed);
            // String attributes are skipped for the default flag, so their noDefault column is not
            // consulted; the table leaves it false for them.
            if (got.type != XML_ATTR_STRING) {
                // For bool and integer attributes the flag must equal !noDefault: a false column,
                // as for "threshold" with "100", requires hasDefault true, while is_shell_scan
                // requires false.
                EXPECT_EQ(!want.noDefault, got.hasDefault);
            }
        }

        // ASSERT before indexing ChildAt(i) for the same reason as the attribute count; list rows
        // and leaf settings expect zero children.
        ASSERT_EQ(row.children.size(), obj->ChildCount());
        // Positional match of each fixed child's element name; the streamed index tells which
        // position differs when a name or the order is off, e.g. "child 2".
        for (size_t i = 0; i < row.children.size(); i++)
            EXPECT_EQ(row.children[i], utf8(obj->ChildAt(i)->GetElementName())) << "child " << i;

        /* Nothing set: no attribute is written, at any depth. */
        std::string text = utf8(obj->toString(false));
        // rfind with start position 0 can only match at the very beginning, so this returns 0 only
        // when the text begins with "<" followed by the element name, e.g. "<AmStatus"; otherwise
        // it returns npos and the text is printed.
        EXPECT_EQ(0u, text.rfind("<" + std::string(row.element), 0)) << text;
        // Because every attribute is null, no name="value" pair may appear anywhere in the output,
        // including inside child elements; a single '=' in the text, at any depth, fails the row.
        EXPECT_EQ(std::string::npos, text.find('=')) << text;
    }
}

} // namespace
