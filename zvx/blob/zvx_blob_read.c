/* Checks and unscrambles a blob in place.  Every block is measured against
 * the end of the buffer in 64-bit arithmetic before its bytes or its mark
 * are touched; negative counts are refused. */
#include <openssl/evp.h>
#include <string.h>

#include "zvx_blob.h"

/* A nonzero value turns on the TRACE lines written to standard error during a read. */
int zvx_debug;

/* Each take moves pos forward after a bounds check, and nothing ever moves it back, so end - pos
   never wraps. */
typedef struct blob_reader {
    uint8_t *buf;
    size_t end;      /* first byte the blocks may not reach */
    /* Offset of the next unread byte, counted from buf; pads align it to a multiple of 8 from the
       buffer's start. */
    size_t pos;
    uint32_t tag;    /* tag the next mark must carry */
    /* Cleared while the payload and packet records are taken, because the writer leaves them out
       of the SHA-1 and the reader rewrites their pointer slots. */
    int do_hash;
    EVP_MD_CTX *sha;
} blob_reader;

#define TRACE(...) do { if (zvx_debug) fprintf(stderr, __VA_ARGS__); } while (0)

static void digest(blob_reader *r, const uint8_t *p, size_t n)
{
    if (r->do_hash && n)
        EVP_DigestUpdate(r->sha, p, n);
}

/* Takes count elements of size bytes, the pad after them when asked and the
 * mark when the block is tagged.  Returns the data's address, or NULL. */
static uint8_t *take(blob_reader *r, uint64_t size, int64_t count, int padded, int tagged)
{
    /* A negative count from zvx_block_count or zvx_automaton_counts is refused here. */
    if (count < 0)
        return NULL;
    uint64_t need = size * (uint64_t)count; /* both below 2^32: no wrap */
    if (need > r->end - r->pos)
        return NULL;
    uint8_t *data = r->buf + r->pos;
    digest(r, data, (size_t)need);
    r->pos += (size_t)need;
    if (padded) {
        /* Pads to the next multiple of 8: pos 13 takes 3 bytes to reach 16, and pos 16 takes none. */
        size_t n = (8 - r->pos % 8) % 8;
        TRACE("pad @%lx pad=%d\n", (long)r->pos, (int)n);
        if (n > r->end - r->pos)
            return NULL;
        digest(r, r->buf + r->pos, n);
        r->pos += n;
    }
    if (tagged) {
        if (ZVX_MARK_SIZE > r->end - r->pos)
            return NULL;
        const uint8_t *m = r->buf + r->pos;
        TRACE("check @%lx magic=%x tag=%d\n", (long)r->pos, zvx_get32(m), (int)zvx_get32(m + 4));
        /* Tags run in read order with no gaps: 1 for the header, 2 to 4 for the header blocks, 5
           and 6 for the payload and packet records, then 7 onward, and blocks with tag 0 use no
           number. */
        if (zvx_get32(m) != ZVX_MAGIC || zvx_get32(m + 4) != r->tag) {
            TRACE("structure integrity check failed at tag %d\n", (int)r->tag);
            return NULL;
        }
        digest(r, m, ZVX_MARK_SIZE);
        r->pos += ZVX_MARK_SIZE;
        r->tag++;
    }
    return data;
}

static uint8_t *record_of(zvx_view *v, int rec)
{
    switch (rec) {
    case ZVX_REC_HEADER: return v->header;
    case ZVX_REC_PAYLOAD: return v->payload;
    case ZVX_REC_PACKET: return v->packet;
    default: return NULL;
    }
}

static int read_block(blob_reader *r, zvx_view *v, int b)
{
    const zvx_block_desc *d = &zvx_block_table[b];
    int64_t count = zvx_block_count(d, v->header, v->payload, v->packet);
    TRACE("vecread @%lx sz %d n=%ld tag %d\n", (long)r->pos, (int)d->elem_size, (long)count, (int)d->tag);
    uint8_t *data = take(r, d->elem_size, count, d->pad_after, d->tag != 0);
    if (!data)
        return -1;
    v->block[b] = data;
    /* Every table row names the header, payload or packet record as its pointer record, and
       read_body reads that record before the block. */
    zvx_put64(record_of(v, d->ptr_rec) + d->ptr_off, (uint64_t)(uintptr_t)data);
    return 0;
}

