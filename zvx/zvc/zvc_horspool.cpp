/* Horspool string tables of the decoder's string elements: one shift per
 * byte value, so the driver skips ahead by the byte under the pattern's
 * last position.  A case-blind table carries the shifts of both cases and
 * a lowered pattern. */
#include "zvc.h"
#include "zvc_search.h"

int hp_prep(uint8_t *pattern, int m, uint8_t *table, int fold)
{
    if (m < 0)
        m = 0;
    if (fold)
        for (int k = 0; k < m; k++)
            pattern[k] = trlower[pattern[k]];
    for (unsigned b = 0; b < 256; b++)
        zvx_put32(table + 4 * (HP_SHIFTS + b), (uint32_t)m);
    for (int k = 0; k + 1 < m; k++) {
        uint32_t shift = (uint32_t)(m - 1 - k);
        zvx_put32(table + 4 * (HP_SHIFTS + pattern[k]), shift);
        if (fold)
            zvx_put32(table + 4 * (HP_SHIFTS + trupper[pattern[k]]), shift);
    }
    zvx_put32(table + 4 * HP_LENGTH, (uint32_t)m);
    return 0;
}

long hp_scan(const uint8_t *table, const uint8_t *pattern, const uint8_t *data, long length, long start)
{
    const long m = (long)zvx_get32(table + 4 * HP_LENGTH);
    const int nocase = zvx_get32(table + 4 * HP_NOCASE) != 0;
    if (start < 0 || length < 0 || start > length || length - start < m)
        return -1;
    if (m == 0)
        return start;
    uint32_t shift[256];
    for (unsigned b = 0; b < 256; b++) {
        shift[b] = zvx_get32(table + 4 * (HP_SHIFTS + b));
        if (shift[b] == 0)
            shift[b] = 1; /* a damaged table still makes progress */
    }
    const uint8_t last = pattern[m - 1];
    for (long s = start; s <= length - m;) {
        uint8_t tail = data[s + m - 1];
        if ((nocase ? trlower[tail] : tail) == last) {
            long j = m - 2;
            if (nocase)
                while (j >= 0 && trlower[data[s + j]] == pattern[j])
                    j--;
            else
                while (j >= 0 && data[s + j] == pattern[j])
                    j--;
            if (j < 0)
                return s + m;
        }
        s += shift[tail];
    }
    return -1;
}
