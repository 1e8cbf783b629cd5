/* The decoder type language: the elements of a type inside an application
 * type become the flat decoder program of {kind, argument} entries that the
 * driver interprets; code text between them becomes code blocks it calls.
 * This half handles the elements that read, search, tokenise and hash the
 * data, and the code blocks; the control flow is in zvc_typedef_flow.cpp. */
#include <stdlib.h>
#include <string.h>

#include "zvc_search.h"
#include "zvc_typedef.h"

// Turns each element of a type definition into decoder entries: eight-byte {kind, argument}
// records appended to ps->decoder, plus search tables, byte sets, regex records and pool strings
// that the arguments index. parseTypedef first closes any code text gathered since ps->boundary
// into a DK_CODE entry. It then finds the element in the elements table, checks its attributes and
// calls its handler. A name that is not an element but is a known type becomes a DK_STRUCT entry.
// An exec element switches the state to ZVC_ST_CONTEXT until its closing, and zvc_end_typedef
// sends each closing to end_exec, end_type or flow_closing. The byte order set by be or le is kept
// in ps->byte_order and picks the entry kind of later int2 and int4 elements until end_type clears
// it.
enum { ORDER_NONE = 0, ORDER_LE = 1, ORDER_BE = 3 };

// A plug-in point: the name a plug element gives, the id the driver receives, and flags whose high
// 16 bits el_plug packs above that id.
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

// Returns the new entry's index, so that a caller can patch its argument later with dec_set_arg,
// as the control-flow handlers do.
uint32_t zvc_dec_emit(zvc_pinfo *ps, uint32_t kind, uint32_t arg)
{
    uint8_t *e = zvc_push(&ps->decoder, ZVX_DECODER_OP_SIZE);
    zvx_put32(e, kind);
    zvx_put32(e + 4, arg);
    return (uint32_t)ps->decoder.count - 1;
}

// Puts an entry at pos and moves every entry from pos onward up by one index; any index recorded
// for those entries now names the entry before them.
static void insert_entry(zvc_pinfo *ps, uint32_t pos, uint32_t kind, uint32_t arg)
{
    zvc_push(&ps->decoder, ZVX_DECODER_OP_SIZE);
    // The pointer is taken after zvc_push, so it refers to the storage as it is once it has grown.
    uint8_t *at = dec_entry(ps, pos);
    // count - 1 - pos entries move. For example, with 4 entries and pos 2, count becomes 5 and
    // entries 2 and 3 move to 3 and 4.
    memmove(at + ZVX_DECODER_OP_SIZE, at, (size_t)(ps->decoder.count - 1 - (int)pos) * ZVX_DECODER_OP_SIZE);
    zvx_put32(at, kind);
    zvx_put32(at + 4, arg);
}

// The reverse of insert_entry: entries after pos move down one index.
static void remove_entry(zvc_pinfo *ps, uint32_t pos)
{
    uint8_t *at = dec_entry(ps, pos);
    ps->decoder.count--;
    memmove(at, at + ZVX_DECODER_OP_SIZE, (size_t)(ps->decoder.count - (int)pos) * ZVX_DECODER_OP_SIZE);
    // Zeroes the slot that was last before the removal, so it holds no stale entry.
    memset(dec_entry(ps, (uint32_t)ps->decoder.count), 0, ZVX_DECODER_OP_SIZE);
}

static void close_code(zvc_pinfo *ps)
{
    // The jumps are checked before the two BREAKs that end the block are appended.
    zvc_check_jumps(ps);
    zvc_emit(ps, OP_BREAK, 0, 0);
    zvc_emit(ps, OP_BREAK, 0, 0);
}

/* ---- elements ---- */

static void el_simple(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // The entry comes straight from the table row, for example ret gives {DK_RET, 0} and hashpause
    // gives {DK_HASHSTART + 1, 0}.
    zvc_dec_emit(ps, e->kind, e->arg);
}

static void el_exec(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // The DK_CODE argument is the index of the block's first op. The entry and that op count are
    // kept so that end_exec can drop the entry if no op follows.
    ps->exec_entry = (int)zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->ops.count);
    ps->exec_first_op = ps->ops.count;
    // Text up to </exec> is now compiled as code rather than read as elements.
    ps->state = ZVC_ST_CONTEXT;
}

