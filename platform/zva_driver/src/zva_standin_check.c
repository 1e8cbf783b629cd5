/*
 * The driver's check of a handed-in blob, with its own reading of the blob
 * layout and nothing of the rule compiler's writer or reader, so that a
 * fault the two share cannot pass here as well.  Checked: the trailing
 * magic, the revision, the header's mark, every block against the end of
 * the blob and its mark, the mid magic, that nothing follows the last
 * table, and the SHA-1 digest kept in the header.
 *
 * Everything after the header's mark is scrambled by a running sum keyed
 * with the character codes of "RidiVidiv"; it is unscrambled in place
 * before the walk.  The digest covers the plain bytes of everything but
 * the payload and packet records (with their pads and marks) and the
 * trailing magic, with the header's digest field taken as zero.
 */
#include <openssl/evp.h>
#include <string.h>

#include "zva_driver_standin.h"

#define BLOB_MAGIC 0xACFEEDACu
#define BLOB_REVISION 5063u
#define MARK_SIZE 8u
#define DIGEST_SIZE 20u

/* Header: revision at 0, digest at 28, micro table count at 4152, logging
 * rule count at 4312. */
#define HEADER_SIZE 4344u
#define HEADER_DIGEST 28u
#define HEADER_MICRO_COUNT 4152u
#define HEADER_LOG_RULE_COUNT 4312u
#define MICRO_TABLE_SIZE 16416u
#define LOG_RULE_SIZE 512u

#define PAYLOAD_SIZE 3152u
#define PACKET_SIZE 160u

/* Payload record: pattern descriptors of 112 bytes from offset 8. */
#define PATTERN_TAG_COUNT 4u
#define PATTERNS 8u
#define PATTERN_DESC_SIZE 112u
#define PATTERN_TAGS_MAX 16

typedef struct blob_walk {
    uint8_t *buf;
    size_t end; /* where the trailing magic starts */
    size_t pos;
    uint32_t tag; /* the tag the next mark must carry */
    int hashing;
    int bad;
    EVP_MD_CTX *sha;
    const uint8_t *header, *payload, *packet;
} blob_walk;

static uint32_t u32_at(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* A signed count; a negative one makes the blob bad. */
static uint64_t signed_count(blob_walk *w, int32_t v)
{
    if (v < 0)
        w->bad = 1;
    return v < 0 ? 0 : (uint64_t)v;
}

/* n bytes at the position, digested while hashing; NULL past the end. */
static const uint8_t *take(blob_walk *w, uint64_t n)
{
    if (w->bad || n > w->end - w->pos) {
        w->bad = 1;
        return NULL;
    }
    const uint8_t *at = w->buf + w->pos;
    if (w->hashing && n > 0 && EVP_DigestUpdate(w->sha, at, (size_t)n) != 1)
        w->bad = 1;
    w->pos += (size_t)n;
    return at;
}

/* Zero bytes up to the next multiple of 8, counted from the blob's start. */
static void pad(blob_walk *w)
{
    take(w, (8 - w->pos % 8) % 8);
}

static void mark(blob_walk *w)
{
    const uint8_t *m = take(w, MARK_SIZE);
    if (m && (u32_at(m) != BLOB_MAGIC || u32_at(m + 4) != w->tag))
        w->bad = 1;
    w->tag++;
}

static const uint8_t *block(blob_walk *w, uint64_t elem_size, uint64_t count)
{
    const uint8_t *data = take(w, elem_size * count); /* both below 2^32: no wrap */
    pad(w);
    mark(w);
    return data;
}

static void unscramble(uint8_t *p, size_t n)
{
    static const int32_t key[9] = {'R', 'i', 'd', 'i', 'V', 'i', 'd', 'i', 'v'};
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += (uint32_t)key[i % 9];
        p[i] = (uint8_t)(p[i] ^ sum);
        sum += p[i];
    }
}

/* The firewall side: interfaces, packet rules, schedules, MAC entries,
 * port ranges, IP ranges and IP masks, counted by the packet record's
 * {pointer, count} pairs. */
static void packet_blocks(blob_walk *w)
{
    static const struct {
        uint32_t size, count_at;
    } rows[] = {{56, 8}, {152, 24}, {24, 40}, {10, 56}, {4, 120}, {36, 136}, {36, 152}};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        block(w, rows[i].size, u32_at(w->packet + rows[i].count_at));
}

/* Application types (first filter, filter count, connection variables),
 * global variables, port records and dynamic ports. */
static void type_blocks(blob_walk *w)
{
    uint32_t types = u32_at(w->payload + 1800);
    block(w, 4, types);
    block(w, 4, types);
    block(w, 4, types);
    block(w, 4, u32_at(w->payload + 1832));
    block(w, 36, u32_at(w->payload + 1848));
    block(w, 4, u32_at(w->payload + 2896));
}

/* The two pools, user and process entries and the option directory, which
 * follow the mid magic. */
