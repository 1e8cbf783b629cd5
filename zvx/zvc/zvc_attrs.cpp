/* Small readers of attribute values and pattern class letters. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc.h"

int getclass(int letter)
{
    switch (letter) {
    case 'a': return 1;
    case 'd': return 2;
    case 'w': return 3;
    case 's': return 4;
    case 'p': return 8;
    case 'c': return 16;
    case 'A': return 254;
    case 'D': return 253;
    case 'W': return 252;
    case 'S': return 251;
    case 'P': return 247;
    case 'C': return 239;
    case '.': return 255;
    default: return -1;
    }
}

uint32_t get_state(const char *text)
{
    return (uint32_t)strtoul(text, nullptr, 0); /* a state name reads as 0 */
}

int isIPv6(const char *text) { return strchr(text, ':') != nullptr; }

uint32_t vq_bitarray_set_bit(uint32_t *bits, unsigned n)
{
    uint32_t mask = 1u << (n % 32);
    uint32_t old = bits[n / 32] & mask;
    bits[n / 32] |= mask;
    return old;
}

int boolattr(const char *text)
{
    return !(strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0);
}

uint32_t intattr(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

int getFirstItemFromIdList(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == '\0' || *text == ',')
        return -1;
    return (int)strtol(text, nullptr, 0);
}
