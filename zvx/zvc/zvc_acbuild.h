/* The case-folding Aho-Corasick trie of one pattern tag, and its
 * compilation into the state tables of the blob. */
#ifndef ZVC_ACBUILD_H
#define ZVC_ACBUILD_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zvc.h"

/* A sparse entry keeps the transition word above bit 12, so state numbers
 * stay below 2^18. */
#define AC_STATE_LIMIT (1 << 18)

/* A rule that ends at a node: its id orders the node's list. */
struct ac_rule_ref {
    uint32_t id;
    const uint8_t *rule; /* the 44-byte zvx_rule in its tag's table */
};

struct ac_kid {
    int32_t node;
    uint8_t byte;
};

/* A trie node; nodes live in one array by id (creation order, root 0) and
 * name each other by id. */
struct ac_node {
    ac_kid *kids;      /* real children, ascending by (folded) byte */
    int nkids, kidcap;
    int32_t *slot;     /* a full state's 256 transitions once completed */
    ac_rule_ref *rules; /* ascending by id, no duplicates */
    int nlist, listcap;
    int nrules;
    int id, depth;
    int nchild;        /* children, counting slots completed from fail nodes */
    int fail_target;
    uint8_t byte;      /* folded byte of the incoming edge */
    int parent, fail;
    int state;
    int sparse;
};

struct ac_trie {
    ac_node *nodes; /* [0] is the root once set up */
    int count, capacity;
};

/* The allocator of the trie's storage (realloc semantics, never asked
 * to free); tests replace it to fail. */
extern void *(*zvc_ac_realloc)(void *mem, size_t size);

/* Restarts the rule ids, which run across one whole compile. */
void ac_reset_rule_ids(void);
void addpattern1(ac_trie *root, const uint8_t *bytes, int length, const uint8_t *rule);
/* 1 when inserted, 0 for an id the list holds, -1 when memory ran out. */
int insertrule1(ac_node *node, const uint8_t *rule, uint32_t id);
void add_faillinks(ac_trie *root);
void optimizepattern(ac_trie *root);
/* Numbers the states and writes the eight arrays of the descriptor, whose
 * counter_count and extra_rule_count are set already. */
void compilepattern(zvc_pinfo *ps, ac_trie *root, uint8_t *desc, std::vector<uint8_t> arrays[ZVX_AUTOMATON_ARRAYS]);
int cmp_depth(const void *a, const void *b);
int cmp_id(const void *a, const void *b);
void initpattern(uint8_t *desc);
void ac_trie_free(ac_trie *root);

/* Debug dumps on standard output. */
void dumppset(const ac_trie *root);
void dumptrie(const ac_node *node, const ac_trie *root);
std::string PN(const ac_node *node, const ac_trie *root);

/* The automaton arrays in writing order. */
enum { AC_FULL, AC_SPARSE_START, AC_SPARSE, AC_FAIL, AC_FIRST_RULE, AC_RULES, AC_SCRATCH, AC_COUNTER_MAP };

#endif
