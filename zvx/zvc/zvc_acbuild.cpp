/* The automaton builder: patterns into a case-folding trie, fail links
 * with their merged rule lists, completion of the full states, and the
 * state tables the driver walks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "zvc_acbuild.h"

// Builds a case-insensitive multi-pattern matching automaton in the Aho-Corasick style and
// serialises it into the flat arrays and descriptor fields that a driver walks. addpattern1
// threads each pattern, with lower-case ASCII, into a trie and gives its rule the next id from a
// shared counter. add_faillinks then needs the finished trie: it sets fail links and merges each
// node's rule list with its fail node's. optimizepattern gives full states a 256-entry transition
// row, and compilepattern numbers states (full first, then sparse) and writes the tables. All trie
// memory comes from the zvc_ac_realloc hook and is released by ac_trie_free.
#define ROW_WORDS 256
// A sparse list ends with an entry whose value is 256, which no byte can equal.
#define SPARSE_END 256u
#define FULL_DEPTH 4  /* nodes this shallow are always full states */
#define SPARSE_KIDS 4 /* deeper nodes with at most this many children are sparse */
// path_of stops appending once the text reaches this length, so one final escape of four
// characters can take it to 255.
#define PATH_MAX_CHARS 252

static void *default_realloc(void *mem, size_t size) { return realloc(mem, size); }
void *(*zvc_ac_realloc)(void *mem, size_t size) = default_realloc;

// Rises by one per addpattern1 call, so sorting rule lists by id keeps them in insertion order
// until ac_reset_rule_ids sets it back to zero.
static uint32_t next_rule_id;

void ac_reset_rule_ids(void) { next_rule_id = 0; }

// Only ASCII A to Z are folded, so the trie holds lower-case bytes; full_row gives the upper-case
// columns the same transitions.
static uint8_t fold(uint8_t b) { return b >= 'A' && b <= 'Z' ? (uint8_t)(b - 'A' + 'a') : b; }

[[noreturn]] static void trie_out_of_memory(void)
{
    fputs("addpatern: memory allocation failed\n", stderr);
    exit(1);
}

/* An automaton whose tables would need wider fields than the blob has. */
[[noreturn]] static void too_large(long long states, long long rules)
{
    fprintf(stderr, "compilepattern: automaton too large (%lld states, %lld rule entries)\n", states, rules);
    exit(1);
}

/* Grows an array of n elements of size el to hold need; NULL when memory
 * runs out (the array is then untouched). */
static void *grow_to(void *mem, int *cap, int need, size_t el, int first)
{
    if (need <= *cap)
        return mem;
    // Doubles the capacity, or starts at first when it is zero; with a capacity of 4 and need 5
    // the result is 8, and need always wins when it is larger.
    long long want = *cap ? (long long)*cap * 2 : first;
    if (want < need)
        want = need;
    // Refuses sizes that overflow int or size_t in the multiplication, leaving the caller to
    // report the failure.
    if (want > INT32_MAX || (size_t)want > SIZE_MAX / el)
        return nullptr;
    void *p = zvc_ac_realloc(mem, (size_t)want * el);
    if (p)
        *cap = (int)want;
    return p;
}

/* ---- the trie ---- */

static void new_root(ac_trie *root)
{
    // Does nothing once the root exists, so every entry point can call it and an empty trie still
    // has a root node 0.
    if (root->nodes)
        return;
    root->capacity = 4;
    root->nodes = (ac_node *)zvc_ac_realloc(nullptr, (size_t)root->capacity * sizeof(ac_node));
    if (!root->nodes)
        trie_out_of_memory();
    memset(&root->nodes[0], 0, sizeof(ac_node));
    root->count = 1;
}

static int find_kid(const ac_node *n, uint8_t b)
{
    int lo = 0, hi = n->nkids;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (n->kids[mid].byte < b)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The binary search relies on new_node keeping each child list sorted by byte; -1 means no
    // child.
    return lo < n->nkids && n->kids[lo].byte == b ? n->kids[lo].node : -1;
}

