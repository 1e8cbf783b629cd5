/* The decoder type language: the elements of a type inside an application
 * type become the flat decoder program of {kind, argument} entries that the
 * driver interprets; code text between them becomes code blocks it calls.
 * Jumps whose target is known only at a closing name a symbol, which the
 * compile pass resolves. */
#include <stdlib.h>
#include <string.h>

#include "zvc.h"
#include "zvc_search.h"

/* Entry kinds this file writes by name. */
enum {
    DK_BYTE = 0, DK_BLOB = 5, DK_STRUCT = 6, DK_STRING = 7, DK_STRING_HOLD = 8, DK_DSTRING = 10,
    DK_DSTRING_NOCASE = 11, DK_DSTRING_END = 12, DK_REGEX = 13, DK_BYTESCAN = 14, DK_MUNCH = 15, DK_TOK = 16,
    DK_PEEK = 17, DK_BASE = 18, DK_CHOICE = 20, DK_CHOICE_END = 21, DK_CASE = 22, DK_DEFAULT = 23, DK_MIN = 24,
    DK_MAX = 25, DK_SCAN_BREAK = 26, DK_SCAN = 27, DK_SKIP_END = 28, DK_SCAN_TAG = 29, DK_CODE = 30,
    DK_LOOP = 31, DK_REP = 32, DK_CASE_END = 33, DK_ONERROR = 34, DK_JUMP_SYMBOL = 35, DK_JUMP = 36,
    DK_THEN = 37, DK_DO = 38, DK_UNWIND = 39, DK_LIMIT = 40, DK_LIMIT_END = 41, DK_TRY = 42, DK_TRY_END = 43,
    DK_CATCH = 44, DK_CATCH_END = 45, DK_TOKBUF = 46, DK_TOKBUF_END = 47, DK_TOKCLR = 48, DK_TOKCMP = 49,
    DK_NUMBER = 50, DK_PLUG = 51, DK_DBG = 52, DK_TRUE = 53, DK_FALSE = 54, DK_RET = 55, DK_HASHSTART = 56,
};

/* Control frames of the decoder program, on the parse state's stack. */
enum { FR_IF = 37, FR_WHILE = 38, FR_LIMIT = 40, FR_TRY = 42, FR_CATCH = 44, FR_TOKBUF = 46 };

enum { ORDER_NONE = 0, ORDER_LE = 1, ORDER_BE = 3 };

struct zvx_plug {
    const char *name;
    uint32_t id;
    uint32_t flags;
};

/* The driver's plug-in points that a plug element can name. */
const zvx_plug zvx_plugtab[] = {
    {"http:uri", 1, 0},
    {"http:response", 2, 0},
    {"http:header", 3, 0},
    {"http:value", 4, 0},
    {"http:post", 5, 0},
    {"http:get", 6, 0},
    {"http:method", 7, 0},
    {"http:connect", 8, 0},
    {"http:request_headers_end", 9, 0},
    {"http:socks", 10, 0},
    {"http:response_status_code", 11, 0},
    {"hash:judge", 12, 0x10000},
    {"http:response_headers_end", 13, 0},
    {nullptr, 14, 0},
};

uint32_t zvc_dec_emit(zvc_pinfo *ps, uint32_t kind, uint32_t arg)
{
    uint8_t *e = zvc_push(&ps->decoder, ZVX_DECODER_OP_SIZE);
    zvx_put32(e, kind);
    zvx_put32(e + 4, arg);
    return (uint32_t)ps->decoder.count - 1;
}

static uint32_t position(const zvc_pinfo *ps) { return (uint32_t)ps->decoder.count; }

static uint8_t *entry(zvc_pinfo *ps, uint32_t pos) { return zvc_at(&ps->decoder, (int)pos, ZVX_DECODER_OP_SIZE); }

static void set_arg(zvc_pinfo *ps, uint32_t pos, uint32_t arg) { zvx_put32(entry(ps, pos) + 4, arg); }

static void insert_entry(zvc_pinfo *ps, uint32_t pos, uint32_t kind, uint32_t arg)
{
    zvc_push(&ps->decoder, ZVX_DECODER_OP_SIZE);
    uint8_t *at = entry(ps, pos);
    memmove(at + ZVX_DECODER_OP_SIZE, at, (size_t)(ps->decoder.count - 1 - (int)pos) * ZVX_DECODER_OP_SIZE);
    zvx_put32(at, kind);
    zvx_put32(at + 4, arg);
}

