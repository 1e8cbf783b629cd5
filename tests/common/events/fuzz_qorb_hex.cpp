/* Hex text of any length and content is read without reading past it. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "qorb_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    int len = size > 0 ? data[0] % 64 : 0;
    unsigned char out[64];
    if (hash_string_to_binary(text.data() + (size > 0 ? 1 : 0), out, len) == 0 && len > 0) {
        char back[129];
        hash_binary_to_string(out, back, len, 1);
        if (strlen(back) != (size_t)len * 2)
            __builtin_trap();
    }
    return 0;
}
