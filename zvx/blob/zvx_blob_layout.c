/* The block table that the writer and the reader both walk, and the key
 * stream that scrambles everything after the header's mark. */
#include "zvx_blob.h"

/* The short aliases name the record that holds a block's count or pointer slot, so each table row
   fits on one line. */
#define H ZVX_REC_HEADER
#define PL ZVX_REC_PAYLOAD
#define PK ZVX_REC_PACKET
#define N ZVX_REC_NONE

/* tag, element size, count record, width, offset, fixed count, pointer record, offset, pad */
const zvx_block_desc zvx_block_table[ZVX_BLOCK_COUNT] = {
    [ZVX_BLK_MICRO_DIR1] = {2, ZVX_MICRO_TABLE_SIZE, H, 4, ZVX_HDR_MICRO_COUNT, 0, H, ZVX_HDR_MICRO_DIR1, 1},
    [ZVX_BLK_MICRO_DIR0] = {3, ZVX_MICRO_TABLE_SIZE, H, 4, ZVX_HDR_MICRO_COUNT, 0, H, ZVX_HDR_MICRO_DIR0, 1},
    [ZVX_BLK_LOG_RULES] = {4, ZVX_LOGRULE_SIZE, H, 4, ZVX_HDR_LOG_RULE_COUNT, 0, H, ZVX_HDR_LOG_RULES, 1},
    [ZVX_BLK_CTYPE_FIRST_FILTER] = {7, 4, PL, 4, ZVX_PL_CTYPE_COUNT, 0, PL, ZVX_PL_CTYPE_FIRST_FILTER, 1},
    [ZVX_BLK_CTYPE_FILTER_COUNT] = {8, 4, PL, 4, ZVX_PL_CTYPE_COUNT, 0, PL, ZVX_PL_CTYPE_FILTER_COUNT, 1},
    [ZVX_BLK_CTYPE_CONN_VARS] = {9, 4, PL, 4, ZVX_PL_CTYPE_COUNT, 0, PL, ZVX_PL_CTYPE_CONN_VARS, 1},
    [ZVX_BLK_GLOBAL_VARS] = {10, 4, PL, 4, ZVX_PL_GLOBAL_VAR_COUNT, 0, PL, ZVX_PL_GLOBAL_VARS, 1},
    [ZVX_BLK_CTYPE_PORTS] = {11, ZVX_CONTYPE_SIZE, PL, 4, ZVX_PL_PORT_RECORD_COUNT, 0, PL, ZVX_PL_PORT_RECORDS, 1},
    [ZVX_BLK_DYNAMIC_PORTS] = {12, 4, PL, 4, ZVX_PL_DYNAMIC_PORT_WORDS, 0, PL, ZVX_PL_DYNAMIC_PORTS, 1},
    [ZVX_BLK_INTERFACES] = {13, ZVX_INTERFACE_SIZE, PK, 4, ZVX_PK_INTERFACES + ZVX_PK_COUNT, 0, PK, ZVX_PK_INTERFACES, 1},
    [ZVX_BLK_PACKET_FILTERS] = {14, ZVX_PFRULE_SIZE, PK, 4, ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT, 0, PK, ZVX_PK_PACKET_FILTERS, 1},
    [ZVX_BLK_SCHEDULES] = {15, ZVX_SCHEDULE_SIZE, PK, 4, ZVX_PK_SCHEDULES + ZVX_PK_COUNT, 0, PK, ZVX_PK_SCHEDULES, 1},
    [ZVX_BLK_MAC_ENTRIES] = {16, ZVX_MAC_SIZE, PK, 4, ZVX_PK_MAC_ENTRIES + ZVX_PK_COUNT, 0, PK, ZVX_PK_MAC_ENTRIES, 1},
    [ZVX_BLK_PORT_RANGES] = {17, ZVX_PORTRANGE_SIZE, PK, 4, ZVX_PK_PORT_RANGES + ZVX_PK_COUNT, 0, PK, ZVX_PK_PORT_RANGES, 1},
    [ZVX_BLK_IP_RANGES] = {18, ZVX_IPRANGE_SIZE, PK, 4, ZVX_PK_IP_RANGES + ZVX_PK_COUNT, 0, PK, ZVX_PK_IP_RANGES, 1},
    [ZVX_BLK_IP_MASKS] = {19, ZVX_IPMASK_SIZE, PK, 4, ZVX_PK_IP_MASKS + ZVX_PK_COUNT, 0, PK, ZVX_PK_IP_MASKS, 1},
    [ZVX_BLK_CONTEXTS] = {20, ZVX_CONTEXT_SIZE, PL, 4, ZVX_PL_CONTEXT_COUNT, 0, PL, ZVX_PL_CONTEXTS, 1},
    [ZVX_BLK_BYTEMAP_0_6] = {21, 32, N, 0, 0, 256, PL, ZVX_PL_BYTEMAP_0_6, 1},
    [ZVX_BLK_BYTEMAP_1_7] = {22, 32, N, 0, 0, 256, PL, ZVX_PL_BYTEMAP_1_7, 1},
    [ZVX_BLK_PACKET_POOL] = {0, 1, PK, 4, ZVX_PK_POOL + ZVX_PK_COUNT, 0, PK, ZVX_PK_POOL, 1},
    [ZVX_BLK_USER_ENTRIES] = {23, ZVX_USER_SIZE, PK, 4, ZVX_PK_USER_ENTRIES + ZVX_PK_COUNT, 0, PK, ZVX_PK_USER_ENTRIES, 1},
    [ZVX_BLK_PROCESS_ENTRIES] = {24, ZVX_PROCESS_SIZE, PK, 4, ZVX_PK_PROCESS_ENTRIES + ZVX_PK_COUNT, 0, PK, ZVX_PK_PROCESS_ENTRIES, 1},
    [ZVX_BLK_PAYLOAD_POOL] = {0, 1, PL, 5, ZVX_PL_POOL_LENGTH, 0, PL, ZVX_PL_POOL, 1},
    [ZVX_BLK_OPTIONS] = {0, ZVX_OPTION_SIZE, PL, 2, ZVX_PL_OPTION_COUNT, 0, PL, ZVX_PL_OPTIONS, 0},
    [ZVX_BLK_OPTION_DATA] = {0, 1, PL, 4, ZVX_PL_OPTION_DATA_LENGTH, 0, PL, ZVX_PL_OPTION_DATA, 1},
    [ZVX_BLK_EVENT_INDEX] = {25, 4, PL, 4, ZVX_PL_EVENT_COUNT, 0, PL, ZVX_PL_EVENT_FIRST_RULE, 1},
    [ZVX_BLK_EVENT_RULES] = {26, ZVX_RULE_SIZE, PL, 4, ZVX_PL_EVENT_RULE_COUNT, 0, PL, ZVX_PL_EVENT_RULES, 1},
    [ZVX_BLK_OPS] = {27, ZVX_OP_SIZE, PL, 4, ZVX_PL_OP_COUNT, 0, PL, ZVX_PL_OPS, 1},
    [ZVX_BLK_DECODER_OPS] = {28, ZVX_DECODER_OP_SIZE, PL, 4, ZVX_PL_DECODER_OP_COUNT, 0, PL, ZVX_PL_DECODER_OPS, 1},
    [ZVX_BLK_BYTE_SETS] = {29, ZVX_BYTE_SET_SIZE, PL, 4, ZVX_PL_BYTE_SET_COUNT, 0, PL, ZVX_PL_BYTE_SETS, 1},
    [ZVX_BLK_REGEXES] = {30, ZVX_REGEX_SIZE, PL, 4, ZVX_PL_REGEX_COUNT, 0, PL, ZVX_PL_REGEXES, 1},
    [ZVX_BLK_SCAN_TABLES] = {31, ZVX_SCAN_TABLE_SIZE, PL, 4, ZVX_PL_SCAN_TABLE_COUNT, 0, PL, ZVX_PL_SCAN_TABLES, 1},
    [ZVX_BLK_FILTER_DEFS] = {32, ZVX_FLTDEF_SIZE, PL, 4, ZVX_PL_FILTER_COUNT, 0, PL, ZVX_PL_FILTERS, 1},
};

