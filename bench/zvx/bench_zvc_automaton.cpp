/* The compiled pattern automaton against the libraries a reader would
 * reach for, on the same 1 000 caseless literals over the same 64 MB of
 * mixed-case text, every occurrence counted: Hyperscan (a literal set
 * compiled for block mode), PCRE2 with its JIT over a caseless 1 000-way
 * alternation (that is PCRE2's worst case: it tries the alternation at each
 * position, so it is timed over a 1 MB slice; kept as the reference a reader
 * would try first), and one memmem scan per literal over a lower-cased copy
 * of a 4 MB slice.  Each ratio line names what the peer does (above 1: ours
 * is faster).
 *
 * Ours is a walker of the compiled tables as the driver reads them: one
 * next-state load from a 1 KB row per byte, so it waits on memory where
 * Hyperscan's literal matcher reads many bytes per step.  Lanes of the
 * text (sixteen) are walked side by side so that their loads overlap; the table
 * layout is the blob's and is not ours to change, and the ratio is what it
 * is.
 *
 * A second benchmark times the compile of 10 000 literals and reports the
 * bytes of their tables. */
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <string.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <hs/hs.h>
#include <pcre2.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "peer_reporter.h"
#include "zvc.h"
#include "zvc_acbuild.h"

namespace {

const size_t text_size = 64u << 20;
/* memmem runs once per literal: it is timed over a slice and rated by
 * the bytes it covered. */
const size_t memmem_slice = 4u << 20;
/* PCRE2 tries the whole alternation at each position: a slice too. */
const size_t pcre2_slice = 1u << 20;
const size_t literal_count = 1000;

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

/* Reads the tables as the driver would: full rows by the raw byte, sparse
 * entries by the folded byte, fail entries when a sparse state has no
 * entry for it.  The arrays are read in place and the fold is a table: all
 * that is left per byte is the row load the layout asks for. */
class Walker {
public:
    explicit Walker(const automaton &m)
        : full(zvx_get32(m.desc + ZVX_PD_FULL_STATE_COUNT)), rows(m.arrays[AC_FULL].data()),
          rules(m.arrays[AC_RULES].data()), starts(m.arrays[AC_SPARSE_START].data()),
          sparse(m.arrays[AC_SPARSE].data()), fail(m.arrays[AC_FAIL].data()), first(m.arrays[AC_FIRST_RULE].data())
    {
        for (int c = 0; c < 256; c++)
            fold[c] = (uint8_t)tolower(c);
    }

    /* The transition word from state s on byte c. */
    uint32_t next(uint32_t s, uint8_t c) const
    {
        for (;;) {
            if (__builtin_expect(s < full, 1))
                return zvx_get32(rows + ((size_t)s << 10) + 4 * (size_t)c);
            uint32_t x;
            const uint8_t *e = sparse + 4 * (size_t)zvx_get32(starts + 4 * (size_t)s);
            while ((x = zvx_get32(e)) != 256 && (x & 0xFFF) != fold[c])
                e += 4;
            if (x != 256)
                return x >> 12;
            s = zvx_get32(fail + 4 * (size_t)s) >> 1;
        }
    }

