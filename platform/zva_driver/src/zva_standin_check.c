/*
 * The driver's check of a handed-in blob: the same rules as the blob
 * reader of the rule compiler (header mark, every block's mark, the
 * trailing magic and the digest), since the driver expects exactly the
 * layout the compiler writes.
 */
#include "zva_driver_standin.h"
#include "zvx_blob.h"

int zva_standin_check_blob(uint8_t *buf, size_t size)
{
    return zvx_read_filters(size, buf, NULL) == 0 ? 0 : -1;
}
