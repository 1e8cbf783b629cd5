/* Pattern texts of payload rules: class codes, escapes and hex pipes are
 * decoded in place in the payload pool; a class escape inside the text
 * splits it into chained rules, and classes that end a pattern become
 * trailing positions of the part before them. */
#include <string.h>

#include "zvc.h"

#define DISTANCE_MIN (-32768)
#define DISTANCE_MAX 32767
#define EXT_PATTERNS_MAX 15

/* Shifts that run past the 32 bits of a mask leave nothing. */
static uint32_t shl(uint32_t v, int n) { return n >= 32 ? 0 : v << n; }
static uint32_t low_ones(int k) { return k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1; }

static uint8_t *rule_at(zvc_pinfo *ps, int tag, int index) { return zvc_at(&ps->tag_rules[tag], index, ZVX_RULE_SIZE); }

/* One part as decoded: leading class codes, then fixed bytes. */
struct pat_part {
    uint8_t bytes[RL_PATTERN_MAX];
    int n = 0;
    int lead = 0;
    int extended = 0; /* the fixed part ended at a class escape */
};

static int put_byte(zvc_pinfo *ps, pat_part *p, int byte)
{
    if (p->n >= RL_PATTERN_MAX) {
        errf(ps, "parse error in pattern");
        return -1;
    }
    p->bytes[p->n++] = (uint8_t)byte;
    return 0;
}

/* An escape in the fixed part at text[*i] (a backslash); 1 when it is a
 * class escape that ends the part, 0 when a byte was written, -1 reported. */
static int fixed_escape(zvc_pinfo *ps, const char *text, int length, int *i, pat_part *p)
{
    int at = *i;
    if (at + 1 >= length) {
        errf(ps, "missing escape char");
        return -1;
    }
    char e = text[at + 1];
    int byte;
    if (e == 'n') {
        byte = '\n';
    } else if (e == 'r') {
        byte = '\r';
    } else if (e == 'x') {
        if (at + 3 >= length) {
            errf(ps, "missing escaped hex byte");
            return -1;
        }
        int hi = zvc_hexval(text[at + 2]), lo = zvc_hexval(text[at + 3]);
        if (hi < 0 || lo < 0) {
            errf(ps, "invalid escaped hex byte");
            return -1;
        }
        *i = at + 4;
        return put_byte(ps, p, hi * 16 + lo);
    } else if (e == '|' || e == '\\') {
        byte = e;
    } else if (getclass((unsigned char)e) >= 0) {
        return 1;
    } else {
        errf(ps, "unrecognised escape sequence");
        return -1;
    }
    *i = at + 2;
    return put_byte(ps, p, byte);
}

/* A hex pipe from the '|' at text[*i] up to its closing '|'. */
static int fixed_hexpipe(zvc_pinfo *ps, const char *text, int length, int *i, pat_part *p)
{
    int from = *i + 1;
    int room = RL_PATTERN_MAX - p->n;
    int left = zvc_hexpipe_reported(ps, text + from, length - from, p->bytes + p->n, &room, "parse error in pattern");
    if (left < 0)
        return -1;
    p->n += room;
    *i = length - left + 1;
    return 0;
}

/* Leading classes, then the fixed bytes up to the end of the text or a
 * class escape; *i is left where the rest of the text starts. */
static int decode_part(zvc_pinfo *ps, const char *text, int length, int *i, pat_part *p)
{
    while (*i < length && text[*i] == '\\') {
        if (*i + 1 >= length) {
            errf(ps, "trailing \\ on pattern");
            return -1;
        }
        int code = getclass((unsigned char)text[*i + 1]);
        if (code < 0)
            break;
        if (put_byte(ps, p, code) != 0)
            return -1;
        p->lead++;
        *i += 2;
    }
    if (*i >= length)
        return 0;
    while (*i < length) {
        int rc = 0;
        if (text[*i] == '\\') {
            rc = fixed_escape(ps, text, length, i, p);
            if (rc == 1) {
                p->extended = 1;
                break;
            }
        } else if (text[*i] == '|') {
            rc = fixed_hexpipe(ps, text, length, i, p);
        } else {
            rc = put_byte(ps, p, (unsigned char)text[(*i)++]);
        }
        if (rc != 0)
            return -1;
    }
    /* A part that the automaton cannot look for: no fixed byte at all. */
    if (p->n - p->lead < 1) {
        errf(ps, "parse error in pattern");
        return -1;
    }
    return 0;
}

/* A non-zero distance moves by the part's length; it must stay within
 * its 16-bit field. */
static int move_distance(zvc_pinfo *ps, uint8_t *rule, uint32_t field, int by)
{
    int d = (int16_t)zvx_get16(rule + field);
    if (d == 0)
        return 0;
    if (d + by < DISTANCE_MIN || d + by > DISTANCE_MAX) {
        errf(ps, "%s %d with the pattern's %d bytes: distance out of range", field == RL_MIN ? "distmin" : "distmax",
             d, by);
        return -1;
    }
    zvx_put16(rule + field, (uint16_t)(d + by));
    return 0;
}

