/* The children of a payload filter: rule elements with their attributes,
 * filter-scoped variables, logging bands, URI options and filter options.
 * The children of subs, contexts and exec blocks are their variables and
 * the control forms. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"

#define RULE_TABLE_SPARE 127
#define DISTANCE_MIN (-32768)
#define DISTANCE_MAX 32767
#define LOG_BANDS 9

// Returns record index of the tag's table, growing it until at least RULE_TABLE_SPARE zeroed
// records lie past index. From capacity 0, index 0 gives 128 (0 >= 1 fails next); index 1 then
// needs 128 + 64 + 128 = 320.
uint8_t *zvc_rule_slot(zvc_pinfo *ps, int tag, int index)
{
    zvc_array *a = &ps->tag_rules[tag];
    /* Room for the parts an extended pattern appends after the record. */
    while (index >= a->capacity - RULE_TABLE_SPARE) {
        int newcap = a->capacity ? a->capacity + a->capacity / 2 + 128 : 128;
        // Both checks stop before the size multiplication could wrap.
        if (a->capacity > INT_MAX / 2 || (size_t)newcap > SIZE_MAX / ZVX_RULE_SIZE)
            zvc_out_of_memory();
        a->data = (uint8_t *)xrealloc(a->data, (size_t)newcap * ZVX_RULE_SIZE);
        // Only the new tail is zeroed; records past the count are read before being written, as
        // open_pattern_rule does.
        memset(a->data + (size_t)a->capacity * ZVX_RULE_SIZE, 0, (size_t)(newcap - a->capacity) * ZVX_RULE_SIZE);
        a->capacity = newcap;
    }
    return zvc_at(a, index, ZVX_RULE_SIZE);
}

/* ---- rule elements ---- */

struct rule_attrs {
    // Pointers into expat's attribute array, used only while the start handler runs; the pattern
    // text is copied into the pool.
    const char *pat = nullptr;
    const char *event = nullptr;
    // -1 means no tag attribute, so rule_tag keeps the tag it derived.
    int tag = -1;     /* from the tag attribute */
    int reverse = 0;
};

/* A distance in its 16-bit field, blanks around it, up to a ',' or the
 * end (whole is the attribute's value, for the message): 0, -1 reported out of range, or -2 for text that is no number
 * (never a distance of 0). */
static int distance(zvc_pinfo *ps, const char *attr, const char *whole, const char *text, char **end, int16_t *out)
{
    while (zvc_is_blank(*text))
        text++;
    // digits skips one sign; a first non-digit means no number, so strtol's 0 for empty text is
    // never taken as a distance.
    const char *digits = text + (*text == '-' || *text == '+');
    errno = 0;
    // Base 0 also accepts 0x hex and leading-0 octal.
    long v = strtol(text, end, 0);
    if (*digits < '0' || *digits > '9')
        return -2;
    while (zvc_is_blank(**end))
        (*end)++;
    // After trailing blanks only a ',' or the end may follow, else -2.
    if (**end != '\0' && **end != ',')
        return -2;
    // The signed 16-bit range -32768 to 32767.
    if (errno == ERANGE || v < DISTANCE_MIN || v > DISTANCE_MAX) {
        errf(ps, "%s=\"%.64s\": distance out of range", attr, whole);
        return -1;
    }
    *out = (int16_t)v;
    return 0;
}

static void set_distance(zvc_pinfo *ps, uint8_t *rec, uint32_t field, const char *attr, const char *text)
{
    char *end;
    int16_t d;
    int rc = distance(ps, attr, text, text, &end, &d);
    // One number only: "5,6" stops at the ',' and is reported as not a distance.
    if (rc == 0 && *end != '\0')
        rc = -2;
    if (rc == -2)
        errf(ps, "%s=\"%s\": not a distance", attr, text);
    if (rc == 0)
        zvx_put16(rec + field, (uint16_t)d);
}

