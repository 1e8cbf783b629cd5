/* Artifact feedback (WLX): the request document read into a record, the
 * answer document written from one. */
#include "qorb_feedback.h"

#include <cjson/cJSON.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_json_text.h"
#include "qorb_log.h"

/* Values match a literal by prefix: "files" counts as "file". */
static bool begins_with(const char *value, const char *literal)
{
    // Compares only strlen(literal) bytes, so any value that starts with the literal matches. For
    // example "url_list" matches "url" and "file_backup_x" matches "file_backup".
    return strncmp(value, literal, strlen(literal)) == 0;
}

/* The item under key when it has the wanted type, else NULL. */
static const cJSON *get_string(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    // A string item whose valuestring is NULL is treated as absent, so callers can pass
    // valuestring straight to strdup or to the parsers without checking it again.
    return cJSON_IsString(item) && item->valuestring != NULL ? item : NULL;
}

static const cJSON *get_number(const cJSON *obj, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item : NULL;
}

/* Leading decimal digits as an unsigned number; no digits give 0, and a
 * value too large for 64 bits stays at the largest one. */
static uint64_t read_decimal(const char *s)
{
    uint64_t v = 0;

    // The loop stops at the first non-digit, so "123x" gives 123 and "x1" gives 0.
    for (; *s >= '0' && *s <= '9'; s++) {
        unsigned d = (unsigned)(*s - '0');
        // This checks before multiplying that v*10+d still fits. If v exceeds (UINT64_MAX-d)/10,
        // the next step would wrap, so the result saturates instead.
        if (v > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        // Traced with "42": v goes 0 → 4 → 42.
        v = v * 10 + d;
    }
    return v;
}

/* Copies a string value; 0, or -1 when memory is short. */
static int copy_value(char **dst, const cJSON *item)
{
    *dst = strdup(item->valuestring);
    return *dst != NULL ? 0 : -1;
}

static void parse_object_type(qorb_wlx_input_t *in, const char *value)
{
    // Any value starting with "file" selects the file type and returns before object_type is
    // reset.
    if (begins_with(value, "file")) {
        in->object_type = QORB_WLX_OBJECT_FILE;
        return;
    }
    // Every other value leaves object_type at 0. A value starting with "proc" or "url" does so
    // silently, and anything else is also logged.
    in->object_type = 0;
    if (!begins_with(value, "proc") && !begins_with(value, "url"))
        QORB_LOG(QORB_LOG_ERR, "[WLX] Unknown object type %s", value);
}

/* An unknown action makes the whole set void: no partial backups. */
static void parse_actions(qorb_wlx_input_t *in, const cJSON *array)
{
    const cJSON *el;

    cJSON_ArrayForEach(el, array) {
        // Elements that are not strings are skipped without affecting the bits already collected.
        if (!cJSON_IsString(el) || el->valuestring == NULL)
            continue;
        const char *v = el->valuestring;
        if (begins_with(v, "file_backup")) {
            in->actions |= QORB_WLX_ACTION_FILE_BACKUP;
        } else if (begins_with(v, "folder_backup")) {
            in->actions |= QORB_WLX_ACTION_FOLDER_BACKUP;
        } else if (begins_with(v, "subject_process_dump") || begins_with(v, "object_process_dump")) {
            /* accepted, nothing to back up */
        } else {
            QORB_LOG(QORB_LOG_ERR, "[WLX] Unknown wlxArtifactAction type %s", v);
            // Clearing here also drops bits set by earlier elements. Returning stops the scan, so
            // ["file_backup","x","folder_backup"] ends with actions 0.
            in->actions = 0;
            return;
        }
    }
}

/* 0, or -1 when a copy fails. */
static int parse_object_info(qorb_wlx_input_t *in, const cJSON *info)
{
    const cJSON *item;

    // A key that is missing or not a string leaves the field NULL, which is not an error. Only a
    // failed copy aborts, and the caller then frees the partly filled record.
    if ((item = get_string(info, "objectFilepath")) != NULL && copy_value(&in->object_filepath, item) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to allocate memory for objectFilepath");
        return -1;
    }
    if ((item = get_string(info, "objectUrl")) != NULL && copy_value(&in->object_url, item) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to allocate memory for objectUrl");
        return -1;
    }
    // objectPID is read only when it is a JSON number. Otherwise object_pid keeps its zeroed
    // value.
    if ((item = get_number(info, "objectPID")) != NULL)
        in->object_pid = item->valueint;
    return 0;
}

static int parse_request(qorb_wlx_input_t *in, const cJSON *root)
{
    const cJSON *item;

    // The keys are read in this order, and a failed triggerer copy returns before any later key is
    // looked at.
    if ((item = get_string(root, "triggerer")) != NULL && copy_value(&in->triggerer, item) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to allocate memory for triggerer");
        return -1;
    }
    // The trigger time arrives as a decimal string, not a JSON number. A string with no leading
    // digits yields 0.
    if ((item = get_string(root, "eventTriggerTime")) != NULL)
        in->trigger_time = read_decimal(item->valuestring);
    if ((item = get_number(root, "subjectPID")) != NULL)
        in->subject_pid = item->valueint;
    if ((item = get_string(root, "objectType")) != NULL)
        parse_object_type(in, item->valuestring);
    item = cJSON_GetObjectItemCaseSensitive(root, "wlxArtifactActions");
    // A missing wlxArtifactActions key, or one that is not an array, leaves actions at 0.
    if (cJSON_IsArray(item))
        parse_actions(in, item);
    item = cJSON_GetObjectItemCaseSensitive(root, "objectInfo");
    // An absent objectInfo is still a successful parse, with the object fields left NULL or 0.
    if (!cJSON_IsObject(item))
        return 0;
    return parse_object_info(in, item);
}

extern "C" qorb_wlx_input_t *qorb_event_parse_json_to_wlx_input_t(const char *text)
{
    const char *end = NULL;

    if (text == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] ctx is NULL!");
        return NULL;
    }
    // calloc zeroes every field, so the free function can be called on this record at any exit
    // point. Unset pointers are NULL, and free ignores NULL.
    qorb_wlx_input_t *in = (qorb_wlx_input_t *)calloc(1, sizeof(*in));
    if (in == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Memory allocation failed!");
        return NULL;
    }
    /* The whole text must be one JSON value: trailing bytes are an error. */
    cJSON *root = cJSON_ParseWithOpts(text, &end, 1);
    if (root == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] JSON parsing failed!");
        // When parsing fails, end points into text where cJSON stopped. That remaining text is
        // logged at debug level only.
        QORB_LOG(QORB_LOG_DEBUG, "[WLX] Error before %s", end != NULL ? end : "");
        qorb_event_free_wlx_input_t(in);
        return NULL;
    }
    int rc = parse_request(in, root);
    // The tree is deleted before rc is checked. The record holds its own copies of the strings, so
    // it never points into the freed tree.
    cJSON_Delete(root);
    if (rc != 0) {
        qorb_event_free_wlx_input_t(in);
        return NULL;
    }
    return in;
}