static int read_blocks(blob_reader *r, zvx_view *v, int first, int last)
{
    for (int b = first; b <= last; b++)
        if (read_block(r, v, b) != 0)
            return -1;
    return 0;
}

static int read_automata(blob_reader *r, zvx_view *v)
{
    int32_t tags = (int32_t)zvx_get32(v->payload + ZVX_PL_PATTERN_TAG_COUNT);
    if (tags < 0 || tags > ZVX_PATTERN_TAGS)
        return -1;
    for (int t = 0; t < tags; t++) {
        uint8_t *desc = v->payload + ZVX_PL_PATTERNS + (size_t)t * ZVX_PATTERN_DESC_SIZE;
        int64_t counts[ZVX_AUTOMATON_ARRAYS];
        /* A descriptor with no states gets no arrays, and its automaton pointers stay NULL from
           the earlier memset. */
        if (zvx_get32(desc + ZVX_PD_STATE_COUNT) == 0)
            continue;
        if (zvx_automaton_counts(desc, counts) != 0)
            return -1;
        for (int a = 0; a < ZVX_AUTOMATON_ARRAYS; a++) {
            /* Automaton arrays follow one another with no pad and no mark. */
            uint8_t *data = take(r, zvx_automaton_elem_size[a], counts[a], 0, 0);
            if (!data)
                return -1;
            v->automaton[t][a] = data;
            zvx_put64(desc + zvx_automaton_ptr_off[a], (uint64_t)(uintptr_t)data);
        }
    }
    return 0;
}

/* A mini read leaves the rule-language side of the payload record empty. */
static void clear_full_fields(uint8_t *pl)
{
    static const uint16_t fields[] = {
        ZVX_PL_OPTIONS, ZVX_PL_OPTION_DATA, ZVX_PL_POOL, ZVX_PL_EVENT_FIRST_RULE, ZVX_PL_EVENT_RULES,
        ZVX_PL_OPS, ZVX_PL_DECODER_OPS, ZVX_PL_BYTE_SETS, ZVX_PL_REGEXES, ZVX_PL_SCAN_TABLES, ZVX_PL_FILTERS,
    };
    static const uint16_t counts[] = {
        ZVX_PL_POOL_LENGTH, ZVX_PL_EVENT_COUNT, ZVX_PL_EVENT_RULE_COUNT, ZVX_PL_OP_COUNT,
        ZVX_PL_DECODER_OP_COUNT, ZVX_PL_BYTE_SET_COUNT, ZVX_PL_REGEX_COUNT, ZVX_PL_SCAN_TABLE_COUNT,
        ZVX_PL_FILTER_COUNT, ZVX_PL_PATTERN_TAG_COUNT,
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++)
        zvx_put64(pl + fields[i], 0);
    for (size_t i = 0; i < sizeof counts / sizeof counts[0]; i++)
        zvx_put32(pl + counts[i], 0);
    zvx_put16(pl + ZVX_PL_OPTION_COUNT, 0);
}