/* "min,max", or one number for both. */
static void set_distance_pair(zvc_pinfo *ps, uint8_t *rec, const char *attr, const char *text)
{
    char *end;
    int16_t lo, hi = 0;
    // "10, 20" gives min 10 and max 20; "7" gives both 7; "1,2,3" stops at the second ',' and is
    // rejected below.
    int rc = distance(ps, attr, text, text, &end, &lo);
    if (rc == 0) {
        hi = lo;
        if (*end == ',')
            rc = distance(ps, attr, text, end + 1, &end, &hi);
    }
    if (rc == 0 && *end != '\0')
        rc = -2;
    if (rc == -2)
        errf(ps, "%s=\"%s\": not a distance", attr, text);
    if (rc != 0)
        return;
    zvx_put16(rec + RL_MIN, (uint16_t)lo);
    zvx_put16(rec + RL_MAX, (uint16_t)hi);
}

static void rule_attribute(zvc_pinfo *ps, uint8_t *rec, rule_attrs *r, const char *attr, const char *value)
{
    if (strcmp(attr, "pat") == 0) {
        r->pat = value;
    } else if (strcmp(attr, "event") == 0) {
        r->event = value;
    } else if (strcmp(attr, "state") == 0) {
        uint32_t v;
        // A state name or number up to 255.
        if (zvc_state_attr(ps, attr, value, ZVC_U8_MAX, &v) == 0)
            rec[RL_STATE] = (uint8_t)v;
    } else if (strcmp(attr, "cmask") == 0) {
        uint32_t v;
        if (zvc_uint_attr(ps, attr, value, ZVC_NIBBLE_MAX, &v) == 0)
            rec[RL_CONTROL] = (uint8_t)((rec[RL_CONTROL] & 0xF0) | v);
    } else if (strcmp(attr, "ctest") == 0) {
        uint32_t v;
        if (zvc_uint_attr(ps, attr, value, ZVC_NIBBLE_MAX, &v) == 0)
            rec[RL_CONTROL] = (uint8_t)((rec[RL_CONTROL] & 0x0F) | (v << 4));
    } else if (strcmp(attr, "distmin") == 0) {
        set_distance(ps, rec, RL_MIN, attr, value);
    } else if (strcmp(attr, "distmax") == 0 || strcmp(attr, "within") == 0) {
        set_distance(ps, rec, RL_MAX, attr, value);
    } else if (strcmp(attr, "dist") == 0 || strcmp(attr, "offset") == 0) {
        set_distance_pair(ps, rec, attr, value);
        // "offset" is the only name here starting with 'o'; both forms set min and max, but only
        // offset sets RLF_OFFSET.
        if (attr[0] == 'o')
            rec[RL_FLAGS] |= RLF_OFFSET;
    } else if (strcmp(attr, "gap") == 0) {
        /* The class letter follows a backslash; a shorter value has none. */
        int code = strlen(value) >= 2 ? getclass((unsigned char)value[1]) : -1;
        if (code < 1)
            errf(ps, "invalid gap class");
        else
            rec[RL_GAP] = (uint8_t)code;
    } else if (strcmp(attr, "case") == 0) {
        uint32_t v;
        if (zvc_uint_attr(ps, attr, value, ZVC_U32_MAX, &v) == 0)
            rec[RL_FLAGS] = (uint8_t)((rec[RL_FLAGS] & ~RLF_CASE) | ((v & 1) ? RLF_CASE : 0));
    } else if (strcmp(attr, "reverse") == 0) {
        r->reverse = boolattr(value);
    } else if (strcmp(attr, "tag") == 0) {
        r->tag = get_tag(ps, value);
    } else {
        errf(ps, "unrecognised attribute\n");
    }
}

/* The tag of a rule element: its own, a default tag the filter selected
 * in place of the forward and backward ones, or the tag attribute. */
static int rule_tag(zvc_pinfo *ps, const char *name, const rule_attrs &r)
{
    int tag;
    // uri is tag 2, uriquery 3; bwd, rev or a true reverse attribute give 1; anything else 0.
    if (strcmp(name, "uri") == 0)
        tag = 2;
    else if (strcmp(name, "uriquery") == 0)
        tag = 3;
    else
        tag = strcmp(name, "bwd") == 0 || strcmp(name, "rev") == 0 || r.reverse ? 1 : 0;
    // A filter's nonzero default tag replaces 0 and 1 but not 2 or 3; an explicit tag attribute
    // overrides everything.
    if (tag < 2 && ps->current_tag != 0)
        tag = ps->current_tag;
    if (r.tag >= 0)
        tag = r.tag;
    return tag;
}

