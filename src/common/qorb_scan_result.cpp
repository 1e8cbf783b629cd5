/* Scan result record: free and deep duplicate with its three lists. */
#include "qorb_scan_result.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_rec_util.h"

// Byte offset of field f in detection slot i of the record's detection array, so the string fields
// of slots 0 to 2 can be listed by offset.
#define DETECTION_FIELD(i, f) \
    (offsetof(qorb_scan_result, detection) + (i) * sizeof(qorb_scan_detection) + offsetof(qorb_scan_detection, f))

/* Every owned string field, so that free and duplicate cannot drift apart. */
static const size_t result_owned_strings[] = {
    offsetof(qorb_scan_result, target),
    offsetof(qorb_scan_result, target_alt),
    offsetof(qorb_scan_result, quarantine_file_id),
    offsetof(qorb_scan_result, mime_type),
    offsetof(qorb_scan_result, extension),
    offsetof(qorb_scan_result, process_image_path),
    offsetof(qorb_scan_result, container_id),
    offsetof(qorb_scan_result, file_md5),
    offsetof(qorb_scan_result, file_sha1),
    offsetof(qorb_scan_result, file_sha256),
    offsetof(qorb_scan_result, path_sha1),
    offsetof(qorb_scan_result, process_chain_json),
    offsetof(qorb_scan_result, result_text),
    DETECTION_FIELD(0, name), DETECTION_FIELD(0, detail),
    DETECTION_FIELD(0, malware_type_name), DETECTION_FIELD(0, detected_sha1),
    DETECTION_FIELD(1, name), DETECTION_FIELD(1, detail),
    DETECTION_FIELD(1, malware_type_name), DETECTION_FIELD(1, detected_sha1),
    DETECTION_FIELD(2, name), DETECTION_FIELD(2, detail),
    DETECTION_FIELD(2, malware_type_name), DETECTION_FIELD(2, detected_sha1),
};

/* The raw SHA-1 blocks, QORB_SHA1_RAW_LEN bytes each. */
static const size_t result_owned_digests[] = {
    offsetof(qorb_scan_result, sha1_raw),
    offsetof(qorb_scan_result, file_sha1_raw),
    offsetof(qorb_scan_result, path_sha1_raw),
};

// Views the pointer-sized field at offset off as a void pointer; every offset in the two tables
// names a pointer field.
static void **result_field(const qorb_scan_result *r, size_t off)
{
    return (void **)((char *)r + off);
}

// Frees a whole object-info chain from o; a single unlinked node works too, since its next is
// NULL.
static void free_object_infos(qorb_scan_object_info *o)
{
    while (o != NULL) {
        qorb_scan_object_info *next = o->next;
        free(o->name);
        free(o->type_name);
        free(o->extension);
        free(o);
        o = next;
    }
}

static void free_error_infos(qorb_scan_error_info *e)
{
    while (e != NULL) {
        qorb_scan_error_info *next = e->next;
        free(e->text);
        free(e);
        e = next;
    }
}

extern "C" {

qorb_scan_result *qorb_event_new_scan_result(void)
{
    return (qorb_scan_result *)calloc(1, sizeof(qorb_scan_result));
}

// Pops the head of the virus list and lowers the count by one; clearing tail when the list empties
// keeps list_append from linking onto a freed node.
void qorb_event_free_top_virus_info(qorb_scan_result *result)
{
    if (result == NULL || result->virus_info == NULL)
        return;
    qorb_scan_virus_info *v = result->virus_info;
    result->virus_info = v->next;
    if (result->virus_info == NULL)
        result->virus_info_tail = NULL;
    result->n_virus_info--;
    free(v->object_path);
    free(v->detected_sha1);
    free(v);
}

// Pops until the list is empty, so head and tail end NULL and the count drops by one per node.
void qorb_event_free_virus_info(qorb_scan_result *result)
{
    while (result != NULL && result->virus_info != NULL)
        qorb_event_free_top_virus_info(result);
}

// Order: the three lists, then the config reference through its release hook when set, then every
// string and digest named in the two offset tables, then the record.
void qorb_event_free_scan_result(qorb_scan_result *result)
{
    if (result == NULL)
        return;
    qorb_event_free_virus_info(result);
    free_object_infos(result->object_info);
    free_error_infos(result->error_info);
    if (result->config_ref != NULL) {
        if (result->config_ref_release != NULL)
            result->config_ref_release(result->config_ref);
        else
            free(result->config_ref);
    }
    for (size_t off : result_owned_strings)
        free(*result_field(result, off));
    for (size_t off : result_owned_digests)
        free(*result_field(result, off));
    free(result);
}

} /* extern "C" */

/* Links node at the tail of a list kept as head, tail and count. */
template <typename T>
static void list_append(T **head, T **tail, int32_t *count, T *node)
{
    // An empty list has a NULL tail, so the node becomes the head. Example: appending to a list of
    // 2 links it after the old tail, makes it the tail and sets the count to 3.
    if (*tail != NULL)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    (*count)++;
}

