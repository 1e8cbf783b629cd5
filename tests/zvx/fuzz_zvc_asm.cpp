/* Arbitrary code text through the instruction assembler.  The first byte
 * chooses where the text stands: between elements, in an application type,
 * a sub, a decoder type or a filter rule; names that commands look up are
 * defined beforehand. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"
#include "zvc_fuzz_state.h"

static zvx_config cfg;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zvc_fuzz_setup(&cfg);
    return 0;
}

static void define_names(zvc_pinfo *ps)
{
    smap_add(&ps->subs, "s", 1);
    smap_add(&ps->types, "p:t", 1);
    smap_add(&ps->events, "e", 0);
    ps->event_names.push_back("e");
    smap_add(&ps->global_var_index, "g:x", 0);
    ps->global_var_count = 1;
    smap_add(&ps->conn_var_index, "c:y", 0);
    smap_add(&ps->conn_var_type, "c:y", 1);
}

/* A filter with a rule being read, as the payload-filter parser leaves it. */
static void open_rule(zvc_pinfo *ps, uint32_t extra)
{
    grow(&ps->filters.data, &ps->filters.capacity, &ps->filters.count, ZVX_FLTDEF_SIZE);
    zvx_put32(zvc_at(&ps->filters, ps->filters.count, ZVX_FLTDEF_SIZE) + FD_ID, 7);
    ps->filter_open = 1;
    zvc_array *rules = &ps->tag_rules[0];
    grow(&rules->data, &rules->capacity, &rules->count, ZVX_RULE_SIZE);
    ps->state = ZVC_ST_FILTER;
    ps->ctx_flags = ZVC_CTX_RULE | extra;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    zvc_pinfo *ps = zvc_current_pinfo();
    zvc_fuzz_fresh_state(ps, &cfg);
    define_names(ps);
    switch (data[0] % 6) {
    case 0:
        break; /* between elements: pragmas and comments */
    case 1:
        ps->state = ZVC_ST_CONTYPE;
        ps->ctx_flags = 1;
        break;
    case 2:
        ps->state = ZVC_ST_CONTEXT;
        ps->ctx_flags = 2;
        break;
    case 3:
        ps->state = ZVC_ST_TYPEDEF;
        ps->ctx_flags = 2 | ZVC_CTX_TYPEDEF;
        break;
    case 4:
        open_rule(ps, 0);
        break;
    default:
        open_rule(ps, ZVC_CTX_EVENT);
        break;
    }
    int before = ps->ops.count;
    ps->pending.assign((const char *)data + 1, size - 1);
    processTextData(ps);
    if (ps->ops.count < before || ps->ops.count > ps->ops.capacity || !ps->pending.empty())
        __builtin_trap();
    for (int t = 0; t < ZVX_PATTERN_TAGS; t++)
        if (ps->tag_counters[t] < 0 || ps->tag_counters[t] > 8190)
            __builtin_trap();
    if (ps->current_tag < 0 || ps->current_tag >= ZVX_PATTERN_TAGS)
        __builtin_trap();
    zvc_pinfo_release(ps);
    return 0;
}
