/*
 * Extends the console report with one comparison line per registered pair. ReportRuns keeps each
 * benchmark's chosen counter by name as runs arrive, and Finalize, after the usual console output,
 * calls each pair's line with the two stored rates. Compare must therefore be called before the
 * benchmarks run.
 */
#include "peer_reporter.h"

#include <cstdio>

namespace qorbbench {

void PeerReporter::Compare(std::string ours, std::string peer, std::function<void(double, double)> line)
{
    m_pairs.push_back({std::move(ours), std::move(peer), std::move(line)});
}

void PeerReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        auto it = run.counters.find(m_counter);
        // Only plain iteration runs are kept, so aggregate rows such as mean or median never
        // overwrite a rate; with repetitions the last run's rate stays.
        if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
            m_rates[run.benchmark_name()] = double(it->second);
    }
}

void PeerReporter::Finalize()
{
    ConsoleReporter::Finalize();
    for (const Pair &p : m_pairs) {
        auto ours = m_rates.find(p.ours), peer = m_rates.find(p.peer);
        // A peer rate above zero keeps the ratio in RatioLine from dividing by zero.
        if (ours != m_rates.end() && peer != m_rates.end() && peer->second > 0)
            p.line(ours->second, peer->second);
    }
}

std::function<void(double, double)> RatioLine(std::string what, std::string peer, std::string unit, double scale,
                                              int decimals)
{
    // Captures by value, so the strings outlive this call.
    return [what, peer, unit, scale, decimals](double ours, double theirs) {
        printf("%s: %.*f %s vs %s %.*f %s, ratio %.2f\n", what.c_str(), decimals, ours / scale, unit.c_str(),
               peer.c_str(), decimals, theirs / scale, unit.c_str(), ours / theirs);
    };
}

int RunBenchmarks(int argc, char **argv, benchmark::BenchmarkReporter *reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace qorbbench
