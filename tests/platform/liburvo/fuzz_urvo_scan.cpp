/* Any file content through the scan path: typing, the matcher, zip
 * extraction with its callbacks, and the backup reader. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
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
    /* The backup reader takes a path: a memory file named through /proc
     * leaves nothing in /tmp, even when the run is killed. */
    static int mem = memfd_create("fuzz_urvo_bk", MFD_CLOEXEC);
    static std::string path = "/proc/self/fd/" + std::to_string(mem);
    if (mem >= 0 && ftruncate(mem, 0) == 0 && pwrite(mem, data, size, 0) == (ssize_t)size) {
        KXBACKUP_INFO info;
        KXGetBackupFileInfo(path.c_str(), &info);
    }
    return 0;
}
