/* Writes the compiled configuration as the digested and scrambled blob. */
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "zvx_blob.h"

typedef struct blob_writer {
    FILE *fp;
    int64_t start;     /* the stream's position at the blob's first byte */
    /* A stream that cannot seek gets the whole blob held back here and
     * written once its digest is known. */
    int hold;
    uint8_t *held;
    size_t held_len, held_cap;
    uint64_t pos;      /* bytes written so far, from the blob's first byte */
    int do_hash;
    int do_fob;
    int do_err;
    int digest_err;    /* an update failed: the digest would be wrong */
    int tag;           /* next mark's tag */
    EVP_MD_CTX *sha;
    zvx_keystream ks;
} blob_writer;

static const uint8_t zeros[8];

static void report_short_write(size_t size, size_t count, size_t done, int err)
{
    fprintf(stderr, "obfwrite %ld*%ld bytes, but only %ld was written: %s\n", (long)size, (long)count, (long)done,
            err ? strerror(err) : "out of memory");
}

static size_t hold_back(blob_writer *w, const uint8_t *src, size_t len)
{
    if (len > w->held_cap - w->held_len) {
        size_t cap = w->held_cap ? w->held_cap : 64 * 1024;
        while (cap - w->held_len < len) {
            if (cap > SIZE_MAX / 2)
                return 0;
            cap *= 2;
        }
        uint8_t *p = realloc(w->held, cap);
        if (!p)
            return 0;
        w->held = p;
        w->held_cap = cap;
    }
    memcpy(w->held + w->held_len, src, len);
    w->held_len += len;
    return len;
}

static size_t emit(blob_writer *w, const uint8_t *src, size_t len)
{
    return w->hold ? hold_back(w, src, len) : fwrite(src, 1, len, w->fp);
}

/* Digests, scrambles and writes n bytes; a short write is reported once,
 * with its cause, and remembered: nothing more is written after it (a full
 * disk would fail every later write again). */
static void obfwrite(blob_writer *w, const uint8_t *data, size_t size, size_t count)
{
    size_t n = size * count, done = 0;
    uint8_t chunk[4096];
    if (w->do_hash && n && EVP_DigestUpdate(w->sha, data, n) != 1)
        w->digest_err = 1;
    while (!w->do_err && done < n) {
        size_t len = n - done < sizeof chunk ? n - done : sizeof chunk;
        const uint8_t *src = data + done;
        if (w->do_fob) {
            zvx_scramble(&w->ks, chunk, src, len);
            src = chunk;
        }
        errno = 0;
        size_t wrote = emit(w, src, len);
        done += wrote;
        if (wrote < len || (!w->hold && ferror(w->fp))) {
            report_short_write(size, count, done, errno);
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

/* The header's plain prefix now carries the digest: rewritten in place on a
 * seekable stream, patched into the held-back blob otherwise. */
static int put_header_prefix(blob_writer *w, const uint8_t *header)
{
    if (w->hold) {
        if (w->do_err)
            return -1; /* an incomplete blob never reaches the stream */
        memcpy(w->held, header, ZVX_HDR_PLAIN_PREFIX);
        size_t wrote = fwrite(w->held, 1, w->held_len, w->fp);
        if (wrote < w->held_len) {
            report_short_write(1, w->held_len, wrote, errno);
            return -1;
        }
        return 0;
    }
    /* The stream goes back to its end: a descriptor shared with the caller
     * (standard output) goes on from there after the blob. */
    off_t end = ftello(w->fp);
    if (end < 0 || fseeko(w->fp, (off_t)w->start, SEEK_SET) != 0 ||
        fwrite(header, 1, ZVX_HDR_PLAIN_PREFIX, w->fp) != ZVX_HDR_PLAIN_PREFIX || fseeko(w->fp, end, SEEK_SET) != 0) {
        fprintf(stderr, "rewriting the blob header failed\n");
        return -1;
    }
    return 0;
}

static int same_file_as_stdout(FILE *fp)
{
    struct stat a, b;
    int fd = fileno(fp);
    return fd >= 0 && fstat(fd, &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* A blob without its digest is refused by every reader: a failed digest
 * fails the write. */
static void finish_digest(blob_writer *w, zvx_config *cfg)
{
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (w->digest_err || EVP_DigestFinal_ex(w->sha, md, &mdlen) != 1 || mdlen != 20) {
        fprintf(stderr, "failed to finalize sha\n");
        w->do_err = 1;
        return;
    }
    memcpy(cfg->header + ZVX_HDR_DIGEST, md, 20);
    if (put_header_prefix(w, cfg->header) != 0) {
        w->do_err = 1;
        return;
    }
    /* Never into the stream that carries the blob. */
    fprintf(same_file_as_stdout(w->fp) ? stderr : stdout, "hash: %02x%02x%02x%02x\n", md[0], md[1], md[2], md[3]);
}

/* The stream's position, or -1 when it cannot seek (a pipe or a terminal)
 * or cannot write where it seeks (a file opened for appending). */
static int64_t seekable_position(FILE *fp)
{
    int fd = fileno(fp); /* none for a stream in memory */
    if (fd >= 0 && (fcntl(fd, F_GETFL) & O_APPEND))
        return -1;
    off_t at = ftello(fp);
    if (at < 0 || fseeko(fp, at, SEEK_SET) != 0)
        return -1;
    return (int64_t)at;
}

int zvx_write_filters(zvx_config *cfg, FILE *fp)
{
    blob_writer w;
    memset(&w, 0, sizeof w);
    w.fp = fp;
    w.tag = 1;
    fill_header(cfg);
    w.sha = EVP_MD_CTX_new();
    if (!w.sha || EVP_DigestInit_ex(w.sha, EVP_sha1(), NULL) != 1) {
        fprintf(stderr, "failed to initialize sha\n");
        EVP_MD_CTX_free(w.sha);
        return -1;
    }
    w.start = seekable_position(fp);
    w.hold = w.start < 0;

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
    if (!w.do_err) /* a failed write was told already */
        finish_digest(&w, cfg);
    EVP_MD_CTX_free(w.sha);
    free(w.held);
    /* The last buffered bytes fail only here on a full disk. */
    if (!w.do_err && (fflush(fp) != 0 || ferror(fp))) {
        fprintf(stderr, "writing the blob failed: %s\n", strerror(errno));
        w.do_err = 1;
    }
    return w.do_err ? -1 : 0;
}
