/* The compiler's one pass: set-up, the document through expat in pieces,
 * then the completion of every table that hangs on the blob header. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "zvc.h"
#include "zvc_acbuild.h"
#include "zvc_optab.h"

static zvc_pinfo pinfo;
int opcheck[ZVC_OPCHECK_SIZE];
int opbar[ZVC_OPBAR_SIZE];
std::map<std::string, int> parsemap;

zvc_pinfo *zvc_current_pinfo(void) { return &pinfo; }

void zvc_pinfo_release(zvc_pinfo *ps)
{
    for (auto &a : ps->tag_rules)
        zvc_array_free(&a);
    zvc_array *arrays[] = {&ps->filters, &ps->port_records, &ps->dynamic_ports, &ps->ops, &ps->decoder,
                           &ps->regexes, &ps->scan_tables, &ps->byte_sets, &ps->log_rules, &ps->interfaces,
                           &ps->pfrules, &ps->ip_masks, &ps->ip_ranges, &ps->port_ranges, &ps->macs,
                           &ps->users, &ps->processes, &ps->schedules, &ps->contexts, &ps->event_rules};
    for (zvc_array *a : arrays)
        zvc_array_free(a);
    zvc_automata_release(ps);
    free(ps->pl_pool);
    free(ps->pk_pool);
    free(ps->micro[0]);
    free(ps->micro[1]);
    ps->pl_pool = ps->pk_pool = ps->micro[0] = ps->micro[1] = nullptr;
    if (ps->parser)
        XML_ParserFree(ps->parser);
    ps->parser = nullptr;
}

/* A fresh parse state over the caller's records: settings defaults, empty
 * micro tables, the one-byte pools, the instruction list's break entry, and
 * the instruction table checked for bad and repeated opcodes. */
void zvc_pass_setup(zvc_pinfo *ps, zvx_config *cfg)
{
    zvc_pinfo_release(ps);
    *ps = zvc_pinfo();
    ps->contypes = ctmap(zvc_run_less{ps}); /* the copy's comparator named the temporary */
    ps->cfg = cfg;
    ps->payload = cfg->payload;
    ps->packet = cfg->packet;
    ps->settings = cfg->header + ZVX_HDR_SETTINGS_COUNT;
    ps->micro_count = cfg->header + ZVX_HDR_MICRO_COUNT;
    zvx_put32(ps->micro_count, 1);
    memset(cfg->header + ZVX_HDR_MICRO_SLOT, 0, 33 * 4);
    zvc_settings_defaults(cfg->header);

    zvc_push(&ps->filters, ZVX_FLTDEF_SIZE); /* entry 0 holds no filter */
    const uint8_t fs = 0x1C;
    addstrn(&ps->pl_pool, &ps->pl_pool_len, &fs, 1);
    addpktstrn(&ps->pk_pool, &ps->pk_pool_len, &fs, 1);
    zvc_emit(ps, OP_BREAK, 0, 0);
    for (int band = 1; band < 9; band++)
        ps->log_band_flags[band] = band == 5 ? 3 : 7;

    memset(opcheck, 0, sizeof opcheck);
    memset(opbar, 0, sizeof opbar);
    for (int op : {42, 43, 44, 45, 49, 51, 55, 56})
        opbar[op] = -9;
    for (const zvc_opinit *row = opinit_tab; row->name; row++) {
        if (row->opcode < 0 || row->opcode >= ZVC_OPCHECK_SIZE) {
            errf(ps, "internal error in optable, invalid op");
            continue;
        }
        if (opcheck[row->opcode])
            errf(ps, "internal error in optable, repeat entry");
        opcheck[row->opcode] = 1;
    }
    for (int i = 0; parsetab[i].name; i++)
        parsemap[parsetab[i].name] = i;
}

/* Dynamic ports referenced but never defined are noted; the type and
 * filter counts go onto the payload record. */