// Copies every field, then replaces the two strings with fresh copies; on failure object_path is
// either a fresh copy or NULL, so the free releases only memory this node owns.
static int append_virus_copy(qorb_scan_result *r, const qorb_scan_virus_info *src)
{
    qorb_scan_virus_info *v = (qorb_scan_virus_info *)malloc(sizeof(*v));
    if (v == NULL)
        return -1;
    memcpy(v, src, sizeof(*v));
    v->next = NULL;
    if (rec_strdup(&v->object_path, src->object_path) != 0 ||
        rec_strdup(&v->detected_sha1, src->detected_sha1) != 0) {
        free(v->object_path);
        free(v);
        return -1;
    }
    list_append(&r->virus_info, &r->virus_info_tail, &r->n_virus_info, v);
    return 0;
}

static int append_object_copy(qorb_scan_result *r, const qorb_scan_object_info *src)
{
    // Zeroed, with next NULL, so after a failed string the node and any strings copied so far go
    // through free_object_infos.
    qorb_scan_object_info *o = (qorb_scan_object_info *)calloc(1, sizeof(*o));
    if (o == NULL)
        return -1;
    o->type = src->type;
    o->subtype = src->subtype;
    o->flag = src->flag;
    if (rec_strdup(&o->name, src->name) != 0 || rec_strdup(&o->type_name, src->type_name) != 0 ||
        rec_strdup(&o->extension, src->extension) != 0) {
        free_object_infos(o);
        return -1;
    }
    list_append(&r->object_info, &r->object_info_tail, &r->n_object_info, o);
    return 0;
}

static int append_error_copy(qorb_scan_result *r, const qorb_scan_error_info *src)
{
    // Only code and text are copied; a NULL text stays NULL.
    qorb_scan_error_info *e = (qorb_scan_error_info *)calloc(1, sizeof(*e));
    if (e == NULL)
        return -1;
    e->code = src->code;
    if (rec_strdup(&e->text, src->text) != 0) {
        free(e);
        return -1;
    }
    list_append(&r->error_info, &r->error_info_tail, &r->n_error_info, e);
    return 0;
}

/* A node that cannot be copied ends its list there; the copy stays usable. */
static void copy_lists(qorb_scan_result *dst, const qorb_scan_result *src)
{
    // Each list is copied in source order; a failed virus node ends its list without a log line,
    // the other two log before stopping.
    for (const qorb_scan_virus_info *v = src->virus_info; v != NULL; v = v->next)
        if (append_virus_copy(dst, v) != 0)
            break;
    for (const qorb_scan_object_info *o = src->object_info; o != NULL; o = o->next) {
        if (append_object_copy(dst, o) != 0) {
            QORB_LOG(QORB_LOG_CRIT, "Failed to allocate memory");
            break;
        }
    }
    for (const qorb_scan_error_info *e = src->error_info; e != NULL; e = e->next) {
        if (append_error_copy(dst, e) != 0) {
            QORB_LOG(QORB_LOG_CRIT, "Failed to allocate memory");
            break;
        }
    }
}

/* Sets every pointer the copy must not share with its source to none. */
static void detach_copy(qorb_scan_result *r)
{
    // Runs on the fresh memcpy before any allocation, so a later failure frees only memory this
    // copy owns, never the source's.
    for (size_t off : result_owned_strings)
        *result_field(r, off) = NULL;
    for (size_t off : result_owned_digests)
        *result_field(r, off) = NULL;
    r->virus_info = r->virus_info_tail = NULL;
    r->object_info = r->object_info_tail = NULL;
    r->error_info = r->error_info_tail = NULL;
    r->n_virus_info = r->n_object_info = r->n_error_info = 0;
    /* Borrowed from scan control while it scans: never shared. */
    r->detected_sha1 = NULL;
    r->timing = NULL;
    r->config_ref = NULL;
    r->config_ref_release = NULL;
}

// Shallow-copies the record, detaches it, then deep-copies strings and digests; a failure there
// frees the copy and returns NULL, whereas list failures only shorten the lists.
extern "C" qorb_scan_result *qorb_event_duplicate_scan_result(const qorb_scan_result *src)
{
    if (src == NULL)
        return NULL;
    qorb_scan_result *r = (qorb_scan_result *)malloc(sizeof(*r));
    if (r == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "[AM_Event] Scan result failed to allocate.");
        return NULL;
    }
    memcpy(r, src, sizeof(*r));
    detach_copy(r);
    for (size_t off : result_owned_strings) {
        if (rec_strdup((char **)result_field(r, off), (const char *)*result_field(src, off)) != 0)
            goto fail;
    }
    for (size_t off : result_owned_digests) {
        // Each present digest is copied as QORB_SHA1_RAW_LEN bytes; a NULL digest stays NULL.
        if (rec_memdup(result_field(r, off), *result_field(src, off), QORB_SHA1_RAW_LEN) != 0)
            goto fail;
    }
    copy_lists(r, src);
    return r;
fail:
    QORB_LOG(QORB_LOG_CRIT, "[AM_Event] Scan result failed to allocate.");
    qorb_event_free_scan_result(r);
    return NULL;
}
