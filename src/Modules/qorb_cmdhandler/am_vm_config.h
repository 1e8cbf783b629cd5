/* The machine security configuration document "AmSecurityConfig": the
 * anti-malware configuration of one protected machine. */
#ifndef AM_VM_CONFIG_H
#define AM_VM_CONFIG_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_classes.h"
#include "zva_core/xml_object.h"

#include "am_settings.h"

namespace ZvaPluginAm {

/* One scan configuration.  "scanFileExtList", "excludedScanFileExtList",
 * "scanDirList", "excludedScanDirList", "excludedScanFileList" and
 * "excludedScanProcessFileList" name items of the machine's lists by id. */
class CAmConfig : public ZvaCore::CIdNameObject {
public:
    // The constructor registers each member below under its own attribute name; a new field needs
    // its own AddAttribute line there, as each of these has.
    CAmConfig();
    ~CAmConfig() override;
    ZVA_XML_ELEMENT(L"AntiMalware")

    int32_t m_filesToScan;
    // Integer fields here are int32_t and flags are bool, matching the two AddAttribute forms the
    // constructor uses.
    int32_t m_scanFileExtList;
    bool m_scanNetworkDirectory;
    int32_t m_scanFilesActivity;
    bool m_scanCompressed;
    int32_t m_scanCompressedSmaller;
    int32_t m_scanCompressedNumberOfFiles;
    int32_t m_scanCompressedLayer;
    bool m_scanOle;
    bool m_scanOleExploit;
    int32_t m_scanOleLayer;
    int32_t m_scanDirList;
    int32_t m_excludedScanDirList;
    int32_t m_excludedScanFileList;
    int32_t m_excludedScanFileExtList;
    int32_t m_excludedScanProcessFileList;
    bool m_processWildcardExclusionEnabled;
    // Action fields are plain integers; this header declares no enumeration of their allowed
    // values.
    int32_t m_scanAction;
    int32_t m_scanCustomAction1;
    int32_t m_scanCustomAction2;
    int32_t m_unScannableFileAction;
    int32_t m_scanCustomActionForVirus;
    int32_t m_scanCustomActionForTrojan;
    int32_t m_scanCustomActionForPacker;
    int32_t m_scanCustomActionForSpyware;
    int32_t m_scanCustomActionForGeneric;
    int32_t m_scanCustomActionForKxapixPattern;
    int32_t m_scanCustomActionForCookie;
    int32_t m_scanCustomActionForOtherThreat;
    bool m_enableTandrel;
    bool m_enableSpywareScan;
    int32_t m_cpuUsage;
    int32_t m_cpuLimit;
    int32_t m_scanCustomActionForUrvoLevel1;
    int32_t m_scanCustomActionForUrvoLevel2;
    int32_t m_scanCustomActionForUrvoLevel3;
    int32_t m_scanCustomActionForUrvoLevel4;
    bool m_enableUrvoDetection;
    int32_t m_urvoDetectionLevel;
    bool m_correlativeScan;
    bool m_suspiciousActivityDetection;
    bool m_ransomwareDetection;
    bool m_documentRecovery;
    bool m_realtimeMemoryScan;
    bool m_antiExploit;
    bool m_suspiciousBehaviorEnabled;
    bool m_velmorexScanEnabled;
    int32_t m_scanCustomActionForVelmorex;
    bool m_velmorexBehaviorEnabled;
    bool m_brivonUrgentDetectionEnabled;
    bool m_tuvoEnabled;
    bool m_amsiScriptScanEnabled;
    // Registered with 1, unlike every other action field.
    int32_t m_scanCustomActionForAmsiScriptScan;
    bool m_amsiFileScanEnabled;
    int32_t m_scanCustomActionForBehaviorMonitor;
    bool m_tuvoReportEnabled;
    bool m_normalObjectEnabled;
    bool m_greyDetectionEnabled;
    bool m_greyProtectionEnabled;
    bool m_forceGreyProtectionEnabled;
    // Registered with true, the only flag in this class that is.
    bool m_processMemoryScan;
    int32_t m_processMemoryScanAction;
    bool m_syncSensorSection;
    bool m_asyncSensorSection;
    bool m_nonCriticalThreatDetection;
    bool m_nonCriticalAggressiveDetection;
    // These ten levels are registered with -1, the only negative values in the class.
    int32_t m_detectionLevel;
    int32_t m_preventionLevel;
    int32_t m_mlDetectionLevel;
    int32_t m_mlPreventionLevel;
    int32_t m_bmDetectionLevel;
    int32_t m_bmPreventionLevel;
    int32_t m_amsiDetectionLevel;
    int32_t m_amsiPreventionLevel;
    int32_t m_pmsDetectionLevel;
    int32_t m_pmsPreventionLevel;
};

/* The most scan configurations one machine document may hold: the
 * assignment's indices into them are int8_t, positions 0 to 127. */
#define CMD_VM_CONFIGS_MAX (INT8_MAX + 1)

/* A text of more configurations than fit is refused before its items are
 * made: each costs some kilobytes. */
class CAmConfigs : public ZvaCore::XMLObjectListOf<CAmConfig> {
public:
    // SetMaxItems runs in the constructor, before anything is parsed, so every CAmConfigs,
    // including the one inside CAmVmConfig, carries the cap of 128.
    CAmConfigs() { SetMaxItems(CMD_VM_CONFIGS_MAX); }
    ZVA_XML_ELEMENT(L"AntiMalwares")
};

class CAmAssignment : public ZvaCore::XMLObject {
public:
    // The constructor registers all four fields with 0.
    CAmAssignment();
    ~CAmAssignment() override;
    ZVA_XML_ELEMENT(L"AntiMalwareAssignment")

