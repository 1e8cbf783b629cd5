/* The global configuration document "AmGlobalConfig": the configuration
 * that holds for the whole host. */
#ifndef AM_GLOBAL_CONFIG_H
#define AM_GLOBAL_CONFIG_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_classes.h"
#include "zva_core/xml_object.h"

#include "am_settings.h"

namespace ZvaPluginAm {

// An entry of the SuspiciousObjects list: the id and name of its base plus a rule name, a filter
// CRC, a SHA-1, two int codes and an expiry time, the last kept as a 64-bit value.
class CAmSuspiciousObject : public ZvaCore::CIdNameObject {
public:
    CAmSuspiciousObject();
    ~CAmSuspiciousObject() override;
    ZVA_XML_ELEMENT(L"SuspiciousObject")

    wxString m_ruleName;
    wxString m_filterCRC;
    wxString m_sha1;
    int32_t m_detectedAction;
    int32_t m_sourceType;
    int64_t m_expireTime;
};

// Its items are CAmSuspiciousObject; the root holds exactly one of these lists, as
// m_suspiciousObjects.
class CAmSuspiciousObjects : public ZvaCore::XMLObjectListOf<CAmSuspiciousObject> {
public:
    ZVA_XML_ELEMENT(L"SuspiciousObjects")
};

// The six settings are value members, so each exists as soon as the object does; CAmGlobalConfig
// takes them over by deriving from this class rather than by holding one.
class CAmSetting : public ZvaCore::XMLObject {
public:
    CAmSetting();
    ~CAmSetting() override;
    ZVA_XML_ELEMENT(L"AntiMalwareSetting")

    CAmNEBUSetting m_nebuSetting;
    CAmQuarantineSetting m_quarantineSetting;
    CAmAntiSpywareSetting m_antiSpywareSetting;
    CAmScanLimitationSetting m_scanLimitationSetting;
    CAmScanOptionSetting m_scanOptionSetting;
    CAmKxapiXSetting m_kxapiXSetting;
};

/* The document root: the six settings of its base, 63 attributes, then
 * eleven children of its own. */
class CAmGlobalConfig : public CAmSetting {
public:
    CAmGlobalConfig();
    ~CAmGlobalConfig() override;
    ZVA_XML_ELEMENT(L"AmGlobalConfig")
    /* Secrets: each holds whichever form, plain or enciphered, it was
     * last given. */
    void SetAgentHardenPassword(const wxString &value);
    void SetDatabaseKey(const wxString &value);
    void SetJQDHardcodeDeviceKey(const wxString &value);
    void SetJQDDeviceKey(const wxString &value);
    void SetJQDServerKey(const wxString &value);

    // The eleven children are declared here, ahead of the 63 attributes, although the document
    // puts the attributes first, so declaration order is not the written order.
    ZvaCore::CNotificationConfiguration m_notificationConfiguration;
    CRVNFeedbackConfiguration m_rvnFeedbackSetting;
    ZvaCore::CProxyConfigurations m_proxyConfigurations;
    CAmScanCacheSetting m_scanCacheSetting;
    CAmSuspiciousObjects m_suspiciousObjects;
    CAmVelmorexSetting m_velmorexSetting;
    ZvaCore::CFeatures m_features;
    CFastTrackSetting m_fastTrackSetting;
    CAmHypersensitiveModeSetting m_hyperSensitiveModeSetting;
    CAmDynamicIntelligenceModeSetting m_dynamicIntelligenceModeSetting;
    CAmBlpSetting m_blpSetting;
    // Starts the 63 attributes, which run down to m_vfsFilterDriverVer.
    bool m_agentHardening;
    // Holds what SetAgentHardenPassword was last given; m_databaseKey and the three JQD keys below
    // follow the same pattern through their own setters.
    wxString m_agentHardenPassword;
    wxString m_zvmGUID;
    wxString m_agentGUID;
    int32_t m_timeoutEpsecScanRequest;
    int32_t m_timeoutZvamCommandChannel;
    bool m_sapFeatureOn;
    bool m_enablePellamQuery;
    bool m_pellamUseGlobalServer;
    wxString m_pellamServer;
    // Two proxy ids side by side, one for Pellam and one for the ZVM; m_noldeProxyIDForGlobal
    // below is the third of this kind.
    int32_t m_pellamProxyIDForGlobal;
    int32_t m_zvmProxyIDForGlobal;
    bool m_enableNoldeQuery;
    bool m_noldeUseGlobalServer;
    wxString m_noldeServer;
    int32_t m_noldeProxyIDForGlobal;
    bool m_enableOrduRealtimeScanSystemClean;
    bool m_disableOrduCommonScanCache;
    bool m_enableSparseFileOrduScan;
    wxString m_additionalPellamSafetyNetErrCode;
    bool m_enableEngineUpdate;
    wxString m_databaseKey;
    int32_t m_maxSelfExtractRTScanSizeMB;
    bool m_enableXQSignedProcessExclusion;
    bool m_enableWildcardExclusion;
    bool m_disableOrduFileCopyCache;
    bool m_disableOrduRemoteNonPEFileScan;
    wxString m_agentVersion;
    // Host and tenant each come as an int id, a GUID and a name; the JQD members further down
    // carry their own host and tenant GUIDs.
    int32_t m_hostId;
    wxString m_hostGuid;
    wxString m_hostName;
    int32_t m_tenantId;
    wxString m_tenantGuid;
    wxString m_tenantName;
    bool m_enableWindowsAMSIEventProvider;
    bool m_enableWindowsResumeThreadsForDriverUnload;
    wxString m_companyId;
    bool m_enableImRealtime;
    int32_t m_threadPoolMode;
    bool m_enableContainerFileOnAccessScan;
    bool m_enableDriverFallback;
    wxString m_deviceControlConfig;
    bool m_enableCleanScanTempFilesOnPatternUpdate;
    bool m_enableAmRtsAsyncScanAction;
    bool m_enableWindowsNotifierAMPPL;
    wxString m_jqdHostGUID;
    wxString m_jqdTenantGUID;
    wxString m_jqdInvUrl;
    wxString m_jqdHardcodeDeviceKey;
    wxString m_jqdDeviceKey;
    wxString m_jqdBackendUrl;
    wxString m_jqdDeviceID;
    wxString m_jqdServerKey;
    int32_t m_patternRingID;
    bool m_patternRingPaused;
    wxString m_cpuUsage;
    int32_t m_smartSleepLevel;
    int32_t m_eventSourceMode;
    bool m_enableQueryUserSid;
    bool m_jqdIsSPC;
    wxString m_sysRootCA;
    wxString m_filterDriverVer;
    wxString m_vfsFilterDriverVer;
};

} // namespace ZvaPluginAm

#endif
