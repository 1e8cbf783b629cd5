/* The structured control forms of rule code: if, then, else and elseif,
 * for, break and continue emit their instructions and keep a frame on the
 * control stack, which the closing of if and for completes.  A frame's
 * symbol names its end for the jumps that the pass resolves; symbols count
 * down from -1, so frames opened at the same instruction never share one. */
#include <string.h>

#include "zvc.h"

enum { FRAME_IF = 37, FRAME_FOR = 38 };

#define OP_TABLE_FIRST 119
#define OPF_DST 0x0Fu
#define OPF_BREG 0x20u

static zvc_ctrl *top_frame(zvc_pinfo *ps, int kind)
{
    if (ps->ctrl.empty())
        return nullptr;
    zvc_ctrl *f = &ps->ctrl.back();
    return f->kind == kind && (f->flags & ZVC_FRAME_CODE) ? f : nullptr;
}

static void push_frame(zvc_pinfo *ps, int kind, int label, int symbols)
{
    zvc_ctrl f = {kind, label, 0};
    f.flags = ZVC_FRAME_CODE;
    f.symbol = ps->next_op_symbol;
    ps->next_op_symbol -= symbols;
    ps->ctrl.push_back(f);
}

static void set_a(zvc_pinfo *ps, int index, uint32_t a) { zvx_put32(zvc_at(&ps->ops, index, ZVX_OP_SIZE) + 4, a); }

static void control_then(zvc_pinfo *ps)
{
    zvc_emit(ps, OP_NOP, 0, 0);
    zvc_ctrl *f = top_frame(ps, FRAME_IF);
    if (!f) {
        errf(ps, "<then/> not directly inside <if>");
        return;
    }
    if (f->slot != 0) {
        errf(ps, "misplaced <then/> clause");
        return;
    }
    f->slot = ps->ops.count;
    zvc_emit(ps, OP_IFTHEN, (uint32_t)f->label, 0);
}

/* The taken branch jumps to the end; the pending IFTHEN skips to the code
 * after that jump. */
static void control_else(zvc_pinfo *ps, int is_else)
{
    zvc_emit(ps, OP_NOP, 0, 0);
    zvc_ctrl *f = top_frame(ps, FRAME_IF);
    if (!f) {
        errf(ps, "else/elsif not directly inside <if>");
        return;
    }
    if (f->slot == 0) {
        errf(ps, "else without preceding <then> clause");
        return;
    }
    if (f->slot == f->label) {
        errf(ps, "extraneous else clause");
        return;
    }
    zvc_emit(ps, OP_SYMJUMP, (uint32_t)f->symbol, 0);
    set_a(ps, f->slot, (uint32_t)ps->ops.count);
    f->slot = is_else ? f->label : 0;
}

static int register_attr(zvc_pinfo *ps, const char *text, int *number)
{
    return text && isreg(ps, text, number);
}

/* The loop walks a table: TABLE_FIRST, then an IFTHEN that leaves the loop
 * when the table has no (more) entries. */
static void control_for(zvc_pinfo *ps, const char **attrs)
{
    static const char *const known[] = {"map", "i", "v", nullptr};
    zvc_check_attrs(ps, attrs, known);
    int map = 0, i = 0, v = 0;
    int ok = register_attr(ps, zvc_attr(attrs, "map"), &map);
    ok &= register_attr(ps, zvc_attr(attrs, "i"), &i);
    ok &= register_attr(ps, zvc_attr(attrs, "v"), &v);
    if (!ok)
        errf(ps, "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">");
    uint8_t *op = zvc_emit(ps, OP_TABLE_FIRST, (uint32_t)i, (uint32_t)v);
    op[2] = (uint8_t)((map & OPF_DST) | OPF_BREG);
    push_frame(ps, FRAME_FOR, ps->ops.count, 2);
    zvc_emit(ps, OP_IFTHEN, 0, 0);
}

/* break jumps past the loop, continue to its TABLE_NEXT. */
static void control_break(zvc_pinfo *ps, int is_break)
{
    int at = ps->ops.count;
    zvc_emit(ps, OP_NOP, 0, 0);
    const zvc_ctrl *loop = nullptr;
    for (auto f = ps->ctrl.rbegin(); f != ps->ctrl.rend() && !loop; ++f)
        if (f->kind == FRAME_FOR && (f->flags & ZVC_FRAME_CODE))
            loop = &*f;
    if (!loop) {
        errf(ps, "<break/continue> not inside <for>");
        return;
    }
    if (loop->slot != 0) {
        errf(ps, "misplaced <break/continue> clause");
        return;
    }
    uint8_t *op = zvc_at(&ps->ops, at, ZVX_OP_SIZE);
    zvx_put16(op, OP_SYMJUMP);
    zvx_put32(op + 4, (uint32_t)(is_break ? loop->symbol : loop->symbol - 1));
}

int zvc_control_form(zvc_pinfo *ps, const char *name, const char **attrs)
{
    if (strcmp(name, "if") == 0)
        push_frame(ps, FRAME_IF, ps->ops.count, 1);
    else if (strcmp(name, "then") == 0)
        control_then(ps);
    else if (strcmp(name, "else") == 0 || strcmp(name, "elseif") == 0)
        control_else(ps, name[4] == '\0');
    else if (strcmp(name, "for") == 0)
        control_for(ps, attrs);
    else if (strcmp(name, "break") == 0 || strcmp(name, "continue") == 0)
        control_break(ps, name[0] == 'b');
    else
        return 0;
    return 1;
}

/* ---- closings ---- */

void zvc_end_if(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FRAME_IF);
    if (!f || f->slot == 0) {
        errf(ps, "missing <then> clause");
        if (f)
            ps->ctrl.pop_back();
        return;
    }
    zvc_emit(ps, OP_NOP, 0, 0);
    if (f->slot != f->label)
        set_a(ps, f->slot, (uint32_t)ps->ops.count);
    imap_add(&ps->op_symbols, f->symbol, ps->ops.count);
    ps->ctrl.pop_back();
}

/* The loop's end: TABLE_NEXT (where continue lands) and a jump back to the
 * IFTHEN, then TABLE_ENDFOR (where break and the IFTHEN land). */
void zvc_end_for(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FRAME_FOR);
    if (!f || f->label < 1 || f->label >= ps->ops.count) {
        errf(ps, "misplace end of <for> construct");
        return;
    }
    int L = f->label, symbol = f->symbol;
    ps->ctrl.pop_back();
    imap_add(&ps->op_symbols, symbol - 1, ps->ops.count);
    uint8_t first[ZVX_OP_SIZE];
    memcpy(first, zvc_at(&ps->ops, L - 1, ZVX_OP_SIZE), ZVX_OP_SIZE);
    uint8_t *next = zvc_emit(ps, OP_TABLE_NEXT, 0, 0);
    memcpy(next, first, ZVX_OP_SIZE);
    zvx_put16(next, OP_TABLE_NEXT);
    zvc_emit(ps, OP_JUMP, (uint32_t)L, 0);
    imap_add(&ps->op_symbols, symbol, ps->ops.count);
    uint8_t dest = zvc_at(&ps->ops, L, ZVX_OP_SIZE)[2] & OPF_DST;
    uint8_t *endfor = zvc_emit(ps, OP_TABLE_ENDFOR, 0, 0);
    endfor[2] = dest;
    set_a(ps, L, (uint32_t)ps->ops.count - 1);
}
