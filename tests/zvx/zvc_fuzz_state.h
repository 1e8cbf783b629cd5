/* The parse state that the zvc fuzz targets start every input from: the
 * state the compile pass starts with, less the firewall tables, over one
 * blob configuration that lives as long as the target. */
#ifndef ZVC_FUZZ_STATE_H
#define ZVC_FUZZ_STATE_H

#include <string.h>

#include <climits>

#include "zvc.h"

/* Once per run: quiet output, no error limit, and the instruction tables
 * the pass's set-up fills, which stay filled for every input. */
inline void zvc_fuzz_setup(zvx_config *cfg)
{
    zvc_stdout = 0;
    zvc_error_limit = INT_MAX;
    zvc_fill_case_tables();
    zvc_pass_setup(zvc_current_pinfo(), cfg);
    zvc_pinfo_release(zvc_current_pinfo());
}

/* Per input: what the last input left is released and the state starts
 * over with the pool's leading byte, an open filter slot and the BREAK of
 * instruction 0. */
inline void zvc_fuzz_fresh_state(zvc_pinfo *ps, zvx_config *cfg)
{
    zvc_pinfo_release(ps);
    *ps = zvc_pinfo();
    ps->contypes = ctmap(zvc_run_less{ps});
    ps->cfg = cfg;
    ps->payload = cfg->payload;
    ps->packet = cfg->packet;
    const uint8_t fs = 0x1C;
    addstrn(&ps->pl_pool, &ps->pl_pool_len, &fs, 1);
    zvc_push(&ps->filters, ZVX_FLTDEF_SIZE);
    zvc_emit(ps, OP_BREAK, 0, 0);
}

#endif
