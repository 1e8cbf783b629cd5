/* qorb-content encrypt of one large file on disk next to openssl enc
 * -aes-256-ctr on the same file followed by fsync of its output (ours syncs
 * its output before it renames it into place), each run as a program to its
 * end, turn about in every iteration so that both see the same load.  The
 * counters are the rates in MB/s and "ratio", ours divided by openssl's
 * (above 1: ours is faster); the ratio line at the end says what the peer
 * does.
 *
 *   QORB_BENCH_CONTENT_MB   size of the file (default 512)
 *
 * The files go to $TMPDIR, or to the system's temporary folder on disk. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "peer_reporter.h"
#include "program_runner.h"
#include "temp_dir.h"

namespace {

std::string g_dir;
std::string g_openssl;
size_t g_bytes;
double g_ours_rate, g_peer_rate;   /* bytes per second, once the benchmark ran */

/* Pseudo-random content, written once. */
bool MakeInput(const std::string &path, size_t bytes)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return false;
    std::vector<uint32_t> block(1 << 18);
    uint32_t x = 2463534242u;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes;) {
        for (uint32_t &w : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        size_t n = std::min(bytes - done, block.size() * sizeof(uint32_t));
        ok = fwrite(block.data(), 1, n, fp) == n;
        done += n;
    }
    return fclose(fp) == 0 && ok;
}

/* Seconds the program took; negative when it failed. */
double Timed(const std::string &program, const std::vector<std::string> &args)
{
    qorbtest::ProgramOptions options;
    options.discard_output = true;
    options.time_limit = 600;
    auto start = std::chrono::steady_clock::now();
    qorbtest::ProgramResult r = qorbtest::RunProgram(program, args, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r.finished && r.status == 0 ? seconds : -1;
}

/* Seconds openssl enc took with the fsync of its output; negative on failure. */
double TimedOpensslSynced(const std::string &in, const std::string &out)
{
    auto start = std::chrono::steady_clock::now();
    double run = Timed(g_openssl, {"enc", "-aes-256-ctr", "-K",
                                   "000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f", "-iv",
                                   "000102030405060708090a0b0c0d0e0f", "-in", in, "-out", out});
    int fd = run < 0 ? -1 : open(out.c_str(), O_RDONLY);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return synced ? seconds : -1;
}

void BM_EncryptFile(benchmark::State &state)
{
    std::string in = g_dir + "/plain.bin", ours = g_dir + "/qorb.bin", peer = g_dir + "/openssl.bin";
    double ours_s = 0, peer_s = 0;
    for (auto _ : state) {
        double a = Timed(QORB_CONTENT_TOOL, {"encrypt", in, ours});
        double b = TimedOpensslSynced(in, peer);
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "qorb-content failed" : "openssl enc failed");
            break;
        }
        ours_s += a;
        peer_s += b;
        unlink(ours.c_str());
        unlink(peer.c_str());
    }
    if (ours_s <= 0 || peer_s <= 0)
        return;
    double mb = (double)g_bytes * (double)state.iterations() / 1e6;
    state.counters["qorb_content_MBps"] = mb / ours_s;
    state.counters["openssl_enc_MBps"] = mb / peer_s;
    state.counters["ratio"] = peer_s / ours_s;
    g_ours_rate = mb * 1e6 / ours_s;
    g_peer_rate = mb * 1e6 / peer_s;
}
BENCHMARK(BM_EncryptFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const char *mb = getenv("QORB_BENCH_CONTENT_MB");
    g_bytes = (size_t)(mb != nullptr ? atol(mb) : 512) << 20;
    gchar *openssl = g_find_program_in_path("openssl");
    if (openssl == nullptr) {
        fprintf(stderr, "bench_content: openssl is not in PATH\n");
        return 1;
    }
    g_openssl = openssl;
    g_free(openssl);
    qorbtest::TempDir dir("qorb_bench_content");
    g_dir = dir.Path();
    if (!MakeInput(g_dir + "/plain.bin", g_bytes)) {
        fprintf(stderr, "bench_content: cannot write %zu bytes to %s\n", g_bytes, g_dir.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_peer_rate > 0)
        qorbbench::RatioLine("qorb-content encrypt, a file on disk",
                             "openssl enc -aes-256-ctr of the same file, then fsync of its output", "MB/s", 1e6,
                             0)(g_ours_rate, g_peer_rate);
    return 0;
}