/* The pattern fields of a decoded part with n bytes, k of them leading. */
static int set_part_fields(zvc_pinfo *ps, uint8_t *rule, int n, int k, int chain)
{
    if (chain + n > RL_PATTERN_MAX) {
        errf(ps, "parse error in pattern");
        return -1;
    }
    rule[RL_LENGTH] = (uint8_t)n;
    rule[RL_LEAD] = (uint8_t)k;
    rule[RL_TRAIL] = 0;
    int by = n - ((rule[RL_FLAGS] & RLF_OFFSET) ? 1 : 0);
    if (move_distance(ps, rule, RL_MIN, by) != 0 || move_distance(ps, rule, RL_MAX, by) != 0)
        return -1;
    rule[RL_CHAIN] = (uint8_t)(chain + n);
    uint32_t cls = zvx_get32(rule + RL_CLASSMASK);
    cls = k ? shl(shl(cls, k) | low_ones(k), n - k) : shl(cls, n);
    zvx_put32(rule + RL_CLASSMASK, cls);
    zvx_put32(rule + RL_POSMASK, shl(zvx_get32(rule + RL_POSMASK), n) | 1);
    return 0;
}

/* Classes that end the pattern: trailing positions of the part before,
 * which also takes the tag's next counter. */
static int fold_trailing(zvc_pinfo *ps, int tag, int prev, int k)
{
    uint8_t *rule = rule_at(ps, tag, prev);
    if (rule[RL_LENGTH] + k > RL_PATTERN_MAX || rule[RL_CHAIN] + k > RL_PATTERN_MAX) {
        errf(ps, "parse error in pattern");
        return -1;
    }
    if (ps->tag_counters[tag] + 1 > RL_COUNTER_MAX) {
        errf(ps, "too many counters");
        return -1;
    }
    int counter = ++ps->tag_counters[tag];
    rule[RL_TRAIL] = (uint8_t)(rule[RL_TRAIL] + k);
    rule[RL_LENGTH] = (uint8_t)(rule[RL_LENGTH] + k);
    rule[RL_CHAIN] = (uint8_t)(rule[RL_CHAIN] + k);
    zvx_put32(rule + RL_CLASSMASK, shl(zvx_get32(rule + RL_CLASSMASK), k) | low_ones(k));
    zvx_put32(rule + RL_POSMASK, shl(zvx_get32(rule + RL_POSMASK) & ~1u, k) | 1);
    zvx_put16(rule + RL_COUNTER, (uint16_t)counter);
    return 0;
}

/* One part of the pattern at rule index of tag.  *folded tells a chained
 * part that became trailing classes of the part before. */
static int parse_part(zvc_pinfo *ps, int tag, int index, const char *text, int length, int chain, int chained,
                      int *folded)
{
    pat_part p;
    int i = 0;
    *folded = 0;
    if (decode_part(ps, text, length, &i, &p) != 0)
        return -1;
    uint8_t *rule = rule_at(ps, tag, index);
    uint32_t offset = zvx_get32(rule + RL_PATTERN);
    memcpy(ps->pl_pool + offset, p.bytes, (size_t)p.n);
    if (p.n == p.lead) {
        if (!chained) {
            errf(ps, "invalid pattern: has only char class content and no fixed string part");
            return -1;
        }
        *folded = 1;
        ps->tag_rule_count[tag]--; /* the chained record goes again */
        if (fold_trailing(ps, tag, index - 1, p.lead) != 0)
            return -1;
        return rule_at(ps, tag, index - 1)[RL_CHAIN];
    }
    if (set_part_fields(ps, rule, p.n, p.lead, chain) != 0)
        return -1;
    if (!p.extended)
        return rule[RL_CHAIN];

    if (!chained) {
        if (ps->ext_patterns + 1 > EXT_PATTERNS_MAX) {
            errf(ps, "too many extended patterns in filter(16)");
            return -1;
        }
        rule[RL_EXT] = (uint8_t)++ps->ext_patterns;
        rule[RL_CHAIN] = 0;
    }
    int next_chain = chained ? rule[RL_CHAIN] : 0;
    /* The part is committed; the next one is a copy that follows its bytes. */
    int next = ++ps->tag_rule_count[tag];
    uint8_t *copy = zvc_rule_slot(ps, tag, next);
    rule = rule_at(ps, tag, index);
    memcpy(copy, rule, ZVX_RULE_SIZE);
    zvx_put32(copy + RL_PATTERN, offset + (uint32_t)p.n);

    int expected = ps->counter_expected, pending = ps->pending_counter;
    int next_folded = 0;
    int rc = parse_part(ps, tag, next, text + i, length - i, next_chain, 1, &next_folded);
    ps->counter_expected = expected;
    ps->pending_counter = pending;
    if (rc < 0)
        return -1;
    rule = rule_at(ps, tag, index);
    if (!next_folded) {
        rule[RL_MORE] |= 1;
    } else if (!chained) {
        ps->ext_patterns--;
        rule[RL_EXT] = 0;
    }
    return rc;
}

int parsepat(zvc_pinfo *ps, const char *text, int length, int chain, int chained)
{
    int tag = ps->current_tag, folded = 0;
    return parse_part(ps, tag, ps->tag_rule_count[tag], text, length, chain, chained, &folded);
}
