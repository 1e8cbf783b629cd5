/*
 * Layout of the compiled filter configuration blob, shared by the rule
 * compiler (writer, and reader of its preload file) and the filter control
 * tool (the header).  The driver stand-in reads blobs with its own reading
 * of the layout, so that a fault shared here cannot pass its check too.
 * Every record is a little-endian byte image addressed through the offsets
 * below; nothing here is ever laid out by the compiler.
 */
#ifndef ZVX_BLOB_H
#define ZVX_BLOB_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZVX_MAGIC 0xACFEEDACu
#define ZVX_BLOB_REVISION 5063u
#define ZVX_VERSION_MAJOR 12u
#define ZVX_VERSION_MINOR 6u
#define ZVX_VERSION_PATCH 0u
#define ZVX_VERSION_BUILD 5801u
#define ZVX_SETTINGS_COUNT 1024u
#define ZVX_PATTERN_TAGS 16
#define ZVX_MARK_SIZE 8u
#define ZVX_READ_NO_TRAILER (-28)

/* ---- record sizes ------------------------------------------------------ */
#define ZVX_HEADER_SIZE 4344u
#define ZVX_PAYLOAD_SIZE 3152u
#define ZVX_PACKET_SIZE 160u
#define ZVX_MICRO_TABLE_SIZE 16416u
#define ZVX_LOGRULE_SIZE 512u
#define ZVX_CONTYPE_SIZE 36u
#define ZVX_INTERFACE_SIZE 56u
#define ZVX_PFRULE_SIZE 152u
#define ZVX_SCHEDULE_SIZE 24u
#define ZVX_MAC_SIZE 10u
#define ZVX_PORTRANGE_SIZE 4u
#define ZVX_IPRANGE_SIZE 36u
#define ZVX_IPMASK_SIZE 36u
#define ZVX_CONTEXT_SIZE 40u
#define ZVX_BYTEMAP_SIZE (256u * 32u)
#define ZVX_USER_SIZE 16u
#define ZVX_PROCESS_SIZE 8u
#define ZVX_OPTION_SIZE 8u
#define ZVX_RULE_SIZE 44u
#define ZVX_OP_SIZE 12u
#define ZVX_DECODER_OP_SIZE 8u
#define ZVX_BYTE_SET_SIZE 256u
#define ZVX_REGEX_SIZE 1052u
#define ZVX_SCAN_TABLE_SIZE 1036u
#define ZVX_FLTDEF_SIZE 104u
#define ZVX_PATTERN_DESC_SIZE 112u
#define ZVX_URI_OPTIONS_SIZE 122u
#define ZVX_RULE_SCRATCH_SIZE 16u
#define ZVX_FULL_ROW_SIZE (256u * 4u)

/* ---- zvx_blob_header ---------------------------------------------------- */
#define ZVX_HDR_REVISION 0u
#define ZVX_HDR_RESERVED0 4u
#define ZVX_HDR_VERSION 8u /* 4 x u32 */
#define ZVX_HDR_RESERVED1 24u
#define ZVX_HDR_DIGEST 28u /* 20 bytes SHA-1 */
#define ZVX_HDR_MINI_LENGTH 48u
#define ZVX_HDR_SETTINGS_COUNT 52u
#define ZVX_HDR_SETTINGS 56u /* 1024 x u32 */
#define ZVX_HDR_MICRO_COUNT 4152u
#define ZVX_HDR_MICRO_SLOT 4156u /* 33 x u32 */
#define ZVX_HDR_MICRO_DIR1 4288u
#define ZVX_HDR_MICRO_DIR0 4296u
#define ZVX_HDR_LOG_RULES 4304u
#define ZVX_HDR_LOG_RULE_COUNT 4312u
#define ZVX_HDR_RESERVED2 4316u
#define ZVX_HDR_PACKET 4320u
#define ZVX_HDR_PAYLOAD 4328u
#define ZVX_HDR_RESERVED3 4336u
/* Bytes 0..47 are written plainly: revision, version and digest. */
#define ZVX_HDR_PLAIN_PREFIX 48u

