/* The expat handlers: a small state machine that opens the top-level
 * objects of the rule document, hands their children on, and closes them. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc.h"

static const uint16_t window_unset = 0xFFFF;

static void set_nesting(zvc_pinfo *ps, uint32_t n)
{
    ps->ctx_flags = (ps->ctx_flags & ~ZVC_CTX_NEST_MASK) | (n & ZVC_CTX_NEST_MASK);
}

static uint32_t nesting(const zvc_pinfo *ps) { return ps->ctx_flags & ZVC_CTX_NEST_MASK; }

/* A jump of the code block that ends here lands inside it: one past its
 * last instruction would run what follows the block.  The next block
 * starts its own count. */
void zvc_check_jumps(zvc_pinfo *ps)
{
    // jump_target is the op index the block's jumps reach; with 40 ops a target of 39 passes and
    // 40 is reported.
    if (ps->jump_target >= ps->ops.count)
        errf(ps, "jump outside instruction block");
    // Reset so the next block starts its own count.
    ps->jump_target = 0;
}

// Each closed code block ends with two OP_BREAK ops.
static void two_breaks(zvc_pinfo *ps)
{
    zvc_emit(ps, OP_BREAK, 0, 0);
    zvc_emit(ps, OP_BREAK, 0, 0);
}

/* A name's pool offset becomes operand A of the terminator of the code
 * block before it. */
static void name_last_op(zvc_pinfo *ps, int offset)
{
    // Without any op nothing is named; the offset goes into bytes 4-7 of the last op record.
    if (ps->ops.count > 0)
        zvx_put32(zvc_at(&ps->ops, ps->ops.count - 1, ZVX_OP_SIZE) + 4, (uint32_t)offset);
}

/* ---- text ---- */

void text(void *ud, const XML_Char *data, int len)
{
    zvc_pinfo *ps = (zvc_pinfo *)ud;
    // After one refusal all later text of the document is dropped.
    if (len <= 0 || ps->token_refused)
        return;
    /* expat hands text over in pieces; gathered up to a line end, it is
     * bounded as a token is. */
    if (ps->pending.size() + (size_t)len > (size_t)ZVC_TOKEN_MAX) {
        // Checked before appending, so pending never grows past ZVC_TOKEN_MAX.
        errf(ps, "a text without a line end is longer than %d bytes", ZVC_TOKEN_MAX);
        ps->token_refused = 1;
        // Swapping with an empty string frees the buffer's memory, which clear would keep.
        std::string().swap(ps->pending);
        zvc_stop_document(ps);
        return;
    }
    ps->pending.append(data, (size_t)len);
    // Flushed when a piece ends in a line end; start and end flush what remains.
    if (data[len - 1] == '\n')
        processTextData(ps);
}

/* ---- filter ---- */

static uint8_t *open_filter_def(zvc_pinfo *ps)
{
    zvc_array *a = &ps->filters;
    // The record at count is not counted until end_filter commits it, so a filter without rules is
    // discarded just by leaving the count alone.
    grow(&a->data, &a->capacity, &a->count, ZVX_FLTDEF_SIZE);
    uint8_t *fd = zvc_at(a, a->count, ZVX_FLTDEF_SIZE);
    // Zeroed because the slot may hold a filter discarded earlier.
    memset(fd, 0, ZVX_FLTDEF_SIZE);
    return fd;
}

static void set_window(uint8_t *fd, uint32_t base, int field, int value)
{
    // Each window is six 16-bit fields from base, in the order of the enum below.
    zvx_put16(fd + base + 2 * field, (uint16_t)value);
}

enum { WIN_HOUR, WIN_MINUTE, WIN_YEAR, WIN_DAY, WIN_MONTH, WIN_WEEKDAY };

static const char *window_text(uint8_t *fd, const char *value)
{
    // A leading '!' sets the window's negation bit; messages still show the text with it.
    if (*value == '!') {
        fd[FD_WIN_NOT] |= 1;
        value++;
    }
    return value;
}

/* The numbers of a window, decimal and separated by the characters of
 * seps in turn, blanks before each, as "%d:%d,%d:%d" reads them: how many
 * were read, one more than the form has when text follows them.  Each goes
 * to a 16-bit field, so one outside 0-65535 (never cut) makes *bad. */
