/* One pass over the data for all byte patterns of a set: a filter that skips
 * to the positions where a pattern may begin, and from there a compact
 * Aho-Corasick automaton.  The automaton alone costs a table load per byte
 * whose table outgrows the caches with a few thousand patterns; the filter
 * reads one 4-byte block per stride and leaves the automaton a few bytes
 * around each named position. */
#include <string.h>

#include <algorithm>

#include "urvo_internal.h"

namespace urvo {

/* About 100 MB of automaton at most; pattern sets beyond it are refused. */
static const uint32_t MATCHER_MAX_STATES = 1u << 22;
/* Occurrences kept per scan; enough for detection and for cleaning. */
static const size_t MATCHER_MAX_HITS = 65536;
/* The filter samples blocks of this many bytes... */
static const uint32_t BLOCK = 4;
/* ...within a window of the patterns' first bytes of at most this many, so
 * that a block's offsets in the window fit a 32-bit mask. */
static const uint32_t WINDOW_MAX = 32;

static inline uint32_t load_block(const uint8_t *p)
{
    uint32_t x;
    memcpy(&x, p, sizeof x);
    return x;
}

/* Where the filter keeps a block: a word of bits_ and two bits in it, so
 * that a test reads one word and a block that occurs in no pattern passes
 * it a few times in a thousand; the first bit also names the block's mask.
 * The top bits of a 64-bit product mix all four bytes. */
struct BlockSlot {
    uint32_t word;
    unsigned first;
    uint64_t need;
};

static inline BlockSlot block_slot(uint32_t x, unsigned word_bits)
{
    uint64_t h = (uint64_t)x * 0x9E3779B97F4A7C15ull;
    unsigned b1 = (unsigned)(h >> (58 - word_bits)) & 63, b2 = (unsigned)(h >> (52 - word_bits)) & 63;
    return {(uint32_t)(h >> (64 - word_bits)), b1, 1ull << b1 | 1ull << b2};
}

/* Set bits of x, without the library call that a build for any x86-64
 * makes of the builtin. */
static inline uint32_t ones(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (uint32_t)((x * 0x0101010101010101ull) >> 56);
}

static inline bool bit_set(const std::vector<uint64_t> &bits, uint32_t i)
{
    return (bits[i >> 6] >> (i & 63)) & 1;
}

static inline void set_bit(std::vector<uint64_t> &bits, uint32_t i)
{
    bits[i >> 6] |= 1ull << (i & 63);
}

int Matcher::build(const std::vector<const BytePattern *> &patterns)
{
    /* The trie from the patterns in byte order: each one shares its prefix
     * with the one before, and a node's children arrive in byte order, kept
     * as first child and next sibling. */
    uint32_t count = (uint32_t)patterns.size();
    std::vector<uint32_t> sorted(count);
    len_.assign(count, 0);
    at_.assign(count, 0);
    for (uint32_t i = 0; i < count; i++) {
        const std::string &b = patterns[i]->bytes;
        if (b.empty() || b.size() > UINT16_MAX)
            return KX_RC_BAD_PATTERN;
        sorted[i] = i;
        len_[i] = (uint32_t)b.size();
        at_[i] = patterns[i]->at;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](uint32_t x, uint32_t y) { return patterns[x]->bytes < patterns[y]->bytes; });
    std::vector<uint32_t> first_kid(1, 0), last_kid(1, 0), next_sib(1, 0), ends(count), path(1, 0);
    std::vector<uint8_t> label(1, 0);
    const std::string *prev = nullptr;
    for (uint32_t i : sorted) {
        const std::string &b = patterns[i]->bytes;
        size_t common = 0;
        if (prev)
            while (common < b.size() && common < prev->size() && b[common] == (*prev)[common])
                common++;
        path.resize(common + 1);
        for (size_t d = common; d < b.size(); d++) {
            if (first_kid.size() >= MATCHER_MAX_STATES)
                return KX_RC_NO_MEMORY;
            uint32_t s = path.back(), t = (uint32_t)first_kid.size();
            first_kid.push_back(0);
            last_kid.push_back(0);
            next_sib.push_back(0);
            label.push_back((uint8_t)b[d]);
            (last_kid[s] ? next_sib[last_kid[s]] : first_kid[s]) = t;
            last_kid[s] = t;
            path.push_back(t);
        }
        ends[i] = path.back();
        prev = &b;
    }
    /* Breadth-first numbering: a node's children sit together and shallow
     * nodes come first. */
    uint32_t n = (uint32_t)first_kid.size();
    std::vector<uint32_t> order(1, 0), renum(n, 0);
    std::vector<uint16_t> depth(1, 0);
    order.reserve(n);
    depth.reserve(n);
    for (size_t q = 0; q < order.size(); q++)
        for (uint32_t k = first_kid[order[q]]; k != 0; k = next_sib[k]) {
            renum[k] = (uint32_t)order.size();
            order.push_back(k);
            depth.push_back((uint16_t)(depth[q] + 1));
        }
    edge_lo_.assign(n + 1, 0);
    edge_byte_.clear();
    edge_to_.clear();
    edge_byte_.reserve(n);
    edge_to_.reserve(n);
    for (uint32_t s = 0; s < n; s++) {
        edge_lo_[s] = (uint32_t)edge_byte_.size();
        for (uint32_t k = first_kid[order[s]]; k != 0; k = next_sib[k]) {
            edge_byte_.push_back(label[k]);
            edge_to_.push_back(renum[k]);
        }
    }
    edge_lo_[n] = (uint32_t)edge_byte_.size();
    /* Each node's patterns in pattern order. */
    own_lo_.assign(n + 1, 0);
    for (uint32_t i = 0; i < count; i++)
        own_lo_[renum[ends[i]] + 1]++;
    for (uint32_t s = 0; s < n; s++)
        own_lo_[s + 1] += own_lo_[s];
    own_.assign(count, 0);
    std::vector<uint32_t> fill(own_lo_.begin(), own_lo_.end() - 1);
    for (uint32_t i = 0; i < count; i++)
        own_[fill[renum[ends[i]]]++] = i;
    depth_.swap(depth);
    for (int c = 0; c < 256; c++)
        root_[c] = 0;
    for (uint32_t e = edge_lo_[0]; e < edge_lo_[1]; e++)
        root_[edge_byte_[e]] = edge_to_[e];
    /* Failure links in breadth-first order: a node's failure lies higher up,
     * so its own link is known when it is needed.  The output link skips
     * to the nearest node on the failure chain that ends patterns: longest
     * first, as the patterns come out. */
    fail_.assign(n, 0);
    out_link_.assign(n, 0);
    final_.assign(n, 0);
    for (uint32_t s = 0; s < n; s++) {
        for (uint32_t e = edge_lo_[s]; e < edge_lo_[s + 1]; e++) {
            uint32_t t = edge_to_[e];
            uint32_t f = s == 0 ? 0 : step(fail_[s], edge_byte_[e]);
            fail_[t] = f;
            out_link_[t] = own_lo_[f] != own_lo_[f + 1] ? f : out_link_[f];
        }
        final_[s] = own_lo_[s] != own_lo_[s + 1] || out_link_[s] != 0;
    }
    build_filter(patterns);
    return 0;
}

