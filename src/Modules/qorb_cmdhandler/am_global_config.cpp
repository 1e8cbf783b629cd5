/* The global configuration document "AmGlobalConfig": the configuration
 * that holds for the whole host. */
#include "am_global_config.h"

namespace ZvaPluginAm {

// Adds six attributes on top of the CIdNameObject base. "detectedAction", "sourceType" and
// "expireTime" are numeric with default 0, while "ruleName", "filterCRC" and "sha1" are texts.
// Every call passes false as the last argument.
CAmSuspiciousObject::CAmSuspiciousObject() : CIdNameObject(true)
{
    AddAttribute("ruleName", &m_ruleName, false);
    AddAttribute("filterCRC", &m_filterCRC, false);
    AddAttribute("sha1", &m_sha1, false);
    AddAttribute("detectedAction", &m_detectedAction, 0, false);
    AddAttribute("sourceType", &m_sourceType, 0, false);
    AddAttribute("expireTime", &m_expireTime, 0, false);
}

CAmSuspiciousObject::~CAmSuspiciousObject()
{
}

// Has no attributes of its own. It only attaches six setting objects as children, in the order
// listed.
CAmSetting::CAmSetting() : XMLObject(false, true)
{
    AddChild(&m_nebuSetting);
    AddChild(&m_quarantineSetting);
    AddChild(&m_antiSpywareSetting);
    AddChild(&m_scanLimitationSetting);
    AddChild(&m_scanOptionSetting);
    AddChild(&m_kxapiXSetting);
}

CAmSetting::~CAmSetting()
{
}

// Numeric attributes pass 0 as the third argument; all other attributes use the two-argument form.
// Every attribute call passes false as the last argument. The eleven children are attached only
// after every attribute is registered.
CAmGlobalConfig::CAmGlobalConfig()
{
    AddAttribute("agentHardening", &m_agentHardening, false);
    AddAttribute("agentHardenPassword", &m_agentHardenPassword, false);
    AddAttribute("zvmGUID", &m_zvmGUID, false);
    AddAttribute("agentGUID", &m_agentGUID, false);
    AddAttribute("timeoutEpsecScanRequest", &m_timeoutEpsecScanRequest, 0, false);
    AddAttribute("timeoutZvamCommandChannel", &m_timeoutZvamCommandChannel, 0, false);
    AddAttribute("sapFeatureOn", &m_sapFeatureOn, false);
    AddAttribute("enablePellamQuery", &m_enablePellamQuery, false);
    AddAttribute("pellamUseGlobalServer", &m_pellamUseGlobalServer, false);
    AddAttribute("pellamServer", &m_pellamServer, false);
    AddAttribute("pellamProxyIDForGlobal", &m_pellamProxyIDForGlobal, 0, false);
    AddAttribute("zvmProxyIDForGlobal", &m_zvmProxyIDForGlobal, 0, false);
    AddAttribute("enableNoldeQuery", &m_enableNoldeQuery, false);
    AddAttribute("noldeUseGlobalServer", &m_noldeUseGlobalServer, false);
    AddAttribute("noldeServer", &m_noldeServer, false);
    AddAttribute("noldeProxyIDForGlobal", &m_noldeProxyIDForGlobal, 0, false);
    AddAttribute("enableOrduRealtimeScanSystemClean", &m_enableOrduRealtimeScanSystemClean, false);
    AddAttribute("disableOrduCommonScanCache", &m_disableOrduCommonScanCache, false);
    AddAttribute("enableSparseFileOrduScan", &m_enableSparseFileOrduScan, false);
    AddAttribute("additionalPellamSafetyNetErrCode", &m_additionalPellamSafetyNetErrCode, false);
    AddAttribute("enableEngineUpdate", &m_enableEngineUpdate, false);
    // "databaseKey" is a plain text attribute. Besides direct assignment, it can be filled through
    // SetDatabaseKey, which also clears its null state.
    AddAttribute("databaseKey", &m_databaseKey, false);
    AddAttribute("maxSelfExtractRTScanSizeMB", &m_maxSelfExtractRTScanSizeMB, 0, false);
    AddAttribute("enableXQSignedProcessExclusion", &m_enableXQSignedProcessExclusion, false);
    AddAttribute("enableWildcardExclusion", &m_enableWildcardExclusion, false);
    AddAttribute("disableOrduFileCopyCache", &m_disableOrduFileCopyCache, false);
    AddAttribute("disableOrduRemoteNonPEFileScan", &m_disableOrduRemoteNonPEFileScan, false);
    AddAttribute("agentVersion", &m_agentVersion, false);
    AddAttribute("hostId", &m_hostId, 0, false);
    AddAttribute("hostGuid", &m_hostGuid, false);
    AddAttribute("hostName", &m_hostName, false);
    AddAttribute("tenantId", &m_tenantId, 0, false);
    AddAttribute("tenantGuid", &m_tenantGuid, false);
    AddAttribute("tenantName", &m_tenantName, false);
    AddAttribute("enableWindowsAMSIEventProvider", &m_enableWindowsAMSIEventProvider, false);
    AddAttribute("enableWindowsResumeThreadsForDriverUnload", &m_enableWindowsResumeThreadsForDriverUnload, false);
    AddAttribute("companyId", &m_companyId, false);
    AddAttribute("enableImRealtime", &m_enableImRealtime, false);
    AddAttribute("threadPoolMode", &m_threadPoolMode, 0, false);
    AddAttribute("enableContainerFileOnAccessScan", &m_enableContainerFileOnAccessScan, false);
    AddAttribute("enableDriverFallback", &m_enableDriverFallback, false);
    AddAttribute("deviceControlConfig", &m_deviceControlConfig, false);
    AddAttribute("enableCleanScanTempFilesOnPatternUpdate", &m_enableCleanScanTempFilesOnPatternUpdate, false);
    AddAttribute("enableAmRtsAsyncScanAction", &m_enableAmRtsAsyncScanAction, false);
    AddAttribute("enableWindowsNotifierAMPPL", &m_enableWindowsNotifierAMPPL, false);
    AddAttribute("jqdHostGUID", &m_jqdHostGUID, false);
    AddAttribute("jqdTenantGUID", &m_jqdTenantGUID, false);
    AddAttribute("jqdInvUrl", &m_jqdInvUrl, false);
    // These three "jqd" key attributes each have a setter below; the other "jqd" texts are filled
    // by direct assignment.
    AddAttribute("jqdHardcodeDeviceKey", &m_jqdHardcodeDeviceKey, false);
    AddAttribute("jqdDeviceKey", &m_jqdDeviceKey, false);
    AddAttribute("jqdBackendUrl", &m_jqdBackendUrl, false);
    AddAttribute("jqdDeviceID", &m_jqdDeviceID, false);
    AddAttribute("jqdServerKey", &m_jqdServerKey, false);
    AddAttribute("patternRingID", &m_patternRingID, 0, false);
    AddAttribute("patternRingPaused", &m_patternRingPaused, false);
    AddAttribute("cpuUsage", &m_cpuUsage, false);
    AddAttribute("smartSleepLevel", &m_smartSleepLevel, 0, false);
    AddAttribute("eventSourceMode", &m_eventSourceMode, 0, false);
    AddAttribute("enableQueryUserSid", &m_enableQueryUserSid, false);
    AddAttribute("jqdIsSPC", &m_jqdIsSPC, false);
    AddAttribute("sysRootCA", &m_sysRootCA, false);
    AddAttribute("filterDriverVer", &m_filterDriverVer, false);
    AddAttribute("vfsFilterDriverVer", &m_vfsFilterDriverVer, false);
    // Each child is an embedded member, attached by address, so it lives exactly as long as the
    // configuration object.
    AddChild(&m_notificationConfiguration);
    AddChild(&m_rvnFeedbackSetting);
    AddChild(&m_proxyConfigurations);
    AddChild(&m_scanCacheSetting);
    // The suspicious-object list becomes a child of the configuration, alongside the other ten
    // setting objects.
    AddChild(&m_suspiciousObjects);
    AddChild(&m_velmorexSetting);
    AddChild(&m_features);
    AddChild(&m_fastTrackSetting);
    AddChild(&m_hyperSensitiveModeSetting);
    AddChild(&m_dynamicIntelligenceModeSetting);
    AddChild(&m_blpSetting);
}

CAmGlobalConfig::~CAmGlobalConfig()
{
}

// The copy is skipped when the caller passes the member itself, for example
// SetAgentHardenPassword(m_agentHardenPassword); either way the attribute's null state is cleared.
void CAmGlobalConfig::SetAgentHardenPassword(const wxString &value)
{
    if (&value != &m_agentHardenPassword)
        m_agentHardenPassword = value;
    SetAttributeNull(&m_agentHardenPassword, false);
}

// Uses the same guarded copy as the password setter, then marks "databaseKey" present even when
// the new value is empty.
void CAmGlobalConfig::SetDatabaseKey(const wxString &value)
{
    if (&value != &m_databaseKey)
        m_databaseKey = value;
    SetAttributeNull(&m_databaseKey, false);
}

// Uses the same pattern for "jqdHardcodeDeviceKey": an optional copy, then clearing the null
// state.
void CAmGlobalConfig::SetJQDHardcodeDeviceKey(const wxString &value)
{
    if (&value != &m_jqdHardcodeDeviceKey)
        m_jqdHardcodeDeviceKey = value;
    SetAttributeNull(&m_jqdHardcodeDeviceKey, false);
}

// Uses the same pattern for "jqdDeviceKey".
void CAmGlobalConfig::SetJQDDeviceKey(const wxString &value)
{
    if (&value != &m_jqdDeviceKey)
        m_jqdDeviceKey = value;
    SetAttributeNull(&m_jqdDeviceKey, false);
}

// Uses the same pattern for "jqdServerKey". It is the last of the five guarded setters, which are
// the only setters the configuration has.
void CAmGlobalConfig::SetJQDServerKey(const wxString &value)
{
    if (&value != &m_jqdServerKey)
        m_jqdServerKey = value;
    SetAttributeNull(&m_jqdServerKey, false);
}

} // namespace ZvaPluginAm
