/* Merges "preload.vqf" beside the input: its rule-language tables become
 * the start of this compile's tables, so the new blob extends the old. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zvc.h"

static void replace(zvc_array *a, const uint8_t *data, uint32_t count, size_t elsize)
{
    zvc_array_free(a);
    if (count == 0)
        return;
    a->data = (uint8_t *)xrealloc(nullptr, (size_t)count * elsize);
    memcpy(a->data, data, (size_t)count * elsize);
    a->count = a->capacity = (int)count;
}

static void merge(zvc_pinfo *ps, const zvx_view *v)
{
    const uint8_t *pl = v->payload;
    replace(&ps->ops, v->block[ZVX_BLK_OPS], zvx_get32(pl + ZVX_PL_OP_COUNT), ZVX_OP_SIZE);
    replace(&ps->decoder, v->block[ZVX_BLK_DECODER_OPS], zvx_get32(pl + ZVX_PL_DECODER_OP_COUNT),
            ZVX_DECODER_OP_SIZE);
    replace(&ps->regexes, v->block[ZVX_BLK_REGEXES], zvx_get32(pl + ZVX_PL_REGEX_COUNT), ZVX_REGEX_SIZE);
    replace(&ps->scan_tables, v->block[ZVX_BLK_SCAN_TABLES], zvx_get32(pl + ZVX_PL_SCAN_TABLE_COUNT),
            ZVX_SCAN_TABLE_SIZE);
    replace(&ps->byte_sets, v->block[ZVX_BLK_BYTE_SETS], zvx_get32(pl + ZVX_PL_BYTE_SET_COUNT), ZVX_BYTE_SET_SIZE);

    int pool_len = (int)zvx_get32(pl + ZVX_PL_POOL_LENGTH);
    free(ps->pl_pool);
    ps->pl_pool = nullptr;
    ps->pl_pool_len = 0;
    addstrn(&ps->pl_pool, &ps->pl_pool_len, v->block[ZVX_BLK_PAYLOAD_POOL], pool_len);

    memcpy(ps->payload + ZVX_PL_CTYPE_FIRST_PORT, pl + ZVX_PL_CTYPE_FIRST_PORT, 256 * 4);
    uint32_t types = zvx_get32(pl + ZVX_PL_CTYPE_COUNT);
    ps->ctype_count = (int)types;
    for (uint32_t t = 0; t < types; t++)
        ps->ctype_conn_vars[t] = zvx_get32(v->block[ZVX_BLK_CTYPE_CONN_VARS] + 4 * t);
    replace(&ps->port_records, v->block[ZVX_BLK_CTYPE_PORTS], zvx_get32(pl + ZVX_PL_PORT_RECORD_COUNT),
            ZVX_CONTYPE_SIZE);
    ps->type_first_rec = ps->port_records.count;
}

/* A preload holds the rule tables of an earlier compile: some MiB.  A
 * larger file is no preload of ours and is not read into memory. */
#define ZVC_PRELOAD_MAX ((off_t)256 * 1024 * 1024)

static int read_at(int fd, uint8_t *buf, size_t len, off_t at)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, at + (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += (size_t)n;
    }
    return 0;
}

static int version_ok(const uint8_t *h)
{
    uint32_t rev = zvx_get32(h + ZVX_HDR_REVISION);
    uint32_t v[4];
    for (int i = 0; i < 4; i++)
        v[i] = zvx_get32(h + ZVX_HDR_VERSION + 4 * i);
    int same_version = rev == ZVX_BLOB_REVISION && v[0] == ZVX_VERSION_MAJOR && v[1] == ZVX_VERSION_MINOR &&
                       v[2] == ZVX_VERSION_PATCH;
    if (same_version && v[3] == ZVX_VERSION_BUILD)
        return 1;
    fprintf(stderr, "revision missmatch info=%d.%d.%d.%d:rev=%d expecting=%d.%d.%d.%d:rev=%d\n", (int)v[0],
            (int)v[1], (int)v[2], (int)v[3], (int)rev, ZVX_VERSION_MAJOR, ZVX_VERSION_MINOR, ZVX_VERSION_PATCH,
            ZVX_VERSION_BUILD, ZVX_BLOB_REVISION);
    return same_version; /* another build of the same version still merges */
}