    /* The rules a matching state ends. */
    long rules_of(uint32_t s) const
    {
        long hits = 0;
        for (uint32_t k = zvx_get32(first + 4 * (size_t)s);; k++) {
            hits++;
            if (rules[(size_t)k * ZVX_RULE_SIZE + RL_FLAGS] & RLF_INIT)
                return hits;
        }
    }

private:
    uint32_t full;
    const uint8_t *rows, *rules, *starts, *sparse, *fail, *first;
    uint8_t fold[256];
};

/* Counts every match over p[0..n).  Each byte waits on the load of the
 * row its predecessor chose, so the text is cut into lanes walked side by
 * side, whose loads overlap.  A lane starts from the root the longest
 * literal's length before its first byte: the state at any byte depends on
 * no more bytes than that; matches that end before the lane belong to the
 * lane before it. */
long walk(const automaton &m, const uint8_t *p, size_t n, size_t longest)
{
    enum { LANES = 16 };
    const Walker w(m);
    size_t lane = n / LANES, from[LANES], begin[LANES], end[LANES];
    uint32_t s[LANES] = {};
    long hits = 0;
    for (int l = 0; l < LANES; l++) {
        begin[l] = lane * (size_t)l;
        end[l] = l == LANES - 1 ? n : begin[l] + lane;
        from[l] = begin[l] >= longest ? begin[l] - longest : 0;
    }
    size_t steps = lane;   /* the shortest lane's bytes, warm-up aside */
    for (int l = 0; l < LANES; l++)
        steps = std::min(steps, end[l] - from[l]);
    auto one = [&](int l, size_t i) {
        uint32_t x = w.next(s[l], p[i]);
        s[l] = x >> 2;
        if (__builtin_expect(x & 1, 0) && i >= begin[l])
            hits += w.rules_of(s[l]);
    };
    for (size_t k = 0; k < steps; k++)
        for (int l = 0; l < LANES; l++)
            one(l, from[l] + k);
    for (int l = 0; l < LANES; l++)
        for (size_t i = from[l] + steps; i < end[l]; i++)
            one(l, i);
    return hits;
}

std::string alternation(const std::vector<std::string> &lits)
{
    std::string re;
    for (const std::string &l : lits)
        re += (re.empty() ? "" : "|") + l; /* letters only: nothing to escape */
    return re;
}

long pcre2_count(pcre2_code *re, pcre2_match_data *md, const char *p, size_t n)
{
    long hits = 0;
    PCRE2_SIZE at = 0;
    while (pcre2_jit_match(re, (PCRE2_SPTR)p, n, at, 0, md, nullptr) > 0) {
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

size_t longest_literal(const std::vector<std::string> &lits)
{
    size_t n = 0;
    for (const std::string &l : lits)
        n = std::max(n, l.size());
    return n;
}

/* What every search benchmark shares, made once. */
struct Setup {
    std::vector<std::string> lits = literals(literal_count, 1);
    const std::string &t = text(lits);
    automaton m{lits};
    size_t longest = longest_literal(lits);
    long expected = walk(m, (const uint8_t *)t.data(), t.size(), longest);
};

Setup &setup()
{
    static Setup s;
    return s;
}

void BM_Automaton(benchmark::State &state)
{
    Setup &su = setup();
    for (auto _ : state) {
        long found = walk(su.m, (const uint8_t *)su.t.data(), su.t.size(), su.longest);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * su.t.size()));
}

int hs_count(unsigned int, unsigned long long, unsigned long long, unsigned int, void *ctx)
{
    ++*static_cast<long *>(ctx);
    return 0;
}

void BM_Hyperscan(benchmark::State &state)
{
    Setup &su = setup();
    std::vector<const char *> exprs;
    std::vector<size_t> lens;
    std::vector<unsigned> flags(su.lits.size(), HS_FLAG_CASELESS), ids;
    for (size_t i = 0; i < su.lits.size(); i++) {
        exprs.push_back(su.lits[i].data());
        lens.push_back(su.lits[i].size());
        ids.push_back((unsigned)i);
    }
    hs_database_t *db = nullptr;
    hs_compile_error_t *err = nullptr;
    hs_scratch_t *scratch = nullptr;
    if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(), (unsigned)exprs.size(),
                             HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS ||
        hs_alloc_scratch(db, &scratch) != HS_SUCCESS) {
        state.SkipWithError(err ? err->message : "hyperscan scratch");
        hs_free_compile_error(err);
        hs_free_database(db);
        return;
    }
    for (auto _ : state) {
        long found = 0;
        hs_scan(db, su.t.data(), (unsigned)su.t.size(), 0, scratch, hs_count, &found);
        /* Both count every occurrence, overlapping ones too. */
        if (found != su.expected) {
            state.SkipWithError("hyperscan and the automaton count different matches");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * su.t.size()));
    hs_free_scratch(scratch);
    hs_free_database(db);
}

void BM_Pcre2Alternation(benchmark::State &state)
{
    Setup &su = setup();
    int code;
    PCRE2_SIZE offset;
    std::string expr = alternation(su.lits);
    pcre2_code *re = pcre2_compile((PCRE2_SPTR)expr.data(), expr.size(), PCRE2_CASELESS, &code, &offset, nullptr);
    if (!re || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
        state.SkipWithError("pcre2 compile failed");
        pcre2_code_free(re);
        return;
    }
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    for (auto _ : state) {
        /* Leftmost matches without overlaps: some, and fewer than the automaton's. */
        long found = pcre2_count(re, md, su.t.data(), pcre2_slice);
        if (found <= 0 || found > su.expected) {
            state.SkipWithError("the searches disagree");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * pcre2_slice));
    pcre2_match_data_free(md);
    pcre2_code_free(re);
}

void BM_MemmemEach(benchmark::State &state)
{
    Setup &su = setup();
    std::string lower(su.t, 0, memmem_slice);
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    std::vector<std::string> lower_lits = su.lits;
    for (std::string &l : lower_lits)
        for (char &c : l)
            c = (char)tolower((unsigned char)c);
    for (auto _ : state) {
        long found = memmem_count(lower_lits, lower.data(), lower.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * memmem_slice));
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

BENCHMARK(BM_Automaton)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hyperscan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pcre2Alternation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemmemEach)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compile10000Literals)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    qorbbench::PeerReporter reporter("bytes_per_second");
    auto line = [](const char *peer) {
        return qorbbench::RatioLine("payload automaton, 1 000 caseless literals", peer, "MB/s", 1e6, 1);
    };
    reporter.Compare("BM_Automaton/real_time", "BM_Hyperscan/real_time",
                     line("Hyperscan (the same literals as one caseless literal set, block mode, every match)"));
    reporter.Compare("BM_Automaton/real_time", "BM_Pcre2Alternation/real_time",
                     line("PCRE2 JIT (one caseless 1 000-way alternation: PCRE2's worst case)"));
    reporter.Compare("BM_Automaton/real_time", "BM_MemmemEach/real_time",
                     line("memmem (one pass per literal over a lower-cased copy)"));
    return qorbbench::RunBenchmarks(argc, argv, &reporter);
}
