// Runs the toolkit's streaming decoders the way the scan driver does: with
// exact-size heap buffers (so the sanitizers see any stray access) and, for
// streaming, offering the unconsumed rest again together with new data.
#ifndef BT_CODEC_DRIVER_H
#define BT_CODEC_DRIVER_H

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "bt_codec.h"
#include "bt_test_util.h"

// One call: input, length, output, in/out output length, final flag, state.
using Decoder = std::function<uint32_t(const uint8_t *, uint32_t, uint8_t *, uint32_t *, bool, int *)>;

struct Result {
    uint32_t consumed;
    Bytes out;
};

inline Result run_once(const Decoder &dec, const Bytes &in, uint32_t cap, bool final, int *state = nullptr)
{
    std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[cap ? cap : 1]);
    int local = 0;
    if (!in.empty())
        memcpy(src.get(), in.data(), in.size());
    uint32_t out_len = cap;
    // A zero-length output gets a pointer one past its buffer: nothing may be written.
    uint8_t *out = cap ? dst.get() : dst.get() + 1;
    uint32_t consumed = dec(in.empty() ? src.get() + 1 : src.get(), uint32_t(in.size()), out, &out_len, final,
                            state ? state : &local);
    EXPECT_LE(consumed, in.size());
    EXPECT_LE(out_len, cap);
    return {consumed, Bytes(dst.get(), dst.get() + std::min(out_len, cap))};
}

// Feeds in as chunks of random size with a random output capacity of at
// least min_cap; returns all output and the bytes left unconsumed.
inline Result run_streamed(const Decoder &dec, const Bytes &in, std::mt19937 &rng, uint32_t min_cap, bool final)
{
    Bytes pending, out;
    size_t fed = 0;
    int state = 0;
    for (int guard = 0; guard < 100000; guard++) {
        bool all_fed = fed == in.size();
        int before = state;
        uint32_t cap = min_cap + rng() % 12;
        Result r = run_once(dec, pending, cap, final && all_fed, &state);
        out.insert(out.end(), r.out.begin(), r.out.end());
        pending.erase(pending.begin(), pending.begin() + r.consumed);
        bool moved = r.consumed != 0 || !r.out.empty() || state != before;
        if (moved)
            continue;
        if (all_fed)
            break;
        size_t n = 1 + rng() % 7;
        n = std::min(n, in.size() - fed);
        pending.insert(pending.end(), in.begin() + long(fed), in.begin() + long(fed + n));
        fed += n;
    }
    return {uint32_t(in.size() - pending.size()), out};
}

inline Decoder html_decoder(bt_encoding enc, int flags)
{
    return [=](const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bool final, int *) {
        return bt_html_decode(in, len, out, out_len, enc, flags | (final ? BT_DECODE_FINAL : 0));
    };
}

inline Decoder base64_decoder(bt_encoding enc, int flags)
{
    return [=](const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bool final, int *) {
        return bt_base64_decode(in, len, out, out_len, enc, flags | (final ? BT_DECODE_FINAL : 0));
    };
}

inline Decoder url_decoder(bt_encoding enc)
{
    return [=](const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bool, int *) {
        return bt_url_decode(in, len, out, out_len, enc);
    };
}

inline Decoder utf7_decoder(bt_encoding enc)
{
    return [=](const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bool final, int *state) {
        *state = (*state & ~BT_UTF7_FINAL) | (final ? BT_UTF7_FINAL : 0);
        uint32_t n = bt_utf7_decode(in, len, out, out_len, enc, state);
        *state &= ~BT_UTF7_FINAL;
        return n;
    };
}

// The decoders' tables, built once per test program and freed at its end.
class CodecTables : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(bt_decode_init(), 0); }
    void TearDown() override { bt_decode_fini(); }
};

#endif