static int window_fields(const char *text, const char *seps, int out[4], int *bad)
{
    // One more number than separators: time with ":,:" reads 4.
    int n = (int)strlen(seps) + 1;
    const char *p = text;
    for (int i = 0; i < n; i++) {
        while (zvc_is_blank(*p))
            p++;
        uint64_t v = 0;
        const char *end;
        int rc = zvc_read_digits(p, 10, 0xFFFF, &v, &end);
        // No number here: the count read so far is returned.
        if (rc == -1)
            return i;
        // A number above 65535 sets bad; its digits are skipped so the rest of the form is still
        // checked.
        if (rc == -2) {
            *bad = 1;
            end = p + strspn(p, "0123456789");
        }
        out[i] = (int)v;
        p = end;
        // A wrong separator returns a count below n.
        if (i + 1 < n && *p++ != seps[i])
            return i + 1;
    }
    while (zvc_is_blank(*p))
        p++;
    // Trailing text gives n+1: "08:00,17:30" returns 4, "08:00,17:30x" 5, and "08:00" stops at the
    // missing ',' with 2.
    return *p == '\0' ? n : n + 1;
}

static void filter_window(zvc_pinfo *ps, uint8_t *fd, const char *attr, const char *value)
{
    static const struct {
        const char *attr, *seps, *message;
        struct { uint32_t base; int field; } to[4];
    } forms[] = {
        {"time", ":,:", "expected time attribute time hh:mm,hh:mm",
         {{FD_WIN_START, WIN_HOUR}, {FD_WIN_START, WIN_MINUTE}, {FD_WIN_END, WIN_HOUR}, {FD_WIN_END, WIN_MINUTE}}},
        {"day", ",", "expected day attribute day dd,dd", {{FD_WIN_START, WIN_WEEKDAY}, {FD_WIN_END, WIN_WEEKDAY}}},
        {"date", "-,-", "expected date attribute day mm-dd,mm-dd",
         {{FD_WIN_START, WIN_MONTH}, {FD_WIN_START, WIN_DAY}, {FD_WIN_END, WIN_MONTH}, {FD_WIN_END, WIN_DAY}}},
        {"yr", ",", "expected yr attribute yy,yy", {{FD_WIN_START, WIN_YEAR}, {FD_WIN_END, WIN_YEAR}}},
    };
    const char *text = value;
    value = window_text(fd, value);
    for (const auto &f : forms) {
        if (strcmp(attr, f.attr) != 0)
            continue;
        int v[4], bad = 0, n = (int)strlen(f.seps) + 1;
        // The form message shows at most 64 characters of the value.
        if (window_fields(value, f.seps, v, &bad) != n)
            return errf(ps, "%s=\"%.64s\": %s", attr, text, f.message);
        if (bad)
            return errf(ps, "%s=\"%s\": a number not from 0 to 65535", attr, text);
        // Fields are written only once all are valid, so a bad window keeps the unset defaults.
        for (int i = 0; i < n; i++)
            set_window(fd, f.to[i].base, f.to[i].field, v[i]);
        return;
    }
}

static void filter_log(zvc_pinfo *ps, uint8_t *fd, const char *value)
{
    static const struct { const char *name; uint8_t bit; } opts[] = {
        {"disable", 0x04}, {"modify", 0x08}, {"drop", 0x10}, {"data", 0x40}, {"passive", 0x20},
    };
    int others = 0, disable = 0;
    std::string list(value);
    size_t pos = 0;
    // Splits on every comma, keeping empty pieces: "drop," yields "drop" and an empty option that
    // is reported as unrecognised.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string opt = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // With no comma left, pos goes past the end and the loop stops.
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
        int known = 0;
        for (const auto &o : opts)
            if (opt == o.name) {
                fd[FD_LOGFLAGS] |= o.bit;
                known = 1;
                if (o.bit == 0x04)
                    disable = 1;
                else
                    others = 1;
            }
        // debug sets the filter's debug flag and counts as another option.
        if (opt == "debug") {
            fd[FD_FLAGS] |= 0x02;
            ps->ctx_flags |= ZVC_CTX_DEBUG;
            known = others = 1;
        }
        if (!known)
            errf(ps, "unrecognised log option");
    }
    // disable together with other options: a note, and only the disable bit is cleared.
    if (disable && others) {
        notef(ps, "can't specify log_disabled with other log options. Remove \"Disable Event Logging\" and using "
                  "other log options instead.");
        fd[FD_LOGFLAGS] &= (uint8_t)~0x04u;
    }
}

