/* What an application type holds besides its port records: forward and
 * backward init code, subroutines, decoder types, events and variables,
 * and the variables of filters, subs and contexts. */
#include <string.h>

#include "zvc.h"

// The attribute list holds name and value in turns and ends with a null name. The first pair whose
// name matches exactly gives the value, and nullptr means no match:
// {"name","x","scope","global",nullptr} with "scope" gives "global".
const char *zvc_attr(const char **attrs, const char *name)
{
    for (int i = 0; attrs[i]; i += 2)
        if (strcmp(attrs[i], name) == 0)
            return attrs[i + 1];
    return nullptr;
}

// Each attribute whose name is not in the null-ended known list is reported once. A null known
// list reports every attribute, as fwd and bwd do.
void zvc_check_attrs(zvc_pinfo *ps, const char **attrs, const char *const *known)
{
    for (int i = 0; attrs[i]; i += 2) {
        int ok = 0;
        for (int k = 0; known && known[k] && !ok; k++)
            ok = strcmp(attrs[i], known[k]) == 0;
        if (!ok)
            errf(ps, "unrecognised attribute");
    }
}

static void add_nesting(zvc_pinfo *ps)
{
    // The nesting count lives in the ZVC_CTX_NEST_MASK bits of ctx_flags, and the sum is masked so
    // the other flags stay as they were.
    uint32_t n = (ps->ctx_flags & ZVC_CTX_NEST_MASK) + 1;
    ps->ctx_flags = (ps->ctx_flags & ~ZVC_CTX_NEST_MASK) | (n & ZVC_CTX_NEST_MASK);
}

static void start_sub(zvc_pinfo *ps, const char **attrs)
{
    static const char *const known[] = {"name", nullptr};
    zvc_check_attrs(ps, attrs, known);
    const char *name = zvc_attr(attrs, "name");
    // Nesting and state are set before the name check, so the body that follows is read as sub
    // code even when the name is missing or repeated.
    add_nesting(ps);
    ps->state = ZVC_ST_CONTEXT;
    if (!name) {
        errf(ps, "missing <name> for sub");
        return;
    }
    // A sub maps to ops.count, the index its first instruction will take. smap_add gives -1 for a
    // name already present and -2 when memory ran out.
    int rc = smap_add(&ps->subs, name, ps->ops.count);
    if (rc == -1)
        errf(ps, "duplicate sub definition");
    else if (rc == -2)
        errf(ps, "out of memory");
}

/* A decoder type: the code nesting, the type state and a header entry with
 * its name; the code block before it carries the name as well. */
static void start_type(zvc_pinfo *ps, const char **attrs)
{
    static const char *const known[] = {"name", nullptr};
    zvc_check_attrs(ps, attrs, known);
    const char *name = zvc_attr(attrs, "name");
    add_nesting(ps);
    ps->ctx_flags |= ZVC_CTX_TYPEDEF;
    ps->state = ZVC_ST_TYPEDEF;
    ps->byte_order = 0;
    ps->loop_start = 0;
    if (!name) {
        errf(ps, "missing <name> for type");
        // Without a name the header entry is still emitted, with 0 for its name.
        zvc_dec_emit(ps, 55, 0);
        return;
    }
    if (!strchr(name, ':'))
        errf(ps, "type name %s is not of form prefix:name", name);
    // The value is taken before the header entry below is emitted, so a type defined while decoder
    // holds 3 entries maps to 4.
    int rc = smap_add(&ps->types, name, ps->decoder.count + 1);
    if (rc == -1)
        errf(ps, "duplicate type definition %s", name);
    else if (rc == -2)
        errf(ps, "out of memory");
    zvc_dec_emit(ps, 55, (uint32_t)addstr_nt(ps, name));
    // The second copy of the name goes into the A field, at offset 4, of the last instruction
    // emitted so far, so it needs at least one instruction.
    if (ps->ops.count > 0) {
        uint32_t copy = (uint32_t)addstr_nt(ps, name);
        zvx_put32(zvc_at(&ps->ops, ps->ops.count - 1, ZVX_OP_SIZE) + 4, copy);
    }
}

static void start_event(zvc_pinfo *ps, const char **attrs)
{
    static const char *const known[] = {"name", nullptr};
    zvc_check_attrs(ps, attrs, known);
    const char *name = zvc_attr(attrs, "name");
    if (!name) {
        errf(ps, "missing <name> for event");
        name = "<missing>";
    }
    // Events are numbered 0, 1, 2 in the order they are defined. The name is pushed only when the
    // map took it, so map values and event_names positions stay aligned.
    int rc = smap_add(&ps->events, name, (int)ps->event_names.size());
    if (rc == -1)
        errf(ps, "duplicate event definition %s", name);
    else if (rc == -2)
        errf(ps, "out of memory");
    else
        ps->event_names.push_back(name);
}