static void copy_type_tables(zvc_pinfo *ps)
{
    for (const auto &ref : ps->dport_referenced)
        notef(ps, "dynamic port %s->%d is referenced but not defined (apptype not applied)", ref.first.c_str(),
              ref.second);
    uint8_t *pl = ps->payload;
    zvx_put32(pl + ZVX_PL_FILTER_COUNT, (uint32_t)ps->filters.count);
    zvx_put32(pl + ZVX_PL_PATTERN_TAG_COUNT, (uint32_t)(ps->highest_tag + 1));
    zvx_put32(pl + ZVX_PL_CTYPE_COUNT, (uint32_t)ps->ctype_count);
    for (int i = 0; i < 9; i++)
        zvx_put32(pl + ZVX_PL_LOG_BAND_FLAGS + 4 * i, ps->log_band_flags[i]);
    zvx_put32(pl + ZVX_PL_PORT_RECORD_COUNT, (uint32_t)ps->port_records.count);
    zvx_put32(pl + ZVX_PL_DYNAMIC_PORT_WORDS, (uint32_t)ps->dynamic_ports.count * 2);
}

/* Decoder entries of kind 35 name a symbol. */
static void fixup_decoder(zvc_pinfo *ps)
{
    for (int i = 0; i < ps->decoder.count; i++) {
        uint8_t *e = zvc_at(&ps->decoder, i, ZVX_DECODER_OP_SIZE);
        if (zvx_get32(e) != 35)
            continue;
        int pos = imap_find(&ps->decoder_symbols, (int)zvx_get32(e + 4));
        if (pos < 0) {
            errf(ps, "internal symbol fixup error");
            continue;
        }
        zvx_put32(e, 36);
        zvx_put32(e + 4, (uint32_t)pos);
    }
}

static void sort_records(zvc_array *a, int from, size_t elsize, int (*cmp)(const void *, const void *))
{
    if (a->count - from < 2)
        return;
    /* A stable order keeps equal records in document order. */
    std::vector<std::vector<uint8_t>> tmp;
    tmp.reserve((size_t)(a->count - from));
    for (int i = from; i < a->count; i++) {
        const uint8_t *r = zvc_at(a, i, elsize);
        tmp.emplace_back(r, r + elsize);
    }
    std::stable_sort(tmp.begin(), tmp.end(),
                     [cmp](const std::vector<uint8_t> &x, const std::vector<uint8_t> &y) {
                         return cmp(x.data(), y.data()) < 0;
                     });
    for (int i = from; i < a->count; i++)
        memcpy(zvc_at(a, i, elsize), tmp[(size_t)(i - from)].data(), elsize);
}

/* Filters sorted by type and number, and each type's first filter.  The
 * per-type and global variable arrays live here until the blob is written. */
static std::vector<uint32_t> ctype_first_filter;
static std::vector<uint32_t> global_vars;

static void filter_index(zvc_pinfo *ps)
{
    sort_records(&ps->filters, 1, ZVX_FLTDEF_SIZE, cmpfltdef);
    ctype_first_filter.assign((size_t)ps->ctype_count, 0);
    global_vars.assign((size_t)ps->global_var_count, 0);
    for (int i = 1; i < ps->filters.count;) {
        int type = zvx_get16(zvc_at(&ps->filters, i, ZVX_FLTDEF_SIZE) + FD_TYPE);
        if (type < ps->ctype_count)
            ctype_first_filter[(size_t)type] = (uint32_t)i;
        uint32_t step = type < ZVC_MAX_TYPES ? ps->ctype_filter_count[type] : 0;
        i += step ? (int)step : 1;
    }
    zvx_put32(ps->payload + ZVX_PL_GLOBAL_VAR_COUNT, (uint32_t)ps->global_var_count);
}

/* Event rules sorted by event, each event's first rule, and the closing
 * rule after them. */
static std::vector<uint32_t> event_first_rule;

static void event_index(zvc_pinfo *ps)
{
    sort_records(&ps->event_rules, 0, ZVX_RULE_SIZE, cmp_eventrule);
    size_t events = ps->event_names.size();
    event_first_rule.assign(events, 0);
    int next = 0;
    for (size_t e = 0; e < events; e++) {
        if (next < ps->event_rules.count &&
            zvx_get32(zvc_at(&ps->event_rules, next, ZVX_RULE_SIZE) + 4) == (uint32_t)e) {
            event_first_rule[e] = (uint32_t)next;
            while (next < ps->event_rules.count &&
                   zvx_get32(zvc_at(&ps->event_rules, next, ZVX_RULE_SIZE) + 4) == (uint32_t)e)
                next++;
        } else {
            fprintf(stderr, "note: event \"%s\" defined but never used\n", ps->event_names[e].c_str());
        }
    }
    uint8_t *closing = zvc_push(&ps->event_rules, ZVX_RULE_SIZE);
    zvx_put32(closing + 4, (uint32_t)events + 1);
    zvx_put32(ps->payload + ZVX_PL_EVENT_COUNT, (uint32_t)events);
    zvx_put32(ps->payload + ZVX_PL_EVENT_RULE_COUNT, (uint32_t)ps->event_rules.count);
}

