/* Metrics document "MetricsEvent": the daemon's answer to the plugin's
 * metrics command.  The whole tree is one object: every element is a member
 * built by its parent's constructor, so a document costs the same whatever
 * is filled, and two documents share nothing.  The reply is written with
 * ToXML(out, 0, true), so that every attribute appears, filled or not. */
#ifndef AM_METRICS_EVENT_H
#define AM_METRICS_EVENT_H

#include <cstdint>

#include "am_metrics_am.h"
#include "am_metrics_components.h"
#include "am_metrics_counters.h"
#include "am_metrics_platform.h"
#include "am_metrics_provider.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* Times in microseconds since the epoch (real-time clock). */
class CMetricsEvent : public ZvaCore::XMLObject {
public:
    CMetricsEvent();
    ~CMetricsEvent() override;
    ZVA_XML_ELEMENT(L"MetricsEvent")

    CIMMetricsEvent m_im;
    CSensorMetricsEvent m_sensor;
    CAcMetricsEvent m_ac;
    CAmMetricsEvent m_am;
    CPlatformSpecifiedMetricsEvent m_platform;
    CDalmetMetricsEvent m_dalmet;
    int64_t m_zvspState;
    int64_t m_startTimeInUs;
    int64_t m_currentTimeInUs;
};

/* Belongs to the plugin's vocabulary; nothing here constructs it. */
class CMetricsEvents : public ZvaCore::XMLObjectListOf<CMetricsEvent> {
public:
    CMetricsEvents();
    ~CMetricsEvents() override;
    ZVA_XML_ELEMENT(L"MetricsEvents")
};

} // namespace ZvaPluginAm

#endif