int find_context(zvc_pinfo *ps, const char *attr, const char *value)
{
    int id = 0;
    // ruleContextId must be a list id, while context is looked up by name; a value zvc_list_id
    // rejects returns -1 without the undefined message here.
    if (strcmp(attr, "context") != 0 && !zvc_list_id(ps, attr, value, &id))
        return -1;
    int index = strcmp(attr, "context") == 0 ? smap_find(&ps->context_names, value)
                                             : imap_find(&ps->context_ids, id);
    if (index < 0)
        errf(ps, "undefined context %s\n", value);
    return index;
}

static void parse_filter(zvc_pinfo *ps, const char **attrs)
{
    // Defaults: type 1, init 1, every interface bit, and each window field except the minutes
    // marked unset.
    uint8_t *fd = open_filter_def(ps);
    int type = 1;
    const char *name = nullptr;
    zvx_put16(fd + FD_TYPE, 1);
    zvx_put16(fd + FD_INIT, 1);
    zvx_put32(fd + FD_IFACES, 0xFFFFFFFFu);
    for (uint32_t base : {FD_WIN_START, FD_WIN_END})
        for (int f : {WIN_HOUR, WIN_YEAR, WIN_DAY, WIN_MONTH, WIN_WEEKDAY})
            set_window(fd, base, f, window_unset);
    // The pool length when the filter starts.
    zvx_put32(fd + FD_POOL_BASE, (uint32_t)ps->pl_pool_len);
    ps->filter_cmask = ps->filter_ctest = 0;
    // Copied into each rule's RL_STATE unless the rule has its own state.
    ps->filter_state = 255;
    ps->filter_rules = 0;
    ps->filter_open = 1;
    ps->ext_patterns = 0;

    /* init and state are numbers or names, which read as 0. */
    static const zvc_numfield numbers[] = {
        {"cmask", ZVC_NIBBLE_MAX},   {"ctest", ZVC_NIBBLE_MAX},      {"ctype", ZVC_ID_MAX},
        {"interfaces", 0, 1}, {"id", ZVC_U32_MAX},            {"log_first_pdu", ZVC_U32_MAX},
        {"log_first_pdu_time_interval", ZVC_U32_MAX},               {nullptr, 0},
    };
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        uint32_t v = 0;
        // zvc_uint_field parses the attributes listed in numbers; a negative result skips the
        // attribute, others go on with v left 0.
        if (zvc_uint_field(ps, numbers, attr, value, &v) < 0)
            continue;
        if (strcmp(attr, "init") == 0) {
            if (zvc_state_attr(ps, attr, value, ZVC_U16_MAX, &v) == 0)
                zvx_put16(fd + FD_INIT, (uint16_t)v);
        } else if (strcmp(attr, "state") == 0) {
            if (zvc_state_attr(ps, attr, value, ZVC_U8_MAX, &v) == 0)
                ps->filter_state = v;
        } else if (strcmp(attr, "cmask") == 0) {
            ps->filter_cmask = v;
        } else if (strcmp(attr, "ctest") == 0) {
            ps->filter_ctest = v;
        } else if (strcmp(attr, "ctype") == 0) {
            // ctype is an id mapped to the internal type index; an undefined one is reported and
            // becomes type 0.
            type = imap_find(&ps->mgmt_types, (int)v);
            if (type < 0) {
                errf(ps, "filter using contype which has not been defined");
                type = 0;
            }
            zvx_put16(fd + FD_TYPE, (uint16_t)type);
        } else if (!strcmp(attr, "time") || !strcmp(attr, "day") || !strcmp(attr, "date") || !strcmp(attr, "yr")) {
            filter_window(ps, fd, attr, value);
        } else if (strcmp(attr, "interfaces") == 0) {
            zvx_put32(fd + FD_IFACES, v);
            // Zero interfaces is reported but still stored.
            if (v == 0)
                errf(ps, "filter defined for 0 interfaces");
        } else if (strcmp(attr, "schedbits") == 0) {
            if (schedattr(ps, value, fd + FD_SCHED))
                fd[FD_LOGFLAGS] |= 0x80;
        } else if (strcmp(attr, "log") == 0) {
            filter_log(ps, fd, value);
        } else if (strcmp(attr, "id") == 0) {
            zvx_put32(fd + FD_ID, v);
            // Rule numbers in messages count from this attribute on.
            ps->rule_number = 0;
        } else if (strcmp(attr, "name") == 0) {
            name = value;
            // The name's pool offset becomes operand A of the op before the filter.
            name_last_op(ps, addstr_nt(ps, value));
            ps->filter_name = value;
            ps->has_filter_name = 1;
            // Only this exact name sets flag 0x08.
            if (strcmp(value, "Bypass Network Scanner Traffic") == 0)
                fd[FD_FLAGS] |= 0x08;
        } else if (strcmp(attr, "log_first_pdu") == 0) {
            fd[FD_FLAGS] = (uint8_t)((fd[FD_FLAGS] & ~1u) | (v & 1));
        } else if (strcmp(attr, "log_first_pdu_time_interval") == 0) {
            zvx_put32(fd + FD_PDU_INTERVAL, v);
        } else if (strcmp(attr, "context") == 0 || strcmp(attr, "ruleContextId") == 0) {
            int index = find_context(ps, attr, value);
            if (index >= 0)
                zvx_put32(fd + FD_CONTEXT, (uint32_t)index);
        } else {
            errf(ps, "unrecognised attribute");
        }
    }
    // Numbered within its type; end_filter gives the number back when no rule was committed.
    uint32_t number = ps->ctype_filter_count[type]++;
    zvx_put16(fd + FD_NUMBER, (uint16_t)number);
    // With this flag rule_element moves tags 0 and 1 to 6 and 7.
    if (ps->ctype_dir[type] & CT_IN)
        fd[FD_FLAGS] |= 0x04;
    if (name) {
        ps->filter_name_pool.emplace_back(name);
        fltmap_add(&ps->filter_names, type, (int)number, ps->filter_name_pool.back().c_str());
    }
    ps->cur_type = type;
    ps->state = ZVC_ST_FILTER;
}