/* The type's first port record says which directions carry its rules. */
static void mark_type(zvc_pinfo *ps, int type, int tag, int init_without_pattern)
{
    // The type's first-port index comes from the payload table; an index out of range or a record
    // of another type marks nothing.
    uint32_t at = zvx_get32(ps->payload + ZVX_PL_CTYPE_FIRST_PORT + 4 * (uint32_t)type);
    if (at >= (uint32_t)ps->port_records.count)
        return;
    uint8_t *first = zvc_at(&ps->port_records, (int)at, ZVX_CONTYPE_SIZE);
    if (zvx_get16(first + CT_TYPE) != type)
        return;
    // 0x60 is 0x20 and 0x40 together: an init rule without a pattern marks both directions.
    if (init_without_pattern)
        first[CT_FLAGS] |= 0x60;
    else if (tag == 0)
        first[CT_FLAGS] |= 0x20;
    else if (tag == 1)
        first[CT_FLAGS] |= 0x40;
}

static uint8_t type_flags(zvc_pinfo *ps, int type)
{
    // Direction bits of the type merged with its first port record's flags, then mapped to rule
    // flags.
    uint8_t f = ps->ctype_dir[type];
    uint32_t at = zvx_get32(ps->payload + ZVX_PL_CTYPE_FIRST_PORT + 4 * (uint32_t)type);
    if (at < (uint32_t)ps->port_records.count)
        f |= zvc_at(&ps->port_records, (int)at, ZVX_CONTYPE_SIZE)[CT_FLAGS];
    return (uint8_t)(((f & CT_TCP) ? RLF_TCP : 0) | ((f & CT_UDP) ? RLF_UDP : 0));
}

static void open_event_rule(zvc_pinfo *ps, const uint8_t *rec, const rule_attrs &r)
{
    if (r.pat)
        errf(ps, "pattern cannot be specified for event rule");
    // An undefined event is reported but the rule is still stored, with event number 0.
    int number = smap_find(&ps->events, r.event);
    if (number < 0)
        errf(ps, "event name '%s' not defined", r.event);
    // Event rules go to their own array at once; end_rule then leaves the tag's rule count alone.
    uint8_t *e = zvc_push(&ps->event_rules, ZVX_RULE_SIZE);
    memcpy(e, rec, ZVX_RULE_SIZE);
    zvx_put32(e + RL_PATTERN, number < 0 ? 0 : (uint32_t)number);
    ps->ctx_flags |= ZVC_CTX_RULE | ZVC_CTX_EVENT;
}

/* The record waits at the next free index of its tag's table until the
 * rule closes; its pattern is decoded in place in the pool. */
static void open_pattern_rule(zvc_pinfo *ps, int tag, const uint8_t *rec, const rule_attrs &r)
{
    // The slot at the tag's count is not counted until end_rule, so parsepat finds it as the
    // current rule.
    int index = ps->tag_rule_count[tag];
    memcpy(zvc_rule_slot(ps, tag, index), rec, ZVX_RULE_SIZE);
    ps->ctx_flags |= ZVC_CTX_RULE;
    // Only a counter element gets here: its rule index is recorded under the tag's current counter
    // number, which satisfies the pending expectation.
    if (!ps->rule_is_init && ps->rule_continues) {
        std::vector<int> &targets = ps->tag_counter_rule[tag];
        size_t counter = (size_t)ps->tag_counters[tag];
        // Counter numbers without a rule are filled with -1.
        if (targets.size() <= counter)
            targets.resize(counter + 1, -1);
        targets[counter] = index;
        ps->counter_expected = 0;
    }
    if (!r.pat)
        return;
    int length = (int)strlen(r.pat);
    int offset = addstrn(&ps->pl_pool, &ps->pl_pool_len, r.pat, length);
    zvx_put32(zvc_at(&ps->tag_rules[tag], index, ZVX_RULE_SIZE) + RL_PATTERN, (uint32_t)offset);
    // parsepat leaves the record's offset and length describing the decoded pattern; the pool is
    // cut back to that end, but only if it lies between the text's start and the pool's current
    // end.
    parsepat(ps, r.pat, length, 0, 0);
    const uint8_t *last = zvc_at(&ps->tag_rules[tag], ps->tag_rule_count[tag], ZVX_RULE_SIZE);
    int end = (int)zvx_get32(last + RL_PATTERN) + last[RL_LENGTH];
    if (end >= offset && end <= ps->pl_pool_len)
        ps->pl_pool_len = end;
}

