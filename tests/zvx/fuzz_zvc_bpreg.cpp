/* Arbitrary expressions through the bit-parallel compiler and arbitrary
 * patterns through the Horspool table, each run over the rest of the
 * input: a compiled expression scans within bounds, and an exact string
 * table finds what memmem finds. */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_search.h"

// Runs once per process, before any input, so the case tables are filled before the first compile
// or scan.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zvc_fill_case_tables();
    return 0;
}

static void check_expression(const std::string &text, const uint8_t *data, long len)
{
    uint8_t rec[ZVX_REGEX_SIZE] = {};
    if (bpreg_compile(text.c_str(), (int)text.size(), rec) != 0)
        return;
    // The scan state carries across the calls of one run, so each call goes on from where the last
    // stopped; every run starts from 0.
    uint32_t state = 0;
    for (long at = 0; at < len;) {
        long hit = bpreg_scan(rec, &state, data + at, len - at);
        // A hit is -1 for none or an offset inside the bytes passed to this call; moving on one
        // past it makes every pass take at least one byte, so the loop ends.
        if (hit < -1 || hit >= len - at)
            __builtin_trap();
        if (hit < 0)
            break;
        at += hit + 1;
    }
}

static void check_string(const std::string &text, const uint8_t *data, long len, int fold)
{
    std::vector<uint8_t> pat(text.begin(), text.end());
    uint8_t table[ZVX_SCAN_TABLE_SIZE] = {};
    hp_prep(pat.data(), (int)pat.size(), table, fold);
    zvx_put32(table + 4 * HP_NOCASE, (uint32_t)fold);
    // The start runs from 0 to len inclusive: for len 10 and a first byte of 25 it is 25 % 11 = 3.
    long start = len > 0 ? (long)(data[0] % (len + 1)) : 0;
    long got = hp_scan(table, pat.data(), data, len, start);
    // A match is given by its end, one past its last byte, so it can lie no nearer than start plus
    // the pattern length and no further than len.
    if (got != -1 && (got < start + (long)pat.size() || got > len))
        __builtin_trap();
    if (fold)
        return;
    long want = start;
    // An empty pattern is expected to match at the start itself.
    if (!pat.empty()) {
        const void *hit = memmem(data + start, (size_t)(len - start), pat.data(), pat.size());
        want = hit ? (long)((const uint8_t *)hit - data) + (long)pat.size() : -1;
    }
    if (got != want)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    // Up to 47 bytes of text, cut to what follows the first byte: with size 10 and a first byte of
    // 47, n is 9 and the scanned rest is empty.
    size_t n = data[0] % 48;
    if (n > size - 1)
        n = size - 1;
    std::string text((const char *)data + 1, n);
    const uint8_t *rest = data + 1 + n;
    long len = (long)(size - 1 - n);
    check_expression(text, rest, len);
    check_string(text, rest, len, 0);
    check_string(text, rest, len, 1);
    return 0;
}
