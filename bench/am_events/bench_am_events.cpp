/* Event documents per second as the command handler makes them: construct,
 * fill and write one "AntiMalwareEvent" of a quarantined detection and one
 * "AntiMalwareAdcEvent" with eight items into a memory stream.  After the
 * timed loop the same number of documents is written by tinyxml2's
 * XMLPrinter, with the same element and attribute names and values taken
 * from plain C strings, and the rate is reported as a ratio to it. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include <tinyxml2.h>
#include <wx/mstream.h>

#include "am_adc_event.h"
#include "am_event.h"

namespace {

using ZvaPluginAm::CSqlAdcEvent;
using ZvaPluginAm::CSqlAdcEventItem;
using ZvaPluginAm::CSqlAmEvent;

/* What a scan result carries for one quarantined detection. */
struct Detection {
    // Every field has a default, so each Detection() is the same detection and each timed round
    // writes the same document.
    int32_t amConfigId = 3;
    const char *name = "Eicar_test_file";
    // Holds non-ASCII UTF-8 bytes. WriteAmEvent turns them into a wxString with FromUTF8, while
    // PrintAmEvent hands the raw bytes to the printer, so both sides carry the same text.
    const char *path = "/srv/share/incoming/d\xc3\xa4ta/eicar.com";
    const char *containerId = "4f3c2a1b9e8d";
    int32_t scanType = 0;
    int32_t resultAction1 = 0, resultAction2 = 0, errorCode = 0;
    const char *quarantineId = "Q-7d1e0c9a";
    int64_t quarantineSize = 68;
    int32_t quarantineType = 1;
    int32_t action1 = 2, action2 = 3;
    int32_t majorType = 1;
    int64_t engineType = 0x10000007;
    const char *engineVersion = "23.600.1003";
    const char *patternVersion = "19.541.00";
    int32_t urvoLevel = 2;
    // Equal to detectedSha1. This one goes to SetFileSHA1 as a plain C string, and detectedSha1
    // goes through wxString::FromUTF8, so both kinds of conversion are timed.
    const char *sha1 = "3395856ce81f2b7382dee72602f798b642f14140";
    int64_t creationTime = 1700000000123, modificationTime = 1700000000456;
    const char *detectedSha1 = "3395856ce81f2b7382dee72602f798b642f14140";
    const char *md5 = "44d88612fea8a8f36de82e1278abb02f";
    const char *sha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
    // A string, not a number: both writers pass it as text, through a setter on one side and as a
    // string attribute on the other.
    const char *aggressiveness = "2";
    int32_t processPid = 4242;
    const char *processImage = "/usr/bin/cp";
    const char *baseName = "eicar.com";
    int64_t fileSize = 68;
    int32_t trueType = 7, subTrueType = 0;
    bool remoteAccess = false;
    int64_t detectionTime = 1700000000789;
    const char *processChain = "/usr/lib/systemd/systemd>/usr/bin/bash>/usr/bin/cp";
    int64_t recordTime = 1700000000000;
};

/* An ADC report: the detection and the restored targets. */
struct AdcReport {
    int64_t now = 1700000000000;
    int32_t amConfigId = 3;
    int32_t action = 1, actionResult = 0, errorCode = 0;
    const char *policyId = "17";
    const char *patternVersion = "2.1089.00";
    const char *engineVersion = "7.5.1012";
    const char *path = "/home/alice/.cache/enc";
    const char *commandLine = "/home/alice/.cache/enc -r /home/alice";
    const char *sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const char *level = "2";
    // programs[i] pairs with targets[i]. Both arrays hold exactly eight entries, and both ADC
    // writers loop over a fixed count of 8, so the arrays and the loops must change together.
    const char *programs[8] = {"/home/alice/.cache/enc", "/home/alice/.cache/enc", "/home/alice/.cache/enc",
                               "/home/alice/.cache/enc", "/usr/bin/python3", "/usr/bin/python3",
                               "/usr/bin/python3", "/usr/bin/python3"};
    const char *targets[8] = {"/home/alice/report.odt", "/home/alice/photo.jpg", "/home/alice/notes.txt",
                              "/home/alice/budget.ods", "/home/alice/Music/a.flac", "/home/alice/Music/b.flac",
                              "/home/alice/.ssh/config", "/home/alice/r\xc3\xa9sum\xc3\xa9.pdf"};
};