static void rule_element(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // Counted even for elements skipped below, so message rule numbers follow document order.
    ps->rule_number++;
    int is_init = strcmp(name, "init") == 0, is_counter = strcmp(name, "counter") == 0;
    // Rule elements do not nest; an inner one is reported and skipped with its subtree.
    if (ps->ctx_flags & ZVC_CTX_RULE) {
        errf(ps, "unexpected element");
        ps->skip_depth = 1;
        return;
    }
    // The error is reported but this element is still processed.
    if (ps->counter_expected && !is_counter) {
        errf(ps, "missing counter");
        ps->counter_expected = 0;
    }
    if (is_counter && !ps->counter_expected) {
        errf(ps, "counter without rule");
        ps->skip_depth = 1;
        return;
    }
    // An attribute-less rule element is skipped silently; init and counter may be empty.
    if (!attrs[0] && !is_init && !is_counter) {
        ps->skip_depth = 1; /* creates nothing */
        return;
    }

    const uint8_t *fd = zvc_open_filter(ps);
    // Reduced modulo ZVC_MAX_TYPES so it can index the per-type arrays.
    int type = zvx_get16(fd + FD_TYPE) % ZVC_MAX_TYPES;
    // Starts zeroed, takes the filter's defaults, then the attributes override them.
    uint8_t rec[ZVX_RULE_SIZE] = {};
    zvx_put16(rec + RL_FILTER, zvx_get16(fd + FD_NUMBER));
    rec[RL_TYPE] = (uint8_t)type;
    zvx_put32(rec + RL_FIRST_OP, (uint32_t)ps->ops.count);
    rec[RL_STATE] = (uint8_t)ps->filter_state;
    rec[RL_CONTROL] = (uint8_t)((ps->filter_cmask & 0x0F) | ((ps->filter_ctest & 0x0F) << 4));
    if (is_init)
        rec[RL_FLAGS] |= RLF_INIT;
    rule_attrs r;
    for (int i = 0; attrs[i]; i += 2)
        rule_attribute(ps, rec, &r, attrs[i], attrs[i + 1]);
    // Checked after all attributes, so their order does not matter.
    if (rec[RL_GAP] && zvx_get16(rec + RL_MAX) == 0)
        errf(ps, "must specify (max)distance constraint with gap");

    // A counter takes the tag of the rule before it.
    int tag = is_counter ? ps->last_rule_tag : rule_tag(ps, name, r);
    rec[RL_FLAGS] |= type_flags(ps, type);
    if (!r.event)
        mark_type(ps, type, tag, is_init && !r.pat);
    // In a filter with flag 0x04 (set for a CT_IN type) and no default tag, tags 0 and 1 become 6
    // and 7; mark_type above saw the tag before this shift.
    if ((fd[FD_FLAGS] & 0x04) && ps->current_tag == 0 && (tag == 0 || tag == 1))
        tag += 6;

    // end_rule restores this default when the rule closes.
    ps->rule_default_tag = ps->current_tag;
    ps->current_tag = tag;
    ps->last_rule_tag = tag;
    if (tag > ps->highest_tag)
        ps->highest_tag = tag;
    // end_rule compares the op count with this to note a rule without code.
    ps->rule_first_op = ps->ops.count;
    ps->jump_target = 0;
    ps->rule_continues = is_init || is_counter;
    ps->rule_is_init = is_init && !r.event;
    if (ps->rule_is_init)
        ps->tag_init_rules[tag]++;
    if (r.event)
        open_event_rule(ps, rec, r);
    else
        open_pattern_rule(ps, tag, rec, r);
}

