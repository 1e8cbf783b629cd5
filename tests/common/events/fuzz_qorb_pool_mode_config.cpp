/* Any content of the global configuration file gives a valid mode (0, 1 or
 * 2) without crashing. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "qorb_ctx.h"
#include "qorb_log.h"

static char fuzz_dir[] = "/tmp/qorb_fuzz_mode_XXXXXX";

static void remove_fuzz_dir(void)
{
    unlink("amgblcfg.xml");
    rmdir(fuzz_dir);
}

/* The file is read from the working folder: work in a folder of our own. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (mkdtemp(fuzz_dir) == NULL || chdir(fuzz_dir) != 0)
        abort();
    atexit(remove_fuzz_dir);
    qorb_log_mask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen("amgblcfg.xml", "wb");
    if (f == NULL)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    int mode = qorb_thread_pool_mode_get_from_config();
    if (mode < 0 || mode > 2)
        __builtin_trap();
    return 0;
}