static void end_filter(zvc_pinfo *ps)
{
    ps->current_tag = 0;
    // Counting the record is what commits it.
    if (ps->filter_rules > 0) {
        ps->filters.count++;
    } else {
        // The uncommitted record's type, to give back its number.
        int type = zvx_get16(zvc_at(&ps->filters, ps->filters.count, ZVX_FLTDEF_SIZE) + FD_TYPE);
        ps->ctype_filter_count[type]--;
    }
    // A counter still pending at the filter's end is reported.
    if (ps->counter_expected)
        errf(ps, "missing counter");
    ps->counter_expected = 0;
    ps->filter_open = 0;
    ps->has_filter_name = 0;
    ps->state = ZVC_ST_TOP;
}

/* ---- context ---- */

static void parse_context(zvc_pinfo *ps, const char **attrs)
{
    // Offsets: 0 id, 4 cache, 20 subtree or variable prefix, 24 first op, 28 dependent context, 32
    // variable name, 36 flags. on_subtree and byvar both write offset 20; the later attribute
    // wins.
    uint8_t rec[ZVX_CONTEXT_SIZE] = {};
    int has_id = 0;
    const char *name = nullptr;
    int32_t id = -1;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        if (strcmp(attr, "id") == 0) {
            int number;
            // A rejected id leaves -1 but still counts as given, so no missing-id error follows.
            if (zvc_list_id(ps, attr, value, &number))
                id = number;
            has_id = 1;
        } else if (strcmp(attr, "on_update") == 0) {
            // The value is ignored: the attribute alone sets the flag.
            rec[36] |= 0x02;
        } else if (strcmp(attr, "on_locked") == 0) {
            if (boolattr(value))
                rec[36] |= 0x08;
        } else if (strcmp(attr, "on_context") == 0) {
            int dep = smap_find(&ps->context_names, value);
            if (dep < 0)
                errf(ps, "dependent context %s not previously defined", value);
            else
                zvx_put32(rec + 28, (uint32_t)dep);
        } else if (strcmp(attr, "on_subtree") == 0) {
            rec[36] |= 0x04;
            zvx_put32(rec + 20, (uint32_t)addstr_nt(ps, value));
        } else if (strcmp(attr, "byvar") == 0) {
            const char *slash = strrchr(value, '/');
            if (!slash) {
                errf(ps, "missing '/' in tbl var %s", value);
                continue;
            }
            std::string prefix(value, (size_t)(slash - value));
            zvx_put32(rec + 20, (uint32_t)addstr_nt(ps, prefix.c_str()));
            // "a/b/c" stores the prefix "a/b" and the name "c".
            zvx_put32(rec + 32, (uint32_t)addstr_nt(ps, slash + 1));
        } else if (strcmp(attr, "name") == 0) {
            name = value;
        } else if (strcmp(attr, "cache") == 0) {
            uint32_t v;
            if (zvc_uint_attr(ps, attr, value, ZVC_U32_MAX, &v) == 0)
                zvx_put32(rec + 4, v);
        } else {
            errf(ps, "unrecognised context attribute");
        }
    }
    // State and nesting are set before the name check, so a nameless context's children are still
    // parsed, while cur_context -1 keeps end_context off the contexts table.
    ps->state = ZVC_ST_CONTEXT;
    set_nesting(ps, 1);
    ps->cur_context = -1;
    if (!has_id)
        errf(ps, "missing id attribute");
    if (!name) {
        errf(ps, "missing name attribute");
        return;
    }
    ps->context_name = name;
    ps->has_context_name = 1;
    zvx_put32(rec, (uint32_t)id);
    // end_context turns this into 0 when the context added no ops.
    zvx_put32(rec + 24, (uint32_t)ps->ops.count);
    // Entry 0 stays empty, so every real context has an index above 0.
    if (ps->contexts.count == 0)
        zvc_push(&ps->contexts, ZVX_CONTEXT_SIZE); /* entry 0 stays empty */
    memcpy(zvc_push(&ps->contexts, ZVX_CONTEXT_SIZE), rec, ZVX_CONTEXT_SIZE);
    ps->cur_context = ps->contexts.count - 1;
    imap_add(&ps->context_ids, id, ps->cur_context);
    smap_add(&ps->context_names, name, ps->cur_context);
}