static int is_rule_element(const char *name)
{
    // The same names as is_rule_end in the handlers.
    static const char *const names[] = {"rule", "fwd", "bwd", "rev", "uri", "uriquery", "init", "counter"};
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return 1;
    return 0;
}

/* ---- options ---- */

/* Bits 0 and 1 of a band's word switch dropping and data logging. */
static void log_options(zvc_pinfo *ps, const char **attrs)
{
    // Stays -1 until a band attribute names one; an unknown name resets it to -1. uri is 5, sys 2,
    // global 0, "#n" is n from 0 to 8.
    int band = -1;
    const char *drop = nullptr, *data = nullptr;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        if (strcmp(attr, "band") == 0) {
            if (strcmp(value, "uri") == 0) {
                band = 5;
            } else if (strcmp(value, "sys") == 0) {
                band = 2;
            } else if (strcmp(value, "global") == 0) {
                band = 0;
            } else if (value[0] == '#') {
                uint64_t n = 0;
                const char *end;
                if (zvc_read_digits(value + 1, 0, LOG_BANDS - 1, &n, &end) != 0 || *end != '\0') {
                    errf(ps, "band=\"%.64s\": invalid log band", value);
                    // A bad "#" number is reported and falls back to band 0.
                    n = 0;
                }
                band = (int)n;
            } else {
                band = -1;
            }
        } else if (strcmp(attr, "drop") == 0) {
            drop = value;
        } else if (strcmp(attr, "data") == 0) {
            data = value;
        } else if (strcmp(attr, "passive") != 0) {
            errf(ps, "unrecognised log option");
        }
    }
    // Without a band the drop and data values are dropped too.
    if (band < 0) {
        errf(ps, "no log band specified");
        return;
    }
    uint32_t *w = &ps->log_band_flags[band], v;
    if (drop && zvc_uint_attr(ps, "drop", drop, ZVC_U32_MAX, &v) == 0)
        *w = (*w & ~1u) | (v & 1);
    if (data && zvc_uint_attr(ps, "data", data, ZVC_U32_MAX, &v) == 0)
        *w = (*w & ~2u) | ((v & 1) << 1);
}

/* "|hex pairs|" sets the bit of each listed byte; 0, or -1 when the text
 * is no such list. */
static int hex_char_list(const char *text, uint8_t *set)
{
    uint8_t bytes[256];
    int count = (int)sizeof bytes, length = (int)strlen(text);
    if (length < 2 || text[0] != '|')
        return -1;
    // hexpipe returns how many characters remain from the closing '|', so exactly 1 means that '|'
    // ends the text. "|0a 0d|" yields bytes 0x0a and 0x0d.
    if (hexpipe(text + 1, length - 1, bytes, &count) != 1)
        return -1; /* a bad pair, no closing '|', or text after it */
    // Byte b sets bit b%8 of set[b/8]: 0x0a sets bit 2 and 0x0d bit 5 of set[1].
    for (int i = 0; i < count; i++)
        set[bytes[i] / 8] |= (uint8_t)(1u << (bytes[i] % 8));
    return 0;
}