void parseConType(zvc_pinfo *ps, const char *name, const char **attrs)
{
    if (strcmp(name, "fwd") == 0 || strcmp(name, "bwd") == 0) {
        zvc_check_attrs(ps, attrs, nullptr);
        // Both fwd and bwd take no attributes; they only mark ops.count as where their code
        // starts.
        ps->fwd_start = ps->ops.count;
    } else if (strcmp(name, "sub") == 0) {
        start_sub(ps, attrs);
    } else if (strcmp(name, "type") == 0) {
        start_type(ps, attrs);
    } else if (strcmp(name, "event") == 0) {
        start_event(ps, attrs);
    } else if (strcmp(name, "var") == 0) {
        zvc_parse_var(ps, attrs, ZVC_VAR_APPTYPE);
    } else {
        errf(ps, "unrecognised element");
        ps->skip_depth = 1;
    }
}

/* ---- variables ---- */

/* Enters a variable in its kind's map; names are unique across kinds. */
static int define_var(zvc_pinfo *ps, const char *name, smap *kind, int index)
{
    // Checking the kind's own map first gives a repeat within one kind its own message. var_names
    // then holds every kind's names, and the kind's map is touched only after that succeeds. The
    // result is 0 on success, -1 for a duplicate, -2 for no memory.
    if (smap_find(kind, name) >= 0) {
        errf(ps, "duplicate var definition %s", name);
        return -1;
    }
    int rc = smap_add(&ps->var_names, name, 0);
    if (rc == 0)
        rc = smap_add(kind, name, index);
    if (rc == -1)
        errf(ps, "variable %s is not globally unique", name);
    else if (rc == -2)
        errf(ps, "out of memory");
    return rc;
}

static void global_var(zvc_pinfo *ps, const char *name)
{
    // The count grows only on success, so global indexes stay dense: the first global is 0, the
    // next 1.
    if (define_var(ps, name, &ps->global_var_index, ps->global_var_count) == 0)
        ps->global_var_count++;
}

/* A connection variable: an index among its application type's. */
static void connection_var(zvc_pinfo *ps, const char *name, int type)
{
    // A type out of range is counted under type 0 instead of indexing past ctype_conn_vars.
    if (type < 0 || type >= ZVC_MAX_TYPES)
        type = 0;
    // Each application type numbers its connection variables from 0. conn_var_type keeps the type
    // so a lookup by name can pack it beside the index.
    if (define_var(ps, name, &ps->conn_var_index, (int)ps->ctype_conn_vars[type]) != 0)
        return;
    ps->ctype_conn_vars[type]++;
    if (smap_add(&ps->conn_var_type, name, type) == -2)
        errf(ps, "out of memory");
}

static void apptype_var(zvc_pinfo *ps, const char *name, const char *scope)
{
    if (!strchr(name, ':')) {
        errf(ps, "variable name %s is not of form prefix:name", name);
        return;
    }
    // "local" is read as "connection" and lands in the current application type.
    if (scope && strcmp(scope, "global") == 0)
        global_var(ps, name);
    else if (scope && (strcmp(scope, "connection") == 0 || strcmp(scope, "local") == 0))
        connection_var(ps, name, ps->cur_type);
    else
        errf(ps, "scope=connection|global must be specified for variable %s", name);
}

/* A filter's variable lives among its type's connection variables under
 * the filter's id. */
static void filter_var(zvc_pinfo *ps, const char *name, const char *scope)
{
    // The name must not contain ':', since the filter id and ':' are prefixed here. Filter 7's "x"
    // becomes "7:x" among its type's connection variables, and with no open filter both id and
    // type are 0.
    if (strchr(name, ':')) {
        errf(ps, "filter scoped variable '%s' does not have prefix:name form", name);
        return;
    }
    if (scope && strcmp(scope, "global") == 0) {
        errf(ps, "global variable '%s' must be defined in conType", name);
        return;
    }
    if (!scope || (strcmp(scope, "filter") != 0 && strcmp(scope, "local") != 0)) {
        errf(ps, "scope=filter|local must be specified for variable '%s'", name);
        return;
    }
    const uint8_t *fd = zvc_open_filter(ps);
    int type = fd ? zvx_get16(fd + FD_TYPE) : 0;
    std::string scoped = std::to_string(fd ? (int)zvx_get32(fd + FD_ID) : 0) + ":" + name;
    connection_var(ps, scoped.c_str(), type);
}

static void sub_var(zvc_pinfo *ps, const char *name, const char *scope)
{
    if (!strchr(name, ':')) {
        errf(ps, "variable name %s is not of form prefix:name", name);
        return;
    }
    if (!scope) {
        errf(ps, "scope=global must be specified for variable %s", name);
        return;
    }
    // In a sub or context only a global variable with a prefix:name name is accepted.
    if (strcmp(scope, "global") != 0) {
        errf(ps, "variable name %s only global scope allowed in sub/context", name);
        return;
    }
    global_var(ps, name);
}

void zvc_parse_var(zvc_pinfo *ps, const char **attrs, int where)
{
    static const char *const known[] = {"name", "scope", nullptr};
    zvc_check_attrs(ps, attrs, known);
    const char *name = zvc_attr(attrs, "name"), *scope = zvc_attr(attrs, "scope");
    if (!name) {
        errf(ps, "missing <name> for var");
        return;
    }
    // Any where other than ZVC_VAR_APPTYPE or ZVC_VAR_FILTER follows the sub and context rules.
    if (where == ZVC_VAR_APPTYPE)
        apptype_var(ps, name, scope);
    else if (where == ZVC_VAR_FILTER)
        filter_var(ps, name, scope);
    else
        sub_var(ps, name, scope);
}
