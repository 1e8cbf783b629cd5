/* The decoder's two search tables against the libraries a reader would
 * reach for: Horspool tables against glibc memmem, and bit-parallel
 * expressions against PCRE2 with its JIT, over the same 64 MB of text
 * whose only match sits at its end.  Each row prints both rates and their
 * ratio (above 1: ours is faster). */
#include <benchmark/benchmark.h>
#include <string.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_search.h"

namespace {

// The text is built once and shared by every benchmark below; 64 MB keeps each scan long enough
// that the timer calls around it cost little.
const size_t text_size = 64u << 20;
/* Every pattern below needs a byte that the filler lacks ('-', '/', Q, X). */
const char tail[] = " GET /index Content-Type SSH-2 AB1234Q XY end";

/* Letters, digits, spaces and line ends, with the patterns at the end. */
const std::vector<uint8_t> &text()
{
    // Static, so the 64 MB is generated only on the first call; every later call returns the same
    // bytes, and both searches in a benchmark see identical input.
    static std::vector<uint8_t> t;
    if (t.empty()) {
        t.resize(text_size);
        // A fixed nonzero seed for a xorshift generator makes the filler the same on every run,
        // and xorshift never reaches zero from a nonzero state.
        uint32_t x = 2463534242u;
        const char alphabet[] = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLUCMFWPVBGKJZ0123456789      \n";
        // Both sizeof expressions drop the terminating NUL, so the tail fills exactly the last
        // bytes and the filler never picks the NUL out of the alphabet.
        size_t body = text_size - (sizeof tail - 1);
        for (size_t i = 0; i < body; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            t[i] = (uint8_t)alphabet[x % (sizeof alphabet - 1)];
        }
        memcpy(t.data() + body, tail, sizeof tail - 1);
    }
    return t;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Rates are the total bytes scanned over the seconds summed for each side. For example, 10
// iterations make 671.1 MB; 0.5 s for ours and 1 s for the peer give 1342 and 671 MB/s, so the
// ratio is 2. A zero time reports 0 instead of dividing by zero.
void report(benchmark::State &state, const char *ours, double ours_s, const char *theirs, double theirs_s)
{
    double mb = (double)text_size * (double)state.iterations() / 1e6;
    double a = ours_s > 0 ? mb / ours_s : 0, b = theirs_s > 0 ? mb / theirs_s : 0;
    state.counters[std::string(ours) + "_MBps"] = a;
    state.counters[std::string(theirs) + "_MBps"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
}

// Both searches run inside the same loop and are timed by hand with steady_clock, so the
// framework's own time covers the pair. Only the per-side sums feed the report.
void BM_HorspoolVsMemmem(benchmark::State &state, const char *literal, int fold)
{
    zvc_fill_case_tables();
    const std::vector<uint8_t> &t = text();
    std::vector<uint8_t> pat(literal, literal + strlen(literal));
    uint8_t table[ZVX_SCAN_TABLE_SIZE] = {};
    std::vector<uint8_t> folded = pat;
    // The case tables must be filled before hp_prep. hp_scan is handed whatever hp_prep leaves in
    // the copy, while memmem keeps the pattern as written.
    hp_prep(folded.data(), (int)folded.size(), table, fold);
    zvx_put32(table + 4 * HP_NOCASE, (uint32_t)fold);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        long end = hp_scan(table, folded.data(), t.data(), (long)t.size(), 0);
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        const void *hit = memmem(t.data(), t.size(), pat.data(), pat.size());
        theirs += seconds_since(t0);
        // memmem gives the start; adding the length turns it into the exclusive end that hp_scan
        // is compared with. For example, "SSH-2" starting at offset s must make hp_scan return s +
        // 5.
        long want = hit ? (long)((const uint8_t *)hit - t.data()) + (long)pat.size() : -1;
        // Rejecting a negative end also stops a run in which both sides miss, because agreeing on
        // -1 would prove nothing.
        if (end != want || end < 0) {
            state.SkipWithError("the two searches disagree");
            break;
        }
    }
    report(state, fold ? "hp_nocase" : "hp", ours, "memmem", theirs);
}

void BM_BpregVsPcre2(benchmark::State &state, const char *expression)
{
    const std::vector<uint8_t> &t = text();
    uint8_t rec[ZVX_REGEX_SIZE] = {};
    if (bpreg_compile(expression, (int)strlen(expression), rec) != 0) {
        state.SkipWithError("bpreg_compile failed");
        return;
    }
    int code;
    PCRE2_SIZE offset;
    // No options are set, so PCRE2 matches case-sensitively and runs over the same text as bpreg.
    pcre2_code *re = pcre2_compile((PCRE2_SPTR)expression, PCRE2_ZERO_TERMINATED, 0, &code, &offset, nullptr);
    if (!re || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
        state.SkipWithError("pcre2 compile failed");
        pcre2_code_free(re);
        return;
    }
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // The scan state is reset to zero on each iteration, so every pass starts fresh rather
        // than carrying over what the previous 64 MB left.
        uint32_t st = 0;
        long end = bpreg_scan(rec, &st, t.data(), (long)t.size());
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        int rc = pcre2_jit_match(re, t.data(), t.size(), 0, 0, md, nullptr);
        theirs += seconds_since(t0);
        // ovector[1] is the exclusive end, and subtracting 1 makes it the index of the match's
        // last byte, which is what bpreg_scan's result is held to.
        long want = rc > 0 ? (long)pcre2_get_ovector_pointer(md)[1] - 1 : -1;
        if (end != want || end < 0) {
            state.SkipWithError("the two searches disagree");
            break;
        }
    }
    pcre2_match_data_free(md);
    pcre2_code_free(re);
    report(state, "bpreg", ours, "pcre2_jit", theirs);
}

} // namespace

BENCHMARK_CAPTURE(BM_HorspoolVsMemmem, short_literal, "SSH-2", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HorspoolVsMemmem, long_literal, "Content-Type", 0)->Unit(benchmark::kMillisecond)->UseRealTime();
/* The folded table looks for the literal in any case; memmem for it as written. */
BENCHMARK_CAPTURE(BM_HorspoolVsMemmem, folded_literal, "GET /index", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BpregVsPcre2, literal, "Content-Type")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BpregVsPcre2, classes, "[A-Z][A-Z][0-9]+Q")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BpregVsPcre2, optional, "GET /i?n*dex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BpregVsPcre2, alternatives, "SSH-2|XY")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
