/* A folder scan through the daemon: qorb in a sandbox with the event
 * dispatcher, the on-demand scan stand-in (1 or 8 workers), the test
 * configuration module (every action a pass, so no file is touched) and
 * scan control scans a corpus of QORB_BENCH_FOLDER_FILES files (2000 by
 * default, 1 KB to 1 MB, a few holding the standard test file or one of the
 * signatures) with a pattern set of QORB_BENCH_FOLDER_SIGNATURES signatures
 * (3000 by default, 20 to 32 bytes).  The time is that between the scan's
 * start and end lines in the daemon's log.  clamscan with a database of the
 * same signatures and the test file scans the same corpus; both must flag
 * the same files. */
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "peer_reporter.h"
#include "program_runner.h"
#include "root_sandbox.h"
#include "scan_corpus.h"
#include "wait_for.h"

namespace {

using qorbbench::BuildDir;
using qorbbench::EICAR;

// Holds a root sandbox with the agent's directory layout. The constructor links the built daemon
// and its four modules into it, writes the same signature set as the daemon's pattern file and as
// the clamscan database, and generates the corpus. ok records any failure, and BM_FolderScan
// checks it.
struct Sandbox {
    qorbtest::RootSandbox box{{"opt/zv_agent/lib", "var/opt/zv_agent/am/kxapi/tmp", "var/opt/zv_agent/am/scan",
                               "var/opt/zv_agent/guests/0000-0000-0000/quarantined"},
                              "folder_bench"};
    std::string work, corpus, database;
    size_t files = 0, infected = 0;
    uint64_t bytes = 0;
    bool ok = true;

    Sandbox()
    {
        const std::string build = BuildDir();
        work = box.Path("var/opt/zv_agent/am/");
        corpus = work + "scan";
        database = box.Path("signatures.ndb");
        // Each step is chained on ok, so the first failed link or write stops the links and writes
        // after it.
        ok = symlink((build + "/bin/qorb").c_str(), box.Path("opt/zv_agent/zv_am").c_str()) == 0;
        for (const char *lib : {"libqorb_evtdispatcher.so", "libqorb_odscan.so", "libqorbtest_scan_fixture.so",
                                "libqorb_scanctrl.so"})
            ok = ok && symlink((build + "/lib/" + lib).c_str(), box.Path(std::string("opt/zv_agent/lib/") + lib).c_str()) == 0;
        size_t count = qorbbench::CountFromEnv("QORB_BENCH_FOLDER_FILES", 2000);
        size_t signatures = qorbbench::CountFromEnv("QORB_BENCH_FOLDER_SIGNATURES", 3000);
        // The fixed seed gives the same signatures and corpus on every run.
        std::mt19937_64 rng(29);
        std::vector<std::string> sigs = qorbbench::Signatures(signatures, rng);
        ok = ok && qorbbench::WriteSignatureSets(sigs, work + "mox$gar.001", database, 100);
        // Generation stops at the first failed write, because ok is part of the loop condition.
        for (size_t i = 0; i < count && ok; i++) {
            std::string data(qorbbench::LogSpreadSize(rng), '\0');
            for (char &c : data)
                c = (char)(' ' + rng() % 95);
            // With the default 2000 files, i = 7, 257, … 1757 get the test file at their start and
            // i = 107, 357, … 1857 get a signature, so up to 16 files are infected.
            if (i % 250 == 7) {
                data.replace(0, strlen(EICAR), EICAR);
                infected++;
            } else if (i % 250 == 107 && data.size() > 64) {   /* a signature somewhere inside */
                const std::string &sig = sigs[i % sigs.size()];
                // The offset is below data.size() - sig.size(), so the signature lies wholly
                // inside the file; the size > 64 guard keeps that difference positive.
                data.replace(rng() % (data.size() - sig.size()), sig.size(), sig);
                infected++;
            }
            ok = qorbtest::WriteFile(corpus + "/f" + std::to_string(i) + ".txt", data);
            files++;
            bytes += data.size();
        }
    }

    // Writes a feature map that gives the on-demand scan module the worker count and points the
    // fixture at ./scan with actions=0. It is then encrypted with qorb-content into the work
    // folder; the result is false if either step fails.
    bool FeatureMap(int workers)
    {
        std::string xml = "<?xml version=\"1.0\"?>\n<featureset>\n  <product platform=\"0\">\n"
                          "    <feature name=\"CORE\">\n"
                          "      <module name=\"libqorb_evtdispatcher.so\" id=\"0x119000\" args=\"\"/>\n"
                          "      <module name=\"libqorb_odscan.so\" id=\"0x232000\" args=\"workers=" +
                          std::to_string(workers) +
                          "\"/>\n"
                          "      <module name=\"libqorbtest_scan_fixture.so\" id=\"0x401000\" "
                          "args=\"scan_dir=./scan,actions=0\"/>\n"
                          "      <module name=\"libqorb_scanctrl.so\" id=\"0x47D000\" args=\"\"/>\n"
                          "    </feature>\n  </product>\n</featureset>\n";
        std::string plain = box.Path("feature_map.xml");
        if (!qorbtest::WriteFile(plain, xml))
            return false;
        qorbtest::ProgramResult r = qorbtest::RunProgram(
            BuildDir() + "/bin/qorb-content", {"encrypt", plain, work + "feature_set_mapping.cfg"});
        return r.status == 0;
    }
};

Sandbox &sandbox()
{
    static Sandbox s;
    return s;
}

/* Seconds of a log line's leading time stamp "YYYY-MM-DD HH:MM:SS.uuuuuu". */
double Stamp(const std::string &line)
{
    // The date and time are read as UTC via timegm; the fraction is parsed by atof from the first
    // '.' in the line. For example, "… 10:00:05.250000 …" gives the seconds of 10:00:05 plus 0.25.
    // Without a leading stamp the result is -1.
    struct tm t = {};
    double frac = 0;
    if (!strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &t))
        return -1;
    size_t dot = line.find('.');
    if (dot != std::string::npos)
        frac = atof(line.c_str() + dot);
    return (double)timegm(&t) + frac;
}

