/* Custom list files of any content: the count and records are read from the
 * file's bytes, never trusted, and whatever is loaded goes to the engine. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "am_engine_manager.h"
#include "qorb_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static KXHANDLE handle = 0;
    static char path[] = "/tmp/fuzz_tavrin_list.XXXXXX";
    static int fd = -1;
    if (fd < 0) {
        qorb_log_set_mask(0);
        fd = mkstemp(path);
        if (fd < 0 || KXInit(0, "QRB", 0, &handle) < 0)
            abort();
    }
    /* A count the file cannot hold is still allocated as the format asks:
     * keep the inputs to counts a fuzzer run can afford. */
    if (size >= 4) {
        int32_t count = (int32_t)((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                                  (uint32_t)data[3] << 24);
        if (count > 65536)
            return 0;
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        abort();
    load_tavrin_list(handle, path, (size & 1) ? SCTRL_TAVRIN_CDF : SCTRL_TAVRIN_UDF);
    return 0;
}