static void pool_blocks(blob_walk *w)
{
    const uint8_t *pl = w->payload, *pk = w->packet;
    take(w, u32_at(pk + 72)); /* packet string pool */
    pad(w);
    block(w, 16, u32_at(pk + 88));
    block(w, 8, u32_at(pk + 104));
    take(w, signed_count(w, (int32_t)u32_at(pl + 2936))); /* payload string pool */
    pad(w);
    take(w, 8 * signed_count(w, (int16_t)(pl[2976] | (pl[2977] << 8)))); /* option directory */
    take(w, u32_at(pl + 2992));                                          /* option data */
    pad(w);
}

/* Event index and rules, instructions, decoder entries, byte sets,
 * expressions, scan tables and filter definitions. */
static void rule_blocks(blob_walk *w)
{
    static const struct {
        uint32_t size, count_at;
    } rows[] = {
        {4, 3016}, {44, 3032}, {12, 3064}, {8, 3048}, {256, 3080}, {1052, 3096}, {1036, 3112}, {104, 2912},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        block(w, rows[i].size, u32_at(w->payload + rows[i].count_at));
}

/* Each pattern tag with states: full rows, sparse starts, sparse entries,
 * fail and first-rule entries per state, rules and their scratch, and the
 * counter map, back to back. */
static void automata(blob_walk *w)
{
    int32_t tags = (int32_t)u32_at(w->payload + PATTERN_TAG_COUNT);
    if (tags < 0 || tags > PATTERN_TAGS_MAX) {
        w->bad = 1;
        return;
    }
    for (int32_t t = 0; t < tags && !w->bad; t++) {
        const uint8_t *d = w->payload + PATTERNS + (size_t)t * PATTERN_DESC_SIZE;
        uint64_t states = signed_count(w, (int32_t)u32_at(d + 40));
        if (states == 0)
            continue;
        uint64_t rules =
            signed_count(w, (int32_t)u32_at(d + 84)) + signed_count(w, (int32_t)u32_at(d + 88)) + 1;
        uint64_t counters = signed_count(w, (int32_t)u32_at(d + 80)) + 1;
        take(w, 1024 * (uint64_t)u32_at(d + 108));
        take(w, 4 * (uint64_t)u32_at(d + 96));
        take(w, 4 * (uint64_t)u32_at(d + 24));
        take(w, 4 * states);
        take(w, 4 * states);
        take(w, 44 * rules);
        take(w, 16 * rules);
        take(w, 4 * counters);
    }
}

static void walk_blob(blob_walk *w)
{
    w->header = take(w, HEADER_SIZE);
    mark(w);
    if (w->bad)
        return;
    unscramble(w->buf + w->pos, w->end - w->pos);
    block(w, MICRO_TABLE_SIZE, u32_at(w->header + HEADER_MICRO_COUNT));
    block(w, MICRO_TABLE_SIZE, u32_at(w->header + HEADER_MICRO_COUNT));
    block(w, LOG_RULE_SIZE, u32_at(w->header + HEADER_LOG_RULE_COUNT));
    w->hashing = 0; /* the records' pointer slots are not digested */
    w->payload = block(w, PAYLOAD_SIZE, 1);
    w->packet = block(w, PACKET_SIZE, 1);
    w->hashing = 1;
    if (w->bad || u32_at(w->payload) != BLOB_MAGIC) {
        w->bad = 1;
        return;
    }
    type_blocks(w);
    packet_blocks(w);
    block(w, 40, u32_at(w->payload + 3116)); /* context records */
    block(w, 32, 256);                       /* the two one-byte maps */
    block(w, 32, 256);
    const uint8_t *mid = take(w, 4);
    if (mid && u32_at(mid) != BLOB_MAGIC)
        w->bad = 1;
    pool_blocks(w);
    rule_blocks(w);
    automata(w);
    if (w->pos != w->end) /* nothing may hide between the tables and the trailer */
        w->bad = 1;
}

int zva_standin_check_blob(uint8_t *buf, size_t size)
{
    blob_walk w;
    uint8_t kept[DIGEST_SIZE], md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    int rc = -1;

    if (buf == NULL || size < HEADER_SIZE + MARK_SIZE + 4 || u32_at(buf + size - 4) != BLOB_MAGIC ||
        u32_at(buf) != BLOB_REVISION)
        return -1;
    memset(&w, 0, sizeof w);
    w.buf = buf;
    w.end = size - 4;
    w.tag = 1;
    w.hashing = 1;
    w.sha = EVP_MD_CTX_new();
    if (w.sha == NULL || EVP_DigestInit_ex(w.sha, EVP_sha1(), NULL) != 1)
        goto out;
    memcpy(kept, buf + HEADER_DIGEST, DIGEST_SIZE);
    memset(buf + HEADER_DIGEST, 0, DIGEST_SIZE);
    walk_blob(&w);
    if (!w.bad && EVP_DigestFinal_ex(w.sha, md, &mdlen) == 1 && mdlen == DIGEST_SIZE &&
        memcmp(md, kept, DIGEST_SIZE) == 0)
        rc = 0;
out:
    EVP_MD_CTX_free(w.sha);
    return rc;
}
