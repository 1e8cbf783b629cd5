/* The engine's side of a RESOURCE. */
#ifndef URVO_RESOURCE_H
#define URVO_RESOURCE_H

#include "urvo.h"

namespace urvo {

struct Resource {
    RESOURCE pub;          /* first: a RESOURCE pointer is a Resource pointer */
    KXIOPlugIn *plugin;
    int fd;
    char *path;
    int started;
    /* Reads from a plug-in or a path stop at the size measured when the
     * resource was rewound, with KX_READ_GROWTH_MARGIN; 0: not measured. */
    uint64_t read_limit;
    uint64_t read_so_far;
    const uint8_t *mem;    /* KX_RES_MEMORY: an extracted member */
    size_t mem_len;
    size_t mem_pos;
};

/* Engine-internal kind of an extracted member held in memory. */
#define KX_RES_MEMORY 0x91

void resource_init_memory(Resource *r, const char *name, const void *data, size_t len);

Resource *resource_of(RESOURCE *r);
int resource_rewind(Resource *r);
int resource_read(Resource *r, void *buf, uint32_t len, uint32_t *count);

}  // namespace urvo

#endif
