/* Anti-malware part of the metrics document: the effective scan
 * configuration, the pattern versions and the scan engine's metrics under
 * the root's "AM", and the on-demand scan under "Platform"'s "AM". */
#ifndef AM_METRICS_AM_H
#define AM_METRICS_AM_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

class CBMConfigurationMetrics : public ZvaCore::XMLObject {
public:
    CBMConfigurationMetrics();
    ~CBMConfigurationMetrics() override;
    ZVA_XML_ELEMENT(L"behaviorMonitor")

    bool m_tuvoEnabled;
    bool m_tuvoReportEnabled;
};

class CMLConfigurationMetrics : public ZvaCore::XMLObject {
public:
    CMLConfigurationMetrics();
    ~CMLConfigurationMetrics() override;
    ZVA_XML_ELEMENT(L"machineLearning")

    bool m_velmorexFileScanEnabled;
};

/* Real-time scan: whether it is on and its schedule as text. */
class CRTScanConfigurationMetrics : public ZvaCore::XMLObject {
public:
    CRTScanConfigurationMetrics();
    ~CRTScanConfigurationMetrics() override;
    ZVA_XML_ELEMENT(L"realtimeScan")

    void SetScanSchedule(const char *text);

    CBMConfigurationMetrics m_behaviorMonitor;
    CMLConfigurationMetrics m_machineLearning;
    bool m_scanEnabled;
    wxString m_scanSchedule;
};

class CPatternVersionMetrics : public ZvaCore::XMLObject {
public:
    CPatternVersionMetrics();
    ~CPatternVersionMetrics() override;
    ZVA_XML_ELEMENT(L"patternVersion")

    void SetXqcprVer(const char *text);
    void SetXqbmfLocalVer(const char *text);

    wxString m_xqcprVer;
    wxString m_xqbmlopVer;
    wxString m_xqrdctVer;
    wxString m_xqbmfLocalVer;
};

/* "patternVersion" is built first but written after "realtimeScan". */
class CScanConfigurationMetrics : public ZvaCore::XMLObject {
public:
    CScanConfigurationMetrics();
    ~CScanConfigurationMetrics() override;
    ZVA_XML_ELEMENT(L"scanConfiguration")

    CPatternVersionMetrics m_patternVersion;
    CRTScanConfigurationMetrics m_realtimeScan;
};

/* The scan engine's state and its own metrics and telemetry texts. */
class CKxapiEngineMetrics : public ZvaCore::XMLObject {
public:
    CKxapiEngineMetrics();
    ~CKxapiEngineMetrics() override;
    ZVA_XML_ELEMENT(L"kxapiEngine")

    void SetMetrics(const char *text);
    void SetTelemetry(const char *text);

    int32_t m_scanFlag;
    int32_t m_disableReason;
    int32_t m_telemetryEnable;
    wxString m_metrics;
    wxString m_telemetry;
    wxString m_psmetric;
};

class CCommonKxapiMetrics : public ZvaCore::XMLObject {
public:
    CCommonKxapiMetrics();
    ~CCommonKxapiMetrics() override;
    ZVA_XML_ELEMENT(L"kxapi")

    CKxapiEngineMetrics m_kxapiEngine;
};

/* The root's "AM". */
class CAmMetricsEvent : public ZvaCore::XMLObject {
public:
    CAmMetricsEvent();
    ~CAmMetricsEvent() override;
    ZVA_XML_ELEMENT(L"AM")

    CScanConfigurationMetrics m_scanConfiguration;
    CCommonKxapiMetrics m_kxapi;
};

class CODScanLinuxMetricsEvent : public ZvaCore::XMLObject {
public:
    CODScanLinuxMetricsEvent();
    ~CODScanLinuxMetricsEvent() override;
    ZVA_XML_ELEMENT(L"OdsScan")

    bool m_mtOdsEnabled;
    int32_t m_numOfThreadScanCount;
    int32_t m_numOfQueuedTask;
    int32_t m_numOfBypassScan;
};

/* "Platform"'s "AM": the on-demand scan only. */
class CPlatformSpecifiedAMMetricsEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedAMMetricsEvent();
    ~CPlatformSpecifiedAMMetricsEvent() override;
    ZVA_XML_ELEMENT(L"AM")

    CODScanLinuxMetricsEvent m_odsScan;
};

/* Files scanned and their scan time, under a name given per instance. */
class CScanCommonMetrics : public ZvaCore::XMLObject {
public:
    CScanCommonMetrics();
    ~CScanCommonMetrics() override;

    /* Names this instance (UTF-8); null or text that is not valid UTF-8
     * gives the empty name. */
    void initElementName(const char *name);
    wxString ElementName() const;
    wxString GetElementName() const override;

    void SetMetrics(int64_t count, int64_t time);

    int64_t m_totalFileScanCount;
    int64_t m_totalFileScanTimeInUs;

private:
    wxString m_elementName;
};

} // namespace ZvaPluginAm

#endif
