/*
 * Fuzz target for the UTF-7 decoder. Its wrapper carries only the in-run bit between calls and
 * turns the driver's final flag into the decoder's own.
 */
#include "fuzz_bt_decoder.h"

static uint32_t decode(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bt_encoding enc, int flags,
                       int *state)
{
    *state = (*state & BT_UTF7_IN_RUN) | (flags & BT_DECODE_FINAL ? BT_UTF7_FINAL : 0);
    return bt_utf7_decode(in, len, out, out_len, enc, state);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_decoder(decode, data, size, 1);
}
