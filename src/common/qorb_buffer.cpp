/* Reference-counted heap blocks. */
#include "qorb_buffer.h"

#include <stdlib.h>

extern "C" {

qorb_buffer *qorb_buffer_alloc(void *data)
{
    // Zeroed, so ref_count starts at 0; data passes to the buffer and is freed with free() by the
    // release that takes the count from 1.
    qorb_buffer *buf = (qorb_buffer *)calloc(1, sizeof(*buf));
    if (buf != NULL)
        buf->data = data;
    return buf;
}

qorb_buffer *qorb_buffer_addref(qorb_buffer *buf)
{
    if (buf != NULL)
        __atomic_add_fetch(&buf->ref_count, 1, __ATOMIC_RELAXED);
    return buf;
}

void qorb_buffer_release(qorb_buffer *buf)
{
    if (buf == NULL)
        return;
    int32_t old = __atomic_load_n(&buf->ref_count, __ATOMIC_RELAXED);
    /* Acquire-release, so that the freeing thread sees every holder's work. */
    while (!__atomic_compare_exchange_n(&buf->ref_count, &old, old - 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        ;
    // Only the release that saw 1 frees: with count 2, the first leaves 1 and returns, the second
    // frees.
    if (old != 1)
        return;
    free(buf->data);
    free(buf);
}

}
