/* Writes the compiled configuration as the digested and scrambled blob. */
#include <openssl/evp.h>
#include <string.h>

#include "zvx_blob.h"

typedef struct blob_writer {
    FILE *fp;
    uint64_t pos;      /* bytes written so far, from the blob's first byte */
    int do_hash;
    int do_fob;
    int do_err;
    int tag;           /* next mark's tag */
    EVP_MD_CTX *sha;
    zvx_keystream ks;
} blob_writer;

static const uint8_t zeros[8];

/* Digests, scrambles and writes n bytes; a short write is reported and
 * remembered, and writing goes on. */
static void obfwrite(blob_writer *w, const uint8_t *data, size_t size, size_t count)
{
    size_t n = size * count, done = 0;
    uint8_t chunk[4096];
    if (w->do_hash && w->sha)
        EVP_DigestUpdate(w->sha, data, n);
    while (done < n) {
        size_t len = n - done < sizeof chunk ? n - done : sizeof chunk;
        const uint8_t *src = data + done;
        if (w->do_fob) {
            zvx_scramble(&w->ks, chunk, src, len);
            src = chunk;
        }
        size_t wrote = fwrite(src, 1, len, w->fp);
        done += wrote;
        if (wrote < len || ferror(w->fp)) {
            fprintf(stderr, "obfwrite %ld*%ld bytes, but only %ld was written\n", (long)size, (long)count,
                    (long)done);
            w->do_err = 1;
            break;
        }
    }
    w->pos += n;
}

static void pad(blob_writer *w)
{
    size_t n = (size_t)((8 - w->pos % 8) % 8);
    obfwrite(w, zeros, 1, n);
}

static void mark(blob_writer *w)
{
    uint8_t m[ZVX_MARK_SIZE];
    zvx_put32(m, ZVX_MAGIC);
    zvx_put32(m + 4, (uint32_t)w->tag++);
    obfwrite(w, m, 1, sizeof m);
}

static void vecwrite(blob_writer *w, const uint8_t *data, size_t size, uint64_t count)
{
    if (count && data)
        obfwrite(w, data, size, (size_t)count);
    pad(w);
    mark(w);
}

static void write_block(blob_writer *w, const zvx_config *cfg, int b)
{
    const zvx_block_desc *d = &zvx_block_table[b];
    int64_t count = zvx_block_count(d, cfg->header, cfg->payload, cfg->packet);
    if (count < 0)
        count = 0;
    if (count && cfg->block[b])
        obfwrite(w, cfg->block[b], d->elem_size, (size_t)count);
    if (d->pad_after)
        pad(w);
    if (d->tag)
        mark(w);
}

static void write_automata(blob_writer *w, const zvx_config *cfg)
{
    int32_t tags = (int32_t)zvx_get32(cfg->payload + ZVX_PL_PATTERN_TAG_COUNT);
    for (int t = 0; t < tags && t < ZVX_PATTERN_TAGS; t++) {
        const uint8_t *desc = cfg->payload + ZVX_PL_PATTERNS + (size_t)t * ZVX_PATTERN_DESC_SIZE;
        int64_t counts[ZVX_AUTOMATON_ARRAYS];
        if (zvx_get32(desc + ZVX_PD_STATE_COUNT) == 0 || zvx_automaton_counts(desc, counts) != 0)
            continue;
        for (int a = 0; a < ZVX_AUTOMATON_ARRAYS; a++)
            if (counts[a] && cfg->automaton[t][a])
                obfwrite(w, cfg->automaton[t][a], zvx_automaton_elem_size[a], (size_t)counts[a]);
    }
}

static void fill_header(zvx_config *cfg)
{
    uint8_t *h = cfg->header;
    zvx_put32(h + ZVX_HDR_REVISION, ZVX_BLOB_REVISION);
    zvx_put32(h + ZVX_HDR_VERSION, ZVX_VERSION_MAJOR);
    zvx_put32(h + ZVX_HDR_VERSION + 4, ZVX_VERSION_MINOR);
    zvx_put32(h + ZVX_HDR_VERSION + 8, ZVX_VERSION_PATCH);
    zvx_put32(h + ZVX_HDR_VERSION + 12, ZVX_VERSION_BUILD);
    zvx_put32(h + ZVX_HDR_RESERVED1, 0);
    memset(h + ZVX_HDR_DIGEST, 0, 20);
    memset(h + ZVX_HDR_MINI_LENGTH, 0, 4);
    /* Pointer slots carry no meaning in the file. */
    memset(h + ZVX_HDR_MICRO_DIR1, 0, 24);
    memset(h + ZVX_HDR_PACKET, 0, 16);
    zvx_put32(cfg->payload + ZVX_PL_RECORD_MAGIC, ZVX_MAGIC);
}

static void finish_digest(blob_writer *w, zvx_config *cfg)
{
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (!w->sha || EVP_DigestFinal_ex(w->sha, md, &mdlen) != 1 || mdlen != 20) {
        fprintf(stderr, "failed to finalize sha\n");
        return;
    }
    memcpy(cfg->header + ZVX_HDR_DIGEST, md, 20);
    if (fseek(w->fp, 0, SEEK_SET) != 0 ||
        fwrite(cfg->header, 1, ZVX_HDR_PLAIN_PREFIX, w->fp) != ZVX_HDR_PLAIN_PREFIX) {
        fprintf(stderr, "rewriting the blob header failed\n");
        w->do_err = 1;
        return;
    }
    printf("hash: %02x%02x%02x%02x\n", md[0], md[1], md[2], md[3]);
}

int zvx_write_filters(zvx_config *cfg, FILE *fp)
{
    blob_writer w;
    memset(&w, 0, sizeof w);
    w.fp = fp;
    w.tag = 1;
    w.sha = EVP_MD_CTX_new();
    if (!w.sha || EVP_DigestInit_ex(w.sha, EVP_sha1(), NULL) != 1) {
        fprintf(stderr, "failed to initialize sha\n");
        EVP_MD_CTX_free(w.sha);
        w.sha = NULL;
    }
    fill_header(cfg);

    w.do_hash = 1;
    vecwrite(&w, cfg->header, ZVX_HEADER_SIZE, 1);
    w.do_fob = 1; /* the key stream starts at the first byte after tag 1 */
    for (int b = ZVX_BLK_MICRO_DIR1; b <= ZVX_BLK_LOG_RULES; b++)
        write_block(&w, cfg, b);

    w.do_hash = 0; /* the records' pointer slots are not digested */
    vecwrite(&w, cfg->payload, ZVX_PAYLOAD_SIZE, 1);
    vecwrite(&w, cfg->packet, ZVX_PACKET_SIZE, 1);
    w.do_hash = 1;

    for (int b = ZVX_BLK_CTYPE_FIRST_FILTER; b <= ZVX_BLK_BYTEMAP_1_7; b++)
        write_block(&w, cfg, b);
    obfwrite(&w, cfg->payload + ZVX_PL_RECORD_MAGIC, 4, 1); /* mid magic */
    for (int b = ZVX_BLK_PACKET_POOL; b < ZVX_BLOCK_COUNT; b++)
        write_block(&w, cfg, b);
    write_automata(&w, cfg);

    w.do_hash = 0;
    w.do_fob = 0;
    {
        uint8_t trailer[4];
        zvx_put32(trailer, ZVX_MAGIC);
        obfwrite(&w, trailer, 4, 1);
    }
    finish_digest(&w, cfg);
    EVP_MD_CTX_free(w.sha);
    if (fflush(fp) != 0 || ferror(fp))
        w.do_err = 1;
    return w.do_err ? -1 : 0;
}
