/* Metrics documents per second as the metrics command makes them:
 * construct one "MetricsEvent", fill every counter the way the metrics
 * report does (the event-provider counters through their setters, the other
 * numbers by assignment, the texts through their setters) and write it with
 * every attribute into a memory stream.  Beside it tinyxml2's XMLPrinter
 * writes the same 562 element names and 2,367 attribute names and values
 * from plain arrays, and the two rates are reported as a ratio.  A third
 * benchmark times the construction and destruction of one empty document. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml2.h>
#include <wx/mstream.h>

#include "am_metrics_event.h"
#include "peer_reporter.h"
#include "zva_core/xml_utf8.h"

namespace {

using namespace ZvaPluginAm;

/* What the daemon's modules report: one quadruple per counter element of
 * the event provider, numbers for the rest, and the texts. */
struct Report {
    int64_t provider[2][3][13][9][4];
    int64_t groups[2][3][4];
    std::vector<int64_t> numbers;   /* every other number, in document order */
    std::string sensor, engine, topFiles, topProcesses, topDirs, schedule;

    Report() : numbers(4096)
    {
        uint64_t n = 1000003;   /* wraps as a generator must, unsigned */
        for (auto &d : provider)
            for (auto &g : d)
                for (auto &e : g)
                    for (auto &c : e)
                        for (int64_t &v : c)
                            v = (int64_t)((n = n * 6364136223846793005ULL + 1442695040888963407ULL) >> 20);
        for (auto &d : groups)
            for (auto &g : d)
                for (int64_t &v : g)
                    v = (int64_t)((n = n * 6364136223846793005ULL + 1442695040888963407ULL) >> 24);
        for (int64_t &v : numbers)
            v = (int64_t)((n = n * 6364136223846793005ULL + 1442695040888963407ULL) >> 40);
        sensor = "{\"events\": 1843, \"dropped\": 0, \"queue\": \"<idle>\", \"uptime\": 86400}";
        engine = "acengine 2.4.1018 ruleset=17 mode=lockdown";
        topFiles = "/usr/lib/x86_64-linux-gnu/libc.so.6:4211;/usr/bin/bash:1720;/etc/ld.so.cache:1544";
        topProcesses = "/usr/sbin/sshd:902;/usr/bin/python3:615;/usr/lib/systemd/systemd-journald:388";
        topDirs = "/var/log:3100;/tmp:2288;/home/alice/.cache:1200";
        schedule = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23";
    }
};

void FillEvent(CProviderLinuxPluginMetricsEvent &e, const int64_t (&q)[9][4])
{
    CMetricsLinuxItemPerf *consumers[] = {&e.m_am,     &e.m_ac,       &e.m_im,     &e.m_sensor,
                                          &e.m_dalmet, &e.m_bmEngine, &e.m_pellam, &e.m_brask};
    for (int i = 0; i < 8; i++) {
        consumers[i]->SetMetrics(q[i][0], q[i][1]);
        consumers[i]->SetOtherNsMetrics(q[i][2], q[i][3]);
    }
    e.SetMetrics(q[8][0], q[8][1]);
    e.SetOtherNsMetrics(q[8][2], q[8][3]);
}

void FillGroup(CProviderCommonMetrics &group, const int64_t (&totals)[4], const int64_t (&events)[13][9][4])
{
    group.SetMetrics(totals[0], totals[1]);
    group.SetOtherNsMetrics(totals[2], totals[3]);
    for (size_t i = 0; i < group.ChildCount(); i++)
        FillEvent(*static_cast<CProviderLinuxPluginMetricsEvent *>(group.ChildAt(i)), events[i]);
}

/* Every number below `obj` but in `skip`, assigned and made present as the
 * report does, member by member. */
