/* Arbitrary bytes into the blob reader, whole and mini. */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "zvx_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int mode = 0; mode < 2; mode++) {
        // Each mode reads its own copy of the input; a successful whole read, mode 0, must report
        // a mini length no longer than the buffer.
        std::vector<uint8_t> buf(data, data + size);
        zvx_view v;
        if (zvx_read_filters_gen(buf.size(), buf.data(), mode, &v) == 0 && mode == 0 &&
            v.mini_length > buf.size())
            __builtin_trap();
    }
    return 0;
}