void Matcher::build_filter(const std::vector<const BytePattern *> &patterns)
{
    anchors_.clear();
    bits_.clear();
    rank_.clear();
    masks_.clear();
    filter_ = Filter::None;
    size_t shortest = SIZE_MAX, free_count = 0;
    for (uint32_t i = 0; i < len_.size(); i++) {
        if (at_[i] >= 0) {
            anchors_.push_back((uint64_t)at_[i]);
        } else {
            shortest = std::min(shortest, (size_t)len_[i]);
            free_count++;
        }
    }
    std::sort(anchors_.begin(), anchors_.end());
    anchors_.erase(std::unique(anchors_.begin(), anchors_.end()), anchors_.end());
    if (free_count == 0)
        return;
    std::vector<const std::string *> heads;
    for (const BytePattern *bp : patterns)
        if (bp->at < 0)
            heads.push_back(&bp->bytes);
    if (shortest < BLOCK) {
        filter_ = shortest == 1 ? Filter::Byte : Filter::Bigram;
        bits_.assign(shortest == 1 ? 256 / 64 : 65536 / 64, 0);
        for (const std::string *h : heads)
            set_bit(bits_, shortest == 1 ? (uint8_t)(*h)[0] : (uint8_t)(*h)[0] | (uint32_t)(uint8_t)(*h)[1] << 8);
        return;
    }
    filter_ = Filter::Blocks;
    window_ = (uint32_t)std::min(shortest, (size_t)WINDOW_MAX);
    stride_ = window_ - BLOCK + 1;
    /* Thirty-two bits per block, two of them set by each. */
    size_t blocks = heads.size() * stride_;
    word_bits_ = 4;
    while (word_bits_ < 16 && ((size_t)64 << word_bits_) < blocks * 32)
        word_bits_++;
    bits_.assign((size_t)1 << word_bits_, 0);
    for (const std::string *h : heads)
        for (uint32_t j = 0; j < stride_; j++) {
            BlockSlot sl = block_slot(load_block((const uint8_t *)h->data() + j), word_bits_);
            bits_[sl.word] |= sl.need;
        }
    /* Every set bit has a mask, found by its rank among the set bits: a few
     * hundred kilobytes that stay in the cache. */
    rank_.assign(bits_.size(), 0);
    for (size_t w = 1; w < bits_.size(); w++)
        rank_[w] = rank_[w - 1] + ones(bits_[w - 1]);
    masks_.assign(rank_.back() + ones(bits_.back()), 0);
    for (const std::string *h : heads)
        for (uint32_t j = 0; j < stride_; j++) {
            BlockSlot sl = block_slot(load_block((const uint8_t *)h->data() + j), word_bits_);
            masks_[rank_[sl.word] + ones(bits_[sl.word] & ((1ull << sl.first) - 1))] |= 1u << j;
        }
}