/* A string search: the pattern goes to the pool (lowered for a case-blind
 * search) and a Horspool table points at it. */
static void el_string(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    // The istr name alone makes the search case-blind; any other name needs a nonzero nocase.
    uint32_t nocase = strcmp(e->name, "istr") == 0 || number_attr(ps, attrs, "nocase", 0) != 0;
    uint32_t hold = number_attr(ps, attrs, "hold", 0);
    // A negative pool offset ends the element with no entry and no message of its own here.
    int at = pat ? addprocstr(ps, pat) : -1;
    if (pat && at < 0)
        return;
    // The pool keeps a length byte before each string's bytes, as el_munch reads them, so a zero
    // length byte means an empty pattern.
    if (!pat || ps->pl_pool[at] == 0) {
        errf(ps, "missing pat attribute");
        return;
    }
    uint8_t *table = zvc_push(&ps->scan_tables, ZVX_SCAN_TABLE_SIZE);
    // The Horspool table is built from the pattern bytes after the length byte.
    hp_prep(ps->pl_pool + at + 1, ps->pl_pool[at], table, (int)nocase);
    // The table also records where its pattern sits in the pool and whether it is case-blind.
    zvx_put32(table + 4 * HP_POOL, (uint32_t)at);
    zvx_put32(table + 4 * HP_NOCASE, nocase);
    // The argument is the index of the table just pushed.
    zvc_dec_emit(ps, hold ? DK_STRING_HOLD : DK_STRING, (uint32_t)ps->scan_tables.count - 1);
}

/* The driver has registers 0 to 15 (r0-r7, c0-c7): a larger number would
 * index past them. */
#define DEC_REGISTER_MAX 15

static uint32_t register_attr(zvc_pinfo *ps, const char *text)
{
    int n;
    uint32_t v = 0;
    // A register given by name yields its number directly; anything else must be a plain number
    // from 0 to DEC_REGISTER_MAX.
    if (isreg(ps, text, &n))
        return (uint32_t)n;
    zvc_uint_attr(ps, "reg", text, DEC_REGISTER_MAX, &v);
    return v;
}

/* An optional number that fits a field narrower than its 32-bit argument:
 * fallback when absent, and after reporting a value outside min to max. */
static uint32_t bounded_attr(zvc_pinfo *ps, const char **attrs, const char *name, uint32_t fallback, int64_t min,
                             int64_t max)
{
    const char *v = zvc_attr(attrs, name);
    int64_t n;
    return v && zvc_int_attr(ps, name, v, min, max, &n) == 0 ? (uint32_t)n : fallback;
}

static void el_dstring(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *reg = zvc_attr(attrs, "reg");
    if (!reg) {
        errf(ps, "missing <reg> for dstring");
        return;
    }
    // The three entries are always emitted together. The string search in the middle gets
    // 0xFFFFFFFF where el_string gives a scan table index, and no table is pushed for it.
    zvc_dec_emit(ps, number_attr(ps, attrs, "nocase", 0) ? DK_DSTRING_NOCASE : DK_DSTRING, register_attr(ps, reg));
    zvc_dec_emit(ps, number_attr(ps, attrs, "hold", 0) ? DK_STRING_HOLD : DK_STRING, 0xFFFFFFFFu);
    zvc_dec_emit(ps, DK_DSTRING_END, 1);
}

static void el_regex(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *pat = zvc_attr(attrs, "pat");
    if (!pat) {
        errf(ps, "missing <name> for type");
        return;
    }
    // The pattern is compiled into a zeroed local record. Only a pattern that compiles is copied
    // into ps->regexes, so a bad one leaves neither a record nor an entry.
    uint8_t record[ZVX_REGEX_SIZE] = {};
    if (bpreg_compile(pat, (int)strlen(pat), record) != 0) {
        // At most 64 characters of the pattern are shown, with "..." after a longer one.
        errf(ps, "pat=\"%.64s%s\": error in regexp", pat, strlen(pat) > 64 ? "..." : "");
        return;
    }
    memcpy(zvc_push(&ps->regexes, ZVX_REGEX_SIZE), record, sizeof record);
    zvc_dec_emit(ps, DK_REGEX, (uint32_t)ps->regexes.count - 1);
}

