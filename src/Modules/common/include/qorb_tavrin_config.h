/* One custom suspicious-object rule as the command handler writes it to
 * "TavrinListCDF.dat" (source type 0) and "TavrinListUDF.dat" (every other
 * source type) and scan control reads it back: 64 bytes, fixed-width
 * little-endian fields at pinned offsets.  A list file is an int32 record
 * count followed by that many records; an empty list has no file. */
#ifndef QORB_TAVRIN_CONFIG_H
#define QORB_TAVRIN_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVRIN_SHA1_LEN      20
#define TAVRIN_RULE_NAME_LEN 17   /* 16 characters and a NUL */

#define TAVRIN_LIST_CDF_TMP  "TavrinListCDF.tmp"
#define TAVRIN_LIST_CDF      "TavrinListCDF.dat"
#define TAVRIN_LIST_UDF_TMP  "TavrinListUDF.tmp"
#define TAVRIN_LIST_UDF      "TavrinListUDF.dat"

typedef struct __attribute__((packed)) tavrin_config {
    uint32_t filter_crc;
    int32_t source_type;
    int32_t action;                          /* daemon action code, 255 none */
    uint8_t reserved1[4];                    /* zero */
    int64_t expire_time;
    uint8_t sha1[TAVRIN_SHA1_LEN];
    char rule_name[TAVRIN_RULE_NAME_LEN];    /* NUL-terminated, rest zero */
    uint8_t reserved2[3];                    /* zero */
} tavrin_config;

#ifdef __cplusplus
}
#endif

/* The record is written to files that scan control reads: pin its layout. */
#ifdef __cplusplus
#define QORB_TAVRIN_ASSERT static_assert
#else
#define QORB_TAVRIN_ASSERT _Static_assert
#endif
QORB_TAVRIN_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tavrin_config is little-endian");
QORB_TAVRIN_ASSERT(sizeof(tavrin_config) == 64, "tavrin_config is 64 bytes");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, source_type) == 4, "source_type at 4");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, action) == 8, "action at 8");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, expire_time) == 16, "expire_time at 16");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, sha1) == 24, "sha1 at 24");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, rule_name) == 44, "rule_name at 44");
QORB_TAVRIN_ASSERT(offsetof(tavrin_config, reserved2) == 61, "reserved2 at 61");
#undef QORB_TAVRIN_ASSERT

#endif /* QORB_TAVRIN_CONFIG_H */
