/* Aho-Corasick automaton, flattened into a dense transition table so that the
 * scan loop is one load per byte whatever the number of patterns. */
#include <deque>

#include "urvo_internal.h"

namespace urvo {

/* 64 MB of table at most; pattern sets beyond it are refused. */
static const uint32_t MATCHER_MAX_STATES = 65536;
/* Occurrences kept per scan; enough for detection and for cleaning. */
static const size_t MATCHER_MAX_HITS = 65536;

int Matcher::build(const std::vector<const BytePattern *> &patterns)
{
    std::vector<int32_t> go(256, -1);
    std::vector<std::vector<uint32_t>> own(1);
    uint32_t n = 1;
    bigram_.assign(65536 / 64, 0);
    skip_ok_ = !patterns.empty();
    len_.clear();
    at_.clear();
    for (uint32_t i = 0; i < patterns.size(); i++) {
        const std::string &b = patterns[i]->bytes;
        uint32_t s = 0;
        for (unsigned char c : b) {
            int32_t &t = go[(size_t)s * 256 + c];
            if (t < 0) {
                if (n >= MATCHER_MAX_STATES)
                    return KX_RC_NO_MEMORY;
                t = (int32_t)n++;
                go.resize((size_t)n * 256, -1);
                own.emplace_back();
            }
            s = (uint32_t)go[(size_t)s * 256 + c];
        }
        own[s].push_back(i);
        if (b.size() < 2) {
            skip_ok_ = false;
        } else {
            unsigned bg = (unsigned char)b[0] | (unsigned)(unsigned char)b[1] << 8;
            bigram_[bg / 64] |= 1ull << (bg % 64);
        }
        len_.push_back((uint32_t)b.size());
        at_.push_back(patterns[i]->at);
    }
    /* Breadth-first: fill missing transitions from the failure state and
     * merge the failure state's outputs. */
    std::vector<uint32_t> fail(n, 0);
    std::deque<uint32_t> queue;
    for (int c = 0; c < 256; c++) {
        int32_t &t = go[c];
        if (t < 0)
            t = 0;
        else
            queue.push_back((uint32_t)t);
    }
    std::vector<std::vector<uint32_t>> outs = own;
    while (!queue.empty()) {
        uint32_t s = queue.front();
        queue.pop_front();
        for (uint32_t p : outs[fail[s]])
            outs[s].push_back(p);
        for (int c = 0; c < 256; c++) {
            int32_t &t = go[(size_t)s * 256 + c];
            int32_t via_fail = go[(size_t)fail[s] * 256 + c];
            if (t < 0) {
                t = via_fail;
            } else {
                fail[(uint32_t)t] = (uint32_t)via_fail;
                queue.push_back((uint32_t)t);
            }
        }
    }
    delta_.swap(go);
    final_.assign(n, 0);
    out_start_.assign(n + 1, 0);
    out_.clear();
    for (uint32_t s = 0; s < n; s++) {
        out_start_[s] = (uint32_t)out_.size();
        final_[s] = outs[s].empty() ? 0 : 1;
        out_.insert(out_.end(), outs[s].begin(), outs[s].end());
    }
    out_start_[n] = (uint32_t)out_.size();
    states_ = n;
    return 0;
}

uint32_t Matcher::run(uint32_t state, const uint8_t *p, size_t n, uint64_t offset, std::vector<Hit> &hits) const
{
    if (states_ == 0)
        return 0;
    const int32_t *delta = delta_.data();
    const uint8_t *fin = final_.data();
    const uint64_t *bigram = bigram_.data();
    uint32_t s = state;
    for (size_t i = 0; i < n; i++) {
        if (s == 0 && skip_ok_) {
            while (i + 1 < n) {
                unsigned bg = p[i] | (unsigned)p[i + 1] << 8;
                if (bigram[bg / 64] & (1ull << (bg % 64)))
                    break;
                i++;
            }
        }
        s = (uint32_t)delta[(size_t)s * 256 + p[i]];
        if (__builtin_expect(fin[s], 0)) {
            uint64_t end = offset + i + 1;
            for (uint32_t k = out_start_[s]; k < out_start_[s + 1]; k++) {
                uint32_t pat = out_[k];
                uint64_t start = end - len_[pat];
                if (at_[pat] >= 0 && (uint64_t)at_[pat] != start)
                    continue;
                if (hits.size() < MATCHER_MAX_HITS)
                    hits.push_back({pat, start});
            }
        }
    }
    return s;
}

}  // namespace urvo