/* One automaton for each pattern tag that has rules; rule ids run across
 * all of them. */
static void build_automata(zvc_pinfo *ps)
{
    ac_reset_rule_ids();
    for (int t = 0; t < ZVX_PATTERN_TAGS; t++)
        if (ps->tag_rule_count[t] > 0)
            zvc_compile_tag(ps, t);
    fprintf(stderr, "total subops %d\n", ps->ops.count);
}

/* Instruction fix-up: dynamic-port rules get their mapped port, symbolic
 * jumps their target, and every opcode must be a known one. */
static void fixup_ops(zvc_pinfo *ps)
{
    uint32_t last_vport = 0;
    for (int i = 0; i < ps->ops.count; i++) {
        uint8_t *op = zvc_at(&ps->ops, i, ZVX_OP_SIZE);
        int opcode = zvx_get16(op);
        if (opcode == OP_DRULE_ALLOC) {
            int id = imap_find(&ps->vport_ids, (int)zvx_get32(op + 4));
            if (id < 0) {
                notef(ps, "could not map virtual port %d", (int)zvx_get32(op + 4));
                id = 0;
            }
            zvx_put32(op + 4, (uint32_t)id);
            last_vport = (uint32_t)id;
        } else if (opcode == OP_DRULE_ADD) {
            zvx_put32(op + 4, last_vport);
        } else if (opcode == OP_SYMJUMP) {
            int target = imap_find(&ps->op_symbols, (int)zvx_get32(op + 4));
            if (target < 0)
                errf(ps, "internal symbol fixup error");
            else
                zvx_put32(op + 4, (uint32_t)target);
            zvx_put16(op, OP_JUMP);
            opcode = OP_JUMP;
        }
        if (opcode >= ZVC_OPCHECK_SIZE || !opcheck[opcode])
            errf(ps, "internal consistency error on opcode %d\n", opcode);
    }
}

/* The debug and profiling bits of the payload record's mode flags. */
static void mode_flags(zvc_pinfo *ps)
{
    uint8_t f = ps->payload[ZVX_PL_MODE_FLAGS] & (uint8_t)~3u;
    if (zvc_setting(ps, 44))
        f |= (ps->ctx_flags & ZVC_CTX_DEBUG ? 2 : 1) | 4;
    if (zvc_setting(ps, 62))
        f |= 4;
    ps->payload[ZVX_PL_MODE_FLAGS] = f;
}

static void hang(zvx_config *cfg, int block, const zvc_array &a)
{
    cfg->block[block] = a.data;
}

static void put_pair(uint8_t *packet, uint32_t off, uint32_t count)
{
    zvx_put64(packet + off, 0);
    zvx_put32(packet + off + ZVX_PK_COUNT, count);
}

/* The tables go onto the records and the header. */
static uint8_t option_dir[ZVX_OPTION_SIZE];

