/* Matching layer of the text toolkit: character-class tables, single
 * patterns and sorted pattern groups over text in one of the scanner's
 * encodings.  Objects are built once and then only read, so matching needs
 * no lock and no allocation.  Building returns 0, -12 (out of memory) or
 * -22 (invalid argument); a failed build leaves the object zeroed. */
#ifndef BT_MATCH_H
#define BT_MATCH_H

#include <stddef.h>
#include "bt_text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Group match flags, beside the build flags of bt_text.h. */
#define BT_FIRST_MATCH    0x02u   /* the first full match in a bucket ends the search */
#define BT_ASSUME_PARTIAL 0x04u   /* an item longer than the data counts as a possible match */

#define BT_STR_MAX 255u           /* size and last are bytes */
#define BT_GSTRS_MAX_ITEMS 255u   /* index and last are bytes */
#define BT_PREFIX_MAX 32u

/* Class masks indexed by byte value.  A UTF-16 unit above 0xFF is in no class. */
typedef uint16_t bt_chars[256];

/* One pattern.  mask is NULL for a case-sensitive pattern; otherwise it holds
 * 0x20 on the low byte of every unit that is an ASCII letter, and the data
 * holds those letters in lower case. */
typedef struct bt_str {
    uint8_t *mask;
    uint8_t *data;
    uint8_t size;    /* bytes of data */
    uint8_t last;    /* first item of a group bucket: index of the bucket's last item */
    uint16_t id;     /* tag id of the source row; 0 for a single pattern */
} bt_str;

/* Element of the exported row tables that groups are built from. */
typedef struct bt_row {
    uint64_t reserved;   /* zero in every table */
    const char *text;    /* UTF-8 */
    uint8_t len;         /* bytes of text */
    uint16_t id;
} bt_row;

/* A sorted group with a common prefix and an index by the first byte after it. */
typedef struct bt_gstrs {
    uint32_t flags;
    uint8_t index[256];                   /* 1 + first item of the bucket, or 0 */
    uint8_t prefix[BT_PREFIX_MAX];
    uint8_t prefix_mask[BT_PREFIX_MAX];
    uint32_t prefix_len;
    uint32_t max_len;
    uint32_t min_len;
    uint32_t count;
    bt_str *items;                        /* count items, owned, sorted */
} bt_gstrs;

BT_API void bt_chars_init(uint16_t *chars);
BT_API int bt_chars_add(uint16_t *chars, const void *bytes, int count, uint16_t mask);
/* Offset of the first unit in the mask's classes; the whole-unit length when none. */
BT_API uint32_t bt_chars_find(const uint16_t *chars, uint16_t mask, const void *buf,
                              uint32_t len, bt_encoding enc);
/* Length of the leading run of units in the classes. */
BT_API uint32_t bt_chars_skip(const uint16_t *chars, uint16_t mask, const void *buf,
                              uint32_t len, bt_encoding enc);
/* Distance from the end of buf back to the start of the last unit in the
 * classes; the length plus one unit when none. */
BT_API uint32_t bt_chars_rfind(const uint16_t *chars, uint16_t mask, const void *buf,
                               uint32_t len, bt_encoding enc);
/* Distance from the end back to the start of the last unit not in the
 * classes; the length plus one unit when every unit is in them. */
BT_API uint32_t bt_chars_rskip(const uint16_t *chars, uint16_t mask, const void *buf,
                               uint32_t len, bt_encoding enc);

BT_API int bt_str_init(bt_str *str, const char *text, uint32_t len, uint32_t flags);
BT_API void bt_str_fini(bt_str *str);
/* 0 with *matched 1: match; 1: mismatch; 0 with *matched 0: buf too short to decide. */
BT_API int bt_str_match(const bt_str *str, const void *buf, uint32_t len, int *matched);
/* Offset of the first match (*matched 1) or of a possible match cut off by
 * the end of buf (*matched 0); the searched length when there is neither.
 * *matched is written only when a candidate was tried. */
BT_API uint32_t bt_str_search(const bt_str *str, const void *buf, uint32_t len,
                              bt_encoding enc, int *matched);

BT_API int setup_gstrs(bt_gstrs *group, const bt_row *rows, uint32_t count, uint32_t flags);
BT_API int bt_gstrs_init(bt_gstrs *group, const bt_row *rows, uint32_t count, uint32_t flags);
/* The caller sets *item to NULL first.  0 with an item: matched (the longest
 * match of the bucket unless BT_FIRST_MATCH); 0 with NULL: undecided, more
 * data could complete a match (a full match found earlier stays when keep is
 * non-zero); 1: nothing can match here. */
BT_API int bt_gstrs_match(const bt_gstrs *group, const void *buf, uint32_t len, int keep,
                          const bt_str **item);
BT_API void bt_gstrs_fini(bt_gstrs *group);

#ifdef __cplusplus
}
#endif

#endif /* BT_MATCH_H */