// Assigns the value and then clears the member's null mark through its address, so the write step
// has a value to put out for it. T is deduced from both the member and the value, so a literal
// such as 0 or 3 compiles only where the member is of that exact type (int here); any other member
// type needs a cast.
template <class T> void Present(ZvaCore::XMLObject &obj, T &member, T value)
{
    member = value;
    obj.SetAttributeNull(&member, false);
}

// Builds a fresh CSqlAmEvent on every call, so construction and filling are timed along with the
// write. Text fields go through setters and numbers through Present.
void WriteAmEvent(const Detection &d, wxMemoryOutputStream &out)
{
    CSqlAmEvent e;
    Present(e, e.m_recordTime, d.recordTime);
    Present(e, e.m_amConfigId, d.amConfigId);
    e.SetMalwareName(d.name);
    e.SetInfectedFilePath(wxString::FromUTF8(d.path));
    e.SetContainerId(d.containerId);
    Present(e, e.m_scanType, d.scanType);
    Present(e, e.m_scanResultAction1, d.resultAction1);
    Present(e, e.m_scanResultAction2, d.resultAction2);
    Present(e, e.m_scanAction1, d.action1);
    Present(e, e.m_scanAction2, d.action2);
    Present(e, e.m_errorCode, d.errorCode);
    e.SetQuarantineFileId(d.quarantineId);
    Present(e, e.m_quarantineFileSizeBytes, d.quarantineSize);
    Present(e, e.m_quarantineType, d.quarantineType);
    Present(e, e.m_virusMajorType, d.majorType);
    Present(e, e.m_engineType, d.engineType);
    e.SetEngineVersion(d.engineVersion);
    e.SetPatternVersion(d.patternVersion);
    Present(e, e.m_creationTime, d.creationTime);
    Present(e, e.m_modificationTime, d.modificationTime);
    e.SetDetectedSHA1(wxString::FromUTF8(d.detectedSha1));
    e.SetFileMD5(d.md5);
    e.SetFileSHA1(d.sha1);
    e.SetFileSHA256(d.sha256);
    Present(e, e.m_urvoDetectionLevel, d.urvoLevel);
    e.SetDetectionAggressivenessLevel(d.aggressiveness);
    Present(e, e.m_processPid, d.processPid);
    e.SetProcessImagePath(d.processImage);
    e.SetInfectedFileBaseName(d.baseName);
    Present(e, e.m_infectedFileSize, d.fileSize);
    Present(e, e.m_infectedFileTrueType, d.trueType);
    Present(e, e.m_infectedFileSubTrueType, d.subTrueType);
    Present(e, e.m_remoteAccess, d.remoteAccess);
    Present(e, e.m_detectionTime, d.detectionTime);
    e.SetProcessChainInfo(d.processChain);
    // A nonzero result aborts the run, so a failed write cannot be timed and reported as a fast
    // document.
    if (e.ToXML(out, 0, false) != 0)
        abort();
}

void WriteAdcEvent(const AdcReport &r, wxMemoryOutputStream &out)
{
    CSqlAdcEvent e;
    // The event id and the record time both take the same value, now.
    Present(e, e.m_eventId, r.now);
    Present(e, e.m_amConfigId, r.amConfigId);
    Present(e, e.m_recordTime, r.now);
    // The same literal appears in PrintAdcEvent, so the two documents carry equal values.
    e.SetMalwareName("HEU_BRIVON_CRYPT");
    Present(e, e.m_scanType, 0);
    Present(e, e.m_scanAction, r.action);
    Present(e, e.m_scanResultAction, r.actionResult);
    Present(e, e.m_errorCode, r.errorCode);
    e.SetTarget("Multiple");
    Present(e, e.m_targetType, 3);
    e.SetPolicyId(r.policyId);
    e.SetPatternVersion(r.patternVersion);
    e.SetEngineVersion(r.engineVersion);
    e.SetInfectedFilePath(r.path);
    e.SetCommandLine(r.commandLine);
    e.SetFileSHA1(r.sha1);
    e.SetDetectionAggressivenessLevel(r.level);
    for (int i = 0; i < 8; i++) {
        // A new item per entry, so the eight allocations are part of what is timed. Each item is
        // handed to e.m_items, and the printer side writes the matching nested elements.
        CSqlAdcEventItem *item = new CSqlAdcEventItem;
        Present(*item, item->m_eventId, r.now);
        Present(*item, item->m_attackingProgram, wxString::FromUTF8(r.programs[i]));
        Present(*item, item->m_target, wxString::FromUTF8(r.targets[i]));
        Present(*item, item->m_restoreResult, 1);
        Present(*item, item->m_needRebootRestore, 0);
        e.m_items.AddChild(item);
    }
    if (e.ToXML(out, 0, false) != 0)
        abort();
}