static void end_context(zvc_pinfo *ps)
{
    zvc_check_jumps(ps);
    set_nesting(ps, nesting(ps) ? nesting(ps) - 1 : 0);
    ps->state = ZVC_ST_TOP;
    if (ps->cur_context > 0) {
        uint8_t *rec = zvc_at(&ps->contexts, ps->cur_context, ZVX_CONTEXT_SIZE);
        if (zvx_get32(rec + 24) == (uint32_t)ps->ops.count)
            zvx_put32(rec + 24, 0);
    }
    two_breaks(ps);
    ps->cur_context = -1;
    ps->has_context_name = 0;
}

/* ---- InterfaceConfig ---- */

static void parse_interface(zvc_pinfo *ps, const char **attrs)
{
    // Slot i goes to bytes 4*i; slot 0 holds the 11 stored below.
    static const struct { const char *name; int slot; int is_bool; } fields[] = {
        {"EnableTCPStatefulInspection", 1, 1}, {"EnableTCPStatefulLogging", 2, 1},
        {"EnableUDPStatefulInspection", 3, 1}, {"EnableUDPStatefulLogging", 4, 1},
        {"EnableICMPStatefulInspection", 5, 1}, {"EnableICMPStatefulLogging", 6, 1},
        {"IncomingConnectionLimit", 7, 0}, {"OutgoingConnectionLimit", 8, 0},
        {"HalfOpenConnectionLimit", 9, 0}, {"DenyFragmentedPackets", 10, 1}, {"DenyTcpEcnFlags", 11, 1},
    };
    static const char *const retired[] = {
        "AllowIncomingActiveFTP", "AllowOutgoingActiveFTP", "AllowIncomingPassiveFTP", "AllowOutgoingPassiveFTP",
        "SynFloodProtectionThreshold", "AckStormDropConnection", "AckStormProtectionThreshold",
    };
    static const char *const ignored[] = {"interfaceName", "name", "statefulConfiguration", "id"};
    uint8_t rec[ZVX_INTERFACE_SIZE] = {};
    // 11, the highest slot number in fields.
    zvx_put32(rec, 11);
    long number = -1;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        int done = 0;
        if (strcasecmp(attr, "interface") == 0) {
            uint32_t v;
            // A bad interface number abandons the whole element, recording nothing.
            if (zvc_uint_attr(ps, attr, value, ZVC_ID_MAX, &v) == 0)
                number = (long)v;
            else
                return;
            continue;
        }
        // Ignored names count as handled, so they are not reported.
        for (const char *name : ignored)
            done |= strcasecmp(attr, name) == 0;
        for (const auto &f : fields)
            if (!done && strcasecmp(attr, f.name) == 0) {
                uint32_t v = 0;
                if (f.is_bool)
                    v = (uint32_t)boolattr(value);
                else if (zvc_uint_attr(ps, attr, value, ZVC_U32_MAX, &v) != 0)
                    return;
                zvx_put32(rec + 4 * f.slot, v);
                // UDP stateful inspection switched off sets udp_stateless for the whole document.
                if (f.slot == 3 && !boolattr(value))
                    ps->udp_stateless = 1;
                done = 1;
            }
        for (const char *name : retired)
            if (!done && strcasecmp(attr, name) == 0) {
                notef(ps, "Interface setting is no longer supported '%s'", attr);
                done = 1;
            }
        if (!done)
            errf(ps, "unexpected attribute");
    }
    if (number < 0) {
        errf(ps, "no interface id specified");
        return;
    }
    /* Interfaces are bits of a 32-bit mask; a larger number would only
     * size a huge interface table. */
    if (number > 31) {
        errf(ps, "interface id %ld out of range 0-31", number);
        return;
    }
    memcpy(zvc_push(&ps->interfaces, ZVX_INTERFACE_SIZE), rec, ZVX_INTERFACE_SIZE);
    // Maps the interface number to its record's index.
    imap_add(&ps->iface_map, (int)number, ps->interfaces.count - 1);
    if (number > ps->highest_iface)
        ps->highest_iface = (int)number;
}