void FillNumbers(ZvaCore::XMLObject &obj, const ZvaCore::XMLObject &skip, const Report &r, size_t &next)
{
    if (&obj == &skip)
        return;
    for (size_t i = 0; i < obj.AttributeCount(); i++) {
        const ZvaCore::XMLAttribute &a = obj.AttributeAt(i);
        int64_t v = r.numbers[next++ % r.numbers.size()];
        switch (a.type) {
        case ZvaCore::XML_ATTR_BOOL:
            *static_cast<bool *>(a.member) = v & 1;
            break;
        case ZvaCore::XML_ATTR_INT32:
            *static_cast<int32_t *>(a.member) = static_cast<int32_t>(v);
            break;
        case ZvaCore::XML_ATTR_INT64:
            *static_cast<int64_t *>(a.member) = v;
            break;
        case ZvaCore::XML_ATTR_STRING:
            continue;
        }
        obj.SetAttributeNull(a.member, false);
    }
    for (size_t i = 0; i < obj.ChildCount(); i++)
        FillNumbers(*obj.ChildAt(i), skip, r, next);
}

void FillDocument(CMetricsEvent &doc, const Report &r)
{
    auto &provider = doc.m_platform.m_eventProvider;
    ZvaCore::XMLObject *deliveries[2] = {&provider.m_sync, &provider.m_async};
    for (int d = 0; d < 2; d++)
        for (int g = 0; g < 3; g++)
            FillGroup(*static_cast<CProviderCommonMetrics *>(deliveries[d]->ChildAt(g)), r.groups[d][g],
                      r.provider[d][g]);

    size_t next = 0;
    FillNumbers(doc, provider, r, next);

    doc.m_sensor.SetMetricsReport(r.sensor.c_str());
    doc.m_ac.SetACEngine(r.engine.c_str());
    doc.m_im.SetIMEngine("imengine 1.2.0");
    doc.m_dalmet.SetEngineVersion("3.1.0.1104");
    doc.m_dalmet.SetProcessTableVersion("12");
    doc.m_platform.m_telemetry.SetTopNScannedFiles(r.topFiles.c_str());
    doc.m_platform.m_telemetry.SetTopNBusyProcess(r.topProcesses.c_str());
    doc.m_platform.m_telemetry.SetTopNDirPath(r.topDirs.c_str());
    doc.m_am.m_scanConfiguration.m_realtimeScan.SetScanSchedule(r.schedule.c_str());
    doc.m_am.m_scanConfiguration.m_patternVersion.SetXqcprVer("19.541.00");
    doc.m_am.m_scanConfiguration.m_patternVersion.SetXqbmfLocalVer("2.1089.00");
    doc.m_am.m_kxapi.m_kxapiEngine.SetMetrics("scans=1843;avg_us=412");
    doc.m_am.m_kxapi.m_kxapiEngine.SetTelemetry("cache_hit=0.92");
}

void WriteDocument(const Report &r, wxMemoryOutputStream &out)
{
    CMetricsEvent doc;
    FillDocument(doc, r);
    if (doc.ToXML(out, 0, true) != 0)
        abort();
}

/* The same document as plain arrays: elements in document order with their
 * depth, attributes with their kind and value. */
struct PlainAttr {
    std::string name;
    ZvaCore::XMLAttributeType type;
    int64_t number;
    std::string text;
};

struct PlainElement {
    std::string name;
    int depth;
    std::vector<PlainAttr> attrs;
};

void Flatten(const ZvaCore::XMLObject &obj, int depth, std::vector<PlainElement> &out)
{
    PlainElement e{ZvaCore::ToUTF8(obj.GetElementName()), depth, {}};
    for (size_t i = 0; i < obj.AttributeCount(); i++) {
        const ZvaCore::XMLAttribute &a = obj.AttributeAt(i);
        PlainAttr p{a.name, a.type, 0, ""};
        switch (a.type) {
        case ZvaCore::XML_ATTR_BOOL: p.number = *static_cast<const bool *>(a.member); break;
        case ZvaCore::XML_ATTR_INT32: p.number = *static_cast<const int32_t *>(a.member); break;
        case ZvaCore::XML_ATTR_INT64: p.number = *static_cast<const int64_t *>(a.member); break;
        case ZvaCore::XML_ATTR_STRING: p.text = ZvaCore::ToUTF8(*static_cast<const wxString *>(a.member)); break;
        }
        e.attrs.push_back(p);
    }
    out.push_back(e);
    for (size_t i = 0; i < obj.ChildCount(); i++)
        Flatten(*obj.ChildAt(i), depth + 1, out);
}