static void uri_options(zvc_pinfo *ps, const char **attrs)
{
    // Three 32-byte sets of 256 bits at offsets 0, 32 and 64; flag bits in byte 100; signed 16-bit
    // values at the offsets listed below.
    static const struct { const char *name; uint32_t offset; } sets[] = {
        {"raw_disallowed", 0}, {"uri_disallowed", 32}, {"query_disallowed", 64},
    };
    static const struct { const char *name; uint8_t bit; } flags[] = {
        {"latin1_raw", 0x02}, {"ctrl_raw", 0x04}, {"latin1_uri", 0x08}, {"latin1_query", 0x10},
        {"nocheck_traversal", 0x20},
    };
    static const struct { const char *name; uint32_t offset; } values[] = {
        {"max_pathdepth", 96}, {"max_pathlen", 98}, {"detect_pathdepth", 102}, {"detect_traversal", 104},
        {"detect_illegalchar", 106}, {"detect_invalidutf8", 110}, {"detect_invalidhex", 112},
        {"detect_uripathlen", 114}, {"detect_disabledchar", 116}, {"detect_doubledecode", 118},
    };
    uint8_t *u = ps->uri_options;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        // done keeps a name matched in one table from being tried in the later ones.
        int done = 0;
        for (const auto &s : sets)
            if (!done && strcmp(attr, s.name) == 0) {
                done = 1;
                if (hex_char_list(value, u + s.offset) != 0)
                    errf(ps, "invalid hex char list");
                else if (s.offset == 0)
                    u[100] |= 0x01;
            }
        for (const auto &f : flags)
            if (!done && strcmp(attr, f.name) == 0) {
                done = 1;
                uint32_t n;
                if (zvc_uint_attr(ps, attr, value, ZVC_U32_MAX, &n) == 0)
                    u[100] = (uint8_t)((u[100] & ~f.bit) | ((n & 1) ? f.bit : 0));
            }
        for (const auto &v : values)
            if (!done && strcmp(attr, v.name) == 0) {
                done = 1;
                int64_t n;
                // Values from -32768 to 32767, stored as 16-bit two's complement.
                if (zvc_int_attr(ps, attr, value, INT16_MIN, INT16_MAX, &n) == 0)
                    zvx_put16(u + v.offset, (uint16_t)(int16_t)n);
            }
        if (!done)
            errf(ps, "unrecognised attribute");
    }
}

static void filter_options(zvc_pinfo *ps, const char **attrs)
{
    uint8_t *fd = zvc_open_filter(ps);
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i];
        uint32_t v;
        // Unknown names are reported before their value is parsed.
        if (strcmp(attr, "packet_reset") != 0 && strcmp(attr, "message_reset") != 0 &&
            strcmp(attr, "debug_mode") != 0) {
            errf(ps, "unrecognised attribute");
            continue;
        }
        if (zvc_uint_attr(ps, attr, attrs[i + 1], ZVC_U32_MAX, &v) != 0)
            continue;
        // Only the low bit of the value is used.
        uint8_t bit = (uint8_t)(v & 1);
        if (strcmp(attr, "packet_reset") == 0) {
            fd[FD_LOGFLAGS] = (uint8_t)((fd[FD_LOGFLAGS] & ~1u) | bit);
        } else if (strcmp(attr, "message_reset") == 0) {
            fd[FD_LOGFLAGS] = (uint8_t)((fd[FD_LOGFLAGS] & ~2u) | (bit << 1));
        } else if (strcmp(attr, "debug_mode") == 0) {
            fd[FD_FLAGS] = (uint8_t)((fd[FD_FLAGS] & ~2u) | (bit << 1));
            // The flag is set even for debug_mode="0".
            ps->ctx_flags |= ZVC_CTX_DEBUG; /* whatever the value */
        } else {
            errf(ps, "unrecognised attribute");
        }
    }
}

/* ---- the children ---- */

void parsePayloadFilter(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // Control forms are tried first, in every state.
    if (zvc_control_form(ps, name, attrs))
        return;
    // Outside a filter (subs, contexts, exec blocks) only var is accepted; any other element is
    // skipped with its subtree.
    if (ps->state != ZVC_ST_FILTER) {
        if (strcmp(name, "var") == 0) {
            zvc_parse_var(ps, attrs, ZVC_VAR_SUB);
        } else {
            errf(ps, "unrecognised element %s", name);
            ps->skip_depth = 1;
        }
        return;
    }
    if (strcmp(name, "var") == 0) {
        zvc_parse_var(ps, attrs, ZVC_VAR_FILTER);
    } else if (strcmp(name, "log_options") == 0) {
        log_options(ps, attrs);
    } else if (strcmp(name, "urioptions") == 0) {
        uri_options(ps, attrs);
    } else if (strcmp(name, "filter_options") == 0) {
        filter_options(ps, attrs);
    } else if (strcmp(name, "SystemSetting") == 0) {
        parse_system_setting(ps, name, attrs);
    } else if (is_rule_element(name)) {
        rule_element(ps, name, attrs);
    } else {
        errf(ps, "unexpected element");
        ps->skip_depth = 1;
    }
}