extern "C" void qorb_event_free_wlx_input_t(qorb_wlx_input_t *input)
{
    if (input == NULL)
        return;
    // Each string field is freed whether or not it was ever filled. The record itself is freed
    // last, after its fields.
    free(input->triggerer);
    free(input->event_guid);
    free(input->object_url);
    free(input->object_filepath);
    free(input);
}

/* A NULL value cannot be added: that counts as a failure.  0 or -1. */
static int add_string(cJSON *obj, const char *key, const char *value)
{
    // Rejecting NULL here turns a missing source field into a failure that each caller decides how
    // to handle: required keys abort, and optional keys are logged or ignored.
    if (value == NULL)
        return -1;
    return cJSON_AddStringToObject(obj, key, value) != NULL ? 0 : -1;
}

static int add_number(cJSON *obj, const char *key, double value)
{
    return cJSON_AddNumberToObject(obj, key, value) != NULL ? 0 : -1;
}

/* One artifact's object; NULL when a required key cannot be added. */
static cJSON *artifact_object(const qorb_wlx_artifact_t *a)
{
    cJSON *o = cJSON_CreateObject();
    if (o == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to create wlxArtifactInfo object");
        return NULL;
    }
    const char *failed = NULL;
    if (add_string(o, "wlxArtifactFileName", a->file_name) != 0)
        failed = "[WLX] Failed to add wlxArtifactFileName field";
    else if (add_string(o, "action", a->action == 1 ? "file_backup" : "folder_backup") != 0)
        failed = "[WLX] Failed to add action field";
    else if (add_number(o, "status", (double)a->status) != 0)
        failed = "[WLX] Failed to add status field";
    // Only the file name, action and status are required. If any of them fails, the half-built
    // object is deleted and the caller skips this artifact.
    if (failed != NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s", failed);
        cJSON_Delete(o);
        return NULL;
    }
    /* The rest are optional: a missing one only leaves its key out. */
    if (add_number(o, "oriFileCreationTime", (double)a->creation_time) != 0)
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add oriFileCreationTime field");
    if (add_number(o, "oriFileLastAccessTime", (double)a->last_access_time) != 0)
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add oriFileLastAccessTime field");
    if (add_number(o, "oriFileLastWriteTime", (double)a->last_write_time) != 0)
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add oriFileLastWriteTime field");
    if (add_string(o, "oriFilePath", a->path) != 0)
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add oriFilePath field");
    if (add_string(o, "oriFileHash", a->hash) != 0)
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add oriFileHash field");
    return o;
}

