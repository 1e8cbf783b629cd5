/* Helpers of the scan-cache tests: blobs as text, and a look-up that gives
 * the hit's text or "<miss>". */
#ifndef SCANCACHE_TEST_UTIL_H
#define SCANCACHE_TEST_UTIL_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "scancache.h"

namespace scancachetest {

// Copies the text with its closing NUL into a malloc'd block, the form a verdict takes in the
// cache; the block is handed to scancache_add and not freed here.
inline void *Blob(const std::string &text)
{
    void *blob = malloc(text.size() + 1);
    memcpy(blob, text.c_str(), text.size() + 1);
    return blob;
}

inline void Add(const char *vm, scancache_type_t type, const char *name, unsigned cost,
                _qorb_file_attr_basic attr, const std::string &verdict,
                const std::string &extra = "")
{
    // An empty extra is passed as a null pointer of length 0; the verdict size counts the NUL, so
    // "ab" is stored as 3 bytes.
    scancache_add(vm, type, name, cost, &attr, extra.empty() ? nullptr : (void *)extra.data(),
                  (unsigned)extra.size(), Blob(verdict), (unsigned)verdict.size() + 1);
}

inline std::string Get(const char *vm, scancache_type_t type, const char *name,
                       _qorb_file_attr_basic attr, const std::string &extra = "")
{
    // The outputs start non-zero, so a failed look-up that leaves them as they were reads as
    // "<outputs not cleared>" rather than "<miss>".
    void *blob = (void *)1;
    unsigned size = 99;
    int rc = scancache_get(vm, type, name, &attr, extra.empty() ? nullptr : (void *)extra.data(),
                           (unsigned)extra.size(), &blob, &size);
    if (rc != 1)
        return blob == nullptr && size == 0 ? "<miss>" : "<outputs not cleared>";
    // Drops the stored NUL: size 3 gives two characters and size 0 an empty string; the block
    // handed out on a hit belongs to the caller, hence the free.
    std::string text(static_cast<const char *>(blob), size > 0 ? size - 1 : 0);
    free(blob);
    return text;
}

} // namespace scancachetest

#endif