/* ---- zvx_payload_record ------------------------------------------------- */
#define ZVX_PL_RECORD_MAGIC 0u
#define ZVX_PL_PATTERN_TAG_COUNT 4u /* i32 */
#define ZVX_PL_PATTERNS 8u          /* 16 x zvx_pattern_desc */
#define ZVX_PL_CTYPE_COUNT 1800u
#define ZVX_PL_CTYPE_FIRST_FILTER 1808u
#define ZVX_PL_CTYPE_FILTER_COUNT 1816u
#define ZVX_PL_CTYPE_CONN_VARS 1824u
#define ZVX_PL_GLOBAL_VAR_COUNT 1832u
#define ZVX_PL_GLOBAL_VARS 1840u
#define ZVX_PL_PORT_RECORD_COUNT 1848u
#define ZVX_PL_PORT_RECORDS 1856u
#define ZVX_PL_CTYPE_FIRST_PORT 1864u /* 256 x u32 */
#define ZVX_PL_RUNTIME_SLOT 2888u
#define ZVX_PL_DYNAMIC_PORT_WORDS 2896u
#define ZVX_PL_DYNAMIC_PORTS 2904u
#define ZVX_PL_FILTER_COUNT 2912u
#define ZVX_PL_FILTERS 2920u
#define ZVX_PL_POOL 2928u
#define ZVX_PL_POOL_LENGTH 2936u /* i32 */
#define ZVX_PL_LOG_BAND_FLAGS 2940u /* 9 x u32 */
#define ZVX_PL_OPTION_COUNT 2976u   /* i16 */
#define ZVX_PL_OPTIONS 2984u
#define ZVX_PL_OPTION_DATA_LENGTH 2992u
#define ZVX_PL_OPTION_DATA 3000u
#define ZVX_PL_EVENT_FIRST_RULE 3008u
#define ZVX_PL_EVENT_COUNT 3016u
#define ZVX_PL_EVENT_RULES 3024u
#define ZVX_PL_EVENT_RULE_COUNT 3032u
#define ZVX_PL_DECODER_OPS 3040u
#define ZVX_PL_DECODER_OP_COUNT 3048u
#define ZVX_PL_OPS 3056u
#define ZVX_PL_OP_COUNT 3064u
#define ZVX_PL_BYTE_SETS 3072u
#define ZVX_PL_BYTE_SET_COUNT 3080u
#define ZVX_PL_REGEXES 3088u
#define ZVX_PL_REGEX_COUNT 3096u
#define ZVX_PL_SCAN_TABLES 3104u
#define ZVX_PL_SCAN_TABLE_COUNT 3112u
#define ZVX_PL_CONTEXT_COUNT 3116u
#define ZVX_PL_CONTEXTS 3120u
#define ZVX_PL_BYTEMAP_0_6 3128u
#define ZVX_PL_BYTEMAP_1_7 3136u
#define ZVX_PL_MODE_FLAGS 3144u
#define ZVX_PL_RESERVED_END 3145u /* 7 bytes */

/* ---- zvx_packet_record: ten {ptr, u32 count} pairs of 16 bytes ---------- */
#define ZVX_PK_PAIR_SIZE 16u
#define ZVX_PK_INTERFACES 0u
#define ZVX_PK_PACKET_FILTERS 16u
#define ZVX_PK_SCHEDULES 32u
#define ZVX_PK_MAC_ENTRIES 48u
#define ZVX_PK_POOL 64u
#define ZVX_PK_USER_ENTRIES 80u
#define ZVX_PK_PROCESS_ENTRIES 96u
#define ZVX_PK_PORT_RANGES 112u
#define ZVX_PK_IP_RANGES 128u
#define ZVX_PK_IP_MASKS 144u
#define ZVX_PK_COUNT 8u /* the count's offset within a pair */

/* ---- zvx_pattern_desc ---------------------------------------------------- */
#define ZVX_PD_FULL_TABLES 0u
#define ZVX_PD_SPARSE_START 8u
#define ZVX_PD_SPARSE_ENTRIES 16u
#define ZVX_PD_SPARSE_ENTRY_COUNT 24u
#define ZVX_PD_FAIL 32u
#define ZVX_PD_STATE_COUNT 40u /* i32 */
#define ZVX_PD_FIRST_RULE 48u
#define ZVX_PD_RULES 56u
#define ZVX_PD_RULE_SCRATCH 64u
#define ZVX_PD_COUNTER_MAP 72u
#define ZVX_PD_COUNTER_COUNT 80u
#define ZVX_PD_RULE_COUNT 84u
#define ZVX_PD_EXTRA_RULE_COUNT 88u
#define ZVX_PD_PARSE_COUNTER_COUNT 92u
#define ZVX_PD_SPARSE_START_COUNT 96u
#define ZVX_PD_FIRSTONEWAY 100u
#define ZVX_PD_FIRSTMATCHING 104u
#define ZVX_PD_FULL_STATE_COUNT 108u
#define ZVX_AUTOMATON_ARRAYS 8