static void el_bytescan(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *byte = zvc_attr(attrs, "byte"), *pat = zvc_attr(attrs, "pat");
    if (!byte && !pat) {
        errf(ps, "missing byte for bytescan");
        return;
    }
    /* An empty pattern has no byte: its end would be scanned for. */
    if (!byte && !*pat) {
        errf(ps, "pat=\"\": no byte to scan for, one character is needed");
        return;
    }
    /* One byte is scanned for: the rest of a longer pattern would be
     * dropped, and a byte given twice could disagree. */
    if (byte && pat) {
        errf(ps, "bytescan takes byte or pat, not both");
        return;
    }
    if (!byte && pat[1]) {
        errf(ps, "pat=\"%.64s\": one byte to scan for, not %zu", pat, strlen(pat));
        return;
    }
    // The pattern's byte is read as unsigned, so a byte above 127 gives 128 to 255, not a negative
    // number. For example, pat="A" gives 65.
    uint32_t b = byte ? 0 : (unsigned char)pat[0];
    // A byte attribute must be a number from 0 to 255.
    if (byte && zvc_uint_attr(ps, "byte", byte, 255, &b) != 0)
        return;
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
    // complement is 0 or 1, so it also skips the '^' when the pattern is copied to the pool.
    int complement = pat[0] == '^';
    int at = addprocstr(ps, pat + complement);
    if (at < 0)
        return;
    uint8_t *set = zvc_push(&ps->byte_sets, ZVX_BYTE_SET_SIZE);
    // With "^ab", every byte starts at 0xFF and 'a' and 'b' are then set to 0. A lone "^" leaves
    // all 256 bytes at 0xFF.
    memset(set, complement ? 0xFF : 0, ZVX_BYTE_SET_SIZE);
    const uint8_t *listed = ps->pl_pool + at;
    for (unsigned i = 1; i <= listed[0]; i++)
        set[listed[i]] = complement ? 0 : 1;
    // The argument is the index of the byte set just pushed.
    zvc_dec_emit(ps, DK_MUNCH, (uint32_t)ps->byte_sets.count - 1);
}

static void el_byte_order(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // The order stays in force for later int2 and int4 elements until end_type resets it.
    ps->byte_order = (int)e->arg;
}

static void int_constraints(zvc_pinfo *ps, const char **attrs)
{
    /* A bound is a 32-bit word: a negative one is kept as its two's
     * complement, as it always was. */
    const char *min = zvc_attr(attrs, "min"), *max = zvc_attr(attrs, "max");
    int64_t lo = 0, hi = 0;
    // -1 passes this range and is stored as 0xFFFFFFFF.
    int has_lo = min && zvc_int_attr(ps, "min", min, INT32_MIN, UINT32_MAX, &lo) == 0;
    int has_hi = max && zvc_int_attr(ps, "max", max, INT32_MIN, UINT32_MAX, &hi) == 0;
    if (has_lo)
        zvc_dec_emit(ps, DK_MIN, (uint32_t)lo);
    if (has_hi)
        zvc_dec_emit(ps, DK_MAX, (uint32_t)hi);
    // The check compares the signed values, so min="-1" max="0" passes even though the stored
    // words are 0xFFFFFFFF and 0. Both entries have already been emitted when the error is
    // reported.
    if (has_lo && has_hi && hi < lo)
        errf(ps, "int constraint error min > max");
}

/* byte, int2 and int4: the width's entry in the type's byte order. */
static void el_int(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (e->kind == DK_BYTE) {
        // A byte has a single width and no byte order.
        zvc_dec_emit(ps, DK_BYTE, 1);
    } else {
        if (ps->byte_order == ORDER_NONE)
            errf(ps, "no preceeding default endian in type");
        // The kind is the order plus the row's argument: int2 (arg 0) gives 1 little-endian or 3
        // big-endian, and int and int4 (arg 1) give 2 or 4.
        zvc_dec_emit(ps, (uint32_t)ps->byte_order + e->arg, 0);
    }
    int_constraints(ps, attrs);
}

