/* Character-class tables: one indexed load per unit. */
#include <string.h>

#include "bt_match.h"
#include "bt_unit.h"

void bt_chars_init(uint16_t *chars)
{
    memset(chars, 0, 256 * sizeof(chars[0]));
}

int bt_chars_add(uint16_t *chars, const void *bytes, int count, uint16_t mask)
{
    const uint8_t *b = (const uint8_t *)bytes;

    for (int i = 0; i < count; i++)
        chars[b[i]] |= mask;
    return count;
}

static int in_class(const uint16_t *chars, uint16_t mask, const uint8_t *p, bt_encoding enc)
{
    uint32_t u = bt_read_unit(p, enc);
    return u <= 0xFF && (chars[u] & mask) != 0;
}

/* Offset of the first unit whose membership equals want; the whole-unit
 * length when none. */
static uint32_t fscan(const uint16_t *chars, uint16_t mask, const uint8_t *p,
                      uint32_t len, bt_encoding enc, int want)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t i;

    len = bt_whole_units(len, enc);
    for (i = 0; i < len; i += unit)
        if (in_class(chars, mask, p + i, enc) == want)
            break;
    return i;
}

uint32_t bt_chars_find(const uint16_t *chars, uint16_t mask, const void *buf,
                       uint32_t len, bt_encoding enc)
{
    return fscan(chars, mask, (const uint8_t *)buf, len, enc, 1);
}

uint32_t bt_chars_skip(const uint16_t *chars, uint16_t mask, const void *buf,
                       uint32_t len, bt_encoding enc)
{
    return fscan(chars, mask, (const uint8_t *)buf, len, enc, 0);
}

/* Walks units aligned from the start, last first; the distance is counted
 * from the true end (a trailing odd byte included), and "none" is the unit
 * just before the buffer. */
static uint32_t rscan(const uint16_t *chars, uint16_t mask, const uint8_t *p,
                      uint32_t len, bt_encoding enc, int want)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t i = bt_whole_units(len, enc);

    while (i > 0) {
        i -= unit;
        if (in_class(chars, mask, p + i, enc) == want)
            return len - i;
    }
    return len + unit;
}

uint32_t bt_chars_rfind(const uint16_t *chars, uint16_t mask, const void *buf,
                        uint32_t len, bt_encoding enc)
{
    return rscan(chars, mask, (const uint8_t *)buf, len, enc, 1);
}

uint32_t bt_chars_rskip(const uint16_t *chars, uint16_t mask, const void *buf,
                        uint32_t len, bt_encoding enc)
{
    return rscan(chars, mask, (const uint8_t *)buf, len, enc, 0);
}