/* The offsets in the window of the pattern blocks kept in the slot, whose
 * filter word is word. */
static inline uint32_t slot_mask(const BlockSlot &sl, uint64_t word, const uint32_t *rank, const uint32_t *masks)
{
    return masks[rank[sl.word] + ones(word & ((1ull << sl.first) - 1))];
}

uint32_t Matcher::step(uint32_t s, uint8_t c) const
{
    for (;;) {
        if (s == 0)
            return root_[c];
        const uint8_t *lo = edge_byte_.data() + edge_lo_[s];
        const uint8_t *hi = edge_byte_.data() + edge_lo_[s + 1];
        const uint8_t *e = hi - lo <= 8 ? std::find(lo, hi, c) : std::lower_bound(lo, hi, c);
        if (e != hi && *e == c)
            return edge_to_[(size_t)(e - edge_byte_.data())];
        s = fail_[s];
    }
}

/* Whether a pattern that may start anywhere, or one fixed to this offset,
 * may begin at p[i].  Where the filter would need bytes past the chunk the
 * answer is yes: the automaton then reads on into the next chunk. */
bool Matcher::candidate(const uint8_t *p, size_t n, size_t i, uint64_t offset) const
{
    if (!anchors_.empty() && std::binary_search(anchors_.begin(), anchors_.end(), offset + i))
        return true;
    switch (filter_) {
    case Filter::None:
        return false;
    case Filter::Byte:
        return bit_set(bits_, p[i]);
    case Filter::Bigram:
        return i + 1 >= n || bit_set(bits_, p[i] | (uint32_t)p[i + 1] << 8);
    case Filter::Blocks: {
        if (i + window_ > n)
            return true;
        size_t t = (i + stride_ - 1) / stride_ * stride_;
        BlockSlot sl = block_slot(load_block(p + t), word_bits_);
        uint64_t word = bits_[sl.word];
        return (word & sl.need) == sl.need && ((slot_mask(sl, word, rank_.data(), masks_.data()) >> (t - i)) & 1);
    }
    }
    return true;
}

/* The first position from i on where candidate() holds, or n.  Blocks are
 * sampled every stride_ bytes: a pattern starting at a has its first
 * window_ bytes in the chunk and so one sampled block within them, whose
 * mask has the bit of its offset from a. */