void PrintDocument(const std::vector<PlainElement> &plain, wxMemoryOutputStream &out)
{
    tinyxml2::XMLPrinter p;
    int open = 0;
    for (const PlainElement &e : plain) {
        for (; open > e.depth; open--)
            p.CloseElement();
        p.OpenElement(e.name.c_str());
        open++;
        for (const PlainAttr &a : e.attrs) {
            switch (a.type) {
            case ZvaCore::XML_ATTR_BOOL: p.PushAttribute(a.name.c_str(), a.number != 0); break;
            case ZvaCore::XML_ATTR_INT32: p.PushAttribute(a.name.c_str(), static_cast<int>(a.number)); break;
            case ZvaCore::XML_ATTR_INT64: p.PushAttribute(a.name.c_str(), a.number); break;
            case ZvaCore::XML_ATTR_STRING: p.PushAttribute(a.name.c_str(), a.text.c_str()); break;
            }
        }
    }
    for (; open > 0; open--)
        p.CloseElement();
    out.Write(p.CStr(), static_cast<size_t>(p.CStrSize()) - 1);
}

/* The counts of the plain arrays tinyxml2 prints, so that both sides of the
 * ratio visibly write the same document. */
void CountPlain(const std::vector<PlainElement> &plain, benchmark::State &state)
{
    size_t attributes = 0;
    for (const PlainElement &e : plain)
        attributes += e.attrs.size();
    state.counters["elements"] = static_cast<double>(plain.size());
    state.counters["attributes"] = static_cast<double>(attributes);
}

/* Times write(out) into a fresh memory stream, one document an iteration. */
template <class Write> void TimeDocuments(benchmark::State &state, Write write)
{
    size_t bytes = 0;
    for (auto _ : state) {
        wxMemoryOutputStream out;
        write(out);
        bytes = out.GetLength();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}

void BM_MetricsDocumentFullReport(benchmark::State &state)
{
    Report report;
    TimeDocuments(state, [&report](wxMemoryOutputStream &out) { WriteDocument(report, out); });
}
BENCHMARK(BM_MetricsDocumentFullReport)->Unit(benchmark::kMicrosecond);

void BM_Tinyxml2PrinterFullReport(benchmark::State &state)
{
    Report report;
    std::vector<PlainElement> plain;
    {
        CMetricsEvent doc;
        FillDocument(doc, report);
        Flatten(doc, 0, plain);
    }
    TimeDocuments(state, [&plain](wxMemoryOutputStream &out) { PrintDocument(plain, out); });
    CountPlain(plain, state);
}
BENCHMARK(BM_Tinyxml2PrinterFullReport)->Unit(benchmark::kMicrosecond);

void BM_MetricsDocumentConstructDestroy(benchmark::State &state)
{
    for (auto _ : state) {
        CMetricsEvent doc;
        benchmark::DoNotOptimize(&doc);
    }
    state.counters["doc_object_bytes"] = static_cast<double>(sizeof(CMetricsEvent));
}
BENCHMARK(BM_MetricsDocumentConstructDestroy)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qorbbench::PeerReporter reporter("items_per_second");
    reporter.Compare("BM_MetricsDocumentFullReport", "BM_Tinyxml2PrinterFullReport", [](double ours, double peer) {
        printf("MetricsEvent written with every attribute: %.0f docs/s vs tinyxml2 XMLPrinter %.0f docs/s, ratio %.2f\n",
               ours, peer, ours / peer);
    });
    return qorbbench::RunBenchmarks(argc, argv, &reporter);
}