static int read_body(blob_reader *r, zvx_view *v, int mode)
{
    /* The stored digest is set aside and its field zeroed, so the SHA-1 covers the header as the
       writer digested it. */
    uint8_t saved[20];
    memcpy(saved, r->buf + ZVX_HDR_DIGEST, sizeof saved);
    memset(r->buf + ZVX_HDR_DIGEST, 0, sizeof saved);
    v->header = take(r, ZVX_HEADER_SIZE, 1, 1, 1);
    if (!v->header)
        return -1;
    zvx_keystream ks = {0, 0};
    /* One fresh key stream unscrambles the buffer in place from the first byte after the header's
       mark, which is where the writer starts scrambling. */
    zvx_unscramble(&ks, r->buf + r->pos, r->end - r->pos + (mode == 0 ? 4 : 0));

    if (read_blocks(r, v, ZVX_BLK_MICRO_DIR1, ZVX_BLK_LOG_RULES) != 0)
        return -1;
    r->do_hash = 0;
    v->payload = take(r, ZVX_PAYLOAD_SIZE, 1, 1, 1);
    v->packet = v->payload ? take(r, ZVX_PACKET_SIZE, 1, 1, 1) : NULL;
    if (!v->packet)
        return -1;
    r->do_hash = 1;
    /* The payload record must carry the magic that the writer stores at ZVX_PL_RECORD_MAGIC. */
    if (zvx_get32(v->payload + ZVX_PL_RECORD_MAGIC) != ZVX_MAGIC)
        return -1;
    zvx_put64(v->header + ZVX_HDR_PAYLOAD, (uint64_t)(uintptr_t)v->payload);
    zvx_put64(v->header + ZVX_HDR_PACKET, (uint64_t)(uintptr_t)v->packet);
    zvx_put64(v->payload + ZVX_PL_RUNTIME_SLOT, 0);
    if (read_blocks(r, v, ZVX_BLK_CTYPE_FIRST_FILTER, ZVX_BLK_BYTEMAP_1_7) != 0)
        return -1;
    /* Mode 1 stops after the byte maps, so it checks no digest and no end, and it blanks the
       payload fields of the blocks it did not read. */
    if (mode == 1) {
        clear_full_fields(v->payload);
        return 0;
    }

    if (!take(r, 4, 1, 0, 0)) /* mid magic: digested, not compared */
        return -1;
    /* mini_length is the offset of the first byte after the mid magic. */
    v->mini_length = r->pos;
    zvx_put32(v->header + ZVX_HDR_MINI_LENGTH, (uint32_t)r->pos);
    if (read_blocks(r, v, ZVX_BLK_PACKET_POOL, ZVX_BLK_FILTER_DEFS) != 0 || read_automata(r, v) != 0)
        return -1;
    if (r->pos != r->end) /* nothing may hide between the tables and the trailer */
        return -1;

    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (EVP_DigestFinal_ex(r->sha, md, &mdlen) != 1 || mdlen != 20)
        return -1;
    /* The computed digest goes back into the header field whether or not it matches. */
    memcpy(v->header + ZVX_HDR_DIGEST, md, 20);
    if (memcmp(md, saved, 20) != 0) {
        TRACE("HASH check failed");
        return -1;
    }
    return 0;
}

/* Mode 0 reads a full blob that ends in the trailer magic, and mode 1 reads only up to the byte
   maps. Either way the buffer is unscrambled and its slots are filled in place. On failure the
   view is zeroed, and a NULL view means a local view is used. */
int zvx_read_filters_gen(size_t size, uint8_t *buf, int mode, zvx_view *view)
{
    zvx_view local;
    zvx_view *v = view ? view : &local;
    memset(v, 0, sizeof *v);
    if (!buf || (mode != 0 && mode != 1))
        return -1;
    /* The trailer is checked first and is kept out of the blocks' range by setting end to size -
       4. */
    if (mode == 0 && (size < 4 || zvx_get32(buf + size - 4) != ZVX_MAGIC))
        return ZVX_READ_NO_TRAILER;

    blob_reader r;
    memset(&r, 0, sizeof r);
    r.buf = buf;
    r.end = mode == 0 ? size - 4 : size;
    r.tag = 1;
    r.do_hash = 1;
    r.sha = EVP_MD_CTX_new();
    if (!r.sha || EVP_DigestInit_ex(r.sha, EVP_sha1(), NULL) != 1) {
        EVP_MD_CTX_free(r.sha);
        return -1;
    }
    /* This size check comes before read_body, so a buffer too short for a header and its mark is
       left unwritten. */
    if (r.end < ZVX_HEADER_SIZE + ZVX_MARK_SIZE) {
        EVP_MD_CTX_free(r.sha);
        return -1;
    }
    int rc = read_body(&r, v, mode);
    EVP_MD_CTX_free(r.sha);
    if (rc != 0)
        memset(v, 0, sizeof *v);
    return rc;
}

int zvx_read_filters(size_t size, uint8_t *buf, zvx_view *view)
{
    return zvx_read_filters_gen(size, buf, 0, view);
}

int zvx_read_filters_mini(size_t size, uint8_t *buf, zvx_view *view)
{
    int rc = zvx_read_filters_gen(size, buf, 1, view);
    /* The trailer word is checked only after a successful mini read; a failed read returns its own
       code without looking at it. */
    if (rc == 0 && zvx_get32(buf + size - 4) != ZVX_MAGIC)
        return ZVX_READ_NO_TRAILER;
    return rc;
}