void preload(zvc_pinfo *ps, const char *dir)
{
    /* An input without a folder takes the preload file from the working folder. */
    std::string path = *dir ? std::string(dir) + "/preload.vqf" : std::string("preload.vqf");
    /* Not blocking: a pipe of that name would hold the compile.  Nobody
     * named this file: a link there, which another user may have put in a
     * folder they can write, is not followed. */
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        /* A folder without one asked for none: only a preload file that is
         * there and cannot be read is worth the line. */
        if (errno == ELOOP)
            fprintf(stderr, "%s: preload file is a link, not followed - ignored\n", path.c_str());
        else if (errno != ENOENT)
            fprintf(zvc_infofp, "can't open preload file - ignored %s\n", path.c_str());
        return;
    }
    struct stat st;
    std::vector<uint8_t> image;
    const char *refusal = nullptr;
    std::string owner;
    if (fstat(fd, &st) != 0)
        refusal = "error reading preload file - ignored";
    else if (!S_ISREG(st.st_mode))
        refusal = "preload file is no regular file - ignored";
    /* The caller's blob starts with this file's instructions: only the
     * caller's or root's become part of it. */
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        owner = "preload file belongs to user " + std::to_string(st.st_uid) + ", neither you nor root - ignored";
    /* A file others may write is theirs as much as its owner's. */
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refusal = "preload file may be written by group or others - ignored";
    else if (st.st_size < (off_t)(ZVX_HEADER_SIZE + ZVX_MARK_SIZE))
        refusal = "corrupted preload file - ignored";
    else if (st.st_size > ZVC_PRELOAD_MAX)
        refusal = "preload file larger than 256 MiB - ignored";
    if (!owner.empty())
        refusal = owner.c_str();
    /* The header says whether the rest is worth reading. */
    if (!refusal) {
        image.resize(ZVX_HEADER_SIZE);
        if (read_at(fd, image.data(), ZVX_HEADER_SIZE, 0) != 0)
            refusal = "error reading preload file - ignored";
    }
    if (refusal) {
        close(fd);
        fprintf(stderr, "%s: %s\n", path.c_str(), refusal);
        return;
    }
    if (!version_ok(image.data())) {
        close(fd);
        return;
    }
    size_t size = (size_t)st.st_size;
    image.resize(size);
    int rc = read_at(fd, image.data() + ZVX_HEADER_SIZE, size - ZVX_HEADER_SIZE, ZVX_HEADER_SIZE);
    close(fd);
    if (rc != 0) {
        fprintf(stderr, "%s: error reading preload file - ignored\n", path.c_str());
        return;
    }
    uint32_t trailer = zvx_get32(image.data() + size - 4);
    if (trailer != ZVX_MAGIC) {
        fprintf(stderr, "bad trailing magic %x, corrupt blob\n", trailer);
        return;
    }
    zvx_view v;
    if (zvx_read_filters(size, image.data(), &v) != 0 ||
        zvx_get32(v.payload + ZVX_PL_CTYPE_COUNT) > ZVC_MAX_TYPES) {
        fprintf(stderr, "corrupted preload file - ignored\n");
        return;
    }
    fprintf(zvc_infofp, "config size %d mini size %d\n", (int)size, (int)v.mini_length);
    uint32_t mini = zvx_get32(image.data() + v.mini_length - 4);
    if (mini != ZVX_MAGIC) {
        fprintf(stderr, "bad trailing mini magic %x, corrupt blob\n", mini);
        exit(1);
    }
    merge(ps, &v);
}
