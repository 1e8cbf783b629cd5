/* Helpers shared by the scanner's own files (not exported). */
#ifndef SCAN_INTERNAL_H
#define SCAN_INTERNAL_H

#include "sapscan_scan.h"

#define SCAN_HIDDEN __attribute__((visibility("hidden")))

/* Removes CSS comments from the n bytes of fresh output at out, in place,
 * carrying the comment, quote and held-slash state in *mask across buffers.
 * room is the free space after the output, used to put back a slash held
 * from the last buffer.  Returns the bytes kept. */
SCAN_HIDDEN uint32_t scan_css_strip_comments(uint64_t *mask, uint8_t *out, uint32_t n, uint32_t room,
                                             int enc, int final);

#endif /* SCAN_INTERNAL_H */
