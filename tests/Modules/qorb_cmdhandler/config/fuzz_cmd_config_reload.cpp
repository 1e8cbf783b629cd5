/* Arbitrary bytes as the stored global configuration "amgblcfg.xml" read
 * back by the reload (first byte even), or as the synchronous manual
 * scan's JSON request (first byte odd). */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cmd_config_apply.h"
#include "cmd_ods_sync.h"
#include "qorb_log.h"
#include "qorb_payload_ods.h"
#include "temp_dir.h"

static const size_t kMaxInput = 256 * 1024;

/* The reload keeps files relative to the working folder and its parent,
 * and the agent version file below the root: all private to the run. */
static qorbtest::TempDir *fuzz_root;

static void fuzz_leave(void)
{
    if (chdir("/") == 0)
        delete fuzz_root;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_root = new qorbtest::TempDir("qorb_fuzz_reload");
    setenv("ZV_AGENT_ROOT", fuzz_root->Path().c_str(), 1);
    const std::string work = fuzz_root->Path("work");
    if (mkdir(work.c_str(), 0700) == 0 && chdir(work.c_str()) == 0)
        atexit(fuzz_leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > kMaxInput)
        return 0;
    qorb_log_set_mask(0);
    std::string text((const char *)data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        FILE *fp = fopen("amgblcfg.xml", "wb");
        if (fp == NULL)
            return 0;
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        zvam_reload();
        return 0;
    }
    qorb_ods_sync_request *rq = qorb_event_new_ods_sync_request();
    if (rq == NULL)
        return 0;
    int rc = convert_ods_sync_request(rq, text.c_str());
    convert_ods_sync_report(rc == 0 ? 0 : 254, rc == 0 ? rq : NULL, NULL);
    qorb_event_free_ods_sync_request(rq);
    return 0;
}
