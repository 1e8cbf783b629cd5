/* The compiled pattern automaton against the libraries a reader would
 * reach for: 1 000 caseless literals found over 64 MB of mixed-case text by
 * a walker of the compiled tables, by PCRE2 with its JIT over a caseless
 * alternation, and by one memmem scan per literal over a lower-cased copy.
 * Each prints its rate in MB/s and ours as a ratio of it (above 1: ours is
 * faster).  A second benchmark times the compile of 10 000 literals and
 * reports the bytes of their tables. */
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <string.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_acbuild.h"

namespace {

const size_t text_size = 64u << 20;
/* memmem runs once per literal: it is timed over a slice and rated by
 * the bytes it covered. */
const size_t memmem_slice = 4u << 20;

std::vector<std::string> literals(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> v;
    for (size_t i = 0; i < n; i++) {
        std::string s;
        size_t len = 6 + rng() % 7;
        for (size_t k = 0; k < len; k++)
            s += (char)((rng() % 2 ? 'a' : 'A') + rng() % 26);
        v.push_back(s);
    }
    return v;
}

/* Mixed-case letters and blanks with every literal planted a few times. */
const std::string &text(const std::vector<std::string> &lits)
{
    static std::string t;
    if (t.empty()) {
        std::mt19937 rng(99);
        t.resize(text_size);
        for (size_t i = 0; i < text_size; i++) {
            uint32_t x = rng() % 60;
            t[i] = x < 26 ? (char)('a' + x) : x < 52 ? (char)('A' + x - 26) : ' ';
        }
        for (int round = 0; round < 8; round++)
            for (const std::string &l : lits)
                memcpy(&t[rng() % (text_size - l.size())], l.data(), l.size());
    }
    return t;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/* One tag's tables, as compilepattern left them. */
struct automaton {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> arrays[ZVX_AUTOMATON_ARRAYS];
    uint8_t desc[ZVX_PATTERN_DESC_SIZE] = {};

    explicit automaton(const std::vector<std::string> &lits)
    {
        ac_trie trie = {};
        records.assign(lits.size(), std::vector<uint8_t>(ZVX_RULE_SIZE, 0));
        ac_reset_rule_ids();
        for (size_t i = 0; i < lits.size(); i++) {
            records[i][RL_LENGTH] = (uint8_t)lits[i].size();
            zvx_put32(records[i].data() + RL_FIRST_OP, (uint32_t)i);
            addpattern1(&trie, (const uint8_t *)lits[i].data(), (int)lits[i].size(), records[i].data());
        }
        add_faillinks(&trie);
        optimizepattern(&trie);
        compilepattern(zvc_current_pinfo(), &trie, desc, arrays);
        ac_trie_free(&trie);
    }

    size_t bytes() const
    {
        size_t n = 0;
        for (const auto &a : arrays)
            n += a.size();
        return n;
    }
};

uint32_t word(const std::vector<uint8_t> &a, size_t i) { return zvx_get32(a.data() + 4 * i); }

/* Walks the tables as the driver would: full rows by the raw byte, sparse
 * entries by the folded byte, fail entries when a sparse state has no
 * entry for it; counts the rules of every matching state entered. */
long walk(const automaton &m, const uint8_t *p, size_t n)
{
    uint32_t full = zvx_get32(m.desc + ZVX_PD_FULL_STATE_COUNT);
    const uint8_t *rows = m.arrays[AC_FULL].data(), *rules = m.arrays[AC_RULES].data();
    long hits = 0;
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        uint32_t w;
        for (;;) {
            if (s < full) {
                w = zvx_get32(rows + 4 * ((size_t)s * 256 + c));
                break;
            }
            uint32_t folded = (uint32_t)tolower(c), x, e = word(m.arrays[AC_SPARSE_START], s);
            while ((x = word(m.arrays[AC_SPARSE], e)) != 256 && (x & 0xFFF) != folded)
                e++;
            if (x != 256) {
                w = x >> 12;
                break;
            }
            s = word(m.arrays[AC_FAIL], s) >> 1;
        }
        s = w >> 2;
        if (w & 1)
            for (uint32_t k = word(m.arrays[AC_FIRST_RULE], s);; k++) {
                hits++;
                if (rules[(size_t)k * ZVX_RULE_SIZE + RL_FLAGS] & RLF_INIT)
                    break;
            }
    }
    return hits;
}

std::string alternation(const std::vector<std::string> &lits)
{
    std::string re;
    for (const std::string &l : lits)
        re += (re.empty() ? "" : "|") + l; /* letters only: nothing to escape */
    return re;
}

long pcre2_count(pcre2_code *re, pcre2_match_data *md, const std::string &t)
{
    long hits = 0;
    PCRE2_SIZE at = 0;
    while (pcre2_jit_match(re, (PCRE2_SPTR)t.data(), t.size(), at, 0, md, nullptr) > 0) {
        hits++;
        at = pcre2_get_ovector_pointer(md)[1];
    }
    return hits;
}

long memmem_count(const std::vector<std::string> &lower_lits, const char *p, size_t n)
{
    long hits = 0;
    for (const std::string &l : lower_lits)
        for (const char *at = p; (at = (const char *)memmem(at, n - (size_t)(at - p), l.data(), l.size()));
             at++)
            hits++;
    return hits;
}

void BM_AutomatonVsPcre2AndMemmem(benchmark::State &state)
{
    std::vector<std::string> lits = literals(1000, 1);
    const std::string &t = text(lits);
    automaton m(lits);
    int code;
    PCRE2_SIZE offset;
    std::string expr = alternation(lits);
    pcre2_code *re = pcre2_compile((PCRE2_SPTR)expr.data(), expr.size(), PCRE2_CASELESS, &code, &offset, nullptr);
    if (!re || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
        state.SkipWithError("pcre2 compile failed");
        pcre2_code_free(re);
        return;
    }
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    std::string lower(t, 0, memmem_slice);
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    std::vector<std::string> lower_lits = lits;
    for (std::string &l : lower_lits)
        for (char &c : l)
            c = (char)tolower((unsigned char)c);

    double ours = 0, pcre = 0, mm = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        long found = walk(m, (const uint8_t *)t.data(), t.size());
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        long pcre_found = pcre2_count(re, md, t);
        pcre += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        long slice_found = memmem_count(lower_lits, lower.data(), lower.size());
        mm += seconds_since(t0);
        /* Every literal is planted; the walker sees overlapping matches too. */
        if (pcre_found < 8000 || found < pcre_found || slice_found <= 0) {
            state.SkipWithError("the searches disagree");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    pcre2_match_data_free(md);
    pcre2_code_free(re);
    double runs = (double)state.iterations();
    double a = ours > 0 ? (double)text_size * runs / 1e6 / ours : 0;
    double b = pcre > 0 ? (double)text_size * runs / 1e6 / pcre : 0;
    double c = mm > 0 ? (double)memmem_slice * runs / 1e6 / mm : 0;
    state.counters["automaton_MBps"] = a;
    state.counters["pcre2_jit_MBps"] = b;
    state.counters["memmem_each_MBps"] = c;
    state.counters["ratio_pcre2"] = b > 0 ? a / b : 0;
    state.counters["ratio_memmem"] = c > 0 ? a / c : 0;
}

void BM_Compile10000Literals(benchmark::State &state)
{
    std::vector<std::string> lits = literals(10000, 2);
    size_t bytes = 0, states = 0;
    for (auto _ : state) {
        automaton m(lits);
        bytes = m.bytes();
        states = zvx_get32(m.desc + ZVX_PD_STATE_COUNT);
        benchmark::DoNotOptimize(m.arrays[0].data());
    }
    state.counters["automaton_bytes"] = (double)bytes;
    state.counters["states"] = (double)states;
}

} // namespace

BENCHMARK(BM_AutomatonVsPcre2AndMemmem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Compile10000Literals)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
