/* Item performance counters of the metrics document, and the helpers that
 * every metrics class uses. */
#include "am_metrics_counters.h"

#include "zva_core/xml_utf8.h"

namespace ZvaPluginAm {

// Every instance-named class of the metrics document converts its name through here, so a change
// to this conversion renames all of their elements at once.
wxString MetricsElementName(const char *name)
{
    return ZvaCore::FromWellFormedUTF8(name);
}

// The text is assigned first, and then the attribute bound to that member's address is marked not
// null. The member should therefore be one that obj has already registered with AddAttribute.
void SetMetricsText(ZvaCore::XMLObject &obj, wxString &member, const char *text)
{
    member = ZvaCore::FromValidatedUTF8(text);
    obj.SetAttributeNull(&member, false);
}

// Both attributes are bound to member addresses with default 0. The element name starts empty, so
// the owner must call initElementName before the document is written.
CMetricsItemPerf::CMetricsItemPerf() : XMLObject(false, true)
{
    AddAttribute("count", &m_count, 0, false);
    AddAttribute("totalTimeInUs", &m_totalTimeInUs, 0, false);
}

CMetricsItemPerf::~CMetricsItemPerf()
{
}

void CMetricsItemPerf::initElementName(const char *name)
{
    m_elementName = MetricsElementName(name);
}

// This is the non-virtual accessor. GetElementName below returns the same string and is the
// override of the XMLObject virtual.
wxString CMetricsItemPerf::ElementName() const
{
    return m_elementName;
}

wxString CMetricsItemPerf::GetElementName() const
{
    return m_elementName;
}

// This overwrites rather than adds: SetMetrics(3, 1500) leaves count 3 and totalTimeInUs 1500
// whatever was stored before, and marks both attributes present. The derived class's
// other-namespace pair is not touched.
void CMetricsItemPerf::SetMetrics(int64_t count, int64_t time)
{
    SetMetricsValue(*this, m_count, count);
    SetMetricsValue(*this, m_totalTimeInUs, time);
}

// The base constructor has already registered count and totalTimeInUs, so the two other-namespace
// attributes are registered after them. Naming and SetMetrics are inherited unchanged.
CMetricsLinuxItemPerf::CMetricsLinuxItemPerf()
{
    AddAttribute("otherNsCount", &m_otherNsCount, 0, false);
    AddAttribute("otherNsTotalTimeInUs", &m_otherNsTotalTimeInUs, 0, false);
}

CMetricsLinuxItemPerf::~CMetricsLinuxItemPerf()
{
}

// This touches only the other-namespace pair, so it and SetMetrics can be called in either order
// without disturbing each other.
void CMetricsLinuxItemPerf::SetOtherNsMetrics(int64_t count, int64_t time)
{
    SetMetricsValue(*this, m_otherNsCount, count);
    SetMetricsValue(*this, m_otherNsTotalTimeInUs, time);
}

// This class uses the same naming scheme but is not derived from CMetricsItemPerf, so it cannot be
// held through a CMetricsItemPerf pointer.
CMetricsCacheItemPerf::CMetricsCacheItemPerf() : XMLObject(false, true)
{
    AddAttribute("count", &m_count, 0, false);
    AddAttribute("totalSizeInBytes", &m_totalSizeInBytes, 0, false);
    AddAttribute("numOfCacheHit", &m_numOfCacheHit, 0, false);
    AddAttribute("numOfCacheCheck", &m_numOfCacheCheck, 0, false);
    AddAttribute("numOfCacheDroppedItem", &m_numOfCacheDroppedItem, 0, false);
    AddAttribute("cacheHitRate", &m_cacheHitRate, 0, false);
}

CMetricsCacheItemPerf::~CMetricsCacheItemPerf()
{
}

void CMetricsCacheItemPerf::initElementName(const char *name)
{
    m_elementName = MetricsElementName(name);
}

wxString CMetricsCacheItemPerf::ElementName() const
{
    return m_elementName;
}

wxString CMetricsCacheItemPerf::GetElementName() const
{
    return m_elementName;
}

// cacheHitRate is stored exactly as passed. Nothing here derives it from numOfCacheHit and
// numOfCacheCheck or checks that they agree. All six attributes are overwritten and marked
// present.
void CMetricsCacheItemPerf::SetMetrics(int64_t count, int64_t totalSizeInBytes, int64_t numOfCacheHit,
                                       int64_t numOfCacheCheck, int64_t numOfCacheDroppedItem,
                                       int64_t cacheHitRate)
{
    SetMetricsValue(*this, m_count, count);
    SetMetricsValue(*this, m_totalSizeInBytes, totalSizeInBytes);
    SetMetricsValue(*this, m_numOfCacheHit, numOfCacheHit);
    SetMetricsValue(*this, m_numOfCacheCheck, numOfCacheCheck);
    SetMetricsValue(*this, m_numOfCacheDroppedItem, numOfCacheDroppedItem);
    SetMetricsValue(*this, m_cacheHitRate, cacheHitRate);
}

CMetricsFilteringItemPerf::CMetricsFilteringItemPerf() : XMLObject(false, true)
{
    AddAttribute("activeFilteringCount", &m_activeFilteringCount, 0, false);
    AddAttribute("totalFilteredCount", &m_totalFilteredCount, 0, false);
    AddAttribute("processActTotalFilteredCount", &m_processActTotalFilteredCount, 0, false);
    AddAttribute("fileActTotalFilteredCount", &m_fileActTotalFilteredCount, 0, false);
    AddAttribute("registryActTotalFilteredCount", &m_registryActTotalFilteredCount, 0, false);
    AddAttribute("connectionActTotalFilteredCount", &m_connectionActTotalFilteredCount, 0, false);
    AddAttribute("dnsQueryActTotalFilteredCount", &m_dnsQueryActTotalFilteredCount, 0, false);
    AddAttribute("portlistenActTotalFilteredCount", &m_portlistenActTotalFilteredCount, 0, false);
    AddAttribute("userAccountActTotalFilteredCount", &m_userAccountActTotalFilteredCount, 0, false);
}

CMetricsFilteringItemPerf::~CMetricsFilteringItemPerf()
{
}

void CMetricsFilteringItemPerf::initElementName(const char *name)
{
    m_elementName = MetricsElementName(name);
}

wxString CMetricsFilteringItemPerf::ElementName() const
{
    return m_elementName;
}

wxString CMetricsFilteringItemPerf::GetElementName() const
{
    return m_elementName;
}

// All nine arguments share one type, so the compiler will not catch two that are swapped. Keep
// call sites in parameter order. Every attribute is overwritten and marked present.
void CMetricsFilteringItemPerf::SetMetrics(int64_t activeFilteringCount, int64_t totalFilteredCount,
                                           int64_t processActTotalFilteredCount,
                                           int64_t fileActTotalFilteredCount,
                                           int64_t registryActTotalFilteredCount,
                                           int64_t connectionActTotalFilteredCount,
                                           int64_t dnsQueryActTotalFilteredCount,
                                           int64_t portlistenActTotalFilteredCount,
                                           int64_t userAccountActTotalFilteredCount)
{
    SetMetricsValue(*this, m_activeFilteringCount, activeFilteringCount);
    SetMetricsValue(*this, m_totalFilteredCount, totalFilteredCount);
    SetMetricsValue(*this, m_processActTotalFilteredCount, processActTotalFilteredCount);
    SetMetricsValue(*this, m_fileActTotalFilteredCount, fileActTotalFilteredCount);
    SetMetricsValue(*this, m_registryActTotalFilteredCount, registryActTotalFilteredCount);
    SetMetricsValue(*this, m_connectionActTotalFilteredCount, connectionActTotalFilteredCount);
    SetMetricsValue(*this, m_dnsQueryActTotalFilteredCount, dnsQueryActTotalFilteredCount);
    SetMetricsValue(*this, m_portlistenActTotalFilteredCount, portlistenActTotalFilteredCount);
    SetMetricsValue(*this, m_userAccountActTotalFilteredCount, userAccountActTotalFilteredCount);
}

} // namespace ZvaPluginAm
