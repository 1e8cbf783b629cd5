/* Decrypted feature maps and argument files are outside input: whatever
 * they hold, loading must fail cleanly or yield a consistent module list. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qorb_feature_mgr.h"
#include "qorb_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qorb_log_set_mask(0);
    if (size < 1)
        return 0;
    FeatureMgr mgr;
    mgr.Init(data[0] % 3, (data[0] & 0x80) != 0);
    const char *text = (const char *)data + 1;
    size_t len = size - 1;

    mgr.ParseFeatureSetMapping(text, len);

    int fd = memfd_create("args", MFD_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, text, len) == (ssize_t)len) {
            char path[64];
            snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
            mgr.ParseArgumentFile(path);
        }
        close(fd);
    }

    std::vector<QORBModuleInfo_t> list;
    mgr.GetModuleInfoList(list);
    std::vector<std::string> features;
    std::vector<uint32_t> ids;
    mgr.GetModuleIDByActiveFeatures(features, ids);
    for (uint32_t id : ids) {
        QORBModuleInfo_t info;
        if (!mgr.GetModuleInfoByModuleID(id, info))
            __builtin_trap();   /* a feature names a module the map lacks */
    }
    return 0;
}
