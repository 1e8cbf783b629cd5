/* The rule instruction assembler's encoding half: every mnemonic with its
 * opcode and operand rules, the context check and the instruction table
 * check.  Each command becomes one 12-byte instruction, lexregion three. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc_asm.h"
#include "zvc_optab.h"

#define OPF_DST 0x0Fu
#define OPF_AREG 0x10u
#define OPF_BREG 0x20u
#define OP_NEGATE 0x80
#define MAX_COUNTER 8190
#define FILTER_STRING_MAX 255

enum {
    OP_CLOSE = 58, OP_MODINSERT = 70, OP_MODREMOVE = 71,
};

/* The modules of the driver's stream stack; 0 cannot be named. */
static const char *const modnames[] = {"top", "scan", "lex", "base64", "uri", "zed"};

enum asm_kind {
    AK_PLAIN, AK_VALUE, AK_STATE, AK_LOADSIZE, AK_VAR, AK_GVAR, AK_TAG, AK_FLUSH, AK_ZERO, AK_SKIP, AK_JUMP, AK_TEXT,
    AK_STARTCOUNT, AK_COUNTER, AK_PG, AK_PGCMP, AK_CALL, AK_LEX, AK_LEXREGION, AK_MODINSERT, AK_STRPAIR,
    AK_STRLOAD, AK_COPY, AK_DRULE_ALLOC, AK_DRULE_INCOMING, AK_DRULE_PROTO, AK_SIGNAL,
    /* the editing mnemonics, unknown inside subs and application types */
    AK_EDIT_STRING, AK_EDIT_NUMBER, AK_EDIT_PLAIN,
};

struct asm_row {
    const char *name;
    int opcode;
    int kind;
    int arg; /* loadle/loadbe: the 4-byte opcode; pgcmp forms: A */
};

