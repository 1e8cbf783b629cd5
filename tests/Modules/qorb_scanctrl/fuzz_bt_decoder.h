// Shared body of the decoder fuzz targets.  The first input byte picks the
// encoding and flags, the second the output room; the rest is the text.  The
// text is decoded once as offered, then streamed to its end the way the scan
// driver does, in exact-size heap buffers so that any access outside them
// is caught.
#ifndef FUZZ_BT_DECODER_H
#define FUZZ_BT_DECODER_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bt_codec.h"

// One call of the decoder under test: flags carry BT_DECODE_FINAL in bit 0.
using FuzzDecode = uint32_t (*)(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len,
                                bt_encoding enc, int flags, int *state);

static uint32_t fuzz_call(FuzzDecode decode, const uint8_t *in, uint32_t len, uint32_t cap, bt_encoding enc,
                          int flags, int *state, uint32_t *produced)
{
    std::unique_ptr<uint8_t[]> src(new uint8_t[len ? len : 1]);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[cap ? cap : 1]);
    if (len)
        memcpy(src.get(), in, len);
    uint32_t out_len = cap;
    uint32_t consumed = decode(src.get(), len, dst.get(), &out_len, enc, flags, state);
    if (consumed > len || out_len > cap)
        abort();
    *produced = out_len;
    return consumed;
}

// leftover: bytes an ample output may still leave unconsumed at the end.
static int fuzz_decoder(FuzzDecode decode, const uint8_t *data, size_t size, uint32_t leftover)
{
    static const int tables = bt_decode_init();
    if (tables != 0 || size < 2 || size > 65536)
        return 0;
    bt_encoding enc = data[0] % 3;
    int flags = (data[0] >> 2) & 0x3E;   // never the final bit: set below
    uint32_t cap = data[1];
    const uint8_t *text = data + 2;
    uint32_t len = uint32_t(size - 2);
    uint32_t produced;
    int state = flags & BT_UTF7_IN_RUN;

    fuzz_call(decode, text, len, cap, enc, flags | (data[0] & 2 ? BT_DECODE_FINAL : 0), &state, &produced);

    // Stream to the end with room for any single construct: every call
    // moves or the decoder is waiting for data that will not come.
    uint32_t pos = 0, room = cap < 16 ? 16 : cap;
    state = 0;
    for (;;) {
        int before = state;
        uint32_t n = fuzz_call(decode, text + pos, len - pos, room, enc, flags | BT_DECODE_FINAL, &state, &produced);
        pos += n;
        if (n == 0 && produced == 0 && state == before)
            break;
    }
    if (len - pos > leftover)
        abort();
    return 0;
}

#endif
