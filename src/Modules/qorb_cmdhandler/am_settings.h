/* Setting elements of the anti-malware configuration documents, one per
 * feature area, and the two lists they hold. */
#ifndef AM_SETTINGS_H
#define AM_SETTINGS_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

// Element NebuSetting. Every member below is bound to an attribute in the constructor, with
// wxString, bool and int32_t as the only member types.
class CAmNEBUSetting : public ZvaCore::XMLObject {
public:
    CAmNEBUSetting();
    ~CAmNEBUSetting() override;
    ZVA_XML_ELEMENT(L"NebuSetting")

    bool m_pravixEnabled;
    wxString m_pravixServers;
    bool m_useGlobalScanServer;
    wxString m_globalScanServer;
    bool m_disableVerifyPeer;
    int32_t m_pravixProxyIDForGlobal;
    bool m_pravixAllowFallbackToGlobal;
    // Registered with 1, the only non-zero numeric value of this element.
    int32_t m_pravixServerCheckTimes;
    wxString m_proxyHost;
    bool m_proxyEnable;
    wxString m_proxyUser;
    wxString m_proxyPasswd;
    bool m_proxyAuth;
    int32_t m_proxyPort;
};

class CAmQuarantineSetting : public ZvaCore::XMLObject {
public:
    CAmQuarantineSetting();
    ~CAmQuarantineSetting() override;
    ZVA_XML_ELEMENT(L"QuarantineSetting")

    int32_t m_maxQuarantinedSpaceMB;
    int32_t m_maxGuestQuarantinedSpaceMB;
    // Named in bytes, unlike the two MB limits above, and still held in int32_t.
    int32_t m_maxQuarantinedFileSizeBytes;
    bool m_enableAutoPurgeQuarantinedFolder;
};

class CAmAntiSpywareSetting : public ZvaCore::XMLObject {
public:
    CAmAntiSpywareSetting();
    ~CAmAntiSpywareSetting() override;
    ZVA_XML_ELEMENT(L"AntiSpywareSetting")

    bool m_approvedListEnabled;
    wxString m_approvedSpywares;
};

class CAmScanLimitationSetting : public ZvaCore::XMLObject {
public:
    CAmScanLimitationSetting();
    ~CAmScanLimitationSetting() override;
    ZVA_XML_ELEMENT(L"ScanLimitationSetting")

    int32_t m_maxFileScanSize;
    bool m_multiThreadScan;
    int32_t m_multiThreadScanCount;
};

class CAmScanOptionSetting : public ZvaCore::XMLObject {
public:
    CAmScanOptionSetting();
    ~CAmScanOptionSetting() override;
    ZVA_XML_ELEMENT(L"ScanOptionSetting")
    /* "skipFileSystemTypeListForOnDemandScan" from UTF-8 text; null or
     * invalid text stores the empty string. */
    void SetSkipODSFileSystemType(const char *text);

    bool m_enableOrduRTSWriteEventDeferredScan;
    bool m_enableWriteDeferredScan;
    // Written by SetSkipODSFileSystemType as well as through its attribute binding.
    wxString m_skipFileSystemTypeListForOnDemandScan;
    wxString m_skipFileSystemTypeListForRTScan;
    wxString m_disabledMelkraEventIDList;
    bool m_eventDenyListEnabled;
    int32_t m_kxapiRationalScanMode;
    // The one attribute registered with true as the final AddAttribute argument.
    bool m_enableDeleteActionBackup;
};

class CAmKxapiXSetting : public ZvaCore::XMLObject {
public:
    CAmKxapiXSetting();
    ~CAmKxapiXSetting() override;
    ZVA_XML_ELEMENT(L"KxapiXSetting")

    bool m_scanEnabled;
    bool m_fetchPatternWithNewAuid;
    bool m_whiteParentProcessEnabled;
    bool m_enableKxapixAssessmentMode;
};

class CRVNFeedbackConfiguration : public ZvaCore::XMLObject {
public:
    CRVNFeedbackConfiguration();
    ~CRVNFeedbackConfiguration() override;
    ZVA_XML_ELEMENT(L"RVNFeedbackSetting")

    bool m_enableFeedback;
    bool m_forceDisablePellamFeedback;
    int32_t m_industryType;
    bool m_enableSuspiciusFileFeedback;
    int32_t m_feedbackIntevalByMinutes;
    int32_t m_feedbackIntevalByThreats;
    int32_t m_bandwidthLimitation;
    wxString m_parentGuid;
    int32_t m_proxyId;
};