static const asm_row mnemonics[] = {
    {"eq", 2, AK_VALUE, 0}, {"gt", 5, AK_VALUE, 0}, {"lt", 6, AK_VALUE, 0}, {"ugt", 7, AK_VALUE, 0},
    {"ult", 8, AK_VALUE, 0}, {"mgt", 9, AK_VALUE, 0}, {"mlt", 10, AK_VALUE, 0}, {"add", 11, AK_VALUE, 0},
    {"sub", 13, AK_VALUE, 0}, {"mask", 3, AK_VALUE, 0}, {"and", 4, AK_VALUE, 0}, {"or", 14, AK_VALUE, 0},
    {"xor", 12, AK_VALUE, 0}, {"mul", 15, AK_VALUE, 0}, {"div", 16, AK_VALUE, 0}, {"mod", 17, AK_VALUE, 0},
    {"shiftl", 18, AK_VALUE, 0}, {"shiftr", 19, AK_VALUE, 0}, {"load", 21, AK_VALUE, 0},
    {"loadimm", 21, AK_VALUE, 0}, {"loadimmh", 22, AK_VALUE, 0}, {"load1", 23, AK_PLAIN, 0},
    {"loadle", 25, AK_LOADSIZE, 27}, {"loadbe", 24, AK_LOADSIZE, 26}, {"stateset", 21, AK_STATE, 0},
    {"setstate", 21, AK_STATE, 0}, {"loadvar", 28, AK_VAR, 0}, {"storevar", 29, AK_VAR, 0},
    {"gloadvar", 30, AK_GVAR, 0}, {"gstorevar", 31, AK_GVAR, 0}, {"gadd", 32, AK_GVAR, 0},
    {"open", 57, AK_TAG, 0}, {"ifopen", 61, AK_TAG, 0}, {"close", 58, AK_TAG, 0}, {"flush", 60, AK_FLUSH, 0},
    {"cancel", 59, AK_PLAIN, 0}, {"break", 1, AK_ZERO, 0}, {"skip", 62, AK_SKIP, 0}, {"jump", 64, AK_JUMP, 0},
    {"log", 55, AK_TEXT, 0}, {"logr", 56, AK_PLAIN, 0}, {"drop", 51, AK_TEXT, 0}, {"dropq", 52, AK_TEXT, 0},
    {"setdrop", 53, AK_TEXT, 0}, {"clrdrop", 54, AK_ZERO, 0}, {"clrcount", 50, AK_PLAIN, 0},
    {"startcount", 49, AK_STARTCOUNT, 0}, {"counter", 69, AK_COUNTER, 0}, {"pg", 33, AK_PG, 0},
    {"pgreset", 36, AK_PLAIN, 0}, {"pgset", 33, AK_PLAIN, 0}, {"pgclr", 34, AK_PLAIN, 0},
    {"pgtest", 35, AK_PLAIN, 0}, {"pgcnteq", 37, AK_PLAIN, 0}, {"pgcntne", 165, AK_PLAIN, 0},
    {"pgcnteqx", 38, AK_PLAIN, 0}, {"pgnone", 37, AK_PGCMP, 0}, {"pgany", 165, AK_PGCMP, 0},
    {"pgall", 37, AK_PGCMP, 255}, {"pgnotall", 165, AK_PGCMP, 255}, {"call", 63, AK_CALL, 0},
    {"lex", 67, AK_LEX, 0}, {"lexregion", 68, AK_LEXREGION, 0}, {"modscope", 72, AK_PLAIN, 0},
    {"modinsert", 70, AK_MODINSERT, 0}, {"modremove", 71, AK_PLAIN, 0}, {"stralloc", 73, AK_PLAIN, 0},
    {"strfree", 74, AK_PLAIN, 0}, {"strtod", 77, AK_PLAIN, 0}, {"strtox", 78, AK_PLAIN, 0},
    {"strfmtx", 79, AK_PLAIN, 0}, {"strfmtd", 80, AK_PLAIN, 0}, {"strget", 81, AK_PLAIN, 0},
    {"strset", 82, AK_STRPAIR, 0}, {"strsubstr", 85, AK_STRPAIR, 0}, {"strtrunk", 84, AK_PLAIN, 0},
    {"strcat", 75, AK_PLAIN, 0}, {"strlen", 83, AK_PLAIN, 0}, {"strload", 76, AK_STRLOAD, 0},
    {"strnote2", 86, AK_PLAIN, 0}, {"strnote2_ip", 87, AK_PLAIN, 0}, {"copy", 46, AK_COPY, 0},
    {"drule_alloc", 88, AK_DRULE_ALLOC, 0}, {"drule_timeout", 96, AK_PLAIN, 0},
    {"drule_dest_ports", 94, AK_PLAIN, 0}, {"drule_dest_ip", 91, AK_PLAIN, 0},
    {"drule_dest_ip_mask", 92, AK_PLAIN, 0}, {"drule_source_ports", 93, AK_PLAIN, 0},
    {"drule_source_ip", 89, AK_PLAIN, 0}, {"drule_source_ip_mask", 90, AK_PLAIN, 0},
    {"drule_incoming", 97, AK_DRULE_INCOMING, 0}, {"drule_proto", 95, AK_DRULE_PROTO, 0},
    {"drule_add", 98, AK_PLAIN, 0}, {"connection_proto", 103, AK_PLAIN, 0},
    {"connection_source_port", 99, AK_PLAIN, 0}, {"connection_dest_port", 100, AK_PLAIN, 0},
    {"connection_source_ip", 101, AK_PLAIN, 0}, {"connection_dest_ip", 102, AK_PLAIN, 0},
    {"packet_ip_proto", 104, AK_PLAIN, 0}, {"packet_interface", 105, AK_PLAIN, 0},
    {"packet_ip_header_len", 106, AK_PLAIN, 0}, {"packet_transport_header_len", 107, AK_PLAIN, 0},
    {"packet_transport_data_len", 108, AK_PLAIN, 0}, {"packet_ip_header_lex", 110, AK_LEX, 0},
    {"packet_transport_header_lex", 109, AK_LEX, 0}, {"debug", 113, AK_PLAIN, 0}, {"dump", 114, AK_TEXT, 0},
    {"offset", 115, AK_PLAIN, 0}, {"signal", 112, AK_SIGNAL, 0}, {"replace", 42, AK_EDIT_STRING, 0},
    {"insert", 44, AK_EDIT_STRING, 0}, {"delete", 45, AK_EDIT_NUMBER, 0}, {"fill", 43, AK_EDIT_NUMBER, 0},
    {"tokcmp", 0, AK_EDIT_PLAIN, 0},
};

struct asm_insn {
    int opcode = 0;
    uint32_t flags = 0;
    uint32_t a = 0, b = 0;
};

/* What every mnemonic starts from. */
struct asm_view {
    const asm_cmd *cmd;
    int a_index;          /* the operand A comes from; count when none */
    uint32_t b_value;     /* operand 1, which several mnemonics pack into A */
    int b_is_reg;
};

static int is_register(const asm_operand &o) { return (o.type & (ASM_REG | ASM_TREG)) != 0; }

static const char *operand_text(const asm_cmd *c, int i) { return i < c->count ? c->op[i].text.c_str() : ""; }

