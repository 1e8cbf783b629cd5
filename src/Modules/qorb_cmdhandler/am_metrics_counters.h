/* Item performance counters of the metrics document: small elements that
 * say how often one item ran (one consumer of one kind of event, one cache,
 * one filter) and how long it took.  Their element name is not fixed by the
 * class: the parent names each instance with initElementName() before it
 * registers it, so that one class serves many differently named elements.
 * An instance never named cannot be written (the writer refuses the whole
 * document rather than print a nameless element). */
#ifndef AM_METRICS_COUNTERS_H
#define AM_METRICS_COUNTERS_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* The plain pair: "count" and "totalTimeInUs" (microseconds). */
class CMetricsItemPerf : public ZvaCore::XMLObject {
public:
    CMetricsItemPerf();
    ~CMetricsItemPerf() override;

    /* Names this instance (UTF-8); null or text that is not valid UTF-8
     * gives the empty name. */
    void initElementName(const char *name);
    wxString ElementName() const;
    wxString GetElementName() const override;

    void SetMetrics(int64_t count, int64_t time);

    int64_t m_count;
    int64_t m_totalTimeInUs;

private:
    wxString m_elementName;
};

/* The pair, then the same pair for events that came from other
 * namespaces. */
class CMetricsLinuxItemPerf : public CMetricsItemPerf {
public:
    CMetricsLinuxItemPerf();
    ~CMetricsLinuxItemPerf() override;

    void SetOtherNsMetrics(int64_t count, int64_t time);

    int64_t m_otherNsCount;
    int64_t m_otherNsTotalTimeInUs;
};

/* Counters of one cache. */
class CMetricsCacheItemPerf : public ZvaCore::XMLObject {
public:
    CMetricsCacheItemPerf();
    ~CMetricsCacheItemPerf() override;

    void initElementName(const char *name);
    wxString ElementName() const;
    wxString GetElementName() const override;

    void SetMetrics(int64_t count, int64_t totalSizeInBytes, int64_t numOfCacheHit, int64_t numOfCacheCheck,
                    int64_t numOfCacheDroppedItem, int64_t cacheHitRate);

    int64_t m_count;
    int64_t m_totalSizeInBytes;
    int64_t m_numOfCacheHit;
    int64_t m_numOfCacheCheck;
    int64_t m_numOfCacheDroppedItem;
    int64_t m_cacheHitRate;

private:
    wxString m_elementName;
};

/* Counters of one filter, in total and by kind of activity. */
class CMetricsFilteringItemPerf : public ZvaCore::XMLObject {
public:
    CMetricsFilteringItemPerf();
    ~CMetricsFilteringItemPerf() override;

    void initElementName(const char *name);
    wxString ElementName() const;
    wxString GetElementName() const override;

    void SetMetrics(int64_t activeFilteringCount, int64_t totalFilteredCount,
                    int64_t processActTotalFilteredCount, int64_t fileActTotalFilteredCount,
                    int64_t registryActTotalFilteredCount, int64_t connectionActTotalFilteredCount,
                    int64_t dnsQueryActTotalFilteredCount, int64_t portlistenActTotalFilteredCount,
                    int64_t userAccountActTotalFilteredCount);

    int64_t m_activeFilteringCount;
    int64_t m_totalFilteredCount;
    int64_t m_processActTotalFilteredCount;
    int64_t m_fileActTotalFilteredCount;
    int64_t m_registryActTotalFilteredCount;
    int64_t m_connectionActTotalFilteredCount;
    int64_t m_dnsQueryActTotalFilteredCount;
    int64_t m_portlistenActTotalFilteredCount;
    int64_t m_userAccountActTotalFilteredCount;

private:
    wxString m_elementName;
};

/* Helpers shared by the metrics classes. */

/* The element name an instance-named class takes from initElementName. */
wxString MetricsElementName(const char *name);

/* Stores a number and makes its attribute present. */
template <class T> inline void SetMetricsValue(ZvaCore::XMLObject &obj, T &member, T value)
{
    member = value;
    obj.SetAttributeNull(&member, false);
}

/* What every text setter of the metrics document does: null or text that is
 * not valid UTF-8 stores the empty string, and the attribute is present
 * either way. */
void SetMetricsText(ZvaCore::XMLObject &obj, wxString &member, const char *text);

} // namespace ZvaPluginAm

#endif
