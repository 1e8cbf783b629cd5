/* Any content of the global configuration file gives a valid mode (0, 1 or
 * 2) without crashing. */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "qorb_ctx.h"
#include "qorb_log.h"

static char fuzz_dir[] = "/tmp/qorb_fuzz_mode_XXXXXX";
static int start_dir = -1;

static void remove_fuzz_dir(void)
{
    char path[sizeof(fuzz_dir) + 16];
    snprintf(path, sizeof(path), "%s/amgblcfg.xml", fuzz_dir);
    unlink(path);
    rmdir(fuzz_dir);
}

/* The file is read from the working folder: each input is tried in a folder
 * of our own, and the fuzzer's relative corpus and artifact paths keep
 * meaning the folder it was started in. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_dir < 0 || mkdtemp(fuzz_dir) == NULL)
        abort();
    atexit(remove_fuzz_dir);
    qorb_log_mask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (chdir(fuzz_dir) != 0)
        abort();
    FILE *f = fopen("amgblcfg.xml", "wb");
    if (f == NULL)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    int mode = qorb_thread_pool_mode_get_from_config();
    if (fchdir(start_dir) != 0)
        abort();
    if (mode < 0 || mode > 2)
        __builtin_trap();
    return 0;
}
