/* The decoder type language's control flow: branches, loops, try blocks,
 * limits, token buffers and choices.  Their openings push frames on the
 * parse state's stack and their closings pop them; jumps whose target is
 * known only at a closing name the frame's symbol, which the compile pass
 * resolves. */
#include <string.h>

#include "zvc_typedef.h"

/* ---- frames ---- */

/* Every frame names a symbol of its own: two frames may open at the same
 * position, and a position would make their jumps meet. */
static void push_frame(zvc_pinfo *ps, int kind, uint32_t label)
{
    // The label is the entry index that the frame's later entries refer back to.
    zvc_ctrl f = {kind, (int)label, -1};
    // Symbols count down from next_decoder_symbol, so no two frames share one.
    f.symbol = ps->next_decoder_symbol--;
    ps->ctrl.push_back(f);
}

static zvc_ctrl *top_frame(zvc_pinfo *ps, int kind)
{
    // Only the innermost frame is returned, and only when it is of the kind asked for, so then,
    // else, catch and do must sit directly inside their frame.
    return !ps->ctrl.empty() && ps->ctrl.back().kind == kind ? &ps->ctrl.back() : nullptr;
}

static void bind_symbol(zvc_pinfo *ps, const zvc_ctrl *f)
{
    // The symbol resolves to the index of the next entry to be emitted.
    imap_add(&ps->decoder_symbols, f->symbol, (int)dec_position(ps));
}

static uint32_t jump_to_end(zvc_pinfo *ps, const zvc_ctrl *f)
{
    return zvc_dec_emit(ps, DK_JUMP_SYMBOL, (uint32_t)f->symbol);
}

/* ---- elements ---- */

void flow_frame(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // try and tokbuf emit their opening entry and label the frame with its index. while and if
    // emit nothing, and their label is the index of their first inner entry, which continue and
    // end_while jump back to.
    push_frame(ps, (int)e->kind, e->arg ? zvc_dec_emit(ps, e->arg, 0) : dec_position(ps));
}

void flow_limit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    const char *len = zvc_attr(attrs, "len");
    // A missing len is reported, but the frame is still pushed, with length 0, so the closing
    // still finds it.
    if (!len)
        errf(ps, "limit missing required len attribute");
    uint32_t v = 0;
    if (len)
        zvc_uint_attr(ps, "len", len, ZVC_U32_MAX, &v);
    push_frame(ps, FR_LIMIT, zvc_dec_emit(ps, DK_LIMIT, v));
}

void flow_catch(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    zvc_ctrl *f = top_frame(ps, FR_TRY);
    if (!f) {
        errf(ps, "catch must be at top level inside try block");
        return;
    }
    // The try body ends with a jump past the handler. For example, with DK_TRY at 10 and the body
    // at 11 to 14, the jump is at 15 and DK_CATCH at 16. DK_TRY gets argument 16 and DK_CATCH gets
    // argument 10.
    jump_to_end(ps, f);
    dec_set_arg(ps, (uint32_t)f->label, dec_position(ps));
    zvc_dec_emit(ps, DK_CATCH, (uint32_t)f->label);
    // Changing the kind makes a second catch fail top_frame and tells end_try that a handler
    // exists.
    f->kind = FR_CATCH;
}

void flow_do(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // DK_DO is emitted even outside a while loop.
    zvc_dec_emit(ps, DK_DO, 0);
    zvc_ctrl *f = top_frame(ps, FR_WHILE);
    if (!f)
        errf(ps, "do must be inside while loop");
    else
        f->slot = (int)dec_position(ps);
}

/* break and continue leave the frames between them and their loop: limit,
 * try and tokbuf frames are unwound, if and catch frames just left. */