static void hang_tables(zvc_pinfo *ps)
{
    zvx_config *cfg = ps->cfg;
    uint8_t *pl = ps->payload, *pk = ps->packet;
    zvx_put16(pl + ZVX_PL_OPTION_COUNT, 1);
    zvx_put32(option_dir, 1);
    zvx_put32(option_dir + 4, 0);
    cfg->block[ZVX_BLK_OPTIONS] = option_dir;
    zvx_put32(pl + ZVX_PL_OPTION_DATA_LENGTH, ZVX_URI_OPTIONS_SIZE);
    cfg->block[ZVX_BLK_OPTION_DATA] = ps->uri_options;

    zvx_put32(pl + ZVX_PL_OP_COUNT, (uint32_t)ps->ops.count);
    zvx_put32(pl + ZVX_PL_DECODER_OP_COUNT, (uint32_t)ps->decoder.count);
    zvx_put32(pl + ZVX_PL_REGEX_COUNT, (uint32_t)ps->regexes.count);
    zvx_put32(pl + ZVX_PL_SCAN_TABLE_COUNT, (uint32_t)ps->scan_tables.count);
    zvx_put32(pl + ZVX_PL_BYTE_SET_COUNT, (uint32_t)ps->byte_sets.count);
    zvx_put32(pl + ZVX_PL_CONTEXT_COUNT, (uint32_t)ps->contexts.count);
    zvx_put32(pl + ZVX_PL_POOL_LENGTH, (uint32_t)ps->pl_pool_len);
    hang(cfg, ZVX_BLK_OPS, ps->ops);
    hang(cfg, ZVX_BLK_DECODER_OPS, ps->decoder);
    hang(cfg, ZVX_BLK_REGEXES, ps->regexes);
    hang(cfg, ZVX_BLK_SCAN_TABLES, ps->scan_tables);
    hang(cfg, ZVX_BLK_BYTE_SETS, ps->byte_sets);
    hang(cfg, ZVX_BLK_CONTEXTS, ps->contexts);
    hang(cfg, ZVX_BLK_FILTER_DEFS, ps->filters);
    hang(cfg, ZVX_BLK_CTYPE_PORTS, ps->port_records);
    hang(cfg, ZVX_BLK_DYNAMIC_PORTS, ps->dynamic_ports);
    hang(cfg, ZVX_BLK_EVENT_RULES, ps->event_rules);
    cfg->block[ZVX_BLK_PAYLOAD_POOL] = ps->pl_pool;
    cfg->block[ZVX_BLK_BYTEMAP_0_6] = ps->bytemap[0];
    cfg->block[ZVX_BLK_BYTEMAP_1_7] = ps->bytemap[1];
    cfg->block[ZVX_BLK_CTYPE_FIRST_FILTER] = (const uint8_t *)ctype_first_filter.data();
    cfg->block[ZVX_BLK_EVENT_INDEX] = (const uint8_t *)event_first_rule.data();
    cfg->block[ZVX_BLK_GLOBAL_VARS] = (const uint8_t *)global_vars.data();

    put_pair(pk, ZVX_PK_INTERFACES, (uint32_t)ps->interfaces.count);
    put_pair(pk, ZVX_PK_PACKET_FILTERS, (uint32_t)ps->pfrules.count);
    put_pair(pk, ZVX_PK_SCHEDULES, (uint32_t)ps->schedules.count);
    put_pair(pk, ZVX_PK_MAC_ENTRIES, (uint32_t)ps->macs.count);
    put_pair(pk, ZVX_PK_POOL, ps->pk_pool_len);
    put_pair(pk, ZVX_PK_USER_ENTRIES, (uint32_t)ps->users.count);
    put_pair(pk, ZVX_PK_PROCESS_ENTRIES, (uint32_t)ps->processes.count);
    put_pair(pk, ZVX_PK_PORT_RANGES, (uint32_t)ps->port_ranges.count);
    put_pair(pk, ZVX_PK_IP_RANGES, (uint32_t)ps->ip_ranges.count);
    put_pair(pk, ZVX_PK_IP_MASKS, (uint32_t)ps->ip_masks.count);
    hang(cfg, ZVX_BLK_INTERFACES, ps->interfaces);
    hang(cfg, ZVX_BLK_PACKET_FILTERS, ps->pfrules);
    hang(cfg, ZVX_BLK_SCHEDULES, ps->schedules);
    hang(cfg, ZVX_BLK_MAC_ENTRIES, ps->macs);
    hang(cfg, ZVX_BLK_USER_ENTRIES, ps->users);
    hang(cfg, ZVX_BLK_PROCESS_ENTRIES, ps->processes);
    hang(cfg, ZVX_BLK_PORT_RANGES, ps->port_ranges);
    hang(cfg, ZVX_BLK_IP_RANGES, ps->ip_ranges);
    hang(cfg, ZVX_BLK_IP_MASKS, ps->ip_masks);
    cfg->block[ZVX_BLK_PACKET_POOL] = ps->pk_pool;
}