/* The node array grows by half its size. */
static int new_node(ac_trie *root, int parent, uint8_t b)
{
    if (root->count >= AC_STATE_LIMIT)
        too_large(root->count + 1, 0);
    if (root->count == root->capacity) {
        // Growth by half: 4, 6, 9, 13 and so on.
        int cap = root->capacity + root->capacity / 2;
        void *p = zvc_ac_realloc(root->nodes, (size_t)cap * sizeof(ac_node));
        if (!p)
            trie_out_of_memory();
        root->nodes = (ac_node *)p;
        root->capacity = cap;
    }
    // The parent pointer is taken only after the node array may have moved, since realloc
    // invalidates earlier pointers.
    ac_node *par = &root->nodes[parent];
    void *k = grow_to(par->kids, &par->kidcap, par->nkids + 1, sizeof(ac_kid), 1);
    if (!k)
        trie_out_of_memory();
    par->kids = (ac_kid *)k;
    // A linear scan finds the sorted slot; the memmove opens it up.
    int at = 0;
    while (at < par->nkids && par->kids[at].byte < b)
        at++;
    memmove(par->kids + at + 1, par->kids + at, (size_t)(par->nkids - at) * sizeof(ac_kid));
    int id = root->count++;
    par->kids[at] = {id, b};
    par->nkids++;
    // nchild starts equal to nkids but optimizepattern later counts borrowed transitions in it;
    // the full-or-sparse choice reads nchild.
    par->nchild++;
    ac_node *n = &root->nodes[id];
    memset(n, 0, sizeof *n);
    n->id = id;
    n->depth = par->depth + 1;
    n->byte = b;
    n->parent = parent;
    return id;
}