/* These are the element sizes of the eight arrays stored after each automaton's descriptor, in
   blob order; index a matches counts[a] from zvx_automaton_counts and zvx_automaton_ptr_off[a]. */
const uint32_t zvx_automaton_elem_size[ZVX_AUTOMATON_ARRAYS] = {
    ZVX_FULL_ROW_SIZE, 4, 4, 4, 4, ZVX_RULE_SIZE, ZVX_RULE_SCRATCH_SIZE, 4,
};

/* These are the offsets inside a pattern descriptor where the reader stores each array's address
   once that array has been measured. */
const uint16_t zvx_automaton_ptr_off[ZVX_AUTOMATON_ARRAYS] = {
    ZVX_PD_FULL_TABLES, ZVX_PD_SPARSE_START, ZVX_PD_SPARSE_ENTRIES, ZVX_PD_FAIL,
    ZVX_PD_FIRST_RULE, ZVX_PD_RULES, ZVX_PD_RULE_SCRATCH, ZVX_PD_COUNTER_MAP,
};

/* Returns NULL for ZVX_REC_NONE or any unknown selector, and zvx_block_count takes that as a block
   of fixed size. */
static const uint8_t *record_of(int rec, const uint8_t *header, const uint8_t *payload, const uint8_t *packet)
{
    switch (rec) {
    case ZVX_REC_HEADER: return header;
    case ZVX_REC_PAYLOAD: return payload;
    case ZVX_REC_PACKET: return packet;
    default: return NULL;
    }
}

