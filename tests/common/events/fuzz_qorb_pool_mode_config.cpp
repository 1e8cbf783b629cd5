/* Any content of the global configuration file gives a valid mode (0, 1 or
 * 2) without crashing. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "file_io.h"
#include "qorb_ctx.h"
#include "qorb_log.h"
#include "temp_dir.h"
#include "working_dir.h"

/* The file is read from the working folder: each input is tried in a folder
 * of our own, and the fuzzer's relative corpus and artifact paths keep
 * meaning the folder it was started in. */
static qorbtest::TempDir fuzz_dir("qorb_fuzz_mode");

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qorb_log_set_mask(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int mode;
    {
        qorbtest::WorkingDir here(fuzz_dir.Path());
        if (!qorbtest::WriteFile("amgblcfg.xml", std::string((const char *)data, size)))
            abort();
        mode = qorb_thread_pool_mode_get_from_config();
    }
    if (mode < 0 || mode > 2)
        __builtin_trap();
    return 0;
}
