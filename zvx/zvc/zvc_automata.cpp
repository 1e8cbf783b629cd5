/* The per-tag compile of the pass: a tag's patterns into its automaton,
 * the one-byte maps, the copies of initialisation and counting rules that
 * the counter map names, and the arrays hung on the blob. */
#include <string.h>

#include "zvc_acbuild.h"

static uint8_t fold(uint8_t b) { return b >= 'A' && b <= 'Z' ? (uint8_t)(b - 'A' + 'a') : b; }

/* Map 21 (tags 0 and 6) and map 22 (tags 1 and 7): one bit per
 * application type in the row of a one-byte pattern's byte. */
static void one_byte_map(zvc_pinfo *ps, int tag, const uint8_t *rule, uint8_t byte)
{
    int map = tag == 0 || tag == 6 ? 0 : tag == 1 || tag == 7 ? 1 : -1;
    if (map < 0)
        return;
    uint8_t type = rule[RL_TYPE];
    ps->bytemap[map][fold(byte) * 32u + type / 8u] |= (uint8_t)(1u << (type % 8));
}

static void stats_line(zvc_pinfo *ps, int tag, const uint8_t *rule, const uint8_t *bytes, int n)
{
    fprintf(zvc_statsfp, "%d\t", tag);
    for (int i = 0; i < n; i++) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            fputc(bytes[i], zvc_statsfp);
        else
            fprintf(zvc_statsfp, "\\x%02x", bytes[i]);
    }
    const char *name = fltmap_find(&ps->filter_names, rule[RL_TYPE], zvx_get16(rule + RL_FILTER));
    fprintf(zvc_statsfp, "\t%d\t%s\n", n, name ? name : "?");
}

/* Every rule with a pattern goes into the trie by its fixed bytes; returns
 * the pattern characters of the tag. */
static int add_patterns(zvc_pinfo *ps, int tag, ac_trie *trie)
{
    int chars = 0;
    for (int i = 0; i < ps->tag_rule_count[tag]; i++) {
        const uint8_t *rule = zvc_at(&ps->tag_rules[tag], i, ZVX_RULE_SIZE);
        int length = rule[RL_LENGTH];
        uint32_t offset = zvx_get32(rule + RL_PATTERN);
        if (length == 0 || offset + (uint32_t)length > (uint32_t)ps->pl_pool_len)
            continue;
        chars += length;
        const uint8_t *bytes = ps->pl_pool + offset;
        if (length == 1)
            one_byte_map(ps, tag, rule, bytes[0]);
        int fixed = length - rule[RL_LEAD] - rule[RL_TRAIL];
        if (fixed <= 0)
            continue;
        addpattern1(trie, bytes + rule[RL_LEAD], fixed, rule);
        if (zvc_statsfp)
            stats_line(ps, tag, rule, bytes + rule[RL_LEAD], fixed);
    }
    return chars;
}

struct rule_table {
    uint8_t *rules;
    uint8_t *counter_map;
    int counters;  /* entries of the counter map less one */
    int next;      /* the next free rule entry */
    int end;       /* entries in all */
};

/* A copy of a rule in the next free entry, which the counter map names. */
static int append_copy(zvc_pinfo *ps, rule_table *t, const uint8_t *rule)
{
    if (t->next >= t->end) {
        errf(ps, "counter rules exceed their reserved entries");
        return -1;
    }
    memcpy(t->rules + (size_t)t->next * ZVX_RULE_SIZE, rule, ZVX_RULE_SIZE);
    return t->next++;
}

static void map_counter(rule_table *t, int counter, int entry)
{
    if (counter >= 1 && counter <= t->counters)
        zvx_put32(t->counter_map + 4 * (uint32_t)counter, (uint32_t)entry);
}

static uint32_t mapped(const rule_table *t, int counter)
{
    return counter >= 1 && counter <= t->counters ? zvx_get32(t->counter_map + 4 * (uint32_t)counter) : 1;
}

/* The rule a counting rule's counter continues at, or NULL. */
static const uint8_t *continuation(zvc_pinfo *ps, int tag, int counter)
{
    const std::vector<int> &targets = ps->tag_counter_rule[tag];
    if (counter < 0 || (size_t)counter >= targets.size() || targets[(size_t)counter] < 0)
        return nullptr;
    return zvc_at(&ps->tag_rules[tag], targets[(size_t)counter], ZVX_RULE_SIZE);
}

