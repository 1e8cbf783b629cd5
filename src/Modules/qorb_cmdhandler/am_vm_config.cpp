/* The machine security configuration document "AmSecurityConfig": the
 * anti-malware configuration of one protected machine. */
#include "am_vm_config.h"

namespace ZvaPluginAm {

// Registers every scan setting of one configuration under its exact attribute name, together with
// the member's address. The addresses point into this object, so they stay valid as long as it
// does. Integer settings pass one value more after the pointer than flags do. Changing a string
// here changes the name that is read and written, not only the member.
CAmConfig::CAmConfig() : CIdNameObject(true)
{
    AddAttribute("filesToScan", &m_filesToScan, 0, false);
    AddAttribute("scanFileExtList", &m_scanFileExtList, 0, false);
    // Flags take the form (name, member, value); every flag in this constructor passes false
    // except processMemoryScan.
    AddAttribute("scanNetworkDirectory", &m_scanNetworkDirectory, false);
    AddAttribute("scanFilesActivity", &m_scanFilesActivity, 0, false);
    AddAttribute("scanCompressed", &m_scanCompressed, false);
    AddAttribute("scanCompressedSmaller", &m_scanCompressedSmaller, 0, false);
    AddAttribute("scanCompressedNumberOfFiles", &m_scanCompressedNumberOfFiles, 0, false);
    AddAttribute("scanCompressedLayer", &m_scanCompressedLayer, 0, false);
    AddAttribute("scanOle", &m_scanOle, false);
    AddAttribute("scanOleExploit", &m_scanOleExploit, false);
    AddAttribute("scanOleLayer", &m_scanOleLayer, 0, false);
    AddAttribute("scanDirList", &m_scanDirList, 0, false);
    AddAttribute("excludedScanDirList", &m_excludedScanDirList, 0, false);
    AddAttribute("excludedScanFileList", &m_excludedScanFileList, 0, false);
    AddAttribute("excludedScanFileExtList", &m_excludedScanFileExtList, 0, false);
    AddAttribute("excludedScanProcessFileList", &m_excludedScanProcessFileList, 0, false);
    AddAttribute("processWildcardExclusionEnabled", &m_processWildcardExclusionEnabled, false);
    // The action settings from scanAction to scanCustomActionForOtherThreat all pass 0 as their
    // integer value.
    AddAttribute("scanAction", &m_scanAction, 0, false);
    AddAttribute("scanCustomAction1", &m_scanCustomAction1, 0, false);
    AddAttribute("scanCustomAction2", &m_scanCustomAction2, 0, false);
    AddAttribute("unScannableFileAction", &m_unScannableFileAction, 0, false);
    AddAttribute("scanCustomActionForVirus", &m_scanCustomActionForVirus, 0, false);
    AddAttribute("scanCustomActionForTrojan", &m_scanCustomActionForTrojan, 0, false);
    AddAttribute("scanCustomActionForPacker", &m_scanCustomActionForPacker, 0, false);
    AddAttribute("scanCustomActionForSpyware", &m_scanCustomActionForSpyware, 0, false);
    AddAttribute("scanCustomActionForGeneric", &m_scanCustomActionForGeneric, 0, false);
    AddAttribute("scanCustomActionForKxapixPattern", &m_scanCustomActionForKxapixPattern, 0, false);
    AddAttribute("scanCustomActionForCookie", &m_scanCustomActionForCookie, 0, false);
    AddAttribute("scanCustomActionForOtherThreat", &m_scanCustomActionForOtherThreat, 0, false);
    AddAttribute("enableTandrel", &m_enableTandrel, false);
    AddAttribute("enableSpywareScan", &m_enableSpywareScan, false);
    // cpuUsage and cpuLimit are plain integers registered with 0; no range is enforced in this
    // constructor.
    AddAttribute("cpuUsage", &m_cpuUsage, 0, false);
    AddAttribute("cpuLimit", &m_cpuLimit, 0, false);
    AddAttribute("scanCustomActionForUrvoLevel1", &m_scanCustomActionForUrvoLevel1, 0, false);
    AddAttribute("scanCustomActionForUrvoLevel2", &m_scanCustomActionForUrvoLevel2, 0, false);
    AddAttribute("scanCustomActionForUrvoLevel3", &m_scanCustomActionForUrvoLevel3, 0, false);
    AddAttribute("scanCustomActionForUrvoLevel4", &m_scanCustomActionForUrvoLevel4, 0, false);
    AddAttribute("enableUrvoDetection", &m_enableUrvoDetection, false);
    AddAttribute("urvoDetectionLevel", &m_urvoDetectionLevel, 0, false);
    AddAttribute("correlativeScan", &m_correlativeScan, false);
    AddAttribute("suspiciousActivityDetection", &m_suspiciousActivityDetection, false);
    AddAttribute("ransomwareDetection", &m_ransomwareDetection, false);
    AddAttribute("documentRecovery", &m_documentRecovery, false);
    AddAttribute("realtimeMemoryScan", &m_realtimeMemoryScan, false);
    AddAttribute("antiExploit", &m_antiExploit, false);
    AddAttribute("suspiciousBehaviorEnabled", &m_suspiciousBehaviorEnabled, false);
    AddAttribute("velmorexScanEnabled", &m_velmorexScanEnabled, false);
    AddAttribute("scanCustomActionForVelmorex", &m_scanCustomActionForVelmorex, 0, false);
    AddAttribute("velmorexBehaviorEnabled", &m_velmorexBehaviorEnabled, false);
    AddAttribute("brivonUrgentDetectionEnabled", &m_brivonUrgentDetectionEnabled, false);
    AddAttribute("tuvoEnabled", &m_tuvoEnabled, false);
    AddAttribute("amsiScriptScanEnabled", &m_amsiScriptScanEnabled, false);
    // The only integer in this constructor registered with 1; every other action setting passes 0.
    AddAttribute("scanCustomActionForAmsiScriptScan", &m_scanCustomActionForAmsiScriptScan, 1, false);
    AddAttribute("amsiFileScanEnabled", &m_amsiFileScanEnabled, false);
    AddAttribute("scanCustomActionForBehaviorMonitor", &m_scanCustomActionForBehaviorMonitor, 0, false);
    AddAttribute("tuvoReportEnabled", &m_tuvoReportEnabled, false);
    AddAttribute("normalObjectEnabled", &m_normalObjectEnabled, false);
    AddAttribute("greyDetectionEnabled", &m_greyDetectionEnabled, false);
    AddAttribute("greyProtectionEnabled", &m_greyProtectionEnabled, false);
    AddAttribute("forceGreyProtectionEnabled", &m_forceGreyProtectionEnabled, false);
    // The only flag here registered with true; the processMemoryScanSetting element is a separate
    // child of the machine document.
    AddAttribute("processMemoryScan", &m_processMemoryScan, true);
    AddAttribute("processMemoryScanAction", &m_processMemoryScanAction, 0, false);
    AddAttribute("syncSensorSection", &m_syncSensorSection, false);
    AddAttribute("asyncSensorSection", &m_asyncSensorSection, false);
    AddAttribute("nonCriticalThreatDetection", &m_nonCriticalThreatDetection, false);
    AddAttribute("nonCriticalAggressiveDetection", &m_nonCriticalAggressiveDetection, false);
    // The ten levels, from detectionLevel to pmsPreventionLevel, are the only integers here
    // registered with -1 rather than 0.
    AddAttribute("detectionLevel", &m_detectionLevel, -1, false);
    AddAttribute("preventionLevel", &m_preventionLevel, -1, false);
    AddAttribute("mlDetectionLevel", &m_mlDetectionLevel, -1, false);
    AddAttribute("mlPreventionLevel", &m_mlPreventionLevel, -1, false);
    AddAttribute("bmDetectionLevel", &m_bmDetectionLevel, -1, false);
    AddAttribute("bmPreventionLevel", &m_bmPreventionLevel, -1, false);
    AddAttribute("amsiDetectionLevel", &m_amsiDetectionLevel, -1, false);
    AddAttribute("amsiPreventionLevel", &m_amsiPreventionLevel, -1, false);
    AddAttribute("pmsDetectionLevel", &m_pmsDetectionLevel, -1, false);
    AddAttribute("pmsPreventionLevel", &m_pmsPreventionLevel, -1, false);
}

// Empty: every member is held by value and is destroyed with the object.
CAmConfig::~CAmConfig()
{
}

// One assignment entry: four integer attributes, each registered with 0, and no children.
CAmAssignment::CAmAssignment() : XMLObject(false, true)
{
    AddAttribute("antiMalwareId", &m_antiMalwareId, 0, false);
    AddAttribute("antiMalwareType", &m_antiMalwareType, 0, false);
    AddAttribute("antiMalwareRealTimePriority", &m_antiMalwareRealTimePriority, 0, false);
    AddAttribute("antiMalwareRealTimeScheduleId", &m_antiMalwareRealTimeScheduleId, 0, false);
}

CAmAssignment::~CAmAssignment()
{
}

// Registers nothing of its own: whatever it carries comes from the CIdNameItemsObject base, so
// only its element name tells it apart from CAmScanFileExtList.
CAmScanFileList::CAmScanFileList()
{
}

CAmScanFileList::~CAmScanFileList()
{
}

// Same shape as CAmScanFileList; the two differ only in the element name declared in the header.
CAmScanFileExtList::CAmScanFileExtList()
{
}

CAmScanFileExtList::~CAmScanFileExtList()
{
}

CAmScanDirectoryList::CAmScanDirectoryList()
{
    // Of the three item-list types, only this one adds an attribute, and it reuses the name
    // "items" (the header describes how the two registrations share a parsed value).
    AddAttribute("items", &m_dirItems, false);
}

CAmScanDirectoryList::~CAmScanDirectoryList()
{
}

// One cache policy: a flag, an integer registered with 0, and the two strings includes and
// excludes, kept as text without being split here.
CAmScanCachePolicy::CAmScanCachePolicy() : CIdNameObject(true)
{
    AddAttribute("useUSN", &m_useUSN, false);
    AddAttribute("expiryTimeSecs", &m_expiryTimeSecs, 0, false);
    AddAttribute("includes", &m_includes, false);
    AddAttribute("excludes", &m_excludes, false);
}

CAmScanCachePolicy::~CAmScanCachePolicy()
{
}

// Four integer attributes, each registered with 0, on top of what the CIdNameObject(true) base
// adds.
CAmScanCachePolicyAssignment::CAmScanCachePolicyAssignment() : CIdNameObject(true)
{
    AddAttribute("amScheduled", &m_amScheduled, 0, false);
    AddAttribute("amOnDemand", &m_amOnDemand, 0, false);
    AddAttribute("im", &m_im, 0, false);
    AddAttribute("amRealTime", &m_amRealTime, 0, false);
}

CAmScanCachePolicyAssignment::~CAmScanCachePolicyAssignment()
{
}

// Three text attributes and no children; each entry is one item of the AMExclusionCerts list.
CAmExclusionCert::CAmExclusionCert() : XMLObject(false, true)
{
    AddAttribute("sha1", &m_sha1, false);
    AddAttribute("sha256", &m_sha256, false);
    AddAttribute("cn", &m_cn, false);
}

CAmExclusionCert::~CAmExclusionCert()
{
}

// Two flags as attributes, then the certificate list as its only child, so the AMExclusionCerts
// element sits inside AMCertExclusion.
CAmCertExclusion::CAmCertExclusion() : XMLObject(false, true)
{
    AddAttribute("enable", &m_enable, false);
    AddAttribute("enableOnDemandQueryCert", &m_enableOnDemandQueryCert, false);
    AddChild(&m_exclusionCerts);
}

CAmCertExclusion::~CAmCertExclusion()
{
}

// A single integer attribute, registered with 0.
CAmAmsiExclusion::CAmAmsiExclusion() : XMLObject(false, true)
{
    AddAttribute("appNameMask", &m_appNameMask, 0, false);
}

CAmAmsiExclusion::~CAmAmsiExclusion()
{
}

// A single flag, registered with false.
CAppControl::CAppControl() : XMLObject(false, true)
{
    AddAttribute("trueFileTypeCheck", &m_trueFileTypeCheck, false);
}

CAppControl::~CAppControl()
{
}

// Five text attributes, kept as strings; the times and the version are not parsed here.
CProtectionLoss::CProtectionLoss() : XMLObject(false, true)
{
    AddAttribute("version", &m_version, false);
    AddAttribute("engineUpdateTime", &m_engineUpdateTime, false);
    AddAttribute("configID", &m_configID, false);
    AddAttribute("inventoryUpdateTime", &m_inventoryUpdateTime, false);
    AddAttribute("configUpdateTime", &m_configUpdateTime, false);
}

CProtectionLoss::~CProtectionLoss()
{
}

// Registers the seven attributes first, then the 22 children in the order the members are declared
// in the header; keeping both lists in step makes a missed registration easy to spot. Every child
// member lives inside this object, so each registered address stays valid for its whole lifetime.
CAmVmConfig::CAmVmConfig() : XMLObject(false, true)
{
    AddAttribute("tenantId", &m_tenantId, 0, false);
    AddAttribute("asyncFeedbackEnabled", &m_asyncFeedbackEnabled, false);
    AddAttribute("xdrWaveFieldsEnabledLevel", &m_xdrWaveFieldsEnabledLevel, 0, false);
    AddAttribute("processChainInfoSizeThresholdInKb", &m_processChainInfoSizeThresholdInKb, 0, false);
    AddAttribute("queryDomainAccountEnabled", &m_queryDomainAccountEnabled, false);
    AddAttribute("slowSpywareCleanEnabled", &m_slowSpywareCleanEnabled, false);
    AddAttribute("slowSpywareCleanTimeoutDenyEnabled", &m_slowSpywareCleanTimeoutDenyEnabled, false);
    // CSchedules is the only child type written with the ZvaCore namespace.
    AddChild(&m_schedules);
    AddChild(&m_assignments);
    AddChild(&m_configs);
    AddChild(&m_scanFileLists);
    AddChild(&m_scanFileExtLists);
    AddChild(&m_scanDirectoryLists);
    AddChild(&m_scanCachePolicyAssignment);
    AddChild(&m_scanCachePolicys);
    AddChild(&m_urvoRuleSetting);
    AddChild(&m_harvelSetting);
    AddChild(&m_brivonSetting);
    AddChild(&m_fileHashSetting);
    AddChild(&m_velmorexScanSetting);
    AddChild(&m_kernelExclusionHiddenSetting);
    AddChild(&m_sensorDataSetting);
    AddChild(&m_appControl);
    AddChild(&m_protectionLoss);
    AddChild(&m_certExclusion);
    AddChild(&m_amsiExclusion);
    AddChild(&m_processMemoryScanSetting);
    AddChild(&m_umhSetting);
    AddChild(&m_hyperSensitiveModeSetting);
}

CAmVmConfig::~CAmVmConfig()
{
}

} // namespace ZvaPluginAm
