/*
 * The driver's check of a handed-in blob.  Until the blob reader is in the
 * build this looks only at the header's mark and the trailing magic.
 */
#include "zva_driver_standin.h"

#define BLOB_HEADER_SIZE 4344u
#define BLOB_MAGIC 0xACFEEDACu

static uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int zva_standin_check_blob(uint8_t *buf, size_t size)
{
    if (size < BLOB_HEADER_SIZE + 8 + 4)
        return -1;
    if (get_u32le(buf + size - 4) != BLOB_MAGIC)
        return -1;
    if (get_u32le(buf + BLOB_HEADER_SIZE) != BLOB_MAGIC || get_u32le(buf + BLOB_HEADER_SIZE + 4) != 1)
        return -1;
    return 0;
}
