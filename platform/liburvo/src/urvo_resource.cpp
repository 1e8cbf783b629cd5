/* Resources: a file reached through a caller's I/O plug-in, or a local path
 * that the engine opens itself. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "urvo_resource.h"

namespace urvo {

// The cast holds because pub is the first member of Resource, and every RESOURCE pointer handed
// out is &r->pub.
Resource *resource_of(RESOURCE *r) { return reinterpret_cast<Resource *>(r); }

// Used for buffers scanned in place. The data is not copied, so it must outlive the resource.
// Zeroing also clears started and read_limit, and fd -1 means there is no descriptor to use.
void resource_init_memory(Resource *r, const char *name, const void *data, size_t len)
{
    memset(r, 0, sizeof *r);
    r->fd = -1;
    r->pub.r_Kind = KX_RES_MEMORY;
    r->pub.r_Handle = r;
    r->pub.r_Name = name;
    r->pub.r_Type = -1;
    r->pub.r_SubType = -1;
    r->mem = (const uint8_t *)data;
    r->mem_len = len;
}

/* The resource's size as its owner reports it: the plug-in's size query,
 * else its end; the file's size for a path.  -1 when none answers. */
static int64_t measured_size(Resource *r)
{
    if (r->pub.r_Kind == KX_RES_PLUGIN) {
        int32_t size = 0;
        if (r->plugin->cf_GetSize && r->plugin->cf_GetSize(r->plugin->handle, &size) == 0 && size >= 0)
            return size;
        int64_t end = -1;
        if (r->plugin->cf_Seek && r->plugin->cf_Seek(r->plugin->handle, 0, &end, 2) == 0 && end >= 0)
            return end;
        return -1;
    }
    // Path resources are measured from the open descriptor, not by name.
    struct stat st;
    return fstat(r->fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

/* Reads from here on stop at the size measured now, with the margin. */
static void bound_reads(Resource *r)
{
    int64_t size = measured_size(r);
    r->read_so_far = 0;
    // A measured 1000 bytes allows 1000 + KX_READ_GROWTH_MARGIN. An unknown size gives 0, which
    // resource_read treats as no bound.
    r->read_limit = size < 0 ? 0 : (uint64_t)size + KX_READ_GROWTH_MARGIN;
}

// Memory resources only reset their position. Others are measured again and their counters reset
// before the seek, so each pass gets a fresh limit. A plug-in must report position 0 after seeking
// to the start (whence 0).
int resource_rewind(Resource *r)
{
    if (r->pub.r_Kind == KX_RES_MEMORY) {
        r->mem_pos = 0;
        return 0;
    }
    bound_reads(r);
    if (r->pub.r_Kind == KX_RES_PLUGIN) {
        int64_t pos = 0;
        if (!r->plugin->cf_Seek || r->plugin->cf_Seek(r->plugin->handle, 0, &pos, 0) != 0 || pos != 0)
            return KX_RC_SEEK_FAIL;
        return 0;
    }
    return lseek(r->fd, 0, SEEK_SET) == 0 ? 0 : KX_RC_SEEK_FAIL;
}

// Plug-in reads that report more bytes than asked are failures. Path reads retry when interrupted
// by a signal, and a count of 0 means end of file.
static int read_unbounded(Resource *r, void *buf, uint32_t len, uint32_t *count)
{
    if (r->pub.r_Kind == KX_RES_PLUGIN) {
        uint32_t n = 0;
        if (!r->plugin->cf_Read || r->plugin->cf_Read(r->plugin->handle, buf, len, &n) != 0 || n > len)
            return KX_RC_READ_FAIL;
        *count = n;
        return 0;
    }
    for (;;) {
        ssize_t n = read(r->fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return KX_RC_READ_FAIL;
        *count = (uint32_t)n;
        return 0;
    }
}

// Memory reads copy what remains, up to len, and return count 0 at the end.
int resource_read(Resource *r, void *buf, uint32_t len, uint32_t *count)
{
    if (r->pub.r_Kind == KX_RES_MEMORY) {
        size_t n = r->mem_len - r->mem_pos < len ? r->mem_len - r->mem_pos : len;
        memcpy(buf, r->mem + r->mem_pos, n);
        r->mem_pos += n;
        *count = (uint32_t)n;
        return 0;
    }
    if (r->read_limit == 0)
        return read_unbounded(r, buf, len, count);
    // Reaching the limit without end of file means the resource grew beyond the margin. The probe
    // tells a true end (0 bytes) from growth, which ends the read with KX_RC_CHANGED.
    if (r->read_so_far >= r->read_limit) {
        /* At the limit: one more byte means the file grew past it. */
        uint8_t probe;
        uint32_t n = 0;
        int rc = read_unbounded(r, &probe, 1, &n);
        if (rc != 0)
            return rc;
        if (n > 0)
            return KX_RC_CHANGED;
        *count = 0;
        return 0;
    }
    uint64_t left = r->read_limit - r->read_so_far;
    uint32_t n = 0;
    // The request is clamped so the total never passes the limit. With limit 1000, 900 read and
    // len 256, only 100 are asked for.
    int rc = read_unbounded(r, buf, left < len ? (uint32_t)left : len, &n);
    if (rc != 0)
        return rc;
    r->read_so_far += n;
    *count = n;
    return 0;
}

}  // namespace urvo

using namespace urvo;

// Only plug-in and path types are accepted, and flag and the reserved arguments are unused. A
// plug-in is referenced, not copied, so it must outlive the resource. A path is duplicated and
// opened read-only. On any failure *out stays null.
extern "C" int KXOpenResource(const void *source, int type, int flag, int reserved1, int reserved2, RESOURCE **out)
{
    if (!source || !out)
        return KX_RC_INVALID_PARAM;
    *out = nullptr;
    Resource *r = (Resource *)calloc(1, sizeof *r);
    if (!r)
        return KX_RC_NO_MEMORY;
    r->fd = -1;
    r->pub.r_Type = -1;
    r->pub.r_SubType = -1;
    if (type == KX_RES_PLUGIN) {
        r->plugin = (KXIOPlugIn *)source;
        r->pub.r_Kind = KX_RES_PLUGIN;
        r->pub.r_Handle = r->plugin;
    } else if (type == KX_RES_PATH) {
        r->path = strdup((const char *)source);
        r->fd = r->path ? open(r->path, O_RDONLY | O_CLOEXEC) : -1;
        if (r->fd < 0) {
            free(r->path);
            free(r);
            return KX_RC_OPEN_FAIL;
        }
        r->pub.r_Kind = KX_RES_PATH;
        r->pub.r_Handle = r;
        r->pub.r_Path = r->path;
        const char *slash = strrchr(r->path, '/');
        // The name points into the duplicated path, after its last slash.
        r->pub.r_Name = slash ? slash + 1 : r->path;
    } else {
        free(r);
        return KX_RC_INVALID_PARAM;
    }
    *out = &r->pub;
    return 0;
}

// Releases what KXOpenResource allocated: the descriptor and the path copy. A plug-in is left to
// its owner.
extern "C" int KXCloseResource(RESOURCE *resource)
{
    if (!resource)
        return KX_RC_INVALID_PARAM;
    Resource *r = resource_of(resource);
    if (r->fd >= 0)
        close(r->fd);
    free(r->path);
    free(r);
    return 0;
}

// The first read rewinds, which measures the size and sets the read bound. Later reads continue
// from where the last one stopped.
extern "C" int KXReadResource(RESOURCE *resource, void *buf, uint32_t len, uint32_t *count)
{
    if (!resource || !buf || !count)
        return KX_RC_INVALID_PARAM;
    Resource *r = resource_of(resource);
    if (!r->started) {
        int rc = resource_rewind(r);
        if (rc != 0)
            return rc;
        r->started = 1;
    }
    return resource_read(r, buf, len, count);
}