/* ---- PacketEngine ---- */

static void end_engine(zvc_pinfo *ps)
{
    // Only a PacketEngine opened at top level closes here, then zvc_preset_policies runs.
    if (ps->state != ZVC_ST_ENGINE)
        return;
    ps->state = ZVC_ST_TOP;
    zvc_preset_policies(ps);
}

/* ---- closings of code ---- */

/* The rule's record is committed.  A rule that starts a counter and an
 * initialisation rule each reserve a compiled rule entry for the copy that
 * the counter map names; the filter's default tag is back for the rules
 * after it. */
static void end_rule(zvc_pinfo *ps)
{
    // An event rule's record lives in event_rules, so the tag's rule count is not raised for it.
    int event = (ps->ctx_flags & ZVC_CTX_EVENT) != 0;
    ps->ctx_flags &= ~(ZVC_CTX_RULE | ZVC_CTX_EVENT);
    if (!event)
        ps->tag_rule_count[ps->current_tag]++;
    if (ps->pending_counter)
        ps->tag_extra_rules[ps->current_tag]++;
    if (ps->rule_is_init)
        ps->tag_extra_rules[ps->current_tag]++;
    ps->pending_counter = 0;
    ps->rule_is_init = 0;
    ps->rule_continues = 0;
    zvc_check_jumps(ps);
    // Only a note: the rule is still counted and closed.
    if (ps->ops.count == ps->rule_first_op)
        notef(ps, "rule does not have code block");
    ps->filter_rules++;
    two_breaks(ps);
    // The tag saved when the rule opened.
    ps->current_tag = ps->rule_default_tag;
}

/* The current type's first port record: the start of its records while
 * more elements follow, else its entry in the first-port table; none when
 * the type was merged into an earlier one. */
