// Decode throughput of the scanner's base64 and URL-escape decoders next to
// GLib's g_base64_decode and g_uri_unescape_string on the same input.  Each
// pair runs as two benchmarks; at the end the ratio of their MB/s is printed
// (above 1: the toolkit is faster).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bt_codec.h"
#include "peer_reporter.h"

namespace {

const size_t kInputBytes = 1 << 20;

const std::string &base64_text()
{
    static const std::string text = [] {
        std::mt19937 rng(1);
        std::vector<guchar> raw(kInputBytes / 4 * 3);
        for (auto &b : raw)
            b = guchar(rng());
        gchar *enc = g_base64_encode(raw.data(), raw.size());
        std::string s(enc);
        g_free(enc);
        return s;
    }();
    return text;
}

// Query-string-like text: words, separators and escapes (no "%00", which
// GLib refuses).
const std::string &url_text()
{
    static const std::string text = [] {
        static const char *const pieces[] = {"q=", "javascript", "%3A", "alert", "%28", "1", "%29", "&x=",
                                             "%2F", "path", "%E9", "%20", "+", "index.html", "%3c", "%3E"};
        std::mt19937 rng(2);
        std::string s;
        while (s.size() < kInputBytes)
            s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        return s;
    }();
    return text;
}

void BM_bt_base64_decode(benchmark::State &state)
{
    const std::string &in = base64_text();
    std::vector<uint8_t> out(in.size());
    bt_decode_init();
    for (auto _ : state) {
        uint32_t out_len = uint32_t(out.size());
        uint32_t used = bt_base64_decode(in.data(), uint32_t(in.size()), out.data(), &out_len, BT_ENC_UTF8,
                                         BT_DECODE_FINAL);
        benchmark::DoNotOptimize(used);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_bt_base64_decode)->Unit(benchmark::kMicrosecond);

void BM_glib_base64_decode(benchmark::State &state)
{
    const std::string &in = base64_text();
    for (auto _ : state) {
        gsize n = 0;
        guchar *out = g_base64_decode(in.c_str(), &n);
        benchmark::DoNotOptimize(static_cast<const guchar *>(out));   /* as a value, as below */
        g_free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_glib_base64_decode)->Unit(benchmark::kMicrosecond);

void BM_bt_url_decode(benchmark::State &state)
{
    const std::string &in = url_text();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        uint32_t out_len = uint32_t(out.size());
        uint32_t used = bt_url_decode(in.data(), uint32_t(in.size()), out.data(), &out_len, BT_ENC_UTF8);
        benchmark::DoNotOptimize(used);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_bt_url_decode)->Unit(benchmark::kMicrosecond);

void BM_glib_uri_unescape(benchmark::State &state)
{
    const std::string &in = url_text();
    for (auto _ : state) {
        char *out = g_uri_unescape_string(in.c_str(), nullptr);
        /* Handed over as a value: the form that takes a variable may treat
         * it as changed, and under AddressSanitizer the pointer then freed
         * was not the one GLib returned. */
        benchmark::DoNotOptimize(static_cast<const char *>(out));
        g_free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_glib_uri_unescape)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // Console output plus the ratio of each toolkit decoder to its GLib peer.
    qorbbench::PeerReporter reporter("bytes_per_second");
    auto line = [](const char *what) { return qorbbench::RatioLine(what, "GLib", "MB/s", 1e6, 1); };
    reporter.Compare("BM_bt_base64_decode", "BM_glib_base64_decode", line("base64 decode"));
    reporter.Compare("BM_bt_url_decode", "BM_glib_uri_unescape", line("URL-escape decode"));
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    bt_decode_fini();
    return rc;
}
