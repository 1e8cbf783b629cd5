/* Event-provider part of the metrics document. */
#include "am_metrics_provider.h"

namespace ZvaPluginAm {

/* A counter and the name its parent gives it. */
struct NamedCounter {
    // This is a raw pointer to a member of the constructing object. The tables that hold it exist
    // only inside the constructors below.
    CMetricsItemPerf *counter;
    const char *name;
};

// There are two independent pairs: totals for all events and totals for events from other
// namespaces. All four default to 0.
CProviderCommonMetrics::CProviderCommonMetrics() : XMLObject(false, true)
{
    AddAttribute("totalCount", &m_totalCount, 0, false);
    AddAttribute("totalTimeInUs", &m_totalTimeInUs, 0, false);
    AddAttribute("otherNsTotalCount", &m_otherNsTotalCount, 0, false);
    AddAttribute("otherNsTotalTimeInUs", &m_otherNsTotalTimeInUs, 0, false);
}

CProviderCommonMetrics::~CProviderCommonMetrics()
{
}

// This writes only the overall pair: SetMetrics(10, 250) leaves totalCount 10 and totalTimeInUs
// 250 and marks both present, replacing any earlier values.
void CProviderCommonMetrics::SetMetrics(int64_t count, int64_t time)
{
    SetMetricsValue(*this, m_totalCount, count);
    SetMetricsValue(*this, m_totalTimeInUs, time);
}

// This writes only the other-namespace pair. The overall pair keeps whatever SetMetrics last
// stored.
void CProviderCommonMetrics::SetOtherNsMetrics(int64_t count, int64_t time)
{
    SetMetricsValue(*this, m_otherNsTotalCount, count);
    SetMetricsValue(*this, m_otherNsTotalTimeInUs, time);
}

// No base initializer is written, so the base is default-constructed before the eight consumer
// counters are named and attached.
CProviderLinuxPluginMetricsEvent::CProviderLinuxPluginMetricsEvent()
{
    // The names are used as written, capitalisation included, since MetricsElementName only
    // converts the text.
    const NamedCounter consumers[] = {
        {&m_am, "Am"},         {&m_ac, "Ac"},         {&m_im, "Im"},         {&m_sensor, "Sensor"},
        {&m_bmEngine, "BmEngine"}, {&m_dalmet, "Dalmet"}, {&m_pellam, "Pellam"}, {&m_brask, "Brask"},
    };
    for (const NamedCounter &c : consumers) {
        c.counter->initElementName(c.name);
        AddChild(c.counter);
    }
}

CProviderLinuxPluginMetricsEvent::~CProviderLinuxPluginMetricsEvent()
{
}

CProviderLinuxFileMetricsEvent::CProviderLinuxFileMetricsEvent()
{
    // Attempted and completed events are separate counters, each with its own name, attached in
    // table order.
    const NamedCounter events[] = {
        {&m_fileCreated, "fileCreated"},     {&m_fileTryOpen, "fileTryOpen"},
        {&m_fileOpened, "fileOpened"},       {&m_fileModified, "fileModified"},
        {&m_fileTryDelete, "fileTryDelete"}, {&m_fileDeleted, "fileDeleted"},
        {&m_fileTryChmod, "fileTryChmod"},   {&m_fileChmoded, "fileChmoded"},
        {&m_fileTryChown, "fileTryChown"},   {&m_fileChowned, "fileChowned"},
        {&m_fileTryRename, "fileTryRename"}, {&m_fileRenamed, "fileRenamed"},
    };
    for (const NamedCounter &e : events) {
        e.counter->initElementName(e.name);
        AddChild(e.counter);
    }
}

CProviderLinuxFileMetricsEvent::~CProviderLinuxFileMetricsEvent()
{
}

CProviderLinuxProcMetricsEvent::CProviderLinuxProcMetricsEvent()
{
    // procCommon is attached first, before the per-operation counters, as the table order sets the
    // order of the children.
    const NamedCounter events[] = {
        {&m_procCommon, "procCommon"},
        {&m_procCreatePre, "procCreatePre"},
        {&m_procCreatePost, "procCreatePost"},
        {&m_procClonePre, "procClonePre"},
        {&m_procClonePost, "procClonePost"},
        {&m_procTerminatePre, "procTerminatePre"},
        {&m_procTerminatePost, "procTerminatePost"},
        {&m_procMmapPre, "procMmapPre"},
        {&m_procMmapPost, "procMmapPost"},
        {&m_procModifyPre, "procModifyPre"},
        {&m_procModifyMemPre, "procModifyMemPre"},
        {&m_procModifyRegsPre, "procModifyRegsPre"},
        {&m_procModifyProcPre, "procModifyProcPre"},
    };
    for (const NamedCounter &e : events) {
        e.counter->initElementName(e.name);
        AddChild(e.counter);
    }
}

CProviderLinuxProcMetricsEvent::~CProviderLinuxProcMetricsEvent()
{
}

CProviderLinuxNetMetricsEvent::CProviderLinuxNetMetricsEvent()
{
    const NamedCounter events[] = {
        {&m_netDnsQueryPre, "netDnsQueryPre"},
        {&m_netConnectPre, "netConnectPre"},
        {&m_netListenPost, "netListenPost"},
        {&m_netAcceptPost, "netAcceptPost"},
    };
    for (const NamedCounter &e : events) {
        e.counter->initElementName(e.name);
        AddChild(e.counter);
    }
}

CProviderLinuxNetMetricsEvent::~CProviderLinuxNetMetricsEvent()
{
}

// This constructor is identical to the async one: the same three sub-sections are attached in the
// same order.
CProviderLinuxSyncMetrics::CProviderLinuxSyncMetrics() : XMLObject(false, true)
{
    AddChild(&m_fileEvents);
    AddChild(&m_processEvents);
    AddChild(&m_networkEvents);
}

CProviderLinuxSyncMetrics::~CProviderLinuxSyncMetrics()
{
}

CProviderLinuxAsyncMetrics::CProviderLinuxAsyncMetrics() : XMLObject(false, true)
{
    AddChild(&m_fileEvents);
    AddChild(&m_processEvents);
    AddChild(&m_networkEvents);
}

CProviderLinuxAsyncMetrics::~CProviderLinuxAsyncMetrics()
{
}

// The sync part is attached before the async part.
CPlatformSpecifiedProviderMetricsEvent::CPlatformSpecifiedProviderMetricsEvent() : XMLObject(false, true)
{
    AddChild(&m_sync);
    AddChild(&m_async);
}

CPlatformSpecifiedProviderMetricsEvent::~CPlatformSpecifiedProviderMetricsEvent()
{
}

} // namespace ZvaPluginAm