class CAmScanCacheSetting : public ZvaCore::XMLObject {
public:
    CAmScanCacheSetting();
    ~CAmScanCacheSetting() override;
    // The plural element name ScanCacheSettings is what the document uses, even though the class
    // name is singular.
    ZVA_XML_ELEMENT(L"ScanCacheSettings")

    int32_t m_maxEntriesAM;
    int32_t m_maxEntriesAMRT;
    int32_t m_maxEntriesIM;
    // Same attribute name as CAmScanSetting::m_maxConcurrentScans, but on a different element and
    // in a different member.
    int32_t m_maxConcurrentScans;
};

class CAmVelmorexSetting : public ZvaCore::XMLObject {
public:
    CAmVelmorexSetting();
    ~CAmVelmorexSetting() override;
    ZVA_XML_ELEMENT(L"VelmorexSetting")

    wxString m_velmorexServer;
    wxString m_velmorexBehaviorServer;
    int32_t m_velmorexProxyIDForGlobal;
};

class CFastTrackSetting : public ZvaCore::XMLObject {
public:
    CFastTrackSetting();
    ~CFastTrackSetting() override;
    ZVA_XML_ELEMENT(L"FastTrackSetting")

    wxString m_status;
    // The FastTrack time values are the only int64_t attributes among these settings.
    int64_t m_durationSecond;
    int64_t m_uploadIntervalSecond;
    int64_t m_startTime;
};

class CAmHypersensitiveModeSetting : public ZvaCore::XMLObject {
public:
    CAmHypersensitiveModeSetting();
    ~CAmHypersensitiveModeSetting() override;
    ZVA_XML_ELEMENT(L"HyperSensitiveModeSetting")

    bool m_hyperSensitiveModeEnabled;
    int32_t m_suspiciousTriggerType;
};

class CAmDynamicIntelligenceModeSetting : public ZvaCore::XMLObject {
public:
    CAmDynamicIntelligenceModeSetting();
    ~CAmDynamicIntelligenceModeSetting() override;
    ZVA_XML_ELEMENT(L"DynamicIntelligenceModeSetting")

    bool m_enabled;
};

// One entry of the Drivers list, with its own threshold and autoResetSecond values set in the
// constructor.
class CAmBlpDriver : public ZvaCore::XMLObject {
public:
    CAmBlpDriver();
    ~CAmBlpDriver() override;
    ZVA_XML_ELEMENT(L"Driver")

    wxString m_name;
    bool m_enabled;
    int32_t m_threshold;
    int32_t m_autoResetSecond;
};

// List element Drivers whose items are Driver elements. It declares no constructor of its own and
// relies entirely on XMLObjectListOf.
class CAmBlpDrivers : public ZvaCore::XMLObjectListOf<CAmBlpDriver> {
public:
    ZVA_XML_ELEMENT(L"Drivers")
};

class CAmBlpSetting : public ZvaCore::XMLObject {
public:
    CAmBlpSetting();
    ~CAmBlpSetting() override;
    ZVA_XML_ELEMENT(L"BSODLoopPreventionSetting")

    CAmBlpDrivers m_drivers;
    bool m_enabled;
    wxString m_resetTimestamp;
    int32_t m_autoResetSecond;
};

class CAmUrvoRuleSetting : public ZvaCore::XMLObject {
public:
    CAmUrvoRuleSetting();
    ~CAmUrvoRuleSetting() override;
    ZVA_XML_ELEMENT(L"UrvoRuleSetting")

    bool m_ruleExclusionEnabled;
    wxString m_ruleExclusion;
};

class CAmHarvelSetting : public ZvaCore::XMLObject {
public:
    CAmHarvelSetting();
    ~CAmHarvelSetting() override;
    ZVA_XML_ELEMENT(L"HarvelSetting")

    bool m_soDetectionEnabled;
    bool m_soSubmissionEnabled;
};

class CCmdLineException : public ZvaCore::XMLObject {
public:
    CCmdLineException();
    ~CCmdLineException() override;
    ZVA_XML_ELEMENT(L"CmdLineException")

    wxString m_subjectImg;
    wxString m_cmd;
};

// List element CmdLineExceptions holding CmdLineException items, with no members beyond those of
// XMLObjectListOf.
class CCmdLineExceptions : public ZvaCore::XMLObjectListOf<CCmdLineException> {
public:
    ZVA_XML_ELEMENT(L"CmdLineExceptions")
};

class CAmBrivonSetting : public ZvaCore::XMLObject {
public:
    CAmBrivonSetting();
    ~CAmBrivonSetting() override;
    ZVA_XML_ELEMENT(L"BehaviorMonitoringSetting")