/* The printer's text into the same kind of sink as the data objects'. */
void Flush(const tinyxml2::XMLPrinter &p, wxMemoryOutputStream &out)
{
    // CStrSize counts the terminating NUL, so one is taken off to write only the text. For
    // example, a printed "<a/>" has a CStrSize of 5 and writes 4 bytes.
    out.Write(p.CStr(), (size_t)p.CStrSize() - 1);
}

// The printer takes plain C strings and numbers without conversion. Only the element, the
// attribute names and the values are matched with WriteAmEvent, not the steps taken to build them.
void PrintAmEvent(const Detection &d, wxMemoryOutputStream &out)
{
    tinyxml2::XMLPrinter p;
    p.OpenElement("AntiMalwareEvent");
    p.PushAttribute("recordTime", d.recordTime);
    p.PushAttribute("amConfigId", d.amConfigId);
    p.PushAttribute("malwareName", d.name);
    p.PushAttribute("infectedFilePath", d.path);
    p.PushAttribute("containerId", d.containerId);
    p.PushAttribute("scanType", d.scanType);
    p.PushAttribute("scanResultAction1", d.resultAction1);
    p.PushAttribute("scanResultAction2", d.resultAction2);
    p.PushAttribute("errorCode", d.errorCode);
    p.PushAttribute("quarantineFileId", d.quarantineId);
    p.PushAttribute("quarantineFileSizeBytes", d.quarantineSize);
    p.PushAttribute("scanAction1", d.action1);
    p.PushAttribute("scanAction2", d.action2);
    p.PushAttribute("virusMajorType", d.majorType);
    p.PushAttribute("engineType", d.engineType);
    p.PushAttribute("engineVersion", d.engineVersion);
    p.PushAttribute("patternVersion", d.patternVersion);
    p.PushAttribute("urvoDetectionLevel", d.urvoLevel);
    p.PushAttribute("fileSHA1", d.sha1);
    p.PushAttribute("quarantineType", d.quarantineType);
    p.PushAttribute("creationTime", d.creationTime);
    p.PushAttribute("modificationTime", d.modificationTime);
    p.PushAttribute("detectedSHA1", d.detectedSha1);
    p.PushAttribute("fileMD5", d.md5);
    p.PushAttribute("fileSHA256", d.sha256);
    p.PushAttribute("processPid", d.processPid);
    p.PushAttribute("processImagePath", d.processImage);
    p.PushAttribute("processChainInfo", d.processChain);
    p.PushAttribute("infectedFileBaseName", d.baseName);
    p.PushAttribute("infectedFileSize", d.fileSize);
    p.PushAttribute("infectedFileTrueType", d.trueType);
    p.PushAttribute("infectedFileSubTrueType", d.subTrueType);
    p.PushAttribute("remoteAccess", d.remoteAccess);
    p.PushAttribute("detectionTime", d.detectionTime);
    p.PushAttribute("detectionAggressivenessLevel", d.aggressiveness);
    p.CloseElement();
    Flush(p, out);
}