/* Reads the count from the record that d names, so that record must already be in place: header
   blocks once the header is read, payload and packet blocks once those records are. */
int64_t zvx_block_count(const zvx_block_desc *d, const uint8_t *header, const uint8_t *payload,
                        const uint8_t *packet)
{
    const uint8_t *rec = record_of(d->count_rec, header, payload, packet);
    if (!rec)
        return d->fixed_count;
    switch (d->count_width) {
    /* Width 2 is a signed 16-bit count and width 5 a signed 32-bit one: 0xFFFF or 0x80000000 gives
       -1, which take refuses. */
    case 2: return (int16_t)zvx_get16(rec + d->count_off) < 0 ? -1 : (int16_t)zvx_get16(rec + d->count_off);
    case 5: return (int32_t)zvx_get32(rec + d->count_off) < 0 ? -1 : (int32_t)zvx_get32(rec + d->count_off);
    /* Other widths read an unsigned 32-bit count, so 0xFFFFFFFF gives 4294967295 and only the
       bounds check in take stops it. */
    default: return zvx_get32(rec + d->count_off);
    }
}

static int64_t signed_count(const uint8_t *p)
{
    int32_t v = (int32_t)zvx_get32(p);
    return v < 0 ? -1 : v;
}

/* Returns -1 without touching counts when the state, rule, extra-rule or counter count is
   negative; the first three counts are unsigned and are not checked here. */
int zvx_automaton_counts(const uint8_t *desc, int64_t counts[ZVX_AUTOMATON_ARRAYS])
{
    int64_t states = signed_count(desc + ZVX_PD_STATE_COUNT);
    int64_t rules = signed_count(desc + ZVX_PD_RULE_COUNT);
    int64_t extra = signed_count(desc + ZVX_PD_EXTRA_RULE_COUNT);
    int64_t counters = signed_count(desc + ZVX_PD_COUNTER_COUNT);
    if (states < 0 || rules < 0 || extra < 0 || counters < 0)
        return -1;
    counts[0] = zvx_get32(desc + ZVX_PD_FULL_STATE_COUNT);
    counts[1] = zvx_get32(desc + ZVX_PD_SPARSE_START_COUNT);
    counts[2] = zvx_get32(desc + ZVX_PD_SPARSE_ENTRY_COUNT);
    counts[3] = states;
    counts[4] = states;
    /* The rule arrays get one slot beyond rules plus extra: 3 rules and 2 extra give 6 elements
       each, and 0 counters still give a one-word counter map. */
    counts[5] = rules + extra + 1;
    counts[6] = rules + extra + 1;
    counts[7] = counters + 1;
    return 0;
}

/* The key is the character codes of "RidiVidiv"; the running sum k carries
 * every plain byte, so one changed byte garbles everything after it. */
static const int32_t pokey[9] = {'R', 'i', 'd', 'i', 'V', 'i', 'd', 'i', 'v'};

/* Picks up the key stream where the last call left it, so output written in 4096-byte chunks
   matches one call over the whole span, as the reader undoes it. */
void zvx_scramble(zvx_keystream *ks, uint8_t *out, const uint8_t *in, size_t n)
{
    uint32_t k = ks->k;
    int kix = ks->kix;
    for (size_t i = 0; i < n; i++) {
        uint8_t x = in[i];
        /* k first gains the next key entry, the output is the low byte of k XOR the plain byte,
           and then k gains the plain byte; from k = 0 and kix = 0 the first output is pokey[0] XOR
           x. */
        k += (uint32_t)pokey[kix];
        out[i] = (uint8_t)(k ^ x);
        k += x;
        /* The index steps once per byte and wraps after 8, so it runs over all nine key entries. */
        kix = kix == 8 ? 0 : kix + 1;
    }
    ks->k = k;
    ks->kix = kix;
}

/* XOR recovers the plain byte first, and k must gain that plain byte rather than the scrambled one
   to stay in step with zvx_scramble. */
void zvx_unscramble(zvx_keystream *ks, uint8_t *buf, size_t n)
{
    uint32_t k = ks->k;
    int kix = ks->kix;
    for (size_t i = 0; i < n; i++) {
        k += (uint32_t)pokey[kix];
        uint8_t x = (uint8_t)(buf[i] ^ k);
        buf[i] = x;
        k += x;
        kix = kix == 8 ? 0 : kix + 1;
    }
    ks->k = k;
    ks->kix = kix;
}