static uint32_t operand_value(const asm_cmd *c, int i) { return i < c->count ? c->op[i].value : 0; }

/* Operand i where only a number may stand: one checked when the command
 * was split, or an error here for any other text; 0 when it is missing. */
static uint32_t number_operand(zvc_pinfo *ps, const asm_cmd *c, int i)
{
    if (i >= c->count)
        return 0;
    const asm_operand *o = &c->op[i];
    if (o->type == ASM_NUM && asm_numeric(o->text.c_str()))
        return o->value;
    if (o->type == ASM_NAME) /* reported with the other operands */
        return 0;
    uint32_t v = 0;
    zvc_i32_attr(ps, "operand", o->text.c_str(), &v);
    return v;
}

static uint32_t state_operand(zvc_pinfo *ps, const asm_cmd *c, int i)
{
    return i < c->count ? get_state(ps, operand_text(c, i)) : 0;
}

static int in_sub(const zvc_pinfo *ps) { return (ps->ctx_flags & ZVC_CTX_NEST_MASK) != 0; }

uint8_t *zvc_open_filter(zvc_pinfo *ps)
{
    return ps->filter_open ? zvc_at(&ps->filters, ps->filters.count, ZVX_FLTDEF_SIZE) : nullptr;
}

uint8_t *zvc_current_rule(zvc_pinfo *ps)
{
    if (!(ps->ctx_flags & ZVC_CTX_RULE))
        return nullptr;
    if (ps->ctx_flags & ZVC_CTX_EVENT)
        return ps->event_rules.count ? zvc_at(&ps->event_rules, ps->event_rules.count - 1, ZVX_RULE_SIZE) : nullptr;
    const zvc_array *a = &ps->tag_rules[ps->current_tag];
    int next = ps->tag_rule_count[ps->current_tag];
    return next < a->capacity ? zvc_at(a, next, ZVX_RULE_SIZE) : nullptr;
}