// Keeps the rule list sorted by id; returns 1 when added, 0 when the id is already there and -1
// when memory runs out.
int insertrule1(ac_node *node, const uint8_t *rule, uint32_t id)
{
    int lo = 0, hi = node->nlist;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (node->rules[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < node->nlist && node->rules[lo].id == id)
        return 0;
    void *p = grow_to(node->rules, &node->listcap, node->nlist + 1, sizeof(ac_rule_ref), 1);
    if (!p)
        return -1;
    node->rules = (ac_rule_ref *)p;
    memmove(node->rules + lo + 1, node->rules + lo, (size_t)(node->nlist - lo) * sizeof(ac_rule_ref));
    node->rules[lo] = {id, rule};
    node->nlist++;
    return 1;
}

void addpattern1(ac_trie *root, const uint8_t *bytes, int length, const uint8_t *rule)
{
    new_root(root);
    int at = 0;
    for (int i = 0; i < length; i++) {
        uint8_t b = fold(bytes[i]);
        int kid = find_kid(&root->nodes[at], b);
        at = kid >= 0 ? kid : new_node(root, at, b);
    }
    // nrules counts only the rules actually inserted, so a repeated id leaves it unchanged.
    int rc = insertrule1(&root->nodes[at], rule, next_rule_id++);
    if (rc < 0)
        trie_out_of_memory();
    root->nodes[at].nrules += rc;
}

/* ---- orders ---- */

int cmp_depth(const void *a, const void *b)
{
    const ac_node *x = *(const ac_node *const *)a, *y = *(const ac_node *const *)b;
    if (x->depth != y->depth)
        return x->depth < y->depth ? -1 : 1;
    // Ties at one depth fall back to id, i.e. creation order, so the order does not depend on
    // qsort.
    return x->id < y->id ? -1 : x->id > y->id;
}

int cmp_id(const void *a, const void *b)
{
    const ac_node *x = *(const ac_node *const *)a, *y = *(const ac_node *const *)b;
    return x->id < y->id ? -1 : x->id > y->id;
}

// Gives a breadth-first order, so every node comes after its parent and after any shallower fail
// node.
static std::vector<ac_node *> by_depth(ac_trie *root)
{
    std::vector<ac_node *> order((size_t)root->count);
    for (int i = 0; i < root->count; i++)
        order[(size_t)i] = &root->nodes[i];
    qsort(order.data(), order.size(), sizeof(ac_node *), cmp_depth);
    return order;
}

/* ---- fail links ---- */

/* The fail node's rules join the node's list, in id order, once each. */
static int merge_rules(ac_node *n, const ac_node *f)
{
    // The result can hold at most both lists, so it is allocated at exactly that size.
    int cap = n->nlist + f->nlist;
    ac_rule_ref *out = (ac_rule_ref *)zvc_ac_realloc(nullptr, (size_t)cap * sizeof(ac_rule_ref));
    if (!out)
        return -1;
    int i = 0, j = 0, k = 0;
    while (i < n->nlist || j < f->nlist) {
        // On equal ids the node's own entry is kept and the fail node's is skipped.
        if (j == f->nlist || (i < n->nlist && n->rules[i].id < f->rules[j].id)) {
            out[k++] = n->rules[i++];
        } else if (i == n->nlist || f->rules[j].id < n->rules[i].id) {
            out[k++] = f->rules[j++];
        } else {
            out[k++] = n->rules[i++];
            j++;
        }
    }
    // Node ids {2,5} merged with fail ids {1,5} give {1,2,5}: k is 3 and one rule was added.
    int added = k - n->nlist;
    free(n->rules);
    n->rules = out;
    n->nlist = k;
    n->listcap = cap;
    n->nrules += added;
    return added;
}

void add_faillinks(ac_trie *root)
{
    new_root(root);
    std::vector<ac_node *> order = by_depth(root);
    ac_node *nodes = root->nodes;
    for (ac_node *n : order) {
        // The root and its children fail to the root.
        if (n->depth <= 1) {
            n->fail = 0;
            continue;
        }
        // Starts at the parent's fail node and follows fail links until some node has a child on
        // this byte or the root is reached; for patterns "he" and "she", node "she" has parent
        // "sh" failing to "h", whose child 'e' makes "he" the fail node.
        int f = nodes[n->parent].fail, to;
        for (;;) {
            to = find_kid(&nodes[f], n->byte);
            if (to >= 0 || f == 0)
                break;
            f = nodes[f].fail;
        }
        n->fail = to >= 0 ? to : 0;
        // Marks nodes that some other node fails to.
        if (n->fail != 0)
            nodes[n->fail].fail_target = 1;
    }
    /* A node lists every pattern that ends there: its fail node, shallower
     * and so complete already, ends its own and their suffixes. */
    long long entries = 0;
    // A second pass in the same order, so each fail node's list is already merged before it is
    // copied.
    for (ac_node *n : order) {
        const ac_node *f = &nodes[n->fail];
        if (n->depth > 0 && f->nrules > 0 && merge_rules(n, f) < 0)
            trie_out_of_memory();
        entries += n->nrules;
        // Stops before the total rule entries times ZVX_RULE_SIZE could exceed 32 bits.
        if (entries > (long long)(UINT32_MAX / ZVX_RULE_SIZE))
            too_large(root->count, entries);
    }
}

/* ---- completion ---- */

static int is_full(const ac_node *n) { return n->depth < FULL_DEPTH || n->nchild > SPARSE_KIDS; }

void optimizepattern(ac_trie *root)
{
    new_root(root);
    std::vector<ac_node *> order = by_depth(root);
    ac_node *nodes = root->nodes;
    /* A full state takes, for each byte it has no child on, the child of
     * its nearest fail node that has one. */
    for (ac_node *n : order) {
        if (!is_full(n))
            continue;
        // A row of 256 targets, -1 meaning not yet known.
        n->slot = (int32_t *)zvc_ac_realloc(nullptr, ROW_WORDS * sizeof(int32_t));
        if (!n->slot)
            trie_out_of_memory();
        for (int b = 0; b < ROW_WORDS; b++)
            n->slot[b] = -1;
        for (int k = 0; k < n->nkids; k++)
            n->slot[n->kids[k].byte] = n->kids[k].node;
        // The nearest fail node wins, because a slot is set only while it is still -1; the root is
        // left for the next pass.
        for (int f = n->fail; f != 0 && n->depth > 0; f = nodes[f].fail)
            for (int k = 0; k < nodes[f].nkids; k++)
                if (n->slot[nodes[f].kids[k].byte] < 0) {
                    n->slot[nodes[f].kids[k].byte] = nodes[f].kids[k].node;
                    // Each borrowed transition counts as a child.
                    n->nchild++;
                }
    }
    /* The rest go where the root goes. */
    for (ac_node *n : order) {
        // Only full states have a row.
        if (!n->slot)
            continue;
        for (int b = 0; b < ROW_WORDS; b++)
            if (n->slot[b] < 0) {
                int kid = find_kid(&nodes[0], (uint8_t)b);
                // A byte the root has no child on leads back to the root.
                n->slot[b] = kid >= 0 ? kid : 0;
            }
    }
}

/* ---- compilation ---- */

void initpattern(uint8_t *desc) { memset(desc, 0, ZVX_PATTERN_DESC_SIZE); }

// Packs the state number above two flag bits: 2 for sparse and 1 for a matching state; sparse
// state 5 with rules gives 5<<2|2|1 = 23.
static uint32_t transition(const ac_trie *root, int target)
{
    const ac_node *t = &root->nodes[target];
    return ((uint32_t)t->state << 2) | (t->sparse ? 2u : 0u) | (t->nrules ? 1u : 0u);
}

// Zero-filled storage of the given size; running out of memory ends the process.
static uint8_t *array_of(std::vector<uint8_t> *a, long long bytes)
{
    try {
        a->assign((size_t)bytes, 0);
    } catch (const std::bad_alloc &) {
        fputs("compilepattern: memory allocation failed\n", stderr);
        exit(1);
    }
    return a->data();
}

/* A matching state's run: the first entry says whether all its rules have
 * one length and whether any belongs to a TCP or UDP type; the last ends it. */
static void copy_run(const ac_node *n, uint8_t *rules, uint32_t first)
{
    // first counts entries from 1, since compilepattern starts at 1 and entry 0 stays zero.
    uint8_t *run = rules + (size_t)first * ZVX_RULE_SIZE;
    int same = 1;
    uint8_t types = 0;
    for (int k = 0; k < n->nlist; k++) {
        memcpy(run + (size_t)k * ZVX_RULE_SIZE, n->rules[k].rule, ZVX_RULE_SIZE);
        same &= n->rules[k].rule[RL_LENGTH] == n->rules[0].rule[RL_LENGTH];
        types |= n->rules[k].rule[RL_FLAGS] & (RLF_TCP | RLF_UDP);
    }
    // Only the first entry of a run carries the same-length and TCP/UDP summary.
    run[RL_FLAGS] |= (uint8_t)((same ? RLF_SAMELEN : 0) | types);
    // The last entry is marked RLF_INIT so the run's end is known.
    run[(size_t)(n->nlist - 1) * ZVX_RULE_SIZE + RL_FLAGS] |= RLF_INIT;
}

static void full_row(const ac_trie *root, const ac_node *n, uint8_t *row)
{
    for (int b = 0; b < ROW_WORDS; b++) {
        // Without a row, only the node's own children are used; a target of 0, the root, is
        // written as 0.
        int to = n->slot ? n->slot[b] : find_kid(n, (uint8_t)b);
        zvx_put32(row + 4 * b, to > 0 ? transition(root, to) : 0);
    }
    /* Upper case goes where lower case goes. */
    memcpy(row + 4 * 'A', row + 4 * 'a', 26 * 4);
}

void compilepattern(zvc_pinfo *ps, ac_trie *root, uint8_t *desc, std::vector<uint8_t> arrays[ZVX_AUTOMATON_ARRAYS])
{
    new_root(root);
    ac_node *nodes = root->nodes;
    // The root is full state 0, and the other full nodes take 1, 2 and so on in id order.
    int n = root->count, full = 1, sparse = 0, branches = 0;
    nodes[0].state = 0;
    for (int i = 1; i < n; i++) {
        ac_node *node = &nodes[i];
        // The same test as is_full, reversed.
        if (node->depth >= FULL_DEPTH && node->nchild <= SPARSE_KIDS) {
            if (node->state)
                fputs("!oops\n", stderr);
            node->sparse = 1;
            sparse++;
            branches += node->nkids;
        } else {
            node->state = full++;
        }
    }
    fprintf(stderr, "total %d; simple tr: %d totbranch=%d\n", n, sparse, branches);
    // Sparse states follow the full ones: with 3 full states, sparse nodes get 3, 4, and so on in
    // id order.
    int states = full;
    for (int i = 1; i < n; i++)
        if (nodes[i].sparse)
            nodes[i].state = states++;
    for (int i = 0; i < n && zvc_statsfp; i++)
        fprintf(zvc_statsfp, "%d\t%d\t%d\t%s\n", nodes[i].state, nodes[i].depth, nodes[i].nchild,
                nodes[i].nrules ? "*" : "");

    long long rules = 0;
    for (int i = 1; i < n; i++)
        rules += nodes[i].nrules;
    // Read as signed so that negative counts are refused below.
    long long extra = (int32_t)zvx_get32(desc + ZVX_PD_EXTRA_RULE_COUNT);
    long long counters = (int32_t)zvx_get32(desc + ZVX_PD_COUNTER_COUNT);
    // One more entry than the rules, for the unused entry 0.
    long long entries = rules + extra + 1;
    if (states >= AC_STATE_LIMIT || entries * ZVX_RULE_SIZE > UINT32_MAX || extra < 0 || counters < 0)
        too_large(states, entries);
    // Each sparse state holds its children plus an end marker.
    long long sparse_entries = branches + sparse;
    uint8_t *rows = array_of(&arrays[AC_FULL], (long long)full * ZVX_FULL_ROW_SIZE);
    uint8_t *starts = array_of(&arrays[AC_SPARSE_START], 4LL * states);
    uint8_t *entry = array_of(&arrays[AC_SPARSE], 4 * sparse_entries);
    uint8_t *fails = array_of(&arrays[AC_FAIL], 4LL * states);
    uint8_t *first = array_of(&arrays[AC_FIRST_RULE], 4LL * states);
    uint8_t *table = array_of(&arrays[AC_RULES], entries * ZVX_RULE_SIZE);
    array_of(&arrays[AC_SCRATCH], entries * ZVX_RULE_SCRATCH_SIZE);
    array_of(&arrays[AC_COUNTER_MAP], 4 * (counters + 1));

    uint32_t next_rule = 1, next_entry = 0;
    for (int i = 0; i < n; i++) {
        const ac_node *node = &nodes[i];
        uint32_t s = (uint32_t)node->state;
        const ac_node *f = &nodes[node->fail];
        // A fail target is written as its state times two, plus one if it is sparse.
        zvx_put32(fails + 4 * s, (uint32_t)f->state * 2 + (f->sparse ? 1 : 0));
        if (node->nrules && node->nlist == 0)
            fprintf(stderr, "error: empty rulelist for matching state %d\n", node->state);
        if (node->nlist) {
            zvx_put32(first + 4 * s, next_rule);
            copy_run(node, table, next_rule);
            next_rule += (uint32_t)node->nlist;
        }
        if (!node->sparse) {
            full_row(root, node, rows + (size_t)s * ZVX_FULL_ROW_SIZE);
            continue;
        }
        zvx_put32(starts + 4 * s, next_entry);
        for (int k = 0; k < node->nkids; k++)
            zvx_put32(entry + 4 * next_entry++, node->kids[k].byte | (transition(root, node->kids[k].node) << 12));
        zvx_put32(entry + 4 * next_entry++, SPARSE_END);
    }

    zvx_put32(desc + ZVX_PD_SPARSE_ENTRY_COUNT, (uint32_t)sparse_entries);
    zvx_put32(desc + ZVX_PD_STATE_COUNT, (uint32_t)states);
    zvx_put32(desc + ZVX_PD_RULE_COUNT, (uint32_t)rules);
    zvx_put32(desc + ZVX_PD_SPARSE_START_COUNT, (uint32_t)states);
    zvx_put32(desc + ZVX_PD_FIRSTONEWAY, (uint32_t)full);
    zvx_put32(desc + ZVX_PD_FIRSTMATCHING, (uint32_t)full);
    zvx_put32(desc + ZVX_PD_FULL_STATE_COUNT, (uint32_t)full);
}

// Leaves the trie empty, so new_root can build it again.
void ac_trie_free(ac_trie *root)
{
    for (int i = 0; i < root->count; i++) {
        free(root->nodes[i].kids);
        free(root->nodes[i].slot);
        free(root->nodes[i].rules);
    }
    free(root->nodes);
    root->nodes = nullptr;
    root->count = root->capacity = 0;
}

/* ---- debug dumps ---- */

static std::string path_of(const ac_node *node, const ac_trie *root)
{
    std::vector<uint8_t> bytes;
    // Collects bytes from the node up to the root, then prints them root first, with non-printable
    // bytes as \x escapes.
    for (const ac_node *n = node; n->id != 0; n = &root->nodes[n->parent])
        bytes.push_back(n->byte);
    std::string s;
    for (auto b = bytes.rbegin(); b != bytes.rend() && s.size() < PATH_MAX_CHARS; ++b) {
        char hex[8];
        if (*b >= 0x20 && *b < 0x7F)
            s += (char)*b;
        else {
            snprintf(hex, sizeof hex, "\\x%02x", *b);
            s += hex;
        }
    }
    return s;
}

// Appends * for a matching node and ! for one with no children, counting the transitions
// optimizepattern added.
std::string PN(const ac_node *node, const ac_trie *root)
{
    if (node->id == 0)
        return "root";
    std::string s = "id " + std::to_string(node->id) + " depth " + std::to_string(node->depth) + ": ";
    s += path_of(node, root);
    if (node->nrules)
        s += "*";
    if (node->nchild == 0)
        s += "!";
    return s;
}

void dumptrie(const ac_node *node, const ac_trie *root)
{
    printf("node %03d (%s) ", node->id, node->id ? path_of(node, root).c_str() : "root");
    if (node->nrules)
        printf("* ");
    if (node->sparse)
        printf("XXX ");
    if (node->nchild == 0)
        printf("! ");
    if (node->fail != 0)
        printf("fail-> %s", PN(&root->nodes[node->fail], root).c_str());
    printf("\n");
    for (int b = 0; b < ROW_WORDS; b++) {
        int to = node->slot ? node->slot[b] : find_kid(node, (uint8_t)b);
        // Skips missing children; without a row, transitions back to the root are also left out.
        if (to < 0 || (!node->slot && to == 0))
            continue;
        printf("\t%02x '%c' -> %d (%s)\n", b, b >= 0x20 && b < 0x7F ? b : '.', to,
               PN(&root->nodes[to], root).c_str());
    }
}

void dumppset(const ac_trie *root)
{
    printf("%d nodes\n", root->count);
    for (int i = 0; i < root->count; i++)
        dumptrie(&root->nodes[i], root);
}