// Returns the whole line holding the first occurrence of what, or an empty string when it is
// absent; when no newline follows, substr runs to the end of the log.
std::string LineWith(const std::string &log, const std::string &what)
{
    size_t at = log.find(what);
    if (at == std::string::npos)
        return std::string();
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log.substr(start, log.find('\n', at) - start);
}

/* One daemon run: the seconds of the scan, or -1; the completion line. */
double ScanOnce(Sandbox &s, int workers, std::string *done)
{
    // The feature map is rewritten on every run because the worker count may differ.
    if (!s.FeatureMap(workers))
        return -1;
    // The old log is deleted so that the wait cannot match the previous run's completion line.
    unlink((s.work + "zv_am.log").c_str());
    qorbtest::ProgramProcess daemon;
    qorbtest::ProgramOptions options;
    options.discard_output = true;
    if (!s.box.Start(&daemon, s.box.Path("opt/zv_agent/zv_am"), {"-n", "-v", "6"}, options))
        return -1;
    std::string log;
    // The log is polled for the completion line for up to 3600 seconds.
    bool finished = qorbtest::WaitFor(
        [&] {
            log = qorbtest::ReadFile(s.work + "zv_am.log");
            return log.find("[ODS] scan of machine 0000-0000-0000 completed") != std::string::npos;
        },
        3600);
    // The daemon is stopped whether or not the scan finished, with up to 120 seconds allowed for
    // it to exit.
    kill(daemon.Pid(), SIGTERM);
    daemon.Wait(120);
    if (!finished)
        return -1;
    *done = LineWith(log, "[ODS] scan of machine 0000-0000-0000 completed");
    double start = Stamp(LineWith(log, "[ODS] scan of machine 0000-0000-0000 started"));
    double end = Stamp(*done);
    // -1 when either stamp is missing or the end precedes the start; for example, started at
    // 10:00:01.5 and completed at 10:00:04.0 gives 2.5.
    return start < 0 || end < start ? -1 : end - start;
}

void BM_FolderScan(benchmark::State &state)
{
    Sandbox &s = sandbox();
    if (!s.ok) {
        state.SkipWithError("no sandbox");
        return;
    }
    std::string done;
    for (auto _ : state) {
        // range(0) is the worker count, 1 or 8, from the registration.
        double seconds = ScanOnce(s, (int)state.range(0), &done);
        if (seconds < 0) {
            state.SkipWithError("the daemon's scan did not complete");
            // One failed run ends the benchmark instead of retrying.
            break;
        }
        // The time spent starting and stopping the daemon is left out; only the span between the
        // log stamps counts.
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * s.files));
    state.SetBytesProcessed((int64_t)(state.iterations() * s.bytes));
    // The label is the completion line from "completed" up to " |", or to its end when no " |"
    // follows.
    size_t from = done.find("completed");
    if (from != std::string::npos)
        state.SetLabel(done.substr(from, done.find(" |", from) - from));
}
BENCHMARK(BM_FolderScan)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The peer is a recursive clamscan of the same corpus against the database of the same signatures;
// found counts the lines that report a detection.
void BM_Clamscan(benchmark::State &state)
{
    Sandbox &s = sandbox();
    std::string clamscan = qorbbench::Clamscan();
    if (clamscan.empty()) {
        state.SkipWithError("clamscan is absent (Debian package clamav): no peer to compare with");
        return;
    }
    qorbtest::ProgramOptions options;
    // A one-hour limit on the clamscan run, matching the daemon's wait.
    options.time_limit = 3600;
    size_t found = 0;
    for (auto _ : state) {
        qorbtest::ProgramResult r =
            qorbtest::RunProgram(clamscan, {"--no-summary", "-r", "-d", s.database, s.corpus}, options);
        std::istringstream in(r.out);
        std::string line;
        found = 0;
        while (std::getline(in, line))
            found += qorbbench::ClamscanFound(line);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * s.files));
    state.SetBytesProcessed((int64_t)(state.iterations() * s.bytes));
    state.SetLabel(std::to_string(found) + " found");
}
BENCHMARK(BM_Clamscan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv)
{
    // Building the sandbox here, before any benchmark, puts the corpus summary at the top of the
    // output.
    Sandbox &s = sandbox();
    printf("corpus: %zu files, %.1f MB, %zu with the test file or a signature\n", s.files, (double)s.bytes / 1e6,
           s.infected);
    qorbbench::PeerReporter files("items_per_second");
    auto line = [](const char *what) {
        return qorbbench::RatioLine(what, "clamscan (the same corpus, a database of the same signatures)", "files/s",
                                    1, 0);
    };
    // Names carry the iterations:1 and manual_time/real_time suffixes that the registrations
    // produce, so the reporter can match them.
    files.Compare("BM_FolderScan/1/iterations:1/manual_time", "BM_Clamscan/iterations:1/real_time",
                  line("folder scan through qorb, 1 worker"));
    files.Compare("BM_FolderScan/8/iterations:1/manual_time", "BM_Clamscan/iterations:1/real_time",
                  line("folder scan through qorb, 8 workers"));
    return qorbbench::RunBenchmarks(argc, argv, &files);
}