static void hang_type_arrays(zvc_pinfo *ps)
{
    zvx_config *cfg = ps->cfg;
    static uint8_t filter_counts[ZVC_MAX_TYPES * 4], conn_vars[ZVC_MAX_TYPES * 4];
    for (int t = 0; t < ZVC_MAX_TYPES; t++) {
        zvx_put32(filter_counts + 4 * t, ps->ctype_filter_count[t]);
        zvx_put32(conn_vars + 4 * t, ps->ctype_conn_vars[t]);
    }
    cfg->block[ZVX_BLK_CTYPE_FILTER_COUNT] = filter_counts;
    cfg->block[ZVX_BLK_CTYPE_CONN_VARS] = conn_vars;
}

static void hang_header(zvc_pinfo *ps)
{
    zvx_config *cfg = ps->cfg;
    cfg->block[ZVX_BLK_MICRO_DIR1] = ps->micro[0];
    cfg->block[ZVX_BLK_MICRO_DIR0] = ps->micro[1];
    sort_records(&ps->log_rules, 0, ZVX_LOGRULE_SIZE, cmp_logrule);
    zvx_put32(cfg->header + ZVX_HDR_LOG_RULE_COUNT, (uint32_t)ps->log_rules.count);
    hang(cfg, ZVX_BLK_LOG_RULES, ps->log_rules);
}

/* Counted errors stop the output: the run ends with status 1, or, for the
 * tests and the fuzzer, the pass returns -1. */
static int stop_on_errors(zvc_pinfo *ps)
{
    fprintf(stderr, "%d errors during parsing\n", ps->errors);
    if (zvc_exit_on_errors)
        exit(1);
    if (ps->parser)
        XML_ParserFree(ps->parser);
    ps->parser = nullptr;
    return -1;
}

/* The micro tables (half a megabyte a direction) are needed only once the
 * document was read without errors: made then, not for every document. */
static void alloc_micro_tables(zvc_pinfo *ps)
{
    for (int d = 0; d < 2; d++)
        ps->micro[d] = (uint8_t *)calloc(ZVX_MICRO_TABLES, ZVX_MICRO_TABLE_SIZE);
    if (!ps->micro[0] || !ps->micro[1])
        zvc_out_of_memory();
}

int parsefilters(const char *dir, BIO *in, zvx_config *cfg)
{
    zvc_pinfo *ps = &pinfo;
    zvc_pass_setup(ps, cfg);
    preload(ps, dir);
    ps->boundary = ps->ops.count; /* set-up and preloaded code is no new code */
    ps->parser = XML_ParserCreate(nullptr);
    if (!ps->parser)
        zvc_out_of_memory();
#ifdef ZVC_EXPAT_REPARSE_DEFERRAL
    /* The reader measures an unfinished token by the parser's position
     * after each call and holds input back itself; a parser that defers
     * its own work would leave that position behind and the token bound
     * would never be seen. */
    XML_SetReparseDeferralEnabled(ps->parser, XML_FALSE);
#endif
    XML_SetUserData(ps->parser, ps);
    XML_SetElementHandler(ps->parser, start, end);
    XML_SetCharacterDataHandler(ps->parser, text);
    zvc_refuse_declarations(ps);
    zvc_parse_document(ps, in);

    copy_type_tables(ps);
    fixup_decoder(ps);
    analyze_contypes(ps);
    filter_index(ps);
    hang_type_arrays(ps);
    if (ps->errors)
        return stop_on_errors(ps);
    alloc_micro_tables(ps);
    event_index(ps);
    build_automata(ps);
    zvc_build_interfaces(ps);
    override_system_settings(ps);
    zvc_generate_rules(ps);
    fixup_ops(ps);
    mode_flags(ps);
    sort_records(&ps->pfrules, 0, ZVX_PFRULE_SIZE, cmp_pfrule);
    build_microtables(ps);
    hang_tables(ps);
    hang_header(ps);

    XML_ParserFree(ps->parser);
    ps->parser = nullptr;
    memset(opcheck, 0, sizeof opcheck);
    memset(opbar, 0, sizeof opbar);
    for (int i = 0; parsetab[i].name; i++)
        parsemap.erase(parsetab[i].name);
    /* An error of the completion (a bad port list, a missing agent port,
     * too many counters) is as fatal as one of the parse. */
    return ps->errors ? stop_on_errors(ps) : 0;
}