static void remove_entry(zvc_pinfo *ps, uint32_t pos)
{
    uint8_t *at = entry(ps, pos);
    ps->decoder.count--;
    memmove(at, at + ZVX_DECODER_OP_SIZE, (size_t)(ps->decoder.count - (int)pos) * ZVX_DECODER_OP_SIZE);
    memset(entry(ps, (uint32_t)ps->decoder.count), 0, ZVX_DECODER_OP_SIZE);
}

static void close_code(zvc_pinfo *ps)
{
    zvc_emit(ps, OP_BREAK, 0, 0);
    zvc_emit(ps, OP_BREAK, 0, 0);
}

/* ---- frames ---- */

/* Every frame names a symbol of its own: two frames may open at the same
 * position, and a position would make their jumps meet. */
static void push_frame(zvc_pinfo *ps, int kind, uint32_t label)
{
    zvc_ctrl f = {kind, (int)label, -1};
    f.symbol = ps->next_decoder_symbol--;
    ps->ctrl.push_back(f);
}

static zvc_ctrl *top_frame(zvc_pinfo *ps, int kind)
{
    return !ps->ctrl.empty() && ps->ctrl.back().kind == kind ? &ps->ctrl.back() : nullptr;
}

static void bind_symbol(zvc_pinfo *ps, const zvc_ctrl *f)
{
    imap_add(&ps->decoder_symbols, f->symbol, (int)position(ps));
}

static uint32_t jump_to_end(zvc_pinfo *ps, const zvc_ctrl *f)
{
    return zvc_dec_emit(ps, DK_JUMP_SYMBOL, (uint32_t)f->symbol);
}

/* ---- attributes ---- */

struct typedef_elem;
typedef void (*elem_fn)(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);

struct typedef_elem {
    const char *name;
    elem_fn fn;
    const char *known[5]; /* the attributes the element takes */
    uint32_t kind, arg;   /* the entry of an element without rules of its own */
};

static uint32_t number_attr(const char **attrs, const char *name, uint32_t fallback)
{
    const char *v = zvc_attr(attrs, name);
    return v ? intattr(v) : fallback;
}

/* ---- elements ---- */

static void el_simple(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_dec_emit(ps, e->kind, e->arg);
}

static void el_exec(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    ps->exec_entry = (int)zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->ops.count);
    ps->exec_first_op = ps->ops.count;
    ps->state = ZVC_ST_CONTEXT;
}

/* A string search: the pattern goes to the pool (lowered for a case-blind
 * search) and a Horspool table points at it. */
static void el_string(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    uint32_t nocase = strcmp(e->name, "istr") == 0 || number_attr(attrs, "nocase", 0) != 0;
    uint32_t hold = number_attr(attrs, "hold", 0);
    int at = pat ? addprocstr(ps, pat) : -1;
    if (pat && at < 0)
        return;
    if (!pat || ps->pl_pool[at] == 0) {
        errf(ps, "missing pat attribute");
        return;
    }
    uint8_t *table = zvc_push(&ps->scan_tables, ZVX_SCAN_TABLE_SIZE);
    hp_prep(ps->pl_pool + at + 1, ps->pl_pool[at], table, (int)nocase);
    zvx_put32(table + 4 * HP_POOL, (uint32_t)at);
    zvx_put32(table + 4 * HP_NOCASE, nocase);
    zvc_dec_emit(ps, hold ? DK_STRING_HOLD : DK_STRING, (uint32_t)ps->scan_tables.count - 1);
}

static uint32_t register_attr(zvc_pinfo *ps, const char *text)
{
    int n;
    return isreg(ps, text, &n) ? (uint32_t)n : intattr(text);
}

static void el_dstring(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *reg = zvc_attr(attrs, "reg");
    if (!reg) {
        errf(ps, "missing <reg> for dstring");
        return;
    }
    zvc_dec_emit(ps, number_attr(attrs, "nocase", 0) ? DK_DSTRING_NOCASE : DK_DSTRING, register_attr(ps, reg));
    zvc_dec_emit(ps, number_attr(attrs, "hold", 0) ? DK_STRING_HOLD : DK_STRING, 0xFFFFFFFFu);
    zvc_dec_emit(ps, DK_DSTRING_END, 1);
}

