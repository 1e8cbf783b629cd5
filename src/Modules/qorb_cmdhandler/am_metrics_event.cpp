/* Metrics document "MetricsEvent". */
#include "am_metrics_event.h"

namespace ZvaPluginAm {

// Six sections are attached by member address, so they live exactly as long as this document, then
// three attributes. Nothing here reads the clock for the two times.
CMetricsEvent::CMetricsEvent() : XMLObject(false, true)
{
    AddChild(&m_im);
    AddChild(&m_sensor);
    AddChild(&m_ac);
    AddChild(&m_am);
    AddChild(&m_platform);
    AddChild(&m_dalmet);
    AddAttribute("ZvspState", &m_zvspState, 0, false);
    AddAttribute("startTimeInUs", &m_startTimeInUs, 0, false);
    AddAttribute("currentTimeInUs", &m_currentTimeInUs, 0, false);
}

CMetricsEvent::~CMetricsEvent()
{
}

CMetricsEvents::CMetricsEvents() : XMLObjectListOf(false, false)
{
}

CMetricsEvents::~CMetricsEvents()
{
}

} // namespace ZvaPluginAm
