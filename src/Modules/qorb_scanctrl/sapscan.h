/* The active-content scanner's face towards scan control: table building,
 * the encoding probe and the scan entry points.  A scan result is a tag id
 * above 0 for active content found, otherwise 0 or a negative continuation
 * code (both mean nothing was found).  Encodings: 0 8-bit, 1 UTF-16LE,
 * 2 UTF-16BE. */
#ifndef SAPSCAN_H
#define SAPSCAN_H

#include "sapscan_dtype.h"
#include "sapscan_scan.h"
#include "sapscan_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The size of the "GIF87a" signature: all a JAR-start scan reads. */
#define SAPSCAN_GIFAR_JAR_MAX_LEN 6

/* The encoding a UTF-16 byte-order mark declares (0 without one); *enc gets
 * the best guess from the first 128 bytes.  Any read problem gives 0 and 0. */
BT_API int sapscan_get_encoding(KXIOPlugIn *io, int *enc);

/* max_len 0 scans the whole file. */
BT_API int sapscan_scan_text(KXIOPlugIn *io, const char *path, int max_len, int enc);
BT_API int sapscan_scan_bin(KXIOPlugIn *io, const char *path, int max_len, int enc);
BT_API int sapscan_scan_gifar(KXIOPlugIn *io, const char *path, int max_len, int enc);
BT_API int sapscan_scan_gifar_jar(KXIOPlugIn *io, const char *path, int enc);
BT_API int sapscan_scan_pdf(KXIOPlugIn *io, const char *path, int max_len, int enc);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_H */