static void el_regex(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    if (!pat) {
        errf(ps, "missing <name> for type");
        return;
    }
    uint8_t record[ZVX_REGEX_SIZE] = {};
    if (bpreg_compile(pat, (int)strlen(pat), record) != 0) {
        errf(ps, "error in regexp");
        return;
    }
    memcpy(zvc_push(&ps->regexes, ZVX_REGEX_SIZE), record, sizeof record);
    zvc_dec_emit(ps, DK_REGEX, (uint32_t)ps->regexes.count - 1);
}

static void el_limit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *len = zvc_attr(attrs, "len");
    if (!len)
        errf(ps, "limit missing required len attribute");
    push_frame(ps, FR_LIMIT, zvc_dec_emit(ps, DK_LIMIT, len ? intattr(len) : 0));
}

static void el_bytescan(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *byte = zvc_attr(attrs, "byte"), *pat = zvc_attr(attrs, "pat");
    if (!byte && !pat) {
        errf(ps, "missing byte for bytescan");
        return;
    }
    uint32_t b = byte ? intattr(byte) : (unsigned char)pat[0];
    if (b > 255) {
        errf(ps, "byte scan out of range");
        return;
    }
    zvc_dec_emit(ps, DK_BYTESCAN, b);
}

/* A byte set: 1 for the listed bytes, or after a leading '^' 0xFF for all
 * bytes but them.  The length byte counts up to 255 bytes: unsigned. */
static void el_munch(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    if (!pat) {
        errf(ps, "missing munch set");
        return;
    }
    int complement = pat[0] == '^';
    int at = addprocstr(ps, pat + complement);
    if (at < 0)
        return;
    uint8_t *set = zvc_push(&ps->byte_sets, ZVX_BYTE_SET_SIZE);
    memset(set, complement ? 0xFF : 0, ZVX_BYTE_SET_SIZE);
    const uint8_t *listed = ps->pl_pool + at;
    for (unsigned i = 1; i <= listed[0]; i++)
        set[listed[i]] = complement ? 0 : 1;
    zvc_dec_emit(ps, DK_MUNCH, (uint32_t)ps->byte_sets.count - 1);
}

static void el_byte_order(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    ps->byte_order = (int)e->arg;
}

static void int_constraints(zvc_pinfo *ps, const char **attrs)
{
    const char *min = zvc_attr(attrs, "min"), *max = zvc_attr(attrs, "max");
    if (min)
        zvc_dec_emit(ps, DK_MIN, (uint32_t)strtol(min, nullptr, 0));
    if (max)
        zvc_dec_emit(ps, DK_MAX, (uint32_t)strtol(max, nullptr, 0));
    if (min && max && strtol(max, nullptr, 0) < strtol(min, nullptr, 0))
        errf(ps, "int constraint error min > max");
}

/* byte, int2 and int4: the width's entry in the type's byte order. */
static void el_int(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (e->kind == DK_BYTE) {
        zvc_dec_emit(ps, DK_BYTE, 1);
    } else {
        if (ps->byte_order == ORDER_NONE)
            errf(ps, "no preceeding default endian in type");
        zvc_dec_emit(ps, (uint32_t)ps->byte_order + e->arg, 0);
    }
    int_constraints(ps, attrs);
}

static void el_number(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    uint32_t base = e->arg ? e->arg : number_attr(attrs, "base", 10);
    if (base > 16)
        errf(ps, "unsupported base");
    zvc_dec_emit(ps, DK_NUMBER, 0);
    zvc_dec_emit(ps, DK_BASE, base);
}

static void el_blob(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_dec_emit(ps, DK_BLOB, number_attr(attrs, "len", 0));
}

static void el_frame(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    push_frame(ps, (int)e->kind, e->arg ? zvc_dec_emit(ps, e->arg, 0) : position(ps));
}

