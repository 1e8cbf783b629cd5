/* Benchmarks that set our code against a peer doing the same work (a
 * library or a program): the console report, then one line a pair. */
#ifndef QORB_BENCH_PEER_REPORTER_H
#define QORB_BENCH_PEER_REPORTER_H

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qorbbench {

class PeerReporter : public benchmark::ConsoleReporter {
public:
    /* counter: the rate that both sides of each pair report, such as
     * "bytes_per_second" or "items_per_second". */
    explicit PeerReporter(std::string counter) : m_counter(std::move(counter)) {}

    /* After the runs, line(ours, peer) is called with the two rates when
     * both benchmarks ran and the peer's rate is above zero. */
    void Compare(std::string ours, std::string peer, std::function<void(double ours, double peer)> line);

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    struct Pair {
        std::string ours, peer;
        std::function<void(double, double)> line;
    };
    std::string m_counter;
    std::map<std::string, double> m_rates;
    std::vector<Pair> m_pairs;
};

/* A line for Compare that prints "what: <ours> unit vs peer <theirs> unit,
 * ratio <ours/theirs>", the rates divided by scale and shown with decimals
 * places, such as RatioLine("restore", "cp", "MB/s", 1e6, 1). */
std::function<void(double ours, double peer)> RatioLine(std::string what, std::string peer, std::string unit,
                                                        double scale, int decimals);

/* The main of such a benchmark program: runs what the command line selects
 * through reporter; 1 for an argument it does not know. */
int RunBenchmarks(int argc, char **argv, benchmark::BenchmarkReporter *reporter);

} // namespace qorbbench

#endif
