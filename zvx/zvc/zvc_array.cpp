/* Growable arrays of fixed-size records, the instruction list among them,
 * and the one way the compiler ends when memory runs out. */
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"

// It never returns, so no caller of xrealloc or grow sees a null pointer.
void zvc_out_of_memory(void)
{
    fputs("memory allocation failur\n", stderr);
    exit(1);
}

void *xrealloc(void *mem, size_t size)
{
    // A zero size asks for one byte, so realloc's possible null for size 0 is never taken for a
    // failure.
    void *p = realloc(mem, size ? size : 1);
    if (!p)
        zvc_out_of_memory();
    return p;
}

void grow(uint8_t **array, int *capacity, int *count, size_t elsize)
{
    // Only a full array grows. Capacity runs 4, 8, 16 and so on, the new tail is zeroed, and count
    // is left to the caller.
    if (*count < *capacity)
        return;
    /* A count that cannot double is exhaustion too. */
    if (*capacity > INT_MAX / 2)
        zvc_out_of_memory();
    int newcap = *capacity ? *capacity * 2 : 4;
    if ((size_t)newcap > SIZE_MAX / elsize)
        zvc_out_of_memory();
    *array = (uint8_t *)xrealloc(*array, (size_t)newcap * elsize);
    memset(*array + (size_t)*capacity * elsize, 0, (size_t)(newcap - *capacity) * elsize);
    *capacity = newcap;
}

uint8_t *zvc_push(zvc_array *a, size_t elsize)
{
    // The returned pointer is valid only until the next growth, since realloc may move the data.
    grow(&a->data, &a->capacity, &a->count, elsize);
    uint8_t *e = a->data + (size_t)a->count * elsize;
    memset(e, 0, elsize);
    a->count++;
    return e;
}

uint8_t *zvc_at(const zvc_array *a, int index, size_t elsize)
{
    // The caller keeps index within the allocated capacity.
    return a->data + (size_t)index * elsize;
}

void zvc_array_free(zvc_array *a)
{
    free(a->data);
    a->data = nullptr;
    a->capacity = a->count = 0;
}

uint8_t *growops(zvc_pinfo *ps)
{
    zvc_array *a = &ps->ops;
    // At least eight spare slots stay past count, growing by half from 8 and to no less than count
    // + 9. Capacity 16 with count 8 becomes 24. The slot is zeroed, but count is raised by
    // zvc_emit, not here.
    if (a->count + 8 >= a->capacity) {
        int newcap = a->capacity ? a->capacity + a->capacity / 2 : 8;
        if (newcap < a->count + 9)
            newcap = a->count + 9;
        a->data = (uint8_t *)xrealloc(a->data, (size_t)newcap * ZVX_OP_SIZE);
        memset(a->data + (size_t)a->capacity * ZVX_OP_SIZE, 0, (size_t)(newcap - a->capacity) * ZVX_OP_SIZE);
        a->capacity = newcap;
    }
    uint8_t *op = a->data + (size_t)a->count * ZVX_OP_SIZE;
    memset(op, 0, ZVX_OP_SIZE);
    return op;
}

uint8_t *zvc_emit(zvc_pinfo *ps, int opcode, uint32_t a, uint32_t b)
{
    uint8_t *op = growops(ps);
    // Bytes 2 and 3, flags among them, stay zero from growops.
    zvx_put16(op, (uint16_t)opcode);
    zvx_put32(op + 4, a);
    zvx_put32(op + 8, b);
    ps->ops.count++;
    return op;
}

int add_ctype(zvc_array *records, const uint8_t *record)
{
    uint8_t *r = zvc_push(records, ZVX_CONTYPE_SIZE);
    memcpy(r, record, ZVX_CONTYPE_SIZE);
    return records->count - 1;
}