static void el_catch(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_ctrl *f = top_frame(ps, FR_TRY);
    if (!f) {
        errf(ps, "catch must be at top level inside try block");
        return;
    }
    jump_to_end(ps, f);
    set_arg(ps, (uint32_t)f->label, position(ps));
    zvc_dec_emit(ps, DK_CATCH, (uint32_t)f->label);
    f->kind = FR_CATCH;
}

static void el_do(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_dec_emit(ps, DK_DO, 0);
    zvc_ctrl *f = top_frame(ps, FR_WHILE);
    if (!f)
        errf(ps, "do must be inside while loop");
    else
        f->slot = (int)position(ps);
}

/* break and continue leave the frames between them and their loop: limit,
 * try and tokbuf frames are unwound, if and catch frames just left. */
static void el_loop_exit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    uint32_t unwind = 0;
    const zvc_ctrl *loop = nullptr;
    for (auto f = ps->ctrl.rbegin(); f != ps->ctrl.rend() && !loop; ++f) {
        if (f->kind == FR_WHILE)
            loop = &*f;
        else if (f->kind == FR_LIMIT || f->kind == FR_TRY || f->kind == FR_TOKBUF)
            unwind++;
        else if (f->kind != FR_IF && f->kind != FR_CATCH) {
            errf(ps, "internal error break/continue inside unexpected scope");
            return;
        }
    }
    if (!loop) {
        errf(ps, "break/continue not within loop");
        return;
    }
    if (unwind)
        zvc_dec_emit(ps, DK_UNWIND, unwind);
    if (strcmp(e->name, "break") == 0)
        jump_to_end(ps, loop);
    else
        zvc_dec_emit(ps, DK_JUMP, (uint32_t)loop->label);
}

static void el_then(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_ctrl *f = top_frame(ps, FR_IF);
    if (!f) {
        errf(ps, "<then/> not directly inside <if>");
        return;
    }
    if (f->slot >= 0) {
        errf(ps, "misplaced <then/> clause");
        return;
    }
    f->slot = (int)zvc_dec_emit(ps, DK_THEN, (uint32_t)f->label);
}

static void el_else(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_ctrl *f = top_frame(ps, FR_IF);
    if (!f) {
        errf(ps, "else/elsif not directly inside <if>");
        return;
    }
    if (f->slot < 0) {
        errf(ps, "else without preceding <then> clause");
        return;
    }
    if (f->flags & ZVC_FRAME_ELSE) {
        errf(ps, "extraneous else clause");
        return;
    }
    jump_to_end(ps, f);
    set_arg(ps, (uint32_t)f->slot, position(ps));
    if (strcmp(e->name, "else") == 0)
        f->flags |= ZVC_FRAME_ELSE;
    else
        f->slot = -1;
}

static void el_loop(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (ps->loop_start) {
        errf(ps, "nested loop not allowed");
        return;
    }
    zvc_dec_emit(ps, DK_LOOP, 0);
    ps->loop_start = (int)position(ps);
}

static void el_rep(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (!ps->loop_start) {
        errf(ps, "no loop start defined for rep");
        return;
    }
    zvc_dec_emit(ps, DK_REP, (uint32_t)ps->loop_start);
    ps->loop_start = 0;
}

static void el_skip(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    uint32_t levels = number_attr(attrs, "levels", 0);
    zvc_dec_emit(ps, DK_SCAN, levels);
    zvc_dec_emit(ps, DK_SKIP_END, levels);
}

static void el_scan(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_dec_emit(ps, zvc_attr(attrs, "break") ? DK_SCAN_BREAK : DK_SCAN, 0);
    if (strcmp(e->name, "scan") == 0)
        zvc_dec_emit(ps, DK_SCAN_TAG, number_attr(attrs, "tag", 0));
}

static void el_choice(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (ps->ctx_flags & ZVC_CTX_CHOICE) {
        errf(ps, "choices can not be nested");
        zvc_dec_emit(ps, DK_CHOICE, 0);
        return;
    }
    ps->choice_pos = (int)zvc_dec_emit(ps, DK_CHOICE, 0);
    ps->ctx_flags |= ZVC_CTX_CHOICE;
}