static const asm_row *find_mnemonic(const char *name)
{
    for (const asm_row &r : mnemonics)
        if (strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

static void generic(zvc_pinfo *ps, const asm_cmd *c, const zvc_parsetab *row, asm_insn *in)
{
    const char *mn = c->mnemonic.c_str();
    if (c->count != row->argc)
        errf(ps, "incorrect %d args for %s (requires %d)", c->count, mn, row->argc);
    for (int k = 0; k < c->count && k < row->argc; k++)
        if (!(c->op[k].type & row->types[k]))
            errf(ps, "invalid arg %d type for %s", k, mn);
    if (c->count == 0 || !is_register(c->op[0]))
        errf(ps, "dst not reg");
    in->opcode = row->opcode;
    in->flags = operand_value(c, 0) & OPF_DST;
    if (c->count > 1) {
        in->a = c->op[1].value;
        if (is_register(c->op[1]))
            in->flags |= OPF_AREG;
    }
    if (c->count > 2) {
        in->b = c->op[2].value;
        if (is_register(c->op[2]))
            in->flags |= OPF_BREG;
    }
}

/* The default operands: a register operand 0 is the destination and A
 * comes from operand 1 when there is one; otherwise A is operand 0. */
static asm_view defaults(const asm_cmd *c, asm_insn *in)
{
    asm_view v = {c, c->count, operand_value(c, 1), c->count > 1 && is_register(c->op[1])};
    if (c->count == 0)
        return v;
    v.a_index = 0;
    if (is_register(c->op[0])) {
        in->flags = c->op[0].value & OPF_DST;
        if (c->count >= 2)
            v.a_index = 1;
    }
    in->a = c->op[v.a_index].value;
    if (is_register(c->op[v.a_index]))
        in->flags |= OPF_AREG;
    return v;
}

static void set_a(asm_insn *in, uint32_t a)
{
    in->a = a;
    in->flags &= ~OPF_AREG;
}

/* A zero A means the destination register. */
static void a_or_destination(asm_insn *in)
{
    if (in->a == 0) {
        in->flags |= OPF_AREG;
        in->a = in->flags & OPF_DST;
    }
}

/* The index of a named sub, type, event or global variable; -1 when the
 * name is not defined, which the caller reports. */
static uint32_t named(const smap *m, const char *name, int *missing)
{
    int v = smap_find(m, name);
    *missing = v < 0;
    return (uint32_t)v;
}

/* Connection variables: A packs the application type above the index. */
static int variable(zvc_pinfo *ps, const asm_cmd *c, asm_insn *in)
{
    std::string name = operand_text(c, 1);
    int index = smap_find(&ps->conn_var_index, name.c_str());
    uint8_t *fd = zvc_open_filter(ps);
    if (index < 0 && !in_sub(ps) && fd) {
        name = std::to_string((int)zvx_get32(fd + FD_ID)) + ":" + name;
        index = smap_find(&ps->conn_var_index, name.c_str());
    }
    if (index < 0) {
        errf(ps, "undefined variable name %s", operand_text(c, 1));
        return -1;
    }
    /* The index is the low half of A, beside the type. */
    if (index > 0xFFFF) {
        errf(ps, "variable %s: more than 65536 connection variables in its type", operand_text(c, 1));
        return -1;
    }
    int type = smap_find(&ps->conn_var_type, name.c_str());
    set_a(in, ((uint32_t)type << 16) | (uint32_t)index);
    return 0;
}

static void jump(zvc_pinfo *ps, const asm_cmd *c, int index, asm_insn *in)
{
    int32_t ahead = (int32_t)in->a;
    /* A jump back would leave the block before its first instruction, or
     * wrap past the end-of-block check. */
    if (ahead < 0 && c->count > 0 && c->op[0].type == ASM_NUM) {
        errf(ps, "jump operand 1=\"%.64s\": not a number from 0 to %d", c->op[0].text.c_str(), INT_MAX);
        set_a(in, (uint32_t)index);
        return;
    }
    if (ahead <= 0)
        notef(ps, "invalid non forward jump");
    uint32_t target = (uint32_t)index + (uint32_t)ahead;
    set_a(in, target);
    /* Summed wide: a jump far ahead must not wrap round to a small one. */
    int64_t reach = (int64_t)index + ahead;
    if (reach > ps->jump_target)
        ps->jump_target = reach > INT_MAX ? INT_MAX : (int)reach;
}

/* The counting instruction gives its rule the tag's next counter number. */
static void startcount(zvc_pinfo *ps, asm_insn *in)
{
    if (in_sub(ps) || (ps->ctx_flags & ZVC_CTX_EVENT)) {
        errf(ps, "cannot use startcount in sub");
        return;
    }
    a_or_destination(in);
    uint8_t *rule = zvc_current_rule(ps);
    if (!rule)
        return;
    /* A rule with trailing classes keeps the counter its pattern took; the
     * one its code starts must be the next. */
    int number = ps->tag_counters[ps->current_tag] + 1;
    if (rule[17] && zvx_get16(rule + 34) != number - 1) {
        errf(ps, "internal error on suffix counter");
        return;
    }
    if (number > MAX_COUNTER) {
        errf(ps, "too many counters");
        return;
    }
    ps->tag_counters[ps->current_tag] = number;
    if (!rule[17])
        zvx_put16(rule + 34, (uint16_t)number);
    rule[37] |= 0x02;
    ps->pending_counter = 1;
    ps->counter_expected = 1;
}

/* A filter's per-filter flag numbers count from 1. */
static void pg(zvc_pinfo *ps, asm_insn *in)
{
    if (in_sub(ps)) {
        errf(ps, "can't use 'pg' in sub, use explicit pgset instead");
        return;
    }
    uint8_t *fd = zvc_open_filter(ps);
    if (fd && zvx_get16(fd + 20) == 0xFFFF) {
        errf(ps, "too many 'pg' flags in one filter");
        return;
    }
    uint16_t number = (uint16_t)((fd ? zvx_get16(fd + 20) : 0) + 1);
    if (fd)
        zvx_put16(fd + 20, number);
    set_a(in, number);
    uint8_t *rule = zvc_current_rule(ps);
    if (rule)
        rule[37] |= 0x10;
}

static void modinsert(zvc_pinfo *ps, const asm_cmd *c, asm_insn *in)
{
    const char *name = operand_text(c, 0);
    set_a(in, number_operand(ps, c, 1));
    in->flags &= ~OPF_DST;
    for (unsigned m = 1; m < sizeof modnames / sizeof *modnames; m++)
        if (strcmp(name, modnames[m]) == 0) {
            in->flags |= m;
            return;
        }
    int type = smap_find(&ps->types, name);
    if (type < 0) {
        errf(ps, "unrecognised module/type name");
        return;
    }
    in->flags |= 2;
    in->b = (uint32_t)type;
}

/* A dynamic port named before its application type takes its virtual port
 * now; the type that defines it later keeps it. */
static uint32_t dynamic_port(zvc_pinfo *ps, const char *name)
{
    int vport = smap_find(&ps->dport_defined, name);
    if (vport < 0)
        vport = smap_find(&ps->dport_referenced, name);
    if (vport < 0) {
        vport = (int)ps->next_vport++;
        if (smap_add(&ps->dport_referenced, name, vport) == -2)
            errf(ps, "out of memory");
    }
    return (uint32_t)vport;
}

/* The editing mnemonics: A packs operand 1 above low, and is a register
 * exactly when operand 1 is. */
static void pack_edit_operand(const asm_view &v, uint32_t low, asm_insn *in)
{
    in->a = (v.b_value << 16) | (low & 0xFFFF);
    in->flags = (in->flags & ~OPF_AREG) | (v.b_is_reg ? OPF_AREG : 0);
}

/* replace and insert: the low half is the string's offset within the
 * filter's own strings. */
static void edit_string(zvc_pinfo *ps, const asm_cmd *c, const asm_view &v, asm_insn *in)
{
    int at = addprocstr(ps, operand_text(c, 0));
    uint8_t *fd = zvc_open_filter(ps);
    uint32_t rel = (uint32_t)at - (fd ? zvx_get32(fd + FD_POOL_BASE) : 0);
    if (at >= 0 && rel > FILTER_STRING_MAX)
        errf(ps, "per filter string data limit exceeded");
    pack_edit_operand(v, rel, in);
}

/* Mnemonics with operand rules of their own; 0, or -1 when the command
 * gives no instruction code. */
static int special(zvc_pinfo *ps, const asm_row *row, const asm_view &v, int index, asm_insn *in)
{
    const asm_cmd *c = v.cmd;
    const char *atext = operand_text(c, v.a_index);
    int missing = 0;
    switch (row->kind) {
    case AK_STATE:
        in->flags &= ~OPF_DST;
        set_a(in, state_operand(ps, c, v.a_index));
        break;
    case AK_LOADSIZE:
        if (in->a == 4)
            in->opcode = row->arg;
        else if (in->a != 2)
            errf(ps, "invalid load size");
        set_a(in, operand_value(c, 2));
        if (c->count >= 3 && is_register(c->op[2]))
            in->flags |= OPF_AREG;
        break;
    case AK_VAR:
        return variable(ps, c, in);
    case AK_GVAR:
        set_a(in, named(&ps->global_var_index, atext, &missing));
        if (missing)
            errf(ps, "undefined variable name %s", atext);
        break;
    case AK_TAG:
        set_a(in, (uint32_t)get_tag(ps, atext));
        break;
    case AK_FLUSH:
        set_a(in, number_operand(ps, c, v.a_index));
        break;
    case AK_ZERO:
        set_a(in, 0);
        break;
    case AK_SKIP:
        a_or_destination(in);
        break;
    case AK_JUMP:
        jump(ps, c, index, in);
        break;
    case AK_TEXT:
        /* A quoted operand is in the pool already. */
        if (c->count > 0 && c->op[0].type == ASM_STR)
            set_a(in, c->op[0].value);
        else
            set_a(in, (uint32_t)addstr_nt(ps, operand_text(c, 0)));
        break;
    case AK_STARTCOUNT:
        startcount(ps, in);
        break;
    case AK_COUNTER:
        in->a = operand_value(c, 0);
        break;
    case AK_PG:
        pg(ps, in);
        break;
    case AK_PGCMP:
        set_a(in, (uint32_t)row->arg);
        break;
    case AK_CALL:
        set_a(in, named(&ps->subs, atext, &missing));
        if (missing)
            errf(ps, "sub name not found");
        break;
    case AK_LEX:
    case AK_LEXREGION:
        set_a(in, named(&ps->types, atext, &missing));
        if (missing)
            errf(ps, "lex type not defined");
        break;
    case AK_MODINSERT:
        modinsert(ps, c, in);
        break;
    case AK_STRPAIR:
        set_a(in, (operand_value(c, 1) << 8) | operand_value(c, 2));
        break;
    case AK_STRLOAD:
        set_a(in, (uint32_t)addprocstr(ps, operand_text(c, 1)));
        break;
    case AK_COPY:
        set_a(in, (operand_value(c, 2) << 16) | (operand_value(c, 1) & 0xFFFF));
        break;
    case AK_DRULE_ALLOC:
        set_a(in, dynamic_port(ps, atext));
        break;
    case AK_DRULE_INCOMING:
        set_a(in, (uint32_t)boolattr(atext));
        break;
    case AK_DRULE_PROTO:
        if (strcmp(atext, "tcp") == 0)
            set_a(in, 6);
        else if (strcmp(atext, "udp") == 0)
            set_a(in, 17);
        break;
    case AK_SIGNAL:
        if (ps->ctx_flags & ZVC_CTX_EVENT)
            errf(ps, "cannot signal another event from inside an event rule");
        set_a(in, named(&ps->events, atext, &missing));
        if (missing)
            errf(ps, "event name '%s' not defined", atext);
        break;
    case AK_EDIT_STRING:
        edit_string(ps, c, v, in);
        break;
    case AK_EDIT_NUMBER:
        pack_edit_operand(v, in->a, in);
        break;
    default:
        break;
    }
    return 0;
}

/* How many operands a mnemonic reads: a register first is the
 * destination, and most then read A alone; more would be dropped. */
static int operands_taken(const asm_row *row, const asm_cmd *c)
{
    int destination = c->count > 0 && is_register(c->op[0]);
    switch (row->kind) {
    case AK_LOADSIZE: case AK_STRPAIR: case AK_COPY:
        return 3;
    case AK_STATE: case AK_JUMP: case AK_FLUSH:
        return 1; /* no destination: a register first would be dropped */
    case AK_VAR: case AK_STRLOAD: case AK_MODINSERT: case AK_EDIT_STRING: case AK_EDIT_NUMBER:
        return 2;
    case AK_TEXT: case AK_COUNTER:
        return 1;
    case AK_ZERO: case AK_PG: case AK_PGCMP:
        return destination; /* A is the mnemonic's own */
    default:
        return destination + 1;
    }
}

/* The operand a mnemonic reads as a name (or as other text: a state, a
 * boolean, a protocol, a string); -1 when it reads every one as a number. */
static int text_operand(const asm_row *row, const asm_view &v)
{
    const asm_cmd *c = v.cmd;
    switch (row->kind) {
    case AK_STATE: case AK_GVAR: case AK_TAG: case AK_CALL: case AK_LEX: case AK_LEXREGION:
    case AK_DRULE_ALLOC: case AK_DRULE_INCOMING: case AK_SIGNAL:
        return v.a_index;
    case AK_DRULE_PROTO: {
        const char *proto = operand_text(c, v.a_index);
        return strcmp(proto, "tcp") == 0 || strcmp(proto, "udp") == 0 ? v.a_index : -1;
    }
    case AK_VAR: case AK_STRLOAD:
        return 1;
    case AK_TEXT: case AK_MODINSERT: case AK_EDIT_STRING:
        return 0;
    default:
        return -1;
    }
}

/* Every operand where a number stands is one: a name there (a mistyped
 * register, a word) would otherwise be encoded as 0. */
static void check_numbers(zvc_pinfo *ps, const asm_row *row, const asm_view &v)
{
    const asm_cmd *c = v.cmd;
    int text = text_operand(row, v);
    int taken = operands_taken(row, v.cmd);
    for (int i = 0; i < c->count && i < taken; i++)
        if (i != text && c->op[i].type == ASM_NAME) {
            uint32_t ignored;
            zvc_i32_attr(ps, "operand", c->op[i].text.c_str(), &ignored);
        }
}

/* Operands packed into a part of A, and the largest value each part takes. */
static const struct {
    int kind;
    int operand;
    uint32_t max;
} packed_operands[] = {
    {AK_STRPAIR, 1, 0xFFFFFF}, {AK_STRPAIR, 2, 0xFF},       {AK_COPY, 1, 0xFFFF},        {AK_COPY, 2, 0xFFFF},
    {AK_EDIT_STRING, 1, 0xFFFF}, {AK_EDIT_NUMBER, 0, 0xFFFF}, {AK_EDIT_NUMBER, 1, 0xFFFF},
};

/* A number too large for its part of A would wrap into the part beside it
 * (a negative one is its two's complement, as large). */
static void check_widths(zvc_pinfo *ps, const asm_row *row, const asm_cmd *c)
{
    for (const auto &p : packed_operands) {
        if (p.kind != row->kind || p.operand >= c->count)
            continue;
        const asm_operand *o = &c->op[p.operand];
        if (o->type == ASM_NUM && o->value > p.max)
            errf(ps, "%s operand %d=\"%.64s\": not a number from 0 to %u", c->mnemonic.c_str(), p.operand + 1,
                 o->text.c_str(), p.max);
    }
}

/* What each operand of a command may be, for every mnemonic. */
enum asm_slot {
    SLOT_REG,   /* a register alone: the destination */
    SLOT_NUM,   /* a number alone */
    SLOT_VALUE, /* a number, or a register (A's register bit) */
    SLOT_WORD,  /* a name or a number, looked up or read by the mnemonic */
    SLOT_TEXT,  /* a string or a word: a register there would be its name */
};

static int slot_of(const asm_row *row, const asm_view &v, int i)
{
    const asm_cmd *c = v.cmd;
    int dst = c->count > 0 && is_register(c->op[0]);
    switch (row->kind) {
    case AK_COPY: case AK_STRPAIR:
        return i == 0 ? SLOT_REG : SLOT_NUM;
    case AK_LOADSIZE:
        return i == 0 ? SLOT_REG : i == 1 ? SLOT_NUM : SLOT_VALUE;
    case AK_VAR: case AK_STRLOAD:
        return i == 0 ? SLOT_REG : SLOT_TEXT;
    case AK_STATE:
        return SLOT_WORD;
    case AK_JUMP: case AK_FLUSH:
        return SLOT_NUM;
    case AK_TEXT: case AK_COUNTER:
        return SLOT_TEXT;
    case AK_MODINSERT:
        return i == 0 ? SLOT_WORD : SLOT_NUM;
    case AK_EDIT_STRING:
        return i == 0 ? SLOT_TEXT : SLOT_VALUE;
    case AK_EDIT_NUMBER:
        /* Only the second may be a register (A's bit): a register first
         * would be taken for a destination these have not. */
        return i == 0 ? SLOT_NUM : SLOT_VALUE;
    case AK_TAG: case AK_GVAR: case AK_CALL: case AK_LEX: case AK_LEXREGION: case AK_DRULE_ALLOC:
    case AK_DRULE_INCOMING: case AK_SIGNAL:
        return dst && i == 0 ? SLOT_REG : SLOT_WORD;
    case AK_DRULE_PROTO:
        return dst && i == 0 ? SLOT_REG : i == text_operand(row, v) ? SLOT_WORD : SLOT_VALUE;
    default: /* the default operands: a destination, then A */
        return dst && i == 0 ? SLOT_REG : SLOT_VALUE;
    }
}

/* The words a boolean operand is written with: any other would be read
 * as true. */
static int is_boolean_word(const asm_operand &o)
{
    static const char *const words[] = {"true", "yes", "1", "false", "0"};
    for (const char *w : words)
        if (o.type != ASM_STR && strcasecmp(o.text.c_str(), w) == 0)
            return 1;
    return 0;
}

/* The numbers a slot takes, for the refusal. */
static std::string slot_range(const asm_row *row, int i)
{
    if (row->kind == AK_LOADSIZE && i == 1)
        return "the size 2 or 4";
    if (row->kind == AK_JUMP)
        return "a number from 0 to " + std::to_string(INT_MAX);
    for (const auto &p : packed_operands)
        if (p.kind == row->kind && p.operand == i)
            return "a number from 0 to " + std::to_string(p.max);
    return "a number from -2147483648 to 4294967295";
}

/* A register where a number stands would be encoded as its number, a
 * quoted string as its pool offset, a number where the destination stands
 * would leave r0 written: each is refused, naming the operand.  Returns
 * the count of refusals. */
static int check_kinds(zvc_pinfo *ps, const asm_row *row, const asm_view &v)
{
    const asm_cmd *c = v.cmd;
    const char *mn = c->mnemonic.c_str();
    int refused = 0;
    for (int i = 0; i < c->count && i < operands_taken(row, c); i++) {
        const asm_operand &o = c->op[i];
        int slot = slot_of(row, v, i);
        const char *why = nullptr;
        std::string range;
        if (slot == SLOT_REG && !is_register(o)) {
            why = "not a register";
        } else if ((slot == SLOT_NUM || slot == SLOT_VALUE) && o.type == ASM_STR) {
            range = "a string here, not " + slot_range(row, i);
        } else if ((slot == SLOT_NUM && is_register(o)) || (slot == SLOT_WORD && is_register(o))) {
            range = "a register here, not " + (slot == SLOT_NUM ? slot_range(row, i) : std::string("a name or number"));
        } else if (slot == SLOT_TEXT && is_register(o)) {
            range = "a register here, not a text (quote it to mean the text)";
        } else if (row->kind == AK_DRULE_INCOMING && i == v.a_index && !is_boolean_word(o)) {
            range = "not true, yes, 1, false or 0";
        }
        if (!range.empty())
            why = range.c_str();
        if (why) {
            errf(ps, "%s operand %d=\"%.64s\": %s", mn, i + 1, o.text.c_str(), why);
            refused++;
        }
    }
    return refused;
}

/* How many operands every use of a mnemonic needs: a missing one would
 * read as 0 (a jump to itself, state 0, an empty name). */
static int operands_needed(const asm_row *row, const asm_cmd *c)
{
    int destination = c->count > 0 && is_register(c->op[0]);
    switch (row->kind) {
    case AK_COPY: case AK_STRPAIR:
        return 3;
    case AK_LOADSIZE: case AK_VAR: case AK_STRLOAD: case AK_MODINSERT: case AK_EDIT_STRING: case AK_EDIT_NUMBER:
        return 2;
    case AK_STATE: case AK_JUMP: case AK_FLUSH:
        return 1;
    case AK_TAG: case AK_GVAR: case AK_CALL: case AK_LEX: case AK_LEXREGION: case AK_SIGNAL: case AK_DRULE_ALLOC:
    case AK_DRULE_INCOMING: case AK_DRULE_PROTO:
        return destination + 1;
    default:
        /* A dynamic rule's timeout, address, mask and ports are values it
         * cannot do without. */
        return strncmp(row->name, "drule_", 6) == 0 && strcmp(row->name, "drule_add") != 0 ? 1 : 0;
    }
}

/* A value left out would be encoded as 0, or as the destination itself;
 * one past those the mnemonic reads would be dropped. */
static void check_count(zvc_pinfo *ps, const asm_row *row, const asm_cmd *c)
{
    const char *mn = c->mnemonic.c_str();
    int taken = operands_taken(row, c);
    if (c->count > taken) {
        errf(ps, "%s takes %d operand%s here, not %d: \"%.64s\" is one too many", mn, taken, taken == 1 ? "" : "s",
             c->count, c->op[taken].text.c_str());
        return;
    }
    if (row->kind == AK_VALUE) {
        /* A lone register is A as well: fine for arithmetic (add r1 doubles
         * it), a constant answer for a comparison. */
        static const char *const compares[] = {"eq", "gt", "lt", "ugt", "ult"};
        int compare = 0;
        for (const char *name : compares)
            compare |= strcmp(name, row->name) == 0;
        if (c->count == 0)
            errf(ps, "%s needs a value", mn);
        else if (compare && c->count == 1 && is_register(c->op[0]))
            errf(ps, "%s needs a value to compare %s with", mn, c->op[0].text.c_str());
        return;
    }
    int needed = operands_needed(row, c);
    if (c->count < needed)
        errf(ps, "%s needs %d operand%s, not %d", mn, needed, needed == 1 ? "" : "s", c->count);
}

static void write_insn(zvc_pinfo *ps, int index, const asm_insn &in)
{
    uint8_t *op = zvc_at(&ps->ops, index, ZVX_OP_SIZE);
    zvx_put16(op, (uint16_t)in.opcode);
    op[2] = (uint8_t)in.flags;
    op[3] = 0;
    zvx_put32(op + 4, in.a);
    zvx_put32(op + 8, in.b);
}

void zvc_encode(zvc_pinfo *ps, const asm_cmd *c)
{
    int index = ps->ops.count;
    zvc_emit(ps, OP_NOP, 0, 0); /* appended before anything can fail */
    asm_insn in;
    auto g = parsemap.find(c->mnemonic);
    if (g != parsemap.end()) {
        generic(ps, c, &parsetab[g->second], &in);
        write_insn(ps, index, in);
        return;
    }
    const char *name = c->mnemonic.c_str();
    int negate = *name == '!';
    const asm_row *row = find_mnemonic(name + negate);
    int editing = row && row->kind >= AK_EDIT_STRING;
    if (!row || (editing && in_sub(ps))) {
        errf(ps, "unrecognised instruction");
        return;
    }
    asm_view v = defaults(c, &in);
    if (check_kinds(ps, row, v) == 0)
        check_count(ps, row, c);
    check_numbers(ps, row, v);
    check_widths(ps, row, c);
    in.opcode = row->opcode;
    if (special(ps, row, v, index, &in) != 0)
        return;
    int plain = in.opcode & ~OP_NEGATE;
    if (plain < ZVC_OPBAR_SIZE && (opbar[plain] & (1 << ps->state)))
        errf(ps, "instruction not allowed in this context");
    if (negate)
        in.opcode ^= OP_NEGATE;
    if (in.opcode >= ZVC_OPCHECK_SIZE || !opcheck[in.opcode])
        errf(ps, "internal op table check failed, instruction %s", name);
    write_insn(ps, index, in);
    if (row->kind == AK_LEXREGION) {
        zvc_emit(ps, OP_CLOSE, 0, 0);
        zvc_emit(ps, OP_MODREMOVE, 1, 0);
    }
}
