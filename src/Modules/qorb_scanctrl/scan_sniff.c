/* Encoding sniffing of a stream without a declared encoding: ASCII-range
 * text in UTF-16 has a zero byte in every unit, on the odd offsets for
 * little-endian and on the even ones for big-endian. */
#include "sapscan_scan.h"

int sniff_encoding(const uint8_t *buf, int len, int final)
{
    int n = len < SCAN_SNIFF_BYTES ? len : SCAN_SNIFF_BYTES;
    int even = 0, odd = 0;
    int i;

    if (n < 0)
        n = 0;
    if (len >= SCAN_SNIFF_BYTES)
        final = 1;   /* the sniffing window is full: decide now */
    for (i = 0; i + 1 < n; i += 2) {
        even += buf[i] == 0;
        odd += buf[i + 1] == 0;
        if (i + 2 > 7 && even == 0 && odd == 0)
            return 0;
        if (even > 3 && odd > 3)
            return 0;
    }
    if (i < n)
        even += buf[i] == 0;   /* a trailing odd byte */

    if (!final)
        return even > 3 && odd > 3 ? 0 : -1;
    if (2 * odd > n / 2 && even <= 3)
        return 1;
    if (2 * even > n / 2 && odd < 4)
        return 2;
    return 0;
}
