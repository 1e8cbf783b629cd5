/*
 * Fuzz target for the HTML decoder: the shared driver feeds it, passing on only the final and
 * drop-control flags, with no carried state.
 */
#include "fuzz_bt_decoder.h"

static uint32_t decode(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len, bt_encoding enc, int flags,
                       int *)
{
    return bt_html_decode(in, len, out, out_len, enc, flags & (BT_DECODE_FINAL | BT_HTML_DROP_CTRL));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_decoder(decode, data, size, 1);   // a trailing odd byte of UTF-16
}
