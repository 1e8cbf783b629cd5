/*
 * Requests of the kernel filter driver on its device node "/dev/zva", as the
 * filter control tool issues them and the driver stand-in answers them.
 * The argument record is built and read byte by byte (little-endian), never
 * through a compiler-laid-out struct.
 */
#ifndef ZVA_IOCTL_H
#define ZVA_IOCTL_H

#include <stdint.h>

#define ZVA_DEVICE_PATH "/dev/zva"

#define ZVA_IOCTL_SET_FILTER_CONFIG 0x0100F800UL
#define ZVA_IOCTL_CLR_FILTER_CONFIG 0x0A000000UL

/* zva_filter_config_arg: u64 blob address, u64 reserved, u32 blob size,
 * u32 reserved.  The clear request carries all 24 bytes zero. */
#define ZVA_ARG_ADDRESS 0u
#define ZVA_ARG_RESERVED0 8u
#define ZVA_ARG_SIZE 16u
#define ZVA_ARG_RESERVED1 20u
#define ZVA_ARG_RECORD_SIZE 24u

typedef struct zva_filter_config_arg {
    uint8_t bytes[ZVA_ARG_RECORD_SIZE];
} zva_filter_config_arg;

#ifdef __cplusplus
static_assert(sizeof(zva_filter_config_arg) == 24, "zva_filter_config_arg size");
#else
_Static_assert(sizeof(zva_filter_config_arg) == 24, "zva_filter_config_arg size");
#endif

/* Driver results other than 0 that are no failed system call (those come
 * back as -1 with errno). */
#define ZVA_RC_NO_CONFIG (-10017)     /* clear: nothing was configured */
#define ZVA_RC_BLOB_REFUSED (-10022)  /* set: header, a mark or the digest is wrong */

#endif