void PrintAdcEvent(const AdcReport &r, wxMemoryOutputStream &out)
{
    tinyxml2::XMLPrinter p;
    p.OpenElement("AntiMalwareAdcEvent");
    p.PushAttribute("eventId", r.now);
    p.PushAttribute("recordTime", r.now);
    p.PushAttribute("amConfigId", r.amConfigId);
    p.PushAttribute("malwareName", "HEU_BRIVON_CRYPT");
    p.PushAttribute("infectedFilePath", r.path);
    p.PushAttribute("scanType", 0);
    p.PushAttribute("scanAction", r.action);
    p.PushAttribute("scanResultAction", r.actionResult);
    p.PushAttribute("errorCode", r.errorCode);
    p.PushAttribute("engineVersion", r.engineVersion);
    p.PushAttribute("patternVersion", r.patternVersion);
    p.PushAttribute("target", "Multiple");
    p.PushAttribute("targetType", 3);
    p.PushAttribute("policyId", r.policyId);
    p.PushAttribute("fileSHA1", r.sha1);
    p.PushAttribute("commandLine", r.commandLine);
    p.PushAttribute("detectionAggressivenessLevel", r.level);
    // The items nest inside one container element. The CloseElement inside the loop closes each
    // item, and the two after it close the container and then the root, in that order.
    p.OpenElement("AntiMalwareAdcEventItems");
    for (int i = 0; i < 8; i++) {
        p.OpenElement("AntiMalwareAdcEventItem");
        p.PushAttribute("eventId", r.now);
        p.PushAttribute("attackingProgram", r.programs[i]);
        p.PushAttribute("target", r.targets[i]);
        p.PushAttribute("restoreResult", 1);
        p.PushAttribute("needRebootRestore", 0);
        p.CloseElement();
    }
    p.CloseElement();
    p.CloseElement();
    Flush(p, out);
}

// Uses the steady clock, so a wall-clock change during a run does not skew either rate.
double SecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/* Times `ours` in the benchmark loop, then `theirs` as many times. */
template <class Input>
void Compare(benchmark::State &state, const Input &input, void (*ours)(const Input &, wxMemoryOutputStream &),
             void (*theirs)(const Input &, wxMemoryOutputStream &))
{
    // Keeps the length of the last document written. DoNotOptimize keeps the compiler from
    // dropping the write whose size is unused otherwise.
    size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new stream in each round starts from an empty buffer, so the length read back is that
        // of one document.
        wxMemoryOutputStream out;
        ours(input, out);
        bytes = out.GetLength();
        benchmark::DoNotOptimize(bytes);
    }
    // Measured by this code's own clock across the whole loop, framework loop included, so the two
    // rates are taken the same way for the ratio.
    double our_seconds = SecondsSince(start);

    // The printer runs as many rounds as the benchmark loop did, with at least one, so its rate
    // and byte count exist even for zero iterations. For example, 50000 iterations give 50000
    // printed documents.
    size_t rounds = state.iterations() ? (size_t)state.iterations() : 1;
    size_t their_bytes = 0;
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rounds; i++) {
        wxMemoryOutputStream out;
        theirs(input, out);
        their_bytes = out.GetLength();
        benchmark::DoNotOptimize(their_bytes);
    }
    double their_seconds = SecondsSince(start);

    // The floor of 1e-9 s keeps a near-zero time from dividing by zero. For example, 100000
    // documents in 0.5 s give 200000 documents per second; with zero iterations our_rate is 0.
    double our_rate = (double)state.iterations() / std::max(our_seconds, 1e-9);
    double their_rate = (double)rounds / std::max(their_seconds, 1e-9);
    state.SetItemsProcessed(state.iterations());
    state.counters["docs_per_s"] = our_rate;
    state.counters["tinyxml2_docs_per_s"] = their_rate;
    // Above 1 means the data objects write documents faster than the printer; for example, 150000
    // against 100000 per second gives 1.5.
    state.counters["ratio_to_tinyxml2"] = our_rate / their_rate;
    // Both byte counts come from the last round of each loop, so the sizes of the two documents
    // can be compared next to the rates.
    state.counters["doc_bytes"] = (double)bytes;
    state.counters["tinyxml2_doc_bytes"] = (double)their_bytes;
}

void BM_AmEventQuarantined(benchmark::State &state)
{
    // The temporary lives until Compare returns. Input is deduced as Detection, which must match
    // the parameter type of both writer functions.
    Compare(state, Detection(), WriteAmEvent, PrintAmEvent);
}
// Registers the function under its own name. Registration works from inside the unnamed namespace
// because it happens through a static object.
BENCHMARK(BM_AmEventQuarantined);

void BM_AdcEventEightItems(benchmark::State &state)
{
    Compare(state, AdcReport(), WriteAdcEvent, PrintAdcEvent);
}
BENCHMARK(BM_AdcEventEightItems);

} // namespace

// Supplies main, which reads the benchmark command-line options and runs both registered
// benchmarks.
BENCHMARK_MAIN();
