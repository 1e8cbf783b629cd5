#include "fuzz_bt_decoder.h"

static uint32_t decode(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bt_encoding enc, int,
                       int *)
{
    return bt_url_decode(in, len, out, out_len, enc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No final flag: a cut-off escape ("%" and one unit) or character, and
    // an odd UTF-16 byte, may stay.
    return fuzz_decoder(decode, data, size, 5);
}
