/* Single patterns and sorted pattern groups, matched over case-folded text:
 * a folded comparison is an OR with the pattern's mask, never a case map. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "bt_match.h"
#include "bt_unit.h"

/* Compares n bytes of input with pattern data, folding where mask says. */
static int bytes_equal(const uint8_t *in, const uint8_t *data, const uint8_t *mask, uint32_t n)
{
    uint32_t i = 0;

    if (n == 0)
        return 1;   /* a zeroed pattern has no data to compare */
    if (mask == NULL)
        return memcmp(in, data, n) == 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t a, m, d;
        memcpy(&a, in + i, 4);
        memcpy(&m, mask + i, 4);
        memcpy(&d, data + i, 4);
        if ((a | m) != d)
            return 0;
    }
    for (; i < n; i++)
        if ((uint8_t)(in[i] | mask[i]) != data[i])
            return 0;
    return 1;
}

static bt_encoding build_encoding(uint32_t flags)
{
    if (flags & BT_BUILD_UTF16LE)
        return BT_ENC_UTF16LE;
    if (flags & BT_BUILD_UTF16BE)
        return BT_ENC_UTF16BE;
    return BT_ENC_UTF8;
}

static int is_ascii_letter(uint32_t cp)
{
    return (cp | 0x20u) >= 'a' && (cp | 0x20u) <= 'z';
}

/* Marks the low byte of every letter unit in mask, then lower-cases the
 * letters of data; a trailing odd byte of UTF-16 data is left out. */
static void fold_pattern(uint8_t *data, uint8_t *mask, uint32_t size, bt_encoding enc)
{
    uint32_t len = bt_whole_units(size, enc);
    uint32_t pos, n, cp;

    for (pos = 0; pos < len; pos += n) {
        n = bt_get_value(data + pos, len - pos, &cp, enc);
        if (is_ascii_letter(cp))
            bt_put_value(mask + pos, len - pos, 0x20, enc);
    }
    for (pos = 0; pos < len; pos += n) {
        n = bt_get_value(data + pos, len - pos, &cp, enc);
        if (is_ascii_letter(cp))
            bt_put_value(data + pos, len - pos, cp | 0x20u, enc);
    }
}

/* Builds the pattern's bytes in its encoding; -22 when the text is empty,
 * does not convert whole or exceeds the one-byte size. */
static int build_data(bt_str *str, const char *text, uint32_t len, bt_encoding enc)
{
    uint8_t *data;
    uint32_t size = len;

    /* Four input bytes per unit at most, so longer text cannot fit. */
    if (len == 0 || text == NULL || len > 4 * BT_STR_MAX)
        return -EINVAL;
    if (enc == BT_ENC_UTF8 && len > BT_STR_MAX)
        return -EINVAL;
    data = malloc(enc == BT_ENC_UTF8 ? len : 2 * len);
    if (data == NULL)
        return -ENOMEM;
    if (enc == BT_ENC_UTF8) {
        memcpy(data, text, len);
    } else {
        size = 2 * len;
        if (bt_convert(text, len, BT_ENC_UTF8, data, &size, enc) != len || size > BT_STR_MAX) {
            free(data);
            return -EINVAL;
        }
    }
    str->data = data;
    str->size = (uint8_t)size;
    return 0;
}

int bt_str_init(bt_str *str, const char *text, uint32_t len, uint32_t flags)
{
    bt_encoding enc = build_encoding(flags);
    int rc;

    memset(str, 0, sizeof(*str));
    rc = build_data(str, text, len, enc);
    if (rc != 0)
        return rc;
    if (flags & BT_NOCASE) {
        str->mask = calloc(str->size, 1);
        if (str->mask == NULL) {
            bt_str_fini(str);
            return -ENOMEM;
        }
        fold_pattern(str->data, str->mask, str->size, enc);
    }
    return 0;
}

void bt_str_fini(bt_str *str)
{
    if (str == NULL)
        return;
    free(str->mask);
    free(str->data);
    memset(str, 0, sizeof(*str));
}

int bt_str_match(const bt_str *str, const void *buf, uint32_t len, int *matched)
{
    /* A pattern that failed to build matches nothing. */
    if (str->size == 0 || str->data == NULL) {
        *matched = 0;
        return 1;
    }
    if (len < str->size) {
        *matched = 0;
        return 0;
    }
    if (!bytes_equal((const uint8_t *)buf, str->data, str->mask, str->size)) {
        *matched = 0;
        return 1;
    }
    *matched = 1;
    return 0;
}

/* Next offset at or after pos where the pattern's first unit starts, found
 * exactly (no folding) by a byte search for its low byte; len when none. */
static uint32_t next_candidate(const bt_str *str, const uint8_t *p, uint32_t pos,
                               uint32_t len, bt_encoding enc)
{
    uint8_t low = enc == BT_ENC_UTF16LE || enc == BT_ENC_UTF8 ? str->data[0] : str->data[1];

    while (pos < len) {
        const uint8_t *hit = memchr(p + pos, low, len - pos);
        uint32_t f;
        if (hit == NULL)
            return len;
        f = (uint32_t)(hit - p);
        if (enc == BT_ENC_UTF8)
            return f;
        if (enc == BT_ENC_UTF16LE) {
            if ((f & 1u) == 0 && f + 1 < len && p[f + 1] == str->data[1])
                return f;
        } else if ((f & 1u) == 1 && p[f - 1] == str->data[0]) {
            return f - 1;
        }
        pos = f + 1;
    }
    return len;
}