/* ---- micro tables -------------------------------------------------------- */
#define ZVX_MT_PROTO_MAP 0u
#define ZVX_MT_TCP_MAP 32u
#define ZVX_MT_UDP_MAP 8224u
#define ZVX_MT_PORT_MAP_SIZE 8192u
#define ZVX_MICRO_TABLES 32u

/* ---- the variable blocks, in writing order -------------------------------
 * The header, both records, the mid magic, the automaton arrays and the
 * trailing magic are laid out by the writer and reader themselves.       */
enum zvx_block {
    ZVX_BLK_MICRO_DIR1,        /* tag 2 */
    ZVX_BLK_MICRO_DIR0,        /* tag 3 */
    ZVX_BLK_LOG_RULES,         /* tag 4 */
    ZVX_BLK_CTYPE_FIRST_FILTER,/* tag 7 */
    ZVX_BLK_CTYPE_FILTER_COUNT,
    ZVX_BLK_CTYPE_CONN_VARS,
    ZVX_BLK_GLOBAL_VARS,
    ZVX_BLK_CTYPE_PORTS,
    ZVX_BLK_DYNAMIC_PORTS,
    ZVX_BLK_INTERFACES,
    ZVX_BLK_PACKET_FILTERS,
    ZVX_BLK_SCHEDULES,
    ZVX_BLK_MAC_ENTRIES,
    ZVX_BLK_PORT_RANGES,
    ZVX_BLK_IP_RANGES,
    ZVX_BLK_IP_MASKS,
    ZVX_BLK_CONTEXTS,
    ZVX_BLK_BYTEMAP_0_6,
    ZVX_BLK_BYTEMAP_1_7,       /* tag 22 */
    ZVX_BLK_PACKET_POOL,       /* untagged, padded */
    ZVX_BLK_USER_ENTRIES,      /* tag 23 */
    ZVX_BLK_PROCESS_ENTRIES,   /* tag 24 */
    ZVX_BLK_PAYLOAD_POOL,      /* untagged, padded */
    ZVX_BLK_OPTIONS,           /* untagged */
    ZVX_BLK_OPTION_DATA,       /* untagged, padded */
    ZVX_BLK_EVENT_INDEX,       /* tag 25 */
    ZVX_BLK_EVENT_RULES,
    ZVX_BLK_OPS,
    ZVX_BLK_DECODER_OPS,
    ZVX_BLK_BYTE_SETS,
    ZVX_BLK_REGEXES,
    ZVX_BLK_SCAN_TABLES,
    ZVX_BLK_FILTER_DEFS,       /* tag 32 */
    ZVX_BLOCK_COUNT
};

/* Which record holds a block's count and pointer slot. */
enum zvx_record { ZVX_REC_NONE, ZVX_REC_HEADER, ZVX_REC_PAYLOAD, ZVX_REC_PACKET };

typedef struct zvx_block_desc {
    uint32_t tag;        /* 0: untagged */
    uint32_t elem_size;
    uint8_t count_rec;   /* enum zvx_record; NONE: fixed_count */
    uint8_t count_width; /* 4 unsigned, 2 or 5: signed i16 / i32 */
    uint16_t count_off;
    uint32_t fixed_count;
    uint8_t ptr_rec;
    uint16_t ptr_off;
    uint8_t pad_after;   /* zero bytes up to the next multiple of 8 */
} zvx_block_desc;

extern const zvx_block_desc zvx_block_table[ZVX_BLOCK_COUNT];

/* ---- little-endian access --------------------------------------------- */
static inline uint16_t zvx_get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t zvx_get32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint64_t zvx_get64(const uint8_t *p)
{
    return (uint64_t)zvx_get32(p) | ((uint64_t)zvx_get32(p + 4) << 32);
}
static inline void zvx_put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static inline void zvx_put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
static inline void zvx_put64(uint8_t *p, uint64_t v) { zvx_put32(p, (uint32_t)v); zvx_put32(p + 4, (uint32_t)(v >> 32)); }

/* ---- writer -------------------------------------------------------------
 * The compiled configuration: the three records as byte images plus the
 * data of every block and automaton array.  Counts live in the records,
 * as in the file.  The writer reads it and owns nothing of it.          */
typedef struct zvx_config {
    uint8_t header[ZVX_HEADER_SIZE];
    uint8_t payload[ZVX_PAYLOAD_SIZE];
    uint8_t packet[ZVX_PACKET_SIZE];
    const uint8_t *block[ZVX_BLOCK_COUNT];
    const uint8_t *automaton[ZVX_PATTERN_TAGS][ZVX_AUTOMATON_ARRAYS];
} zvx_config;

