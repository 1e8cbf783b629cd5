// A small handler that finds "<script" (any case) in the scan's encoding
// with the scanner's own group; an undecided tail waits unless the context
// is final.  Used as a real handler by the tests and the fuzz target.
#ifndef SCAN_TAG_FINDER_H
#define SCAN_TAG_FINDER_H

#include "sapscan.h"

// Where a search for "<script" from pos stopped: 1 found (*stop at the '<'),
// 0 undecided (*stop at the '<' that may start it) or nothing (*stop at the
// end of the whole units).
inline int search_script_tag(const scan_ctx *ctx, const uint8_t *pos, int len, int enc, const uint8_t **stop)
{
    int unit = enc == BT_ENC_UTF8 ? 1 : 2;
    const uint8_t *p = pos, *end = pos + (enc == BT_ENC_UTF8 ? len : len & ~1);
    int final = (ctx->mask & SCAN_FINAL) != 0;
    for (; p + unit <= end; p += unit) {
        if (!unit_is_char(p, '<', enc))
            continue;
        const bt_str *item = nullptr;
        int r = bt_gstrs_match(&bt_gstrs_html_script_tags[enc], p, uint32_t(end - p), final, &item);
        *stop = p;
        if (item != nullptr && item->id == SAPSCAN_TAG_SCRIPT)
            return 1;
        if (r == 0 && item == nullptr && !final)
            return 0;
    }
    *stop = p;
    return 0;
}

inline int find_script_tag(scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor,
                           int enc)
{
    const uint8_t *stop;
    int found = search_script_tag(ctx, pos, len, enc, &stop);
    if (found)
        return found;
    *cursor = stop;
    return 0;
}

#endif
