/* File opening of the agent core. */
#include "zva_core/zv_file.h"

#include <errno.h>

#include <string>

namespace ZvaCore {

FILE *zvFopen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string m(mode);
    // Adding 'e' makes the C library open with close-on-exec, so the stream's descriptor is not
    // inherited by programs this process executes.
    if (m.find('e') == std::string::npos)
        m += 'e';
    FILE *fp;
    // Retries only while fopen fails with EINTR from an interrupting signal; any other failure
    // returns null with fopen's errno.
    do {
        fp = fopen(path, m.c_str());
    } while (fp == nullptr && errno == EINTR);
    return fp;
}

} // namespace ZvaCore
