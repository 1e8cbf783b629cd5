/* Arbitrary rule documents through the front end and the compile pass; a
 * document that compiles must give a blob the reader accepts.  Writing and
 * reading back a blob of a megabyte costs many parses, so it is done for a
 * sample of the documents that compile (one in WRITE_BACK_EVERY, chosen by
 * a hash of the input, so that a crash reproduces), and the parser runs at
 * its own speed for the rest. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <vector>

#include "zvc.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zvc_use_bio = 0;
    zvc_stdout = 0;
    zvc_error_limit = INT_MAX;
    zvc_exit_on_errors = 0;
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

static zvx_config cfg;

#define WRITE_BACK_EVERY 16

/* FNV-1a: the same input is always in the sample or never. */
static int in_write_back_sample(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h % WRITE_BACK_EVERY == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    BIO *in = BIO_new_mem_buf(data, (int)size);
    memset(&cfg, 0, sizeof cfg);
    int rc = parsefilters("/nonexistent-zvc-fuzz", in, &cfg);
    BIO_free(in);
    if (rc == 0 && in_write_back_sample(data, size)) {
        FILE *fp = tmpfile();
        if (!fp || zvx_write_filters(&cfg, fp) != 0 || fseek(fp, 0, SEEK_END) != 0)
            __builtin_trap();
        std::vector<uint8_t> blob((size_t)ftell(fp));
        rewind(fp);
        if (fread(blob.data(), 1, blob.size(), fp) != blob.size())
            __builtin_trap();
        fclose(fp);
        if (zvx_read_filters(blob.size(), blob.data(), nullptr) != 0)
            __builtin_trap();
    }
    zvc_pinfo_release(zvc_current_pinfo());
    return 0;
}