uint32_t bt_str_search(const bt_str *str, const void *buf, uint32_t len,
                       bt_encoding enc, int *matched)
{
    const uint8_t *p = (const uint8_t *)buf;
    uint32_t unit = bt_unit_size(enc);
    uint32_t pos = 0;

    len = bt_whole_units(len, enc);
    if (str->size < unit)
        return len;   /* a zeroed or foreign pattern finds nothing */
    for (;;) {
        int m = 0;
        uint32_t cand = next_candidate(str, p, pos, len, enc);
        if (cand >= len)
            return len;
        if (bt_str_match(str, p + cand, len - cand, &m) == 0) {
            *matched = m;
            return cand;
        }
        pos = cand + unit;
    }
}

static void free_items(bt_str *items, uint32_t count)
{
    if (items == NULL)
        return;
    for (uint32_t i = 0; i < count; i++)
        bt_str_fini(&items[i]);
    free(items);
}

int setup_gstrs(bt_gstrs *group, const bt_row *rows, uint32_t count, uint32_t flags)
{
    bt_str *items = calloc(count, sizeof(*items));
    uint32_t max_len = 0, min_len = UINT32_MAX;

    if (items == NULL)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        if (bt_str_init(&items[i], rows[i].text, rows[i].len, flags) != 0) {
            free_items(items, count);
            return -1;
        }
        items[i].id = rows[i].id;
        if (items[i].size > max_len)
            max_len = items[i].size;
        if (items[i].size < min_len)
            min_len = items[i].size;
    }
    group->items = items;
    group->count = count;
    group->max_len = max_len;
    group->min_len = min_len;
    return 0;
}

/* Unsigned byte order; a prefix of another item sorts first. */
static int compare_items(const void *a, const void *b)
{
    const bt_str *x = (const bt_str *)a;
    const bt_str *y = (const bt_str *)b;
    uint32_t n = x->size < y->size ? x->size : y->size;
    int c = memcmp(x->data, y->data, n);

    if (c != 0)
        return c;
    return (int)x->size - (int)y->size;
}

/* Longest prefix shared by all items that still leaves every item at least
 * one byte after it; whole units only in UTF-16, so that a letter is never
 * split between the prefix and its bucket byte. */
static uint32_t common_prefix(const bt_gstrs *group, bt_encoding enc)
{
    const bt_str *first = &group->items[0];
    uint32_t limit = BT_PREFIX_MAX;

    for (uint32_t j = 0; j < group->count; j++) {
        const bt_str *it = &group->items[j];
        uint32_t shared = 0;
        if (it->data[0] != first->data[0])
            return 0;
        while (shared < first->size && shared < it->size && first->data[shared] == it->data[shared])
            shared++;
        if (shared < limit)
            limit = shared;
        if (first->size - 1u < limit)
            limit = first->size - 1u;
        if (it->size - 1u < limit)
            limit = it->size - 1u;
        if (limit == 0)
            return 0;
    }
    return bt_whole_units(limit, enc);
}

static void build_index(bt_gstrs *group)
{
    for (uint32_t i = 0; i < group->count; i++) {
        uint8_t b = group->items[i].data[group->prefix_len];
        if (group->index[b] == 0) {
            group->index[b] = (uint8_t)(i + 1);
            group->items[i].last = (uint8_t)i;
        } else {
            group->items[group->index[b] - 1].last++;
        }
    }
    if (group->flags & BT_NOCASE)
        for (int c = 'a'; c <= 'z'; c++)
            group->index[c - 0x20] = group->index[c];
}

int bt_gstrs_init(bt_gstrs *group, const bt_row *rows, uint32_t count, uint32_t flags)
{
    const bt_str *first;

    /* index entries and bucket ends are single bytes */
    if (count == 0 || count > BT_GSTRS_MAX_ITEMS || rows == NULL)
        return -EINVAL;
    memset(group, 0, sizeof(*group));
    group->flags = flags;
    if (setup_gstrs(group, rows, count, flags) != 0) {
        memset(group, 0, sizeof(*group));
        return -1;
    }
    qsort(group->items, count, sizeof(group->items[0]), compare_items);

    first = &group->items[0];
    group->prefix_len = common_prefix(group, build_encoding(flags));
    memcpy(group->prefix, first->data, group->prefix_len);
    if (first->mask != NULL)
        memcpy(group->prefix_mask, first->mask, group->prefix_len);
    build_index(group);
    return 0;
}

int bt_gstrs_match(const bt_gstrs *group, const void *buf, uint32_t len, int keep,
                   const bt_str **item)
{
    const uint8_t *p = (const uint8_t *)buf;
    int fold = (group->flags & BT_NOCASE) != 0;
    uint32_t pl = group->prefix_len;
    uint32_t first, last;
    int result = 1;

    if (group->count == 0)
        return 1;
    if (len < group->min_len)
        return 0;
    if (!bytes_equal(p, group->prefix, fold ? group->prefix_mask : NULL, pl))
        return 1;
    first = group->index[p[pl]];
    if (first == 0)
        return 1;
    first--;
    last = group->items[first].last;

    for (uint32_t i = first; i <= last && i < group->count; i++) {
        const bt_str *it = &group->items[i];
        if (len >= it->size) {
            if (bytes_equal(p + pl, it->data + pl, it->mask ? it->mask + pl : NULL, it->size - pl)) {
                *item = it;
                result = 0;
                if (group->flags & BT_FIRST_MATCH)
                    return 0;
            }
        } else if ((group->flags & BT_ASSUME_PARTIAL) ||
                   bytes_equal(p + pl, it->data + pl, it->mask ? it->mask + pl : NULL, len - pl)) {
            result = 0;
            if (!keep)
                *item = NULL;
        }
    }
    return result;
}

void bt_gstrs_fini(bt_gstrs *group)
{
    if (group == NULL)
        return;
    free_items(group->items, group->count);
    memset(group, 0, sizeof(*group));
}