static void el_number(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    /* Digits read in base 0 or 1 are no number. */
    uint32_t base = e->arg ? e->arg : bounded_attr(ps, attrs, "base", 10, 2, 16);
    zvc_dec_emit(ps, DK_NUMBER, 0);
    zvc_dec_emit(ps, DK_BASE, base);
}

static void el_blob(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_dec_emit(ps, DK_BLOB, number_attr(ps, attrs, "len", 0));
}

static void el_skip(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // Both entries carry the same levels count, 0 when the attribute is absent.
    uint32_t levels = number_attr(ps, attrs, "levels", 0);
    zvc_dec_emit(ps, DK_SCAN, levels);
    zvc_dec_emit(ps, DK_SKIP_END, levels);
}

static void el_scan(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    /* The per-tag tables hold tags 0 to 15. */
    uint32_t tag = bounded_attr(ps, attrs, "tag", 0, 0, ZVX_PATTERN_TAGS - 1);
    // Only the presence of break matters, not its value.
    zvc_dec_emit(ps, zvc_attr(attrs, "break") ? DK_SCAN_BREAK : DK_SCAN, 0);
    // process reads the tag attribute but emits no DK_SCAN_TAG entry.
    if (strcmp(e->name, "scan") == 0)
        zvc_dec_emit(ps, DK_SCAN_TAG, tag);
}

/* A named type: its index is the position after its header entry. */
static int type_index(zvc_pinfo *ps, const char *name, const char *missing, const char *unknown)
{
    // A missing name gives -1. An unknown name gives smap_find's negative result after the error
    // is reported, so callers emit nothing unless the result is at least 0.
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
    // pat is preferred when both pat and delim are given.
    if (!set)
        set = zvc_attr(attrs, "delim");
    if (!set) {
        errf(ps, "missing delim set");
        return;
    }
    // The token buffer is cleared first unless cont or append is present, whatever its value.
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
    // A linear search up to the row whose name is nullptr.
    for (const zvx_plug *p = zvx_plugtab; p->name; p++)
        if (strcmp(p->name, name) == 0) {
            // For example, hash:judge gives 0x10000 | 12 = 0x1000C. Every other point has no
            // flags, so its argument is just its id.
            zvc_dec_emit(ps, DK_PLUG, (p->flags & 0xFFFF0000u) | p->id);
            return;
        }
    // An unknown point is only a note and adds no entry.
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

// Each row gives the element name, its handler, the attributes zvc_check_attrs accepts, then a
// kind and an argument whose meaning depends on the handler. Handlers shared by several names tell
// them apart by e->name, as with istr, scan and process, and break and continue. For flow_frame,
// the kind is the frame and the argument is the opening entry kind, where 0 means none.
static const typedef_elem elements[] = {
    {"exec", el_exec, {}, 0, 0},
    {"string", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"str", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"istr", el_string, {"pat", "nocase", "hold"}, 0, 0},
    {"dstring", el_dstring, {"reg", "nocase", "hold"}, 0, 0},
    {"regex", el_regex, {"pat"}, 0, 0},
    {"limit", flow_limit, {"len"}, 0, 0},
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
    {"try", flow_frame, {}, FR_TRY, DK_TRY},
    {"catch", flow_catch, {}, 0, 0},
    {"while", flow_frame, {}, FR_WHILE, 0},
    {"do", flow_do, {}, 0, 0},
    {"continue", flow_loop_exit, {}, 0, 0},
    {"break", flow_loop_exit, {}, 0, 0},
    {"if", flow_frame, {}, FR_IF, 0},
    {"then", flow_then, {}, 0, 0},
    {"else", flow_else, {}, 0, 0},
    {"elseif", flow_else, {}, 0, 0},
    {"loop", flow_loop, {}, 0, 0},
    {"rep", flow_rep, {}, 0, 0},
    {"skip", el_skip, {"levels"}, 0, 0},
    {"scan", el_scan, {"tag", "break"}, 0, 0},
    {"process", el_scan, {"tag", "break"}, 0, 0},
    {"choice", flow_choice, {}, 0, 0},
    {"case", flow_case, {"val", "default"}, 0, 0},
    {"struct", el_struct, {"name"}, 0, 0},
    {"tokbuf", flow_frame, {}, FR_TOKBUF, DK_TOKBUF},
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
    // Nothing is emitted when no op was added since the last block ended.
    if (ps->ops.count <= ps->boundary)
        return;
    // The argument is the index of the pending block's first op.
    zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->boundary);
    close_code(ps);
    // The boundary moves past the two BREAKs, so the next block starts after them.
    ps->boundary = ps->ops.count;
}

