/* The two search tables of the decoder program: compiled bit-parallel
 * expressions and Horspool string tables.  Both are records of
 * little-endian u32 words, written into the blob as they are; the scan
 * routines define how the driver reads them. */
#ifndef ZVC_SEARCH_H
#define ZVC_SEARCH_H

#include <stdint.h>

#include "zvx_blob.h"

/* Compiled expression: bit k of a word stands for position k. */
#define BP_OPTIONAL 0u   /* positions followed by "?" or "*" */
#define BP_RUN_BEFORE 1u /* the bit before each run of optional positions */
#define BP_RUN_LAST 2u   /* the last bit of each run */
#define BP_BYTES 3u      /* 256 words: the positions byte b may occupy */
#define BP_REPEAT 259u   /* positions followed by "*" or "+" */
#define BP_INITIAL 260u
#define BP_FINAL 261u
#define BP_FLAGS 262u    /* byte 0 bit 0: anchored */
#define BP_WORDS 263u
#define BP_MAX_POSITIONS 32
ZVX_STATIC_ASSERT(BP_WORDS * 4 == ZVX_REGEX_SIZE, "compiled expression size");

/* String scan table. */
#define HP_SHIFTS 0u   /* 256 words: shift per byte value */
#define HP_LENGTH 256u /* pattern length m */
#define HP_POOL 257u   /* payload pool offset of the pattern's length byte */
#define HP_NOCASE 258u
#define HP_WORDS 259u
ZVX_STATIC_ASSERT(HP_WORDS * 4 == ZVX_SCAN_TABLE_SIZE, "string scan table size");

/* Compiles length bytes of text into the caller's zeroed record: 0, -1 on
 * a syntax error or too many positions, or for a bracket class left open
 * the complement of the last position before it (-1 when it is the first). */
int bpreg_compile(const char *text, int length, uint8_t *record);
/* Runs length bytes through the automaton from *state (0 at the start, the
 * only place an anchored expression may begin its match): the
 * index where a final position is reached, for an anchored expression the
 * index where the state dies out, or -1 when the data ends first. */
long bpreg_scan(const uint8_t *record, uint32_t *state, const uint8_t *data, long length);
/* Adds the bytes of class letter to a position, or with exclude marks them
 * there (1 per byte) instead.  0, or -1 for a letter that names no class. */
int fillspecial(uint8_t *record, int position, int letter, uint8_t *exclude);

/* Fills the shift table for the m pattern bytes; fold lowers the pattern in
 * place and makes the shifts case-blind.  Returns 0. */
int hp_prep(uint8_t *pattern, int m, uint8_t *table, int fold);
/* The offset just past the first match at or after start, or -1. */
long hp_scan(const uint8_t *table, const uint8_t *pattern, const uint8_t *data, long length, long start);

#endif