    int32_t m_antiMalwareId;
    int32_t m_antiMalwareType;
    int32_t m_antiMalwareRealTimePriority;
    int32_t m_antiMalwareRealTimeScheduleId;
};

// There is no SetMaxItems call here, unlike CAmConfigs, so this list has whatever limit its base
// gives it.
class CAmAssignments : public ZvaCore::XMLObjectListOf<CAmAssignment> {
public:
    ZVA_XML_ELEMENT(L"AntiMalwareAssignments")
};

// Adds no fields; its content is the CIdNameItemsObject base.
class CAmScanFileList : public ZvaCore::CIdNameItemsObject {
public:
    CAmScanFileList();
    ~CAmScanFileList() override;
    ZVA_XML_ELEMENT(L"ScanFileList")
};

class CAmScanFileLists : public ZvaCore::XMLObjectListOf<CAmScanFileList> {
public:
    ZVA_XML_ELEMENT(L"ScanFileLists")
};

class CAmScanFileExtList : public ZvaCore::CIdNameItemsObject {
public:
    CAmScanFileExtList();
    ~CAmScanFileExtList() override;
    ZVA_XML_ELEMENT(L"ScanFileExtList")
};

class CAmScanFileExtLists : public ZvaCore::XMLObjectListOf<CAmScanFileExtList> {
public:
    ZVA_XML_ELEMENT(L"ScanFileExtLists")
};

/* Registers "items" once more, for a member of its own: a parsed value
 * reaches both it and the base's items string, which is the one read; the
 * element is written with the name once. */
class CAmScanDirectoryList : public ZvaCore::CIdNameItemsObject {
public:
    CAmScanDirectoryList();
    ~CAmScanDirectoryList() override;
    ZVA_XML_ELEMENT(L"ScanDirectoryList")

    wxString m_dirItems;
};

class CAmScanDirectoryLists : public ZvaCore::XMLObjectListOf<CAmScanDirectoryList> {
public:
    ZVA_XML_ELEMENT(L"ScanDirectoryLists")
};

// The flag, the integer and the two strings are all registered as attributes, with no children.
class CAmScanCachePolicy : public ZvaCore::CIdNameObject {
public:
    CAmScanCachePolicy();
    ~CAmScanCachePolicy() override;
    ZVA_XML_ELEMENT(L"ScanCachePolicy")

    bool m_useUSN;
    int32_t m_expiryTimeSecs;
    wxString m_includes;
    wxString m_excludes;
};

// The element name "ScanCachePolicys" is matched as written; changing its spelling changes what is
// parsed.
class CAmScanCachePolicys : public ZvaCore::XMLObjectListOf<CAmScanCachePolicy> {
public:
    ZVA_XML_ELEMENT(L"ScanCachePolicys")
};

// Derives from CIdNameObject like a policy, but it is a single child of the root, not an item of a
// list.
class CAmScanCachePolicyAssignment : public ZvaCore::CIdNameObject {
public:
    CAmScanCachePolicyAssignment();
    ~CAmScanCachePolicyAssignment() override;
    ZVA_XML_ELEMENT(L"ScanCachePolicyAssignment")