static void el_case(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (!(ps->ctx_flags & ZVC_CTX_CHOICE))
        errf(ps, "case can only be used inside a choice");
    if (zvc_attr(attrs, "default"))
        zvc_dec_emit(ps, DK_DEFAULT, 0);
    else
        zvc_dec_emit(ps, DK_CASE, number_attr(attrs, "val", 0));
}

/* A named type: its index is the position after its header entry. */
static int type_index(zvc_pinfo *ps, const char *name, const char *missing, const char *unknown)
{
    if (!name) {
        errf(ps, "%s", missing);
        return -1;
    }
    int index = smap_find(&ps->types, name);
    if (index < 0)
        errf(ps, "%s", unknown);
    return index;
}

static void el_struct(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    int index = type_index(ps, zvc_attr(attrs, "name"), "missing <name> for type", "struct name not found");
    if (index >= 0)
        zvc_dec_emit(ps, DK_STRUCT, (uint32_t)index);
}

static void el_onerror(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    int index = type_index(ps, zvc_attr(attrs, "handler"), "missing handler= for <onerror>",
                           "handler struct name not found");
    if (index >= 0)
        zvc_dec_emit(ps, DK_ONERROR, (uint32_t)index);
}

static void el_tok(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *set = zvc_attr(attrs, "pat");
    if (!set)
        set = zvc_attr(attrs, "delim");
    if (!set) {
        errf(ps, "missing delim set");
        return;
    }
    if (!zvc_attr(attrs, "cont") && !zvc_attr(attrs, "append"))
        zvc_dec_emit(ps, DK_TOKCLR, 0);
    int at = addprocstr(ps, set);
    if (at >= 0)
        zvc_dec_emit(ps, DK_TOK, (uint32_t)at);
}

static void el_tokcmp(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    if (!pat) {
        errf(ps, "missing tokcmp pat");
        return;
    }
    int at = addprocstr(ps, pat);
    if (at >= 0)
        zvc_dec_emit(ps, DK_TOKCMP, (uint32_t)at);
}

static void el_plug(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *name = zvc_attr(attrs, "plug");
    if (!name) {
        errf(ps, "missing plugin name");
        return;
    }
    for (const zvx_plug *p = zvx_plugtab; p->name; p++)
        if (strcmp(p->name, name) == 0) {
            zvc_dec_emit(ps, DK_PLUG, (p->flags & 0xFFFF0000u) | p->id);
            return;
        }
    notef(ps, "plug name '%s' not known", name);
}

static void el_dbg(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *name = zvc_attr(attrs, "dbg");
    if (!name) {
        errf(ps, "missing dbg name");
        return;
    }
    zvc_dec_emit(ps, DK_DBG, (uint32_t)addstr_nt(ps, name));
}

