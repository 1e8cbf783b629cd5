/* The decoder program's entry kinds and control frames, and what the
 * element half and the control-flow half of the decoder type language
 * share. */
#ifndef ZVC_TYPEDEF_H
#define ZVC_TYPEDEF_H

#include <stdint.h>

#include "zvc.h"

/* Entry kinds written by name. */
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

struct typedef_elem;
typedef void (*elem_fn)(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);

struct typedef_elem {
    const char *name;
    elem_fn fn;
    const char *known[5]; /* the attributes the element takes */
    uint32_t kind, arg;   /* the entry of an element without rules of its own */
};

static inline uint32_t dec_position(const zvc_pinfo *ps) { return (uint32_t)ps->decoder.count; }

static inline uint8_t *dec_entry(zvc_pinfo *ps, uint32_t pos)
{
    return zvc_at(&ps->decoder, (int)pos, ZVX_DECODER_OP_SIZE);
}

static inline void dec_set_arg(zvc_pinfo *ps, uint32_t pos, uint32_t arg) { zvx_put32(dec_entry(ps, pos) + 4, arg); }

/* An optional number stored in a 32-bit argument: fallback when it is
 * absent, and after reporting a value that does not fit. */
static inline uint32_t number_attr(zvc_pinfo *ps, const char **attrs, const char *name, uint32_t fallback)
{
    const char *v = zvc_attr(attrs, name);
    uint32_t n;
    return v && zvc_uint_attr(ps, name, v, ZVC_U32_MAX, &n) == 0 ? n : fallback;
}

/* The control-flow elements: frames, branches, loops, choices. */
void flow_frame(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_limit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_catch(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_do(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_loop_exit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_then(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_else(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_loop(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_rep(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_choice(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
void flow_case(zvc_pinfo *ps, const typedef_elem *e, const char **attrs);
/* Closes a control-flow element; 0 when name closes none. */
int flow_closing(zvc_pinfo *ps, const char *name);

#endif
