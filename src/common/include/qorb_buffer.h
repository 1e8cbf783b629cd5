/* A reference-counted holder of one heap block.  A new record counts 0:
 * every holder, its creator included, takes a reference with
 * qorb_buffer_addref and gives it back with qorb_buffer_release; the release
 * of the last one frees the block (with free) and the record. */
#ifndef QORB_BUFFER_H
#define QORB_BUFFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qorb_buffer {
    void *data;
    int32_t ref_count;   /* changed only atomically */
} qorb_buffer;

/* NULL when memory is short; data is then not taken over. */
qorb_buffer *qorb_buffer_alloc(void *data);
qorb_buffer *qorb_buffer_addref(qorb_buffer *buf);
void qorb_buffer_release(qorb_buffer *buf);

#ifdef __cplusplus
}
#endif

#endif /* QORB_BUFFER_H */