static const typedef_elem elements[] = {
    {"exec", el_exec, {}, 0, 0},
    {"string", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"str", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"istr", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"dstring", el_dstring, {"reg", "nocase", "hold"}, 0, 0},
    {"regex", el_regex, {"pat"}, 0, 0},
    {"limit", el_limit, {"len"}, 0, 0},
    {"bytescan", el_bytescan, {"byte", "pat"}, 0, 0},
    {"munch", el_munch, {"pat"}, 0, 0},
    {"be", el_byte_order, {}, 0, ORDER_BE},
    {"bigendian", el_byte_order, {}, 0, ORDER_BE},
    {"le", el_byte_order, {}, 0, ORDER_LE},
    {"littleendian", el_byte_order, {}, 0, ORDER_LE},
    {"byte", el_int, {"min", "max"}, DK_BYTE, 0},
    {"int2", el_int, {"min", "max"}, 1, 0},
    {"int", el_int, {"min", "max"}, 1, 1},
    {"int4", el_int, {"min", "max"}, 1, 1},
    {"peek", el_simple, {}, DK_PEEK, 1},
    {"hex", el_number, {}, 0, 16},
    {"dec", el_number, {}, 0, 10},
    {"num", el_number, {"base"}, 0, 0},
    {"blob", el_blob, {"len"}, 0, 0},
    {"try", el_frame, {}, FR_TRY, DK_TRY},
    {"catch", el_catch, {}, 0, 0},
    {"while", el_frame, {}, FR_WHILE, 0},
    {"do", el_do, {}, 0, 0},
    {"continue", el_loop_exit, {}, 0, 0},
    {"break", el_loop_exit, {}, 0, 0},
    {"if", el_frame, {}, FR_IF, 0},
    {"then", el_then, {}, 0, 0},
    {"else", el_else, {}, 0, 0},
    {"elseif", el_else, {}, 0, 0},
    {"loop", el_loop, {}, 0, 0},
    {"rep", el_rep, {}, 0, 0},
    {"skip", el_skip, {"levels"}, 0, 0},
    {"scan", el_scan, {"tag", "break"}, 0, 0},
    {"process", el_scan, {"tag", "break"}, 0, 0},
    {"choice", el_choice, {}, 0, 0},
    {"case", el_case, {"val", "default"}, 0, 0},
    {"struct", el_struct, {"name"}, 0, 0},
    {"tokbuf", el_frame, {}, FR_TOKBUF, DK_TOKBUF},
    {"tokclr", el_simple, {}, DK_TOKCLR, 0},
    {"tok", el_tok, {"pat", "delim", "cont", "append"}, 0, 0},
    {"tokcmp", el_tokcmp, {"pat"}, 0, 0},
    {"plug", el_plug, {"plug"}, 0, 0},
    {"dbg", el_dbg, {"dbg"}, 0, 0},
    {"ret", el_simple, {}, DK_RET, 0},
    {"t", el_simple, {}, DK_TRUE, 0},
    {"f", el_simple, {}, DK_FALSE, 0},
    {"onerror", el_onerror, {"handler"}, 0, 0},
    {"hashstart", el_simple, {}, DK_HASHSTART, 0},
    {"hashpause", el_simple, {}, DK_HASHSTART + 1, 0},
    {"hashresume", el_simple, {}, DK_HASHSTART + 2, 0},
    {"hashend", el_simple, {}, DK_HASHSTART + 3, 0},
    {"hashclear", el_simple, {}, DK_HASHSTART + 4, 0},
};

/* Code text before an element becomes a code block of its own. */
static void close_pending_code(zvc_pinfo *ps)
{
    if (ps->ops.count <= ps->boundary)
        return;
    zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->boundary);
    close_code(ps);
    ps->boundary = ps->ops.count;
}

void parseTypedef(zvc_pinfo *ps, const char *name, const char **attrs)
{
    close_pending_code(ps);
    for (const typedef_elem &e : elements) {
        if (strcmp(e.name, name) != 0)
            continue;
        if (!(ps->ctx_flags & ZVC_CTX_TYPEDEF))
            errf(ps, "not in type def");
        zvc_check_attrs(ps, attrs, e.known);
        e.fn(ps, &e, attrs);
        return;
    }
    int type = smap_find(&ps->types, name);
    if (type < 0) {
        errf(ps, "unrecognised element");
        ps->skip_depth = 1;
        return;
    }
    zvc_check_attrs(ps, attrs, nullptr);
    zvc_dec_emit(ps, DK_STRUCT, (uint32_t)type);
}

/* ---- closings ---- */

void zvc_typedef_before_closing(zvc_pinfo *ps)
{
    if (ps->ctx_flags & ZVC_CTX_LOOPEND) {
        ps->ctx_flags &= ~ZVC_CTX_LOOPEND;
        zvc_dec_emit(ps, DK_LIMIT_END, 0);
    }
    if (ps->state == ZVC_ST_TYPEDEF && ps->ops.count > ps->boundary)
        zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->boundary);
}

static void end_choice(zvc_pinfo *ps)
{
    zvc_dec_emit(ps, DK_CHOICE_END, 0);
    for (uint32_t p = (uint32_t)ps->choice_pos + 1; p < position(ps); p++)
        if (zvx_get32(entry(ps, p)) == DK_CASE_END)
            set_arg(ps, p, position(ps));
    ps->ctx_flags &= ~ZVC_CTX_CHOICE;
}

/* A limit with nothing inside ends at the next closing. */
static void end_limit(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_LIMIT);
    if (!f)
        return;
    if ((uint32_t)f->label + 1 == position(ps))
        ps->ctx_flags |= ZVC_CTX_LOOPEND;
    else
        zvc_dec_emit(ps, DK_LIMIT_END, (uint32_t)f->label);
    ps->ctrl.pop_back();
}

