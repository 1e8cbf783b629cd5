/* Any file content through the scan path: typing, the matcher, zip
 * extraction with its callbacks, and the backup reader. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "mem_plugin.h"
#include "urvo.h"

static int on_object(void *, KXPFCB *pfcb, int time, int *action)
{
    if (time == 1 && pfcb->pfcb_CompressLayer > 0 && pfcb->pfcb_VirusInfo)
        *action = 4;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static KXHANDLE h = [] {
        KXHANDLE x = 0;
        KXInit(0, "QRB", 0, &x);
        KXSetProcessFileCallBackFunc(x, on_object);
        return x;
    }();
    MemFile f(std::string((const char *)data, size));
    RESOURCE *res = nullptr;
    if (KXOpenResource(f.plugin(), KX_RES_PLUGIN, 1, 0, 0, &res) == 0) {
        KXRESOURCE_DESC d = {"/fuzz", "/fuzz", res, KX_RES_PLUGIN};
        KXScanResource(h, &d, nullptr);
        KXCloseResource(res);
    }
    static std::string path = [] {
        char tmpl[] = "/tmp/fuzz_urvo_bk.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    FILE *out = fopen(path.c_str(), "wb");
    if (out) {
        fwrite(data, 1, size, out);
        fclose(out);
        KXBACKUP_INFO info;
        KXGetBackupFileInfo(path.c_str(), &info);
    }
    return 0;
}