    CCmdLineExceptions m_cmdLineExceptions;
    bool m_pathExclusionEnabled;
    wxString m_pathExclusion;
    wxString m_pathExploitLoadRemoteLibExclusion;
    wxString m_customizedPolicy;
    int32_t m_sendAmDetectionToBRIVONEnabledLevel;
    bool m_brivonSmbRansomSymptomForceSmbDeny;
    int32_t m_brivonSmbInplaceEncryptionMonitorAction;
    int32_t m_braskReportBitmaps;
    bool m_brivonPemLocalInplaceEncryptionMonitor;
};

class CAmFileHashSetting : public ZvaCore::XMLObject {
public:
    CAmFileHashSetting();
    ~CAmFileHashSetting() override;
    ZVA_XML_ELEMENT(L"FileHashSetting")

    int32_t m_maxFileHashFileSizeMB;
    bool m_fileHashCalculationEnabled;
    bool m_fileHashTypeMD5Enabled;
    bool m_fileHashTypeSHA1Enabled;
    bool m_fileHashTypeSHA256Enabled;
};

class CAmVelmorexScanSetting : public ZvaCore::XMLObject {
public:
    CAmVelmorexScanSetting();
    ~CAmVelmorexScanSetting() override;
    ZVA_XML_ELEMENT(L"VelmorexScanSetting")

    int32_t m_maxScanFileSizeMB;
    bool m_fileSHA1ExclusionEnabled;
    wxString m_fileSHA1Exclusion;
    bool m_customGCLListEnabled;
    wxString m_customGCLList;
    wxString m_customTriggerIDList;
    bool m_peImportTableEnabled;
    bool m_lmParentProcInfoEnabled;
};

class CAmKernelExclusionHiddenSetting : public ZvaCore::XMLObject {
public:
    CAmKernelExclusionHiddenSetting();
    ~CAmKernelExclusionHiddenSetting() override;
    ZVA_XML_ELEMENT(L"KernelExclusionHiddenSetting")

    wxString m_specialSeparatorExcludedScanProcessFileListForWin;
    wxString m_kenelExcludeFolder;
    wxString m_kenelExcludeFile;
    wxString m_excludeProcess;
    wxString m_excludeFolderAll;
    wxString m_excludeFileAll;
    wxString m_excludeProcessAll;
};

class CSensorDataSetting : public ZvaCore::XMLObject {
public:
    CSensorDataSetting();
    ~CSensorDataSetting() override;
    ZVA_XML_ELEMENT(L"SensorDataSetting")

    bool m_sensorIndicatorEnabled;
    bool m_sensorActivityEnabled;
    int32_t m_activityDataFormat;
    int32_t m_activityDebugMode;
    wxString m_filteringRulesOverride;
    bool m_quvelUdsoEnabled;
    bool m_qermIocEnabled;
    // Separate from CAmHypersensitiveModeSetting::m_hyperSensitiveModeEnabled; the two are not
    // synchronised here.
    bool m_hyperSensitiveModeEnabled;
    bool m_fileDeleteEventEnabled;
    bool m_fileTypesAllSupported;
    bool m_calculateAllFileHashesEnabled;
    bool m_fileChmodEventEnabled;
};

class CAmProcessMemoryScanSetting : public ZvaCore::XMLObject {
public:
    CAmProcessMemoryScanSetting();
    ~CAmProcessMemoryScanSetting() override;
    ZVA_XML_ELEMENT(L"ProcessMemoryScanSetting")

    bool m_manualProcessMemoryScanEnabled;
    bool m_realtimeProcessMemoryScanEnabled;
    // This and the three members below are all registered with -1 rather than 0.
    int32_t m_processMemoryScanDeferTimeInSecond;
    int32_t m_urvoProcessMemoryScanTimeoutInSecond;
    int32_t m_processMemoryScanScanIntervalInMilliSecond;
    int32_t m_processMemoryScanQueueSize;
};

class CAmUMHSetting : public ZvaCore::XMLObject {
public:
    CAmUMHSetting();
    ~CAmUMHSetting() override;
    ZVA_XML_ELEMENT(L"UMHSetting")

    bool m_compatInitRoutineEnabled;
};

/* In the peer's vocabulary; no document of this daemon holds it. */
class CAmScanSetting : public ZvaCore::XMLObject {
public:
    CAmScanSetting();
    ~CAmScanSetting() override;
    ZVA_XML_ELEMENT(L"ScanSettings")

    CAmScanCacheSetting m_scanCacheSetting;
    // Attribute on ScanSettings itself, distinct from the one inside m_scanCacheSetting.
    int32_t m_maxConcurrentScans;
};

} // namespace ZvaPluginAm

#endif
