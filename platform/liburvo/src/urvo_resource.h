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
};

Resource *resource_of(RESOURCE *r);
int resource_rewind(Resource *r);
int resource_read(Resource *r, void *buf, uint32_t len, uint32_t *count);

}  // namespace urvo

#endif
