/* An I/O plug-in over a byte buffer, with failures injected at a chosen
 * read or seek, for tests of everything that reads through KXIOPlugIn. */
#ifndef TEST_MEM_PLUGIN_H
#define TEST_MEM_PLUGIN_H

#include <string.h>

#include <string>

#include "urvo.h"

/* The whole content of an opened resource. */
inline std::string ResourceData(RESOURCE *res)
{
    std::string d;
    char buf[4096];
    uint32_t n;
    while (KXReadResource(res, buf, sizeof buf, &n) == 0 && n > 0)
        d.append(buf, n);
    return d;
}

/* Lower-case hexadecimal text of bytes, as pattern files write them. */
inline std::string HexOf(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

struct MemFile {
    KXIOPlugIn io;             /* first: the plug-in pointer is the file pointer */
    std::string data;
    uint64_t pos = 0;
    int fail_read_at = -1;     /* index of the read that fails, -1 never */
    int fail_seek = 0;
    int reads = 0;
    uint32_t max_chunk = 0;    /* cap per read, 0 none: exercises short reads */
    int32_t reported_size = -1;  /* the size query's answer; -1: the data's size */
    bool replaced = false;
    bool removed = false;

    explicit MemFile(std::string d = std::string()) : data(std::move(d))
    {
        memset(&io, 0, sizeof io);
        io.handle = this;
        io.cf_GetSize = [](void *h, int32_t *size) {
            MemFile *f = static_cast<MemFile *>(h);
            *size = f->reported_size >= 0 ? f->reported_size : (int32_t)f->data.size();
            return 0;
        };
        io.cf_Seek = [](void *h, int64_t off, int64_t *pos, int whence) {
            MemFile *f = static_cast<MemFile *>(h);
            if (f->fail_seek)
                return -5;
            int64_t base = whence == 2 ? (int64_t)f->data.size() : 0;
            if (base + off < 0)
                return -1;
            f->pos = (uint64_t)(base + off);
            if (pos)
                *pos = (int64_t)f->pos;
            return 0;
        };
        io.cf_Read = [](void *h, void *buf, uint32_t len, uint32_t *count) {
            MemFile *f = static_cast<MemFile *>(h);
            if (f->reads++ == f->fail_read_at)
                return -7;
            uint64_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
            uint32_t n = (uint32_t)(left < len ? left : len);
            if (f->max_chunk && n > f->max_chunk)
                n = f->max_chunk;
            memcpy(buf, f->data.data() + f->pos, n);
            f->pos += n;
            *count = n;
            return 0;
        };
        io.cf_Write = [](void *h, const void *buf, uint32_t len, uint32_t *count) {
            MemFile *f = static_cast<MemFile *>(h);
            if (f->data.size() < f->pos + len)
                f->data.resize(f->pos + len);
            memcpy(&f->data[f->pos], buf, len);
            f->pos += len;
            *count = len;
            return 0;
        };
        io.cf_SetSize = [](void *h, uint64_t size) {
            static_cast<MemFile *>(h)->data.resize(size);
            return 0;
        };
        io.cf_Replace = [](void *h, void *res) {
            MemFile *f = static_cast<MemFile *>(h);
            if (!res) {
                f->removed = true;
                f->data.clear();
                return 0;
            }
            f->data = ResourceData((RESOURCE *)res);
            f->replaced = true;
            return 0;
        };
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    KXIOPlugIn *plugin() { return &io; }
};

#endif