static int type_first_record(zvc_pinfo *ps)
{
    // type_first_rec only counts while it still indexes an existing record.
    int at = ps->type_first_rec;
    if (at >= ps->port_records.count)
        at = (int)zvx_get32(ps->payload + ZVX_PL_CTYPE_FIRST_PORT + 4 * (uint32_t)ps->cur_type);
    if (at >= ps->port_records.count ||
        zvx_get16(zvc_at(&ps->port_records, at, ZVX_CONTYPE_SIZE) + CT_TYPE) != ps->cur_type)
        return -1;
    return at;
}

/* A type's new init code runs first, then jumps to the code it had. */
static void end_init_code(zvc_pinfo *ps, const char *which)
{
    uint32_t field = strcmp(which, "fwd") == 0 ? CT_FWD : CT_BWD;
    zvc_check_jumps(ps);
    // fwd_start marks the start of the block for fwd and for bwd alike.
    if (ps->ops.count == ps->fwd_start) {
        errf(ps, "empty %s init code", which);
        return;
    }
    int at = type_first_record(ps);
    if (at < 0)
        return;
    uint8_t *first = zvc_at(&ps->port_records, at, ZVX_CONTYPE_SIZE);
    uint32_t earlier = zvx_get32(first + field);
    // Init blocks chain: if fwd code starts at op 10 and a second block at op 50, the second ends
    // with a jump to 10 and the field becomes 50, so the newer code runs first.
    if (earlier)
        zvc_emit(ps, OP_JUMP, earlier, 0);
    first = zvc_at(&ps->port_records, at, ZVX_CONTYPE_SIZE);
    zvx_put32(first + field, (uint32_t)ps->fwd_start);
}

static int is_rule_end(const char *name)
{
    static const char *const names[] = {"rule", "fwd", "bwd", "uri", "init", "uriquery", "counter", "rev"};
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return 1;
    return 0;
}

/* ---- the handlers ---- */

static void start_top(zvc_pinfo *ps, const char *name, const char **attrs)
{
    if (strcmp(name, "conType") == 0 || strcmp(name, "sslConfig") == 0)
        zvc_parse_contype(ps, name, attrs);
    else if (strcmp(name, "filter") == 0 || strcasecmp(name, "payloadfilter") == 0)
        parse_filter(ps, attrs);
    else if (strcmp(name, "fset") == 0)
        ; /* a grouping element */
    else if (strcasecmp(name, "PacketEngine") == 0) {
        ps->state = ZVC_ST_ENGINE;
        // Only the first PacketEngine's line is kept.
        if (!ps->engine_line)
            ps->engine_line = (int)XML_GetCurrentLineNumber(ps->parser);
    }
    else if (strcasecmp(name, "SystemSetting") == 0)
        parse_system_setting(ps, name, attrs);
    else if (strcmp(name, "context") == 0)
        parse_context(ps, attrs);
    else if (strcasecmp(name, "InterfaceConfig") == 0)
        parse_interface(ps, attrs);
    else {
        errf(ps, "unrecognised element");
        ps->skip_depth = 1;
    }
}

