/* The matcher against a naive search of every pattern at every offset: the
 * same occurrences in the same order (by end, longest first, then pattern
 * order), whichever filter the pattern set gets and however the data is cut
 * into chunks. */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "urvo_internal.h"

namespace {

using Hits = std::vector<std::pair<uint32_t, uint64_t>>;

Hits NaiveHits(const std::vector<urvo::BytePattern> &pats, const std::string &text)
{
    std::vector<std::tuple<uint64_t, size_t, uint32_t, uint64_t>> found;   /* end, -len, index, start */
    for (uint32_t i = 0; i < pats.size(); i++)
        for (size_t at = text.find(pats[i].bytes); at != std::string::npos; at = text.find(pats[i].bytes, at + 1))
            if (pats[i].at < 0 || (uint64_t)pats[i].at == at)
                found.emplace_back(at + pats[i].bytes.size(), SIZE_MAX - pats[i].bytes.size(), i, at);
    std::sort(found.begin(), found.end());
    Hits hits;
    for (const auto &f : found)
        hits.push_back({std::get<2>(f), std::get<3>(f)});
    return hits;
}

Hits MatcherHits(const std::vector<urvo::BytePattern> &pats, const std::string &text, std::mt19937 &rng,
                 size_t max_chunk)
{
    std::vector<const urvo::BytePattern *> ptrs;
    for (const auto &p : pats)
        ptrs.push_back(&p);
    urvo::Matcher m;
    EXPECT_EQ(m.build(ptrs), 0);
    urvo::Matcher::Cursor cur;
    std::vector<urvo::Matcher::Hit> raw;
    for (size_t off = 0; off < text.size();) {
        size_t n = std::min(text.size() - off, 1 + rng() % max_chunk);
        /* A copy of its own, so that reading past a chunk shows under the sanitizer. */
        std::vector<uint8_t> chunk(text.begin() + (long)off, text.begin() + (long)(off + n));
        m.run(cur, chunk.data(), n, off, raw);
        off += n;
    }
    Hits hits;
    for (const auto &h : raw)
        hits.push_back({h.pattern, h.start});
    return hits;
}

struct Case {
    const char *what;
    int alphabet;            /* letters from 'a' on, in patterns and text */
    size_t min_len, max_len;
    int patterns;
    int anchored_every;      /* every n-th pattern has at= its own index; 0 none */
    size_t max_chunk;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class MatcherCases : public ::testing::TestWithParam<Case> {};

TEST_P(MatcherCases, SameHitsAsNaiveSearch)
{
    const Case &c = GetParam();
    std::mt19937 rng(77);
    for (int round = 0; round < 25; round++) {
        SCOPED_TRACE(round);
        std::vector<urvo::BytePattern> pats;
        for (int i = 0; i < c.patterns; i++) {
            std::string b;
            size_t len = c.min_len + rng() % (c.max_len - c.min_len + 1);
            for (size_t k = 0; k < len; k++)
                b += (char)('a' + rng() % c.alphabet);
            int64_t at = c.anchored_every && i % c.anchored_every == 0 ? (int64_t)(rng() % 40) : -1;
            pats.push_back({0, b, at});
        }
        if (round % 3 == 0)
            pats.push_back(pats[rng() % pats.size()]);     /* the same bytes twice */
        std::string text;
        size_t len = 1 + rng() % 3000;
        while (text.size() < len) {
            if (rng() % 8 == 0)
                text += pats[rng() % pats.size()].bytes;
            else
                text += (char)('a' + rng() % (c.alphabet + 1));
        }
        EXPECT_EQ(MatcherHits(pats, text, rng, c.max_chunk), NaiveHits(pats, text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, MatcherCases,
    ::testing::Values(Case{"one-byte patterns: every first byte", 3, 1, 4, 6, 0, 7},
                      Case{"two and three bytes: pairs of first bytes", 4, 2, 6, 10, 0, 9},
                      Case{"long patterns: sampled blocks", 4, 4, 40, 30, 0, 50},
                      Case{"long patterns, tiny chunks", 3, 6, 12, 8, 0, 3},
                      Case{"many long patterns, wide alphabet", 26, 20, 32, 500, 0, 4096},
                      Case{"windows of the largest size", 5, 40, 70, 20, 0, 200},
                      Case{"fixed starts beside free ones", 3, 2, 9, 12, 3, 11},
                      Case{"fixed starts only", 3, 1, 9, 6, 1, 5}),
    [](const ::testing::TestParamInfo<Case> &info) { return "Case" + std::to_string(info.index); });

/* A set of a few thousand signatures is built and found (the automaton is
 * no longer one kilobyte per state). */
TEST(Matcher, ThousandsOfLongSignatures)
{
    std::mt19937 rng(5);
    std::vector<urvo::BytePattern> pats;
    for (int i = 0; i < 5000; i++) {
        std::string b(20 + rng() % 13, '\0');
        for (char &ch : b)
            ch = (char)rng();
        pats.push_back({0, b, -1});
    }
    std::string text(100000, '\0');
    for (char &ch : text)
        ch = (char)(' ' + rng() % 95);
    for (int k = 0; k < 50; k++)
        text.replace(rng() % (text.size() - 40), pats[(size_t)k * 97].bytes.size(), pats[(size_t)k * 97].bytes);
    EXPECT_EQ(MatcherHits(pats, text, rng, 65536), NaiveHits(pats, text));
}

}  // namespace