size_t Matcher::next_candidate(const uint8_t *p, size_t n, size_t i, uint64_t offset) const
{
    size_t limit = n;
    if (!anchors_.empty()) {
        auto a = std::lower_bound(anchors_.begin(), anchors_.end(), offset + i);
        if (a != anchors_.end() && *a < offset + n)
            limit = (size_t)(*a - offset);
    }
    switch (filter_) {
    case Filter::None:
        return limit;
    case Filter::Byte:
        for (; i < limit; i++)
            if (bit_set(bits_, p[i]))
                return i;
        return limit;
    case Filter::Bigram:
        for (; i < limit && i + 1 < n; i++)
            if (bit_set(bits_, p[i] | (uint32_t)p[i + 1] << 8))
                return i;
        return std::min(i, limit);
    case Filter::Blocks:
        break;
    }
    size_t tail = n >= window_ ? n - window_ + 1 : 0;   /* from here on the window leaves the chunk */
    if (i >= tail)
        return i;
    /* Sampled blocks end before n: t < cap + stride_ - 1 <= n - BLOCK + 1. */
    size_t cap = std::min(limit, tail);
    const uint64_t *bits = bits_.data();
    const uint32_t *rank = rank_.data(), *masks = masks_.data();
    const unsigned wb = word_bits_;
    const size_t stride = stride_, end = cap + stride_ - 1;
    size_t t = (i + stride - 1) / stride * stride;
    /* Two samples a turn while both are in range: the common turn finds
     * neither bit and costs one branch; a turn that finds one looks at the
     * two again one by one. */
    for (;;) {
        for (; t + stride < end; t += 2 * stride) {
            BlockSlot s1 = block_slot(load_block(p + t), wb), s2 = block_slot(load_block(p + t + stride), wb);
            if ((bits[s1.word] & s1.need) != s1.need && (bits[s2.word] & s2.need) != s2.need)
                continue;
            break;
        }
        for (int k = 0; k < 2; k++, t += stride) {
            if (t >= end)
                return cap;
            BlockSlot sl = block_slot(load_block(p + t), wb);
            uint64_t word = bits[sl.word];
            if ((word & sl.need) != sl.need)
                continue;
            uint32_t mask = slot_mask(sl, word, rank, masks);
            if (t - i < stride)
                mask &= (2u << (t - i)) - 1;     /* starts before i are behind us */
            if (mask == 0)
                continue;
            size_t a = t - (size_t)(31 - __builtin_clz(mask));
            return std::min(a, cap);
        }
    }
}

void Matcher::run(Cursor &cur, const uint8_t *p, size_t n, uint64_t offset, std::vector<Hit> &hits) const
{
    if (empty())
        return;
    uint32_t s = cur.node;
    int64_t cand = cur.candidate;
    const uint8_t *fin = final_.data();
    for (size_t i = 0; i < n;) {
        int64_t at = (int64_t)(offset + i);
        /* A partial match matters only when it began at a named position:
         * when none of them is inside the automaton's current match, the
         * filter takes over until the next one. */
        if (s == 0 || cand < at - (int64_t)depth_[s]) {
            s = 0;
            i = next_candidate(p, n, i, offset);
            if (i >= n)
                break;
            cand = (int64_t)(offset + i);
        } else if (candidate(p, n, i, offset)) {
            cand = at;
        }
        s = step(s, p[i]);
        i++;
        if (__builtin_expect(fin[s], 0)) {
            uint64_t end = offset + i;
            for (uint32_t o = own_lo_[s] != own_lo_[s + 1] ? s : out_link_[s]; o != 0; o = out_link_[o])
                for (uint32_t k = own_lo_[o]; k < own_lo_[o + 1]; k++) {
                    uint32_t pat = own_[k];
                    uint64_t start = end - len_[pat];
                    if (at_[pat] >= 0 && (uint64_t)at_[pat] != start)
                        continue;
                    if (hits.size() < MATCHER_MAX_HITS)
                        hits.push_back({pat, start});
                }
        }
    }
    cur.node = s;
    cur.candidate = cand;
}

}  // namespace urvo
