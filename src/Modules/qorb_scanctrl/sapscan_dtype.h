/* File-type re-classification: the engine's (type, subtype) pair of a file
 * replaced by a closer one from the file's first bytes, its text and its
 * extension.  The text classifiers it runs are handlers of
 * sapscan_handlers.h. */
#ifndef SAPSCAN_DTYPE_H
#define SAPSCAN_DTYPE_H

#include "bt_text.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Text flags of check_text_file. */
#define TF_TEXT   0x001   /* read and free of binary characters (set in every non-zero result) */
#define TF_HTML   0x002   /* an HTML tag of the file-tag groups */
#define TF_SCRIPT 0x004   /* "<script" (always with TF_HTML) */
#define TF_XML    0x008   /* "<?xml", or the first element is closed at the file's end */
#define TF_SVG    0x010   /* "<svg" */
#define TF_XSL    0x020   /* "<xsl:stylesheet" */
#define TF_XHTML  0x040   /* the XHTML doctype */
#define TF_CSV    0x080   /* every line has the same non-zero count of commas, semicolons or TABs */
#define TF_HTA    0x100   /* "<HTA:APPLICATION" */

/* Results of the text classifiers run under scan_file. */
#define SAPSCAN_CLASS_JAVASCRIPT 0x040
#define SAPSCAN_CLASS_VBSCRIPT   0x080
#define SAPSCAN_CLASS_SWIFT      0x200

/* How much of a file the classifiers scan. */
#define SAPSCAN_CLASSIFY_MAX_LEN 4096

/* Replaces *type and *subtype by a closer pair; ext is the file's extension
 * (with or without its dot, any case) or NULL.  Always 0: a file that
 * cannot be read keeps its pair, subject only to the extension rules. */
BT_API int sapscan_check_dtype(KXIOPlugIn *io, const char *ext, int *type, int *subtype);

/* Whether the file, from byte skip on, is text read in enc (tags are tried
 * in alt_enc too), and which kind: TF_ flags, or 0 when it is not text or
 * cannot be read.  *lines gets the line ends counted while it looked like
 * CSV. */
BT_API int check_text_file(KXIOPlugIn *io, uint32_t skip, bt_encoding enc, bt_encoding alt_enc, int *lines);

/* The id of the file tag at pos (buf..end is the buffer read), from the
 * leading-tag group while leading is set: 2, 6, 8, 16, 32, 64, 256, or 0. */
BT_API int match_tags(int leading, const uint8_t *buf, const uint8_t *pos, const uint8_t *end, bt_encoding enc);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_DTYPE_H */
