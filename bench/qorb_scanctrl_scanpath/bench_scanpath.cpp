/* Files per second of scan control's whole scan path (qorb-scanbench -q, at
 * 1 and 8 threads) over a corpus, next to reading the same files with cat
 * and to clamscan with a database of the same signatures.
 *
 * The corpus (QORB_BENCH_SCANPATH_FILES files, 600 by default, of 1 KB to
 * 1 MB spread evenly over the sizes' logarithm, two thirds text, a few
 * infected) is made once in a temporary folder.  Its pattern set
 * (QORB_BENCH_SCANPATH_SIGNATURES signatures, 2000 by default, of 20 to 32
 * bytes, half printable and half any byte) is made with urvo-pattern, and
 * clamscan's database holds the same signatures.  Before timing, both
 * scanners scan it once and must flag the same files. */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_io.h"
#include "peer_reporter.h"
#include "program_runner.h"
#include "scan_corpus.h"
#include "temp_dir.h"

namespace {

using qorbbench::Clamscan;
using qorbbench::EICAR;

/* The programs are built beside this benchmark: build/bin. */
std::string BinDir()
{
    return qorbbench::BuildDir() + "/bin";
}

struct Corpus {
    qorbtest::TempDir root{"scanpath_bench"};
    std::string workdir, files_dir, database;
    size_t files = 0;
    uint64_t bytes = 0;
    std::set<std::string> infected;
    bool ok = true;

    Corpus()
    {
        size_t count = qorbbench::CountFromEnv("QORB_BENCH_SCANPATH_FILES", 600);
        size_t signatures = qorbbench::CountFromEnv("QORB_BENCH_SCANPATH_SIGNATURES", 2000);
        workdir = root.Path("am");
        files_dir = root.Path("corpus");
        database = root.Path("signatures.ndb");
        qorbtest::MakeDirs(workdir);
        std::mt19937_64 rng(23);
        std::vector<std::string> sigs = qorbbench::Signatures(signatures, rng);
        ok = qorbbench::WriteSignatureSets(sigs, workdir + "/mox$gar.001", database, 100);
        for (size_t i = 0; i < count; i++) {
            size_t size = qorbbench::LogSpreadSize(rng);
            std::string data(size, '\0');
            bool text = i % 3 != 0;
            for (char &c : data)
                c = text ? (char)(' ' + rng() % 95) : (char)rng();
            std::string name = "f" + std::to_string(i) + (text ? ".txt" : ".bin");
            if (i % 100 == 17) {                      /* a signature somewhere inside */
                const std::string &sig = sigs[i % sigs.size()];
                if (data.size() > sig.size())
                    data.replace(rng() % (data.size() - sig.size()), sig.size(), sig);
                infected.insert(name);
            } else if (i % 1000 == 500) {             /* the test file */
                data.replace(0, strlen(EICAR), EICAR);
                infected.insert(name);
            }
            root.Write("corpus/" + name, data);
            files++;
            bytes += size;
        }
    }
};

Corpus &corpus()
{
    static Corpus c;
    return c;
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Files qorb-scanbench flags as infected (status 2). */
std::set<std::string> FlaggedByScanPath(const Corpus &c)
{
    std::set<std::string> flagged;
    qorbtest::ProgramResult r = qorbtest::RunProgram(BinDir() + "/qorb-scanbench", {c.workdir, c.files_dir});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 2, "2\t") == 0)
            flagged.insert(BaseName(line.substr(line.rfind('\t') + 1)));
    return flagged;
}

std::set<std::string> FlaggedByClamscan(const Corpus &c, const std::string &clamscan)
{
    std::set<std::string> flagged;
    qorbtest::ProgramResult r = qorbtest::RunProgram(clamscan, {"--no-summary", "-r", "-d", c.database, c.files_dir});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (qorbbench::ClamscanFound(line))
            flagged.insert(BaseName(line.substr(0, line.find(": "))));
    return flagged;
}

void Run(benchmark::State &state, const std::string &program, const std::vector<std::string> &args,
         bool expect_zero)
{
    Corpus &c = corpus();
    if (!c.ok) {
        state.SkipWithError("no corpus");
        return;
    }
    qorbtest::ProgramOptions quiet;
    quiet.discard_output = true;
    quiet.time_limit = 3600;
    for (auto _ : state) {
        qorbtest::ProgramResult r = qorbtest::RunProgram(program, args, quiet);
        if (!r.finished || r.status < 0 || (expect_zero && r.status != 0)) {
            state.SkipWithError((program + " failed").c_str());
            break;
        }
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * c.files));
    state.SetBytesProcessed((int64_t)(state.iterations() * c.bytes));
}

void BM_Cat(benchmark::State &state)
{
    Corpus &c = corpus();
    Run(state, "/bin/sh", {"-c", "find \"$0\" -type f -print0 | xargs -0 cat > /dev/null", c.files_dir}, true);
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanPath(benchmark::State &state)
{
    Corpus &c = corpus();
    Run(state, BinDir() + "/qorb-scanbench",
        {"-q", "-j", std::to_string(state.range(0)), c.workdir, c.files_dir}, true);
}
BENCHMARK(BM_ScanPath)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Clamscan(benchmark::State &state)
{
    std::string clamscan = Clamscan();
    if (clamscan.empty()) {
        state.SkipWithError("clamscan is absent (Debian package clamav): no peer to compare with");
        return;
    }
    Corpus &c = corpus();
    /* Its exit status is 1 when it found something. */
    Run(state, clamscan, {"--no-summary", "-r", "-d", c.database, c.files_dir}, false);
}
BENCHMARK(BM_Clamscan)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Both scanners must flag the same files before their speeds mean anything. */
void CheckVerdicts()
{
    Corpus &c = corpus();
    if (!c.ok)
        return;
    printf("corpus: %zu files, %.1f MB, %zu infected\n", c.files, (double)c.bytes / 1e6, c.infected.size());
    std::set<std::string> ours = FlaggedByScanPath(c);
    std::string clamscan = Clamscan();
    if (clamscan.empty()) {
        printf("clamscan is absent (Debian package clamav): its speed and verdicts are not compared\n");
        printf("scan path flags %zu files, %s\n", ours.size(), ours == c.infected ? "the infected ones" : "NOT the infected ones");
        return;
    }
    std::set<std::string> theirs = FlaggedByClamscan(c, clamscan);
    if (ours == theirs && ours == c.infected)
        printf("both flag the same %zu files\n", ours.size());
    else
        printf("VERDICTS DIFFER: scan path flags %zu files, clamscan %zu, %zu are infected\n", ours.size(),
               theirs.size(), c.infected.size());
}

}  // namespace

int main(int argc, char **argv)
{
    CheckVerdicts();
    qorbbench::PeerReporter reporter("items_per_second");
    auto line = [](const char *what, const char *peer) { return qorbbench::RatioLine(what, peer, "files/s", 1, 0); };
    reporter.Compare("BM_ScanPath/1/real_time", "BM_Clamscan/real_time", line("scan path, 1 thread", "clamscan"));
    reporter.Compare("BM_ScanPath/8/real_time", "BM_Clamscan/real_time", line("scan path, 8 threads", "clamscan"));
    reporter.Compare("BM_ScanPath/1/real_time", "BM_Cat/real_time", line("scan path, 1 thread", "cat"));
    reporter.Compare("BM_ScanPath/8/real_time", "BM_Cat/real_time", line("scan path, 8 threads", "cat"));
    reporter.Compare("BM_Clamscan/real_time", "BM_Cat/real_time", line("clamscan", "cat"));
    return qorbbench::RunBenchmarks(argc, argv, &reporter);
}
