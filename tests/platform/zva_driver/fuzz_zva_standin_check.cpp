/* Arbitrary bytes into the driver stand-in's own check of a blob. */
#include <stdint.h>

#include <vector>

#include "zva_driver_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> buf(data, data + size); /* the check works in place */
    zva_standin_check_blob(buf.data(), buf.size());
    return 0;
}
