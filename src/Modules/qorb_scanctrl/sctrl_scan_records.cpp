/* Records of a scan result.  Each list is appended at its tail, so the
 * last virus record is the one the engine's action reports refer to. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scanctrl_engine_options.h"
#include "sctrl_scan_records.h"
#include "xqdt.h"

namespace {

/* Longest framed extension ";ext;" of a list test, NUL excluded. */
const size_t FRAMED_EXT_MAX = 63;

char *dup_or_null(const char *text, bool *failed)
{
    // NULL text is not a failure: the result is NULL and *failed is left as it is, so optional
    // fields stay empty.
    if (!text)
        return NULL;
    char *copy = strdup(text);
    // *failed is only ever set, never cleared, so the caller can check it once after several
    // copies.
    if (!copy)
        *failed = true;
    return copy;
}

template <typename T>
void append(T **head, T **tail, int32_t *count, T *node)
{
    // On an empty list the tail is NULL and the node becomes the head. Each caller passes a
    // calloc'd node, so its next is already NULL.
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    (*count)++;
}

bool row_fits(const DataTypeRow &row, int type, int subtype)
{
    // A row subtype of -1 fits any subtype of that type; for example, row {5, -1} fits (5, 11).
    return row.type == type && (row.subtype == subtype || row.subtype == -1);
}

/* Whether the extension does not suit the data type of row. */
int extension_mismatch(const DataTypeRow &row, const char *extension, int type, int subtype, int mismatch)
{
    // A row without a leading '*' needs the extension in its own ext_list; a NULL list matches
    // nothing, so the result is 1.
    if (!row.ext_list || row.ext_list[0] != '*')
        return scanctrl_ext_list_matching(row.ext_list, extension) ? 0 : 1;
    /* Any extension may carry this type: the extension is only wrong when
     * it belongs to rows of other types and to none of this one. */
    for (int32_t i = 0; i < g_ulNumOfDtTable; i++) {
        const DataTypeRow &r = DataTypeTable[i];
        if (!scanctrl_ext_list_matching(r.match_list, extension))
            continue;
        if (row_fits(r, type, subtype))
            return 0;
        // If no row's match_list holds the extension, the caller's incoming mismatch value is
        // returned unchanged.
        mismatch = 1;
    }
    return mismatch;
}

}  // namespace

extern "C" int scanctrl_ext_list_matching(const char *list, const char *extension)
{
    if (!list || !extension)
        return 0;
    size_t len = strlen(extension);
    // For example, "docx" becomes ";docx;", which is 6 characters; extensions longer than 61
    // characters never match.
    if (len + 2 > FRAMED_EXT_MAX)
        return 0;                   /* no list holds a name that long */
    char framed[FRAMED_EXT_MAX + 1];
    framed[0] = ';';
    for (size_t i = 0; i < len; i++)
        framed[i + 1] = (char)tolower((unsigned char)extension[i]);
    framed[len + 1] = ';';
    framed[len + 2] = '\0';
    // The search uses the framed form, so "doc" does not match inside ";docx;". The list must be
    // lower case and framed by ';' at both ends.
    return strstr(list, framed) != NULL;
}

extern "C" int sctrl_scan_add_virus_info(qorb_scan_result *r, const char *layer_text, const char *name, int status,
                                         int malware_type)
{
    if (!r || r->n_virus_info >= virus_info_count)
        return -1;
    qorb_scan_virus_info *v = (qorb_scan_virus_info *)calloc(1, sizeof *v);
    if (!v)
        return -1;
    bool failed = false;
    v->object_path = dup_or_null(layer_text, &failed);
    v->detected_sha1 = dup_or_null(r->detected_sha1, &failed);
    // If either copy failed, both copies and the node are freed, so no partial record enters the
    // list.
    if (failed) {
        free(v->object_path);
        free(v->detected_sha1);
        free(v);
        return -1;
    }
    // The name is cut to fit the buffer, and a NULL name gives "".
    snprintf(v->name, sizeof v->name, "%s", name ? name : "");
    v->kind = status;
    v->malware_type = malware_type;
    v->ctime = r->file_ctime;
    v->mtime = r->file_mtime;
    append(&r->virus_info, &r->virus_info_tail, &r->n_virus_info, v);
    return 0;
}

extern "C" qorb_scan_object_info *sctrl_scan_add_object_info(qorb_scan_result *r, const char *name,
                                                             const char *extension, int type, int subtype,
                                                             int *mismatch)
{
    if (!r || r->n_object_info >= object_info_count)
        return NULL;
    int32_t index = DataTypeTableLookup(type, subtype);
    // An index outside the table gives no row, which means no MIME name and no mismatch check.
    const DataTypeRow *row = index >= 0 && index < g_ulNumOfDtTable ? &DataTypeTable[index] : NULL;
    // The check runs before the allocation, so *mismatch is updated even when the record then
    // fails to be added.
    if (extension && row && mismatch)
        *mismatch = extension_mismatch(*row, extension, type, subtype, *mismatch);

    qorb_scan_object_info *o = (qorb_scan_object_info *)calloc(1, sizeof *o);
    if (!o)
        return NULL;
    bool failed = false;
    if (name) {
        // The 3 extra bytes hold the two parentheses and the NUL; for example, "a.txt" needs 8
        // bytes for "(a.txt)".
        size_t n = strlen(name) + 3;
        o->name = (char *)malloc(n);
        if (o->name)
            snprintf(o->name, n, "(%s)", name);
        else
            failed = true;
    }
    o->type_name = dup_or_null(row ? row->mime : NULL, &failed);
    o->extension = dup_or_null(extension, &failed);
    if (failed) {
        free(o->name);
        free(o->type_name);
        free(o->extension);
        free(o);
        return NULL;
    }
    o->type = type;
    o->subtype = subtype;
    append(&r->object_info, &r->object_info_tail, &r->n_object_info, o);
    return o;
}

extern "C" qorb_scan_error_info *sctrl_scan_add_error_info(qorb_scan_result *r, const char *text, int status)
{
    if (!r || r->n_error_info >= error_info_count)
        return NULL;
    qorb_scan_error_info *e = (qorb_scan_error_info *)calloc(1, sizeof *e);
    if (!e)
        return NULL;
    bool failed = false;
    // A NULL text still gives a record, with a NULL text and the status.
    e->text = dup_or_null(text, &failed);
    if (failed) {
        free(e);
        return NULL;
    }
    e->code = status;
    append(&r->error_info, &r->error_info_tail, &r->n_error_info, e);
    return e;
}
