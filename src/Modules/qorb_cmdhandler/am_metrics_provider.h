/* Event-provider part of the metrics document ("EventProvider" under
 * "Platform"): for the file, process and network events of the host's event
 * provider, delivered synchronously and asynchronously, how many of each
 * kind were handled and how long that took, in total and for each of eight
 * consumers, and the same for events from other namespaces.  The subtree is
 * fixed: 530 elements below "EventProvider", built inside the document. */
#ifndef AM_METRICS_PROVIDER_H
#define AM_METRICS_PROVIDER_H

#include <cstdint>

#include "am_metrics_counters.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* Totals of one group of events.  Only a base: it has no element name of
 * its own. */
class CProviderCommonMetrics : public ZvaCore::XMLObject {
public:
    CProviderCommonMetrics();
    ~CProviderCommonMetrics() override;

    void SetMetrics(int64_t count, int64_t time);
    void SetOtherNsMetrics(int64_t count, int64_t time);

    int64_t m_totalCount;
    int64_t m_totalTimeInUs;
    int64_t m_otherNsTotalCount;
    int64_t m_otherNsTotalTimeInUs;
};

/* One kind of event: its own counters over all consumers (those of the
 * base) and one counter element per consumer, written in the order of the
 * members.  Its name is given by the group that holds it. */
class CProviderLinuxPluginMetricsEvent : public CMetricsLinuxItemPerf {
public:
    CProviderLinuxPluginMetricsEvent();
    ~CProviderLinuxPluginMetricsEvent() override;

    CMetricsLinuxItemPerf m_am;
    CMetricsLinuxItemPerf m_ac;
    CMetricsLinuxItemPerf m_im;
    CMetricsLinuxItemPerf m_sensor;
    CMetricsLinuxItemPerf m_bmEngine;
    CMetricsLinuxItemPerf m_dalmet;
    CMetricsLinuxItemPerf m_pellam;
    CMetricsLinuxItemPerf m_brask;
};

/* The groups hold their event elements as children in the order of the
 * members; ChildAt(i) is the i-th of them. */
class CProviderLinuxFileMetricsEvent : public CProviderCommonMetrics {
public:
    CProviderLinuxFileMetricsEvent();
    ~CProviderLinuxFileMetricsEvent() override;
    ZVA_XML_ELEMENT(L"FileEvents")

    CProviderLinuxPluginMetricsEvent m_fileCreated;
    CProviderLinuxPluginMetricsEvent m_fileTryOpen;
    CProviderLinuxPluginMetricsEvent m_fileOpened;
    CProviderLinuxPluginMetricsEvent m_fileModified;
    CProviderLinuxPluginMetricsEvent m_fileTryDelete;
    CProviderLinuxPluginMetricsEvent m_fileDeleted;
    CProviderLinuxPluginMetricsEvent m_fileTryChmod;
    CProviderLinuxPluginMetricsEvent m_fileChmoded;
    CProviderLinuxPluginMetricsEvent m_fileTryChown;
    CProviderLinuxPluginMetricsEvent m_fileChowned;
    CProviderLinuxPluginMetricsEvent m_fileTryRename;
    CProviderLinuxPluginMetricsEvent m_fileRenamed;
};

class CProviderLinuxProcMetricsEvent : public CProviderCommonMetrics {
public:
    CProviderLinuxProcMetricsEvent();
    ~CProviderLinuxProcMetricsEvent() override;
    ZVA_XML_ELEMENT(L"ProcessEvents")

    CProviderLinuxPluginMetricsEvent m_procCommon;
    CProviderLinuxPluginMetricsEvent m_procCreatePre;
    CProviderLinuxPluginMetricsEvent m_procCreatePost;
    CProviderLinuxPluginMetricsEvent m_procClonePre;
    CProviderLinuxPluginMetricsEvent m_procClonePost;
    CProviderLinuxPluginMetricsEvent m_procTerminatePre;
    CProviderLinuxPluginMetricsEvent m_procTerminatePost;
    CProviderLinuxPluginMetricsEvent m_procMmapPre;
    CProviderLinuxPluginMetricsEvent m_procMmapPost;
    CProviderLinuxPluginMetricsEvent m_procModifyPre;
    CProviderLinuxPluginMetricsEvent m_procModifyMemPre;
    CProviderLinuxPluginMetricsEvent m_procModifyRegsPre;
    CProviderLinuxPluginMetricsEvent m_procModifyProcPre;
};

class CProviderLinuxNetMetricsEvent : public CProviderCommonMetrics {
public:
    CProviderLinuxNetMetricsEvent();
    ~CProviderLinuxNetMetricsEvent() override;
    ZVA_XML_ELEMENT(L"NetworkEvents")

    CProviderLinuxPluginMetricsEvent m_netDnsQueryPre;
    CProviderLinuxPluginMetricsEvent m_netConnectPre;
    CProviderLinuxPluginMetricsEvent m_netListenPost;
    CProviderLinuxPluginMetricsEvent m_netAcceptPost;
};

class CProviderLinuxSyncMetrics : public ZvaCore::XMLObject {
public:
    CProviderLinuxSyncMetrics();
    ~CProviderLinuxSyncMetrics() override;
    ZVA_XML_ELEMENT(L"Sync")

    CProviderLinuxFileMetricsEvent m_fileEvents;
    CProviderLinuxProcMetricsEvent m_processEvents;
    CProviderLinuxNetMetricsEvent m_networkEvents;
};

class CProviderLinuxAsyncMetrics : public ZvaCore::XMLObject {
public:
    CProviderLinuxAsyncMetrics();
    ~CProviderLinuxAsyncMetrics() override;
    ZVA_XML_ELEMENT(L"Async")

    CProviderLinuxFileMetricsEvent m_fileEvents;
    CProviderLinuxProcMetricsEvent m_processEvents;
    CProviderLinuxNetMetricsEvent m_networkEvents;
};

class CPlatformSpecifiedProviderMetricsEvent : public ZvaCore::XMLObject {
public:
    CPlatformSpecifiedProviderMetricsEvent();
    ~CPlatformSpecifiedProviderMetricsEvent() override;
    ZVA_XML_ELEMENT(L"EventProvider")

    CProviderLinuxSyncMetrics m_sync;
    CProviderLinuxAsyncMetrics m_async;
};

} // namespace ZvaPluginAm

#endif