    int32_t m_amScheduled;
    int32_t m_amOnDemand;
    int32_t m_im;
    int32_t m_amRealTime;
};

class CAmExclusionCert : public ZvaCore::XMLObject {
public:
    CAmExclusionCert();
    ~CAmExclusionCert() override;
    // These element names begin with "AM" in capitals, unlike "AmsiExclusion"; each string is
    // matched exactly as written.
    ZVA_XML_ELEMENT(L"AMExclusionCert")

    wxString m_sha1;
    wxString m_sha256;
    wxString m_cn;
};

class CAmExclusionCerts : public ZvaCore::XMLObjectListOf<CAmExclusionCert> {
public:
    ZVA_XML_ELEMENT(L"AMExclusionCerts")
};

class CAmCertExclusion : public ZvaCore::XMLObject {
public:
    CAmCertExclusion();
    ~CAmCertExclusion() override;
    ZVA_XML_ELEMENT(L"AMCertExclusion")

    CAmExclusionCerts m_exclusionCerts;
    bool m_enable;
    bool m_enableOnDemandQueryCert;
};

class CAmAmsiExclusion : public ZvaCore::XMLObject {
public:
    CAmAmsiExclusion();
    ~CAmAmsiExclusion() override;
    ZVA_XML_ELEMENT(L"AmsiExclusion")

    int32_t m_appNameMask;
};

class CAppControl : public ZvaCore::XMLObject {
public:
    CAppControl();
    ~CAppControl() override;
    ZVA_XML_ELEMENT(L"AppControl")

    bool m_trueFileTypeCheck;
};

class CProtectionLoss : public ZvaCore::XMLObject {
public:
    CProtectionLoss();
    ~CProtectionLoss() override;
    ZVA_XML_ELEMENT(L"ProtectionLoss")

    wxString m_version;
    wxString m_engineUpdateTime;
    wxString m_configID;
    wxString m_inventoryUpdateTime;
    wxString m_configUpdateTime;
};

/* The document root: seven attributes, then 22 children. */
class CAmVmConfig : public ZvaCore::XMLObject {
public:
    // Registers every member below; a member named there must stay declared here.
    CAmVmConfig();
    ~CAmVmConfig() override;
    ZVA_XML_ELEMENT(L"AmSecurityConfig")

    ZvaCore::CSchedules m_schedules;
    CAmAssignments m_assignments;
    // Carries the 128-item cap set in the CAmConfigs constructor.
    CAmConfigs m_configs;
    CAmScanFileLists m_scanFileLists;
    CAmScanFileExtLists m_scanFileExtLists;
    CAmScanDirectoryLists m_scanDirectoryLists;
    CAmScanCachePolicyAssignment m_scanCachePolicyAssignment;
    CAmScanCachePolicys m_scanCachePolicys;
    CAmUrvoRuleSetting m_urvoRuleSetting;
    CAmHarvelSetting m_harvelSetting;
    CAmBrivonSetting m_brivonSetting;
    CAmFileHashSetting m_fileHashSetting;
    CAmVelmorexScanSetting m_velmorexScanSetting;
    CAmKernelExclusionHiddenSetting m_kernelExclusionHiddenSetting;
    CSensorDataSetting m_sensorDataSetting;
    CAppControl m_appControl;
    CProtectionLoss m_protectionLoss;
    CAmCertExclusion m_certExclusion;
    CAmAmsiExclusion m_amsiExclusion;
    CAmProcessMemoryScanSetting m_processMemoryScanSetting;
    CAmUMHSetting m_umhSetting;
    CAmHypersensitiveModeSetting m_hyperSensitiveModeSetting;
    // The seven scalar members from here on are the document's attributes, registered before the
    // children; tenantId and the two other integers start from 0, and the four flags from false.
    int32_t m_tenantId;
    bool m_asyncFeedbackEnabled;
    int32_t m_xdrWaveFieldsEnabledLevel;
    int32_t m_processChainInfoSizeThresholdInKb;
    bool m_queryDomainAccountEnabled;
    bool m_slowSpywareCleanEnabled;
    bool m_slowSpywareCleanTimeoutDenyEnabled;
};

} // namespace ZvaPluginAm

#endif