/* Writes the blob at the stream's position.  The digest is known only at
 * the end: a seekable stream gets the header rewritten in place, while for
 * one that cannot seek (a pipe) the blob is held back in memory and written
 * in one piece with its digest, so both receive the same bytes.  Returns 0,
 * or -1 when the digest, a write, the header rewrite or the flush failed.
 * The digest lands in cfg->header as well. */
int zvx_write_filters(zvx_config *cfg, FILE *fp);

/* ---- reader ------------------------------------------------------------- */
typedef struct zvx_view {
    uint8_t *header;
    uint8_t *payload;
    uint8_t *packet;
    uint8_t *block[ZVX_BLOCK_COUNT];
    uint8_t *automaton[ZVX_PATTERN_TAGS][ZVX_AUTOMATON_ARRAYS];
    size_t mini_length; /* bytes up to and including the mid magic */
} zvx_view;

/* Checks and unscrambles a blob in place.  mode 0 whole blob, 1 the mini
 * prefix only.  Returns 0, ZVX_READ_NO_TRAILER or -1.  On success the
 * pointer slots of the records hold the addresses of their data inside the
 * buffer and, when view is given, it is filled. */
int zvx_read_filters_gen(size_t size, uint8_t *buf, int mode, zvx_view *view);
int zvx_read_filters(size_t size, uint8_t *buf, zvx_view *view);
int zvx_read_filters_mini(size_t size, uint8_t *buf, zvx_view *view);

/* Traces the reader's checks on standard error when set. */
extern int zvx_debug;

/* Element count of a block as the records say; -1 when negative. */
int64_t zvx_block_count(const zvx_block_desc *d, const uint8_t *header, const uint8_t *payload,
                        const uint8_t *packet);
/* Element counts of the eight automaton arrays of one descriptor; -1 when
 * a count is negative. */
int zvx_automaton_counts(const uint8_t *desc, int64_t counts[ZVX_AUTOMATON_ARRAYS]);
extern const uint32_t zvx_automaton_elem_size[ZVX_AUTOMATON_ARRAYS];
/* Pointer slot offsets of the automaton arrays inside a descriptor. */
extern const uint16_t zvx_automaton_ptr_off[ZVX_AUTOMATON_ARRAYS];

/* The key stream that scrambles everything after the header's mark. */
typedef struct zvx_keystream {
    uint32_t k;
    int kix;
} zvx_keystream;
void zvx_scramble(zvx_keystream *ks, uint8_t *out, const uint8_t *in, size_t n);
void zvx_unscramble(zvx_keystream *ks, uint8_t *buf, size_t n);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZVX_STATIC_ASSERT static_assert
#else
#define ZVX_STATIC_ASSERT _Static_assert
#endif
ZVX_STATIC_ASSERT(ZVX_HDR_SETTINGS + 4 * ZVX_SETTINGS_COUNT == ZVX_HDR_MICRO_COUNT, "settings slots");
ZVX_STATIC_ASSERT(ZVX_HDR_MICRO_SLOT + 33 * 4 == ZVX_HDR_MICRO_DIR1, "micro slots");
ZVX_STATIC_ASSERT(ZVX_HDR_RESERVED3 + 8 == ZVX_HEADER_SIZE, "zvx_blob_header size");
ZVX_STATIC_ASSERT(ZVX_PL_PATTERNS + ZVX_PATTERN_TAGS * ZVX_PATTERN_DESC_SIZE == ZVX_PL_CTYPE_COUNT, "patterns");
ZVX_STATIC_ASSERT(ZVX_PL_CTYPE_FIRST_PORT + 256 * 4 == ZVX_PL_RUNTIME_SLOT, "first-port table");
ZVX_STATIC_ASSERT(ZVX_PL_LOG_BAND_FLAGS + 9 * 4 == ZVX_PL_OPTION_COUNT, "band flags");
ZVX_STATIC_ASSERT(ZVX_PL_RESERVED_END + 7 == ZVX_PAYLOAD_SIZE, "zvx_payload_record size");
ZVX_STATIC_ASSERT(ZVX_PK_IP_MASKS + ZVX_PK_PAIR_SIZE == ZVX_PACKET_SIZE, "zvx_packet_record size");
ZVX_STATIC_ASSERT(ZVX_PD_FULL_STATE_COUNT + 4 == ZVX_PATTERN_DESC_SIZE, "zvx_pattern_desc size");
ZVX_STATIC_ASSERT(ZVX_MT_UDP_MAP + ZVX_MT_PORT_MAP_SIZE == ZVX_MICRO_TABLE_SIZE, "zvx_micro_table size");
ZVX_STATIC_ASSERT(ZVX_INTERFACE_SIZE == 14 * 4, "zvx_interface_config size");

#endif