/* Initialisation rules take the counters after those of the parse, each
 * mapped to a copy of the rule after the matching states' entries. */
static void init_counters(zvc_pinfo *ps, int tag, rule_table *t)
{
    int counter = ps->tag_counters[tag];
    for (int i = 0; i < ps->tag_rule_count[tag]; i++) {
        uint8_t *rule = zvc_at(&ps->tag_rules[tag], i, ZVX_RULE_SIZE);
        if (!(rule[RL_FLAGS] & RLF_INIT))
            continue;
        if (++counter > RL_COUNTER_MAX)
            errf(ps, "too many counters");
        zvx_put16(rule + RL_COUNTER, (uint16_t)counter);
        int entry = append_copy(ps, t, rule);
        if (entry < 0)
            return;
        map_counter(t, counter, entry);
    }
}

/* Each counter a compiled entry carries is mapped once: a rule with
 * trailing classes continues itself (and its code's counter, the next one,
 * continues at the counter rule); any other continues at a copy of the
 * rule its counter was given to. */
static void entry_counters(zvc_pinfo *ps, int tag, rule_table *t)
{
    for (int k = 1; k < t->end; k++) {
        const uint8_t *entry = t->rules + (size_t)k * ZVX_RULE_SIZE;
        int c = zvx_get16(entry + RL_COUNTER);
        if (c == 0 || mapped(t, c) != 0)
            continue;
        const uint8_t *target;
        if (entry[RL_TRAIL]) {
            map_counter(t, c, k);
            if (!(entry[RL_FLAGS] & RLF_COUNT) || c + 1 > ps->tag_counters[tag])
                continue;
            if (c + 1 > RL_COUNTER_MAX) {
                errf(ps, "too many counters");
                continue;
            }
            c++;
        }
        target = continuation(ps, tag, c);
        if (!target)
            continue;
        int copy = append_copy(ps, t, target);
        if (copy < 0)
            return;
        map_counter(t, c, copy);
    }
}

void zvc_compile_tag(zvc_pinfo *ps, int tag)
{
    uint8_t *desc = ps->payload + ZVX_PL_PATTERNS + (uint32_t)tag * ZVX_PATTERN_DESC_SIZE;
    std::vector<uint8_t> *arrays = ps->automata[tag];
    initpattern(desc);
    zvx_put32(desc + ZVX_PD_COUNTER_COUNT, (uint32_t)(ps->tag_init_rules[tag] + ps->tag_counters[tag]));
    zvx_put32(desc + ZVX_PD_EXTRA_RULE_COUNT, (uint32_t)ps->tag_extra_rules[tag]);
    ac_trie trie = {};
    int chars = add_patterns(ps, tag, &trie);
    add_faillinks(&trie);
    optimizepattern(&trie);
    compilepattern(ps, &trie, desc, arrays);
    zvx_put32(desc + ZVX_PD_PARSE_COUNTER_COUNT, (uint32_t)ps->tag_counters[tag]);

    int rules = (int)zvx_get32(desc + ZVX_PD_RULE_COUNT);
    rule_table t = {arrays[AC_RULES].data(), arrays[AC_COUNTER_MAP].data(),
                    (int)zvx_get32(desc + ZVX_PD_COUNTER_COUNT), rules + 1,
                    (int)(arrays[AC_RULES].size() / ZVX_RULE_SIZE)};
    init_counters(ps, tag, &t);
    entry_counters(ps, tag, &t);

    int states = (int)zvx_get32(desc + ZVX_PD_STATE_COUNT);
    int full = (int)zvx_get32(desc + ZVX_PD_FIRSTMATCHING);
    fprintf(stderr,
            "tag %d: rules=%d pattern chars=%d; orig states=%d, total states=%d; compressed states=%d "
            "firstoneway=%d; firstmatching=%d total accepting=%d; rulesize=%d\n",
            tag, ps->tag_rule_count[tag], chars, trie.count, states, (int)zvx_get32(desc + ZVX_PD_SPARSE_START_COUNT),
            (int)zvx_get32(desc + ZVX_PD_FIRSTONEWAY), full, states - full, rules);
    ac_trie_free(&trie);
    for (int a = 0; a < ZVX_AUTOMATON_ARRAYS; a++)
        ps->cfg->automaton[tag][a] = arrays[a].data();
}

void zvc_automata_release(zvc_pinfo *ps)
{
    for (auto &tag : ps->automata)
        for (auto &a : tag)
            std::vector<uint8_t>().swap(a);
}