void start(void *ud, const XML_Char *name, const XML_Char **attrs)
{
    zvc_pinfo *ps = (zvc_pinfo *)ud;
    // Depth counts inside skipped subtrees too; going too deep stops the document.
    if (++ps->element_depth > ZVC_DEPTH_MAX) {
        errf(ps, "elements nested deeper than %d", ZVC_DEPTH_MAX);
        zvc_stop_document(ps);
        return;
    }
    // Inside a skipped subtree only the depths are tracked.
    if (ps->skip_depth) {
        ps->skip_depth++;
        return;
    }
    // Text gathered before this element is handled first.
    processTextData(ps);
    if (!ps->root_line)
        ps->root_line = (int)XML_GetCurrentLineNumber(ps->parser);
    zvc_array *dec = &ps->decoder;
    // Keeps at least 16 zeroed decoder records free past count before each element; from capacity
    // 0 the first growth gives 32.
    if (dec->count + 16 >= dec->capacity) {
        int newcap = dec->capacity ? dec->capacity + dec->capacity / 2 : 32;
        if (newcap < dec->count + 17)
            newcap = dec->count + 17;
        dec->data = (uint8_t *)xrealloc(dec->data, (size_t)newcap * ZVX_DECODER_OP_SIZE);
        memset(dec->data + (size_t)dec->capacity * ZVX_DECODER_OP_SIZE, 0,
               (size_t)(newcap - dec->capacity) * ZVX_DECODER_OP_SIZE);
        dec->capacity = newcap;
    }
    switch (ps->state) {
    case ZVC_ST_TOP:
        start_top(ps, name, attrs);
        break;
    case ZVC_ST_ENGINE:
        parsePacketFilter(ps, name, attrs);
        break;
    case ZVC_ST_PACKETFILTER:
        parsePacketRule(ps, name, attrs);
        break;
    case ZVC_ST_LOGPOLICY:
        parseLoggingPolicy(ps, name, attrs);
        break;
    case ZVC_ST_USERLIST:
        parseUserList(ps, name, attrs);
        break;
    case ZVC_ST_TYPEDEF:
        parseTypedef(ps, name, attrs);
        break;
    case ZVC_ST_CONTYPE:
        parseConType(ps, name, attrs);
        break;
    case ZVC_ST_CONTEXT:
    case ZVC_ST_FILTER:
        parsePayloadFilter(ps, name, attrs);
        break;
    default:
        errf(ps, "unrecognised element");
        ps->skip_depth = 1;
        break;
    }
}

void end(void *ud, const XML_Char *name)
{
    zvc_pinfo *ps = (zvc_pinfo *)ud;
    ps->element_depth--;
    if (ps->skip_depth) {
        ps->skip_depth--;
        return;
    }
    processTextData(ps);
    zvc_typedef_before_closing(ps);
    // Decided before the closing handlers below change the state and emit ops.
    int close_block = ps->ops.count > ps->boundary &&
                      (ps->state == ZVC_ST_TYPEDEF || ps->state == ZVC_ST_CONTYPE);
    // Checked in order: PacketEngine children, rule ends, decoder elements, then the other
    // closings.
    if (zvc_end_firewall_child(ps)) {
        /* an element inside a PacketEngine object, not the object */
    } else if (ps->state == ZVC_ST_FILTER && (ps->ctx_flags & ZVC_CTX_RULE) && is_rule_end(name)) {
        end_rule(ps);
    } else if (zvc_end_typedef(ps, name)) {
        /* a decoder element */
    } else if (strcmp(name, "if") == 0 && (ps->state == ZVC_ST_CONTEXT || ps->state == ZVC_ST_FILTER)) {
        zvc_end_if(ps);
    } else if (strcmp(name, "for") == 0 && (ps->state == ZVC_ST_CONTEXT || ps->state == ZVC_ST_FILTER)) {
        zvc_end_for(ps);
    } else if (strcmp(name, "sub") == 0) {
        set_nesting(ps, nesting(ps) ? nesting(ps) - 1 : 0);
        ps->state = ZVC_ST_CONTYPE;
        zvc_check_jumps(ps);
        two_breaks(ps);
    } else if (strcmp(name, "context") == 0) {
        end_context(ps);
    } else if (strcmp(name, "filter") == 0 || strcasecmp(name, "payloadfilter") == 0) {
        end_filter(ps);
    } else if (strcasecmp(name, "PacketEngine") == 0) {
        end_engine(ps);
    } else if (strcmp(name, "LoggingPolicy") == 0) {
        zvc_end_logpolicy(ps);
    } else if (strcmp(name, "PacketFilter") == 0) {
        zvc_end_packetfilter(ps);
    } else if (strcmp(name, "UserList") == 0) {
        zvc_end_userlist(ps);
    } else if (strcmp(name, "conType") == 0 || strcmp(name, "sslConfig") == 0) {
        zvc_end_contype(ps);
    } else if ((strcmp(name, "fwd") == 0 || strcmp(name, "bwd") == 0) && ps->state == ZVC_ST_CONTYPE) {
        end_init_code(ps, name);
    }
    // A typedef or contype element that emitted ops since the last boundary gets its block closed.
    if (close_block) {
        zvc_check_jumps(ps);
        two_breaks(ps);
    }
    // Each closing element starts a new boundary, so the next close_block sees only ops emitted
    // after it.
    ps->boundary = ps->ops.count;
}
