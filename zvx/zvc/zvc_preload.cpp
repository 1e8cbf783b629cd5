/* Merges "preload.vqf" beside the input: its rule-language tables become
 * the start of this compile's tables, so the new blob extends the old. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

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

static int read_file(FILE *fp, std::vector<uint8_t> *image)
{
    if (fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(fp);
    if (size < 0 || fseek(fp, 0, SEEK_SET) != 0)
        return -1;
    image->resize((size_t)size);
    return fread(image->data(), 1, (size_t)size, fp) == (size_t)size ? 0 : -1;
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
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        /* A folder without one asked for none: only a preload file that is
         * there and cannot be read is worth the line. */
        if (errno != ENOENT)
            printf("can't open preload file - ignored %s\n", path.c_str());
        return;
    }
    std::vector<uint8_t> image;
    int rc = read_file(fp, &image);
    fclose(fp);
    if (rc != 0) {
        fprintf(stderr, "error reading preload file - ignored\n");
        return;
    }
    size_t size = image.size();
    if (size < ZVX_HEADER_SIZE + ZVX_MARK_SIZE) {
        fprintf(stderr, "corrupted preload file - ignored\n");
        return;
    }
    if (!version_ok(image.data()))
        return;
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
    printf("config size %d mini size %d\n", (int)size, (int)v.mini_length);
    uint32_t mini = zvx_get32(image.data() + v.mini_length - 4);
    if (mini != ZVX_MAGIC) {
        fprintf(stderr, "bad trailing mini magic %x, corrupt blob\n", mini);
        exit(1);
    }
    merge(ps, &v);
}