static int add_actions(cJSON *root, uint32_t actions)
{
    cJSON *arr = cJSON_AddArrayToObject(root, "wlxArtifactActions");
    if (arr == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to create WLXArtifactActions array");
        return -1;
    }
    /* Only a single action is named; both or none leave the array empty. */
    const char *name = actions == QORB_WLX_ACTION_FILE_BACKUP     ? "file_backup"
                       : actions == QORB_WLX_ACTION_FOLDER_BACKUP ? "folder_backup"
                                                                  : NULL;
    // For example, actions equal to both flags together, or 0, matches neither comparison. The
    // function then returns 0 with an empty array still present in the document.
    if (name == NULL)
        return 0;
    cJSON *s = cJSON_CreateString(name);
    // When the add fails, the array has not taken s, so it is deleted here. cJSON_Delete accepts
    // the NULL case when creation itself failed.
    if (s == NULL || !cJSON_AddItemToArray(arr, s)) {
        cJSON_Delete(s);
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add %s to array", name);
        return -1;
    }
    return 0;
}

static int add_artifacts(cJSON *root, const qorb_wlx_feedback_t *fb)
{
    cJSON *arr = cJSON_AddArrayToObject(root, "wlxArtifactInfo");
    if (arr == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to create wlxArtifactInfo array");
        return -1;
    }
    // A NULL artifacts pointer, or a count of 0, produces an empty array.
    for (uint32_t i = 0; fb->artifacts != NULL && i < fb->count; i++) {
        if (fb->artifacts[i] == NULL)
            continue;
        cJSON *o = artifact_object(fb->artifacts[i]);
        // A failed artifact is left out rather than failing the answer. The function returns 0
        // whenever the array was created.
        if (o == NULL)
            continue;
        if (!cJSON_AddItemToArray(arr, o)) {
            QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add wlxArtifactInfo object to array");
            cJSON_Delete(o);
        }
    }
    return 0;
}

static int add_answer_keys(cJSON *root, const qorb_wlx_feedback_t *fb)
{
    // eventGuid and triggerer are copied from the input record. If either is NULL, no answer is
    // produced.
    if (add_string(root, "eventGuid", fb->input->event_guid) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add eventGuid");
        return -1;
    }
    if (add_string(root, "triggerer", fb->input->triggerer) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add triggerer");
        return -1;
    }
    (void)add_string(root, "wlpPtn", fb->pattern_version);  /* optional */
    if (add_string(root, "wlxArtifactFolder", fb->artifact_folder) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add wlxArtifactFolder");
        return -1;
    }
    if (add_string(root, "wlxVer", fb->engine_version) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to add wlxVer");
        return -1;
    }
    // Actions are added only after all the required strings, so an early failure leaves no actions
    // or artifact arrays for the caller's cleanup to handle.
    if (add_actions(root, fb->input->actions) != 0)
        return -1;
    return add_artifacts(root, fb);
}

extern "C" char *qorb_event_convert_wlx_artifact_info_to_json_char(const qorb_wlx_feedback_t *fb)
{
    // Both the feedback and its input record are required, because the answer keys read input
    // fields.
    if (fb == NULL || fb->input == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Invalid input data");
        return NULL;
    }
    cJSON *root = cJSON_CreateObject();
    if (root == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to create JSON object");
        return NULL;
    }
    char *text = NULL;
    /* the artifacts' paths are any local user's bytes */
    if (add_answer_keys(root, fb) == 0 && qorb_json_mend_utf8(root) == 0) {
        // The printed text is a separate allocation that the caller owns and must free. The tree
        // is deleted in every path below.
        text = cJSON_PrintUnformatted(root);
        if (text == NULL)
            QORB_LOG(QORB_LOG_ERR, "[WLX] Failed to print JSON to string");
    }
    cJSON_Delete(root);
    return text;
}

extern "C" int qorb_event_wlx_construct_feedback_metadata(char *json, const char *eventGuid)
{
    if (json == NULL)
        QORB_LOG(QORB_LOG_ERR, "[WLX] json is NULL!");
    else if (eventGuid == NULL)
        QORB_LOG(QORB_LOG_ERR, "[WLX] eventGuid is NULL!");
    else
        QORB_LOG(QORB_LOG_ERR, "[WLX] Unsupported platform");
    // This function returns 0 in every branch and never writes into json. It only logs which
    // argument was NULL or, when both are given, the platform message.
    return 0;
}