void flow_loop_exit(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    uint32_t unwind = 0;
    const zvc_ctrl *loop = nullptr;
    // The walk goes from the innermost frame outward and stops at the nearest while. For example,
    // while, then try, then limit, then if gives DK_UNWIND 2 before the jump.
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

void flow_then(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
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
    // The DK_THEN argument starts as the label and is patched later by else or end_if to where the
    // false branch starts.
    f->slot = (int)zvc_dec_emit(ps, DK_THEN, (uint32_t)f->label);
}

void flow_else(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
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
    // The then branch ends with a jump to the if's end. For example, with DK_THEN at 21 and the
    // body at 22 to 23, the jump is at 24 and DK_THEN gets argument 25.
    jump_to_end(ps, f);
    dec_set_arg(ps, (uint32_t)f->slot, dec_position(ps));
    if (strcmp(e->name, "else") == 0)
        f->flags |= ZVC_FRAME_ELSE;
    else
        f->slot = -1;
}

void flow_loop(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (ps->loop_start) {
        errf(ps, "nested loop not allowed");
        return;
    }
    zvc_dec_emit(ps, DK_LOOP, 0);
    // loop_start is the index after DK_LOOP, so it is at least 1, and 0 can mean that no loop is
    // open.
    ps->loop_start = (int)dec_position(ps);
}

void flow_rep(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (!ps->loop_start) {
        errf(ps, "no loop start defined for rep");
        return;
    }
    zvc_dec_emit(ps, DK_REP, (uint32_t)ps->loop_start);
    ps->loop_start = 0;
}

void flow_choice(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    if (ps->ctx_flags & ZVC_CTX_CHOICE) {
        errf(ps, "choices can not be nested");
        // A nested choice still emits DK_CHOICE, but choice_pos keeps the outer one.
        zvc_dec_emit(ps, DK_CHOICE, 0);
        return;
    }
    ps->choice_pos = (int)zvc_dec_emit(ps, DK_CHOICE, 0);
    ps->ctx_flags |= ZVC_CTX_CHOICE;
}

/* A case's value is matched against a 32-bit register: a negative one is
 * stored as its two's complement, as an int element's bounds are. */
static uint32_t case_value(zvc_pinfo *ps, const char **attrs)
{
    const char *v = zvc_attr(attrs, "val");
    int64_t n;
    // An absent or invalid val gives 0.
    return v && zvc_int_attr(ps, "val", v, INT32_MIN, UINT32_MAX, &n) == 0 ? (uint32_t)n : 0;
}

void flow_case(zvc_pinfo *ps, const typedef_elem *e, const char **attrs)
{
    // A case outside a choice is reported, but its entry is still emitted.
    if (!(ps->ctx_flags & ZVC_CTX_CHOICE))
        errf(ps, "case can only be used inside a choice");
    if (zvc_attr(attrs, "default"))
        zvc_dec_emit(ps, DK_DEFAULT, 0);
    else
        zvc_dec_emit(ps, DK_CASE, case_value(ps, attrs));
}

/* ---- closings ---- */

static void end_choice(zvc_pinfo *ps)
{
    zvc_dec_emit(ps, DK_CHOICE_END, 0);
    // Every DK_CASE_END after the choice entry gets the index just past DK_CHOICE_END. Only the
    // kind word of each entry is compared.
    for (uint32_t p = (uint32_t)ps->choice_pos + 1; p < dec_position(ps); p++)
        if (zvx_get32(dec_entry(ps, p)) == DK_CASE_END)
            dec_set_arg(ps, p, dec_position(ps));
    ps->ctx_flags &= ~ZVC_CTX_CHOICE;
}

/* A limit with nothing inside ends at the next closing. */
static void end_limit(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_LIMIT);
    if (!f)
        return;
    // When the next entry would come right after DK_LIMIT, the flag defers the end marker to
    // zvc_typedef_before_closing. Otherwise DK_LIMIT_END names the limit entry.
    if ((uint32_t)f->label + 1 == dec_position(ps))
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
        // On error a frame is still bound and popped, so jumps to its symbol resolve and the stack
        // stays balanced.
        if (f) {
            bind_symbol(ps, f);
            ps->ctrl.pop_back();
        }
        return;
    }
    // For example, with the label at 30 and DK_DO at 33 (slot 34), the jump back is at 37. DK_DO
    // gets argument 38 and the symbol is bound at 38.
    zvc_dec_emit(ps, DK_JUMP, (uint32_t)f->label);
    dec_set_arg(ps, (uint32_t)f->slot - 1, dec_position(ps));
    bind_symbol(ps, f);
    ps->ctrl.pop_back();
}

static void end_try(zvc_pinfo *ps)
{
    if (ps->ctrl.empty() || (ps->ctrl.back().kind != FR_TRY && ps->ctrl.back().kind != FR_CATCH)) {
        errf(ps, "internal error parsing try block");
        return;
    }
    // The frame is copied before pop_back, because jump_to_end and bind_symbol still use it
    // afterwards.
    zvc_ctrl f = ps->ctrl.back();
    ps->ctrl.pop_back();
    uint32_t at = (uint32_t)f.label;
    if (f.kind == FR_TRY) {
        /* Without a catch the try still needs its handler entry. */
        jump_to_end(ps, &f);
        dec_set_arg(ps, at, zvc_dec_emit(ps, DK_CATCH, at));
    }
    zvc_dec_emit(ps, DK_CATCH_END, at);
    // The symbol is bound at DK_TRY_END, so the jump at the end of the try body passes over the
    // handler and DK_CATCH_END.
    bind_symbol(ps, &f);
    zvc_dec_emit(ps, DK_TRY_END, at);
}

static void end_if(zvc_pinfo *ps)
{
    zvc_ctrl *f = top_frame(ps, FR_IF);
    if (!f)
        return;
    // With an else, DK_THEN was already patched by flow_else. Without one, its false branch starts
    // here.
    if (f->slot < 0)
        errf(ps, "missing <then> clause");
    else if (!(f->flags & ZVC_FRAME_ELSE))
        dec_set_arg(ps, (uint32_t)f->slot, dec_position(ps));
    bind_symbol(ps, f);
    ps->ctrl.pop_back();
}

int flow_closing(zvc_pinfo *ps, const char *name)
{
    static const struct {
        const char *name;
        void (*fn)(zvc_pinfo *);
    } closings[] = {
        {"choice", end_choice}, {"limit", end_limit}, {"tokbuf", end_tokbuf},
        {"while", end_while}, {"try", end_try}, {"if", end_if},
    };
    // A case closing emits a DK_CASE_END with argument 0, which end_choice later patches.
    if (strcmp(name, "case") == 0) {
        zvc_dec_emit(ps, DK_CASE_END, 0);
        return 1;
    }
    for (const auto &c : closings)
        if (strcmp(name, c.name) == 0) {
            c.fn(ps);
            return 1;
        }
    return 0;
}