static void end_tokbuf(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_TOKBUF);
    if (!f)
        return;
    zvc_dec_emit(ps, DK_TOKBUF_END, (uint32_t)f->label);
    ps->ctrl.pop_back();
}

static void end_while(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_WHILE);
    if (!f || f->slot < 0) {
        errf(ps, "error in while loop, possible missing <do/> clause?");
        if (f) {
            bind_symbol(ps, f);
            ps->ctrl.pop_back();
        }
        return;
    }
    zvc_dec_emit(ps, DK_JUMP, (uint32_t)f->label);
    set_arg(ps, (uint32_t)f->slot - 1, position(ps));
    bind_symbol(ps, f);
    ps->ctrl.pop_back();
}

static void end_try(zvc_pinfo *ps)
{
    if (ps->ctrl.empty() || (ps->ctrl.back().kind != FR_TRY && ps->ctrl.back().kind != FR_CATCH)) {
        errf(ps, "internal error parsing try block");
        return;
    }
    zvc_ctrl f = ps->ctrl.back();
    ps->ctrl.pop_back();
    uint32_t at = (uint32_t)f.label;
    if (f.kind == FR_TRY) {
        /* Without a catch the try still needs its handler entry. */
        jump_to_end(ps, &f);
        set_arg(ps, at, zvc_dec_emit(ps, DK_CATCH, at));
    }
    zvc_dec_emit(ps, DK_CATCH_END, at);
    bind_symbol(ps, &f);
    zvc_dec_emit(ps, DK_TRY_END, at);
}

static void end_if(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_IF);
    if (!f)
        return;
    if (f->slot < 0)
        errf(ps, "missing <then> clause");
    else if (!(f->flags & ZVC_FRAME_ELSE))
        set_arg(ps, (uint32_t)f->slot, position(ps));
    bind_symbol(ps, f);
    ps->ctrl.pop_back();
}

/* An exec block's code ends with two BREAKs like every code block, so that
 * it never runs on into the code after it. */
static void end_exec(zvc_pinfo *ps)
{
    ps->state = ZVC_ST_TYPEDEF;
    int at = ps->exec_entry;
    ps->exec_entry = -1;
    if (at < 0)
        return;
    if (ps->ops.count == ps->exec_first_op) {
        notef(ps, "empty exec block");
        remove_entry(ps, (uint32_t)at);
        return;
    }
    int modules = 0;
    for (int i = ps->exec_first_op; i < ps->ops.count; i++) {
        int opcode = zvx_get16(zvc_at(&ps->ops, i, ZVX_OP_SIZE));
        modules |= opcode == 70 || opcode == 71;
    }
    close_code(ps);
    if (modules)
        insert_entry(ps, (uint32_t)at, DK_SCAN, 0);
}

static void end_type(zvc_pinfo *ps)
{
    zvc_dec_emit(ps, DK_RET, 0);
    uint32_t nest = ps->ctx_flags & ZVC_CTX_NEST_MASK;
    ps->ctx_flags = (ps->ctx_flags & ~(ZVC_CTX_NEST_MASK | ZVC_CTX_TYPEDEF)) | (nest ? nest - 1 : 0);
    ps->state = ZVC_ST_CONTYPE;
    ps->byte_order = ORDER_NONE;
    ps->loop_start = 0;
}

int zvc_end_typedef(zvc_pinfo *ps, const char *name)
{
    if (ps->state == ZVC_ST_CONTEXT && (ps->ctx_flags & ZVC_CTX_TYPEDEF) && strcmp(name, "exec") == 0) {
        end_exec(ps);
        return 1;
    }
    if (ps->state != ZVC_ST_TYPEDEF)
        return 0;
    static const struct { const char *name; void (*fn)(zvc_pinfo *); } closings[] = {
        {"choice", end_choice}, {"limit", end_limit}, {"tokbuf", end_tokbuf}, {"while", end_while},
        {"try", end_try}, {"if", end_if}, {"type", end_type},
    };
    if (strcmp(name, "case") == 0)
        zvc_dec_emit(ps, DK_CASE_END, 0);
    for (const auto &c : closings)
        if (strcmp(name, c.name) == 0)
            c.fn(ps);
    return 1;
}
