/* Anti-malware part of the metrics document. */
#include "am_metrics_am.h"

#include "am_metrics_counters.h"

namespace ZvaPluginAm {

// Registers both flags by address under their attribute names; like every other constructor in
// this file it passes (false, true) to XMLObject.
CBMConfigurationMetrics::CBMConfigurationMetrics() : XMLObject(false, true)
{
    AddAttribute("tuvoEnabled", &m_tuvoEnabled, false);
    AddAttribute("tuvoReportEnabled", &m_tuvoReportEnabled, false);
}

CBMConfigurationMetrics::~CBMConfigurationMetrics()
{
}

CMLConfigurationMetrics::CMLConfigurationMetrics() : XMLObject(false, true)
{
    AddAttribute("velmorexFileScanEnabled", &m_velmorexFileScanEnabled, false);
}

CMLConfigurationMetrics::~CMLConfigurationMetrics()
{
}

CRTScanConfigurationMetrics::CRTScanConfigurationMetrics() : XMLObject(false, true)
{
    // Children are registered before the two attributes; members are constructed before the body
    // runs, so these addresses point at live objects.
    AddChild(&m_behaviorMonitor);
    AddChild(&m_machineLearning);
    AddAttribute("scanEnabled", &m_scanEnabled, false);
    AddAttribute("scanSchedule", &m_scanSchedule, false);
}

CRTScanConfigurationMetrics::~CRTScanConfigurationMetrics()
{
}

void CRTScanConfigurationMetrics::SetScanSchedule(const char *text)
{
    // Goes through the shared helper, which gets the owning object as well as the member, as
    // SetMetricsValue does for numbers; every text setter in this file works the same way.
    SetMetricsText(*this, m_scanSchedule, text);
}

// Four version texts, but only xqcpr and xqbmfLocal have setters in this class.
CPatternVersionMetrics::CPatternVersionMetrics() : XMLObject(false, true)
{
    AddAttribute("xqcprVer", &m_xqcprVer, false);
    AddAttribute("xqbmlopVer", &m_xqbmlopVer, false);
    AddAttribute("xqrdctVer", &m_xqrdctVer, false);
    AddAttribute("xqbmfLocalVer", &m_xqbmfLocalVer, false);
}

CPatternVersionMetrics::~CPatternVersionMetrics()
{
}

void CPatternVersionMetrics::SetXqcprVer(const char *text)
{
    SetMetricsText(*this, m_xqcprVer, text);
}

void CPatternVersionMetrics::SetXqbmfLocalVer(const char *text)
{
    SetMetricsText(*this, m_xqbmfLocalVer, text);
}

CScanConfigurationMetrics::CScanConfigurationMetrics() : XMLObject(false, true)
{
    // realtimeScan is registered before patternVersion although declared after it; this
    // registration order is the one the class's header comment describes.
    AddChild(&m_realtimeScan);
    AddChild(&m_patternVersion);
}

CScanConfigurationMetrics::~CScanConfigurationMetrics()
{
}

CKxapiEngineMetrics::CKxapiEngineMetrics() : XMLObject(false, true)
{
    // The three ints get 0 as the default argument, the three texts get none.
    AddAttribute("scanFlag", &m_scanFlag, 0, false);
    AddAttribute("disableReason", &m_disableReason, 0, false);
    AddAttribute("telemetryEnable", &m_telemetryEnable, 0, false);
    AddAttribute("metrics", &m_metrics, false);
    AddAttribute("telemetry", &m_telemetry, false);
    AddAttribute("psmetric", &m_psmetric, false);
}

CKxapiEngineMetrics::~CKxapiEngineMetrics()
{
}

void CKxapiEngineMetrics::SetMetrics(const char *text)
{
    SetMetricsText(*this, m_metrics, text);
}

void CKxapiEngineMetrics::SetTelemetry(const char *text)
{
    SetMetricsText(*this, m_telemetry, text);
}

CCommonKxapiMetrics::CCommonKxapiMetrics() : XMLObject(false, true)
{
    AddChild(&m_kxapiEngine);
}

CCommonKxapiMetrics::~CCommonKxapiMetrics()
{
}

CAmMetricsEvent::CAmMetricsEvent() : XMLObject(false, true)
{
    AddChild(&m_scanConfiguration);
    AddChild(&m_kxapi);
}

CAmMetricsEvent::~CAmMetricsEvent()
{
}

// The three counters default to 0; the bool has no default argument.
CODScanLinuxMetricsEvent::CODScanLinuxMetricsEvent() : XMLObject(false, true)
{
    AddAttribute("mtOdsEnabled", &m_mtOdsEnabled, false);
    AddAttribute("numOfThreadScanCount", &m_numOfThreadScanCount, 0, false);
    AddAttribute("numOfQueuedTask", &m_numOfQueuedTask, 0, false);
    AddAttribute("numOfBypassScan", &m_numOfBypassScan, 0, false);
}

CODScanLinuxMetricsEvent::~CODScanLinuxMetricsEvent()
{
}

CPlatformSpecifiedAMMetricsEvent::CPlatformSpecifiedAMMetricsEvent() : XMLObject(false, true)
{
    AddChild(&m_odsScan);
}

CPlatformSpecifiedAMMetricsEvent::~CPlatformSpecifiedAMMetricsEvent()
{
}

CScanCommonMetrics::CScanCommonMetrics() : XMLObject(false, true)
{
    AddAttribute("totalFileScanCount", &m_totalFileScanCount, 0, false);
    AddAttribute("totalFileScanTimeInUs", &m_totalFileScanTimeInUs, 0, false);
}

CScanCommonMetrics::~CScanCommonMetrics()
{
}

// Until this runs the name is the empty wxString; MetricsElementName converts the UTF-8 text, and
// null or invalid input ends as the empty name.
void CScanCommonMetrics::initElementName(const char *name)
{
    m_elementName = MetricsElementName(name);
}

wxString CScanCommonMetrics::ElementName() const
{
    return m_elementName;
}

// Overrides the base's virtual; this class has no ZVA_XML_ELEMENT, so its name comes only from
// initElementName.
wxString CScanCommonMetrics::GetElementName() const
{
    return m_elementName;
}

// Sets both totals at once: SetMetrics(3, 1500) gives totalFileScanCount 3 and
// totalFileScanTimeInUs 1500, with the time taken as given and no unit conversion.
void CScanCommonMetrics::SetMetrics(int64_t count, int64_t time)
{
    SetMetricsValue(*this, m_totalFileScanCount, count);
    SetMetricsValue(*this, m_totalFileScanTimeInUs, time);
}

} // namespace ZvaPluginAm