void parseTypedef(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // Pending code is closed before every element, including one that is not recognised.
    close_pending_code(ps);
    for (const typedef_elem &e : elements) {
        if (strcmp(e.name, name) != 0)
            continue;
        // The error is reported, but the handler still runs.
        if (!(ps->ctx_flags & ZVC_CTX_TYPEDEF))
            errf(ps, "not in type def");
        zvc_check_attrs(ps, attrs, e.known);
        e.fn(ps, &e, attrs);
        return;
    }
    // A name that is not an element but is a known type acts like a struct element naming it.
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
    // end_limit sets this flag for a limit with nothing inside. The deferred DK_LIMIT_END, with
    // argument 0, is emitted here, before the closing that follows.
    if (ps->ctx_flags & ZVC_CTX_LOOPEND) {
        ps->ctx_flags &= ~ZVC_CTX_LOOPEND;
        zvc_dec_emit(ps, DK_LIMIT_END, 0);
    }
    // Only the DK_CODE entry is added here: no BREAKs are emitted and ps->boundary is left as it
    // is.
    if (ps->state == ZVC_ST_TYPEDEF && ps->ops.count > ps->boundary)
        zvc_dec_emit(ps, DK_CODE, (uint32_t)ps->boundary);
}

/* An exec block's code ends with two BREAKs like every code block, so that
 * it never runs on into the code after it. */
static void end_exec(zvc_pinfo *ps)
{
    // The state is restored before any return, so every path out leaves context mode.
    ps->state = ZVC_ST_TYPEDEF;
    int at = ps->exec_entry;
    ps->exec_entry = -1;
    // exec_entry is -1 when no exec block is open.
    if (at < 0)
        return;
    if (ps->ops.count == ps->exec_first_op) {
        notef(ps, "empty exec block");
        // An exec block with no ops loses the DK_CODE entry that el_exec emitted and gets no
        // BREAKs.
        remove_entry(ps, (uint32_t)at);
        return;
    }
    int modules = 0;
    // If any op in the block has opcode 70 or 71, a {DK_SCAN, 0} entry is inserted at the block's
    // DK_CODE entry, and that entry and all after it move up one.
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
    // A DK_RET entry ends every type's program.
    zvc_dec_emit(ps, DK_RET, 0);
    uint32_t nest = ps->ctx_flags & ZVC_CTX_NEST_MASK;
    // The nesting count in the low bits drops by one, stopping at 0, and the type-definition flag
    // is cleared. For example, a nest of 2 becomes 1.
    ps->ctx_flags = (ps->ctx_flags & ~(ZVC_CTX_NEST_MASK | ZVC_CTX_TYPEDEF)) | (nest ? nest - 1 : 0);
    ps->state = ZVC_ST_CONTYPE;
    // The next type needs its own be or le before it uses int2 or int4.
    ps->byte_order = ORDER_NONE;
    // Clearing loop_start means a loop left without rep does not block a loop in the next type.
    ps->loop_start = 0;
}

int zvc_end_typedef(zvc_pinfo *ps, const char *name)
{
    // An exec closing is tested first, because inside exec the state is ZVC_ST_CONTEXT, not
    // ZVC_ST_TYPEDEF.
    if (ps->state == ZVC_ST_CONTEXT && (ps->ctx_flags & ZVC_CTX_TYPEDEF) && strcmp(name, "exec") == 0) {
        end_exec(ps);
        return 1;
    }
    // 0 tells the caller that the closing is not handled here.
    if (ps->state != ZVC_ST_TYPEDEF)
        return 0;
    // In type-definition state, 1 is returned even when flow_closing finds no element to close.
    if (strcmp(name, "type") == 0)
        end_type(ps);
    else
        flow_closing(ps, name);
    return 1;
}
