/* Suspicious-object feedback: the record becomes one "SuspiciousLogEvent"
 * JSON document whose additional data travel as an escaped JSON string. */
#include "qorb_feedback.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_event.h"
#include "qorb_json_text.h"
#include "qorb_log.h"
#include "qorb_time.h"

// A heap "" that the caller can free like any other result.
static char *empty_text(void)
{
    return (char *)calloc(1, 1);
}

static void add_string_if(cJSON *obj, const char *key, const char *value)
{
    if (value != NULL)
        cJSON_AddStringToObject(obj, key, value);
}

// A zero value is left out, so a field whose real value is 0 does not appear in the JSON.
static void add_number_if(cJSON *obj, const char *key, uint32_t value)
{
    if (value != 0)
        cJSON_AddNumberToObject(obj, key, (double)value);
}

/* Parsed JSON text, an empty object for none; NULL when the text is not
 * JSON (its key is then left out). */
static cJSON *parse_extra(const char *text)
{
    // NULL gives an empty object, so the key is still written. The text must be JSON with nothing
    // after it: trailing bytes make it fail, and the key is then left out.
    if (text == NULL)
        return cJSON_CreateObject();
    return cJSON_ParseWithOpts(text, NULL, 1);
}

static void add_main_keys(cJSON *root, const qorb_feedback_metadata *m, const char *guid, const char *log_date)
{
    cJSON_AddStringToObject(root, "eventType", "SuspiciousLogEvent");
    add_string_if(root, "eventGUID", m->event_guid);
    add_string_if(root, "suspiciousLogEventGUID", guid);
    add_string_if(root, "infectedFilePath", m->infected_file_path);
    // scanType is written only when there is no wlx information.
    if (m->wlx_info == NULL)
        cJSON_AddNumberToObject(root, "scanType", (double)m->scan_type);
    add_string_if(root, "policyId", m->policy_id);
    add_string_if(root, "sectionId", m->section_id);
    add_string_if(root, "target", m->target);
    add_number_if(root, "targetType", m->target_type);
    add_string_if(root, "fileSha1", m->file_sha1);
    add_string_if(root, "fileSha256", m->file_sha256);
    add_string_if(root, "fileMd5", m->file_md5);
    add_string_if(root, "commandLine", m->command_line);
    add_number_if(root, "pellamMaturityValue", m->pellam_maturity);
    add_number_if(root, "pellamPrevalenceValue", m->pellam_prevalence);
    add_string_if(root, "objFileBaseName", m->obj_file_base_name);
    add_string_if(root, "objFilePath", m->obj_file_path);
    add_string_if(root, "objFileSize", m->obj_file_size);
    add_string_if(root, "objFileSHA1", m->obj_file_sha1);
    add_string_if(root, "objFileSHA256", m->obj_file_sha256);
    add_string_if(root, "objFileMD5", m->obj_file_md5);
    add_number_if(root, "objFileTrueType", m->obj_file_true_type);
    add_number_if(root, "objFileSubTrueType", m->obj_file_sub_true_type);
    add_string_if(root, "objFileModificationTime", m->obj_file_modification_time);
    add_number_if(root, "objProcessPid", m->obj_process_pid);
    add_string_if(root, "objCommandLine", m->obj_command_line);
    add_string_if(root, "objProcessUserName", m->obj_process_user_name);
    add_string_if(root, "objProcessLaunchTime", m->obj_process_launch_time);
    // Written in every case, as true or false.
    cJSON_AddBoolToObject(root, "objFileRemoteAccess", m->obj_file_remote_access ? 1 : 0);
    add_string_if(root, "operation", m->operation);
    add_string_if(root, "detectionTime", m->detection_time);
    // logDate is written in every case. A NULL guid only leaves out suspiciousLogEventGUID.
    cJSON_AddStringToObject(root, "logDate", log_date);
}

/* The additional-data object: the process chain and the extra engine
 * information; NULL when it cannot be created. */
static cJSON *build_additional_data(const qorb_feedback_metadata *m)
{
    cJSON *add = cJSON_CreateObject();
    if (add == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Failed to create additionalData object");
        return NULL;
    }
    if (m->process_chain != NULL) {
        // A deep copy, so the record keeps its own chain, which qorb_event_free_feedback_metadata
        // deletes.
        cJSON *chain = cJSON_Duplicate(m->process_chain, 1);
        if (chain != NULL)
            cJSON_AddItemToObject(add, "process_chain_info", chain);
    }
    cJSON *extra = cJSON_CreateObject();
    if (extra == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Failed to create extraInfo object");
        // Without an extra-info object, additionalData still goes out, carrying only the chain.
        return add;
    }
    cJSON *urvo = parse_extra(m->urvo_info);
    if (urvo != NULL)
        cJSON_AddItemToObject(extra, "urvo", urvo);
    cJSON *wlx = parse_extra(m->wlx_info);
    if (wlx != NULL)
        cJSON_AddItemToObject(extra, "wlx", wlx);
    cJSON_AddItemToObject(add, "extra_info", extra);
    return add;
}

extern "C" char *qorb_event_convert_feedback_metadata_to_json_string(qorb_feedback_metadata *m)
{
    // 26 bytes hold any 64-bit decimal number of seconds, which is at most 20 digits. A formatting
    // error is logged but does not stop the document.
    char log_date[26];
    char *result = NULL;

    if (m == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Input data is NULL!");
        return empty_text();
    }
    cJSON *root = cJSON_CreateObject();
    if (root == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] JSON object creation failed!");
        return empty_text();
    }
    int n = snprintf(log_date, sizeof(log_date), "%llu", (unsigned long long)QORBTimeNsToSec(QORBTimeGetTimeStampNS()));
    if (n < 0 || n > (int)sizeof(log_date) - 1)
        QORB_LOG(QORB_LOG_ERR, "Error formatting time string");
    // May be NULL on allocation failure. The GUID key is then left out, and free(NULL) below does
    // nothing.
    char *guid = qorb_gen_guid();

    add_main_keys(root, m, guid, log_date);
    /* Paths, command lines and process names are any local user's bytes;
     * the engine's and the chain provider's texts come from outside. */
    cJSON *add = build_additional_data(m);
    // Texts are mended before printing. If mending fails, the whole additionalData key is left out
    // rather than being sent unmended.
    if (add != NULL && qorb_json_mend_utf8(add) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Failed to convert additionalData to string");
        cJSON_Delete(add);
        add = NULL;
    }
    if (add != NULL) {
        // Printed and then added as a string, so additionalData arrives as escaped JSON text
        // inside the document. cJSON copies the string, so add_text can be freed at once.
        char *add_text = cJSON_PrintUnformatted(add);
        if (add_text != NULL)
            cJSON_AddStringToObject(root, "additionalData", add_text);
        else
            QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Failed to convert additionalData to string");
        cJSON_free(add_text);
        cJSON_Delete(add);
    }

    // The root is mended as well. A failure here leaves result NULL, and the caller gets the empty
    // text.
    char *text = qorb_json_mend_utf8(root) == 0 ? cJSON_PrintUnformatted(root) : NULL;
    if (text != NULL) {
        QORB_LOG(QORB_LOG_DEBUG, "[SuspEvt] Generated JSON -> %s", text);
        // Copied with strdup so that the caller frees it with free, not cJSON_free.
        result = strdup(text);
        cJSON_free(text);
    } else {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] JSON object creation failed!");
    }
    free(guid);
    cJSON_Delete(root);
    return result != NULL ? result : empty_text();
}

extern "C" void qorb_event_free_feedback_metadata(qorb_feedback_metadata *m)
{
    if (m == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[SuspEvt] Received NULL data pointer");
        return;
    }
    // Every string field this function frees, listed by address. NULL entries are harmless to
    // free.
    char **strings[] = {
        &m->event_guid, &m->infected_file_path, &m->policy_id, &m->section_id, &m->target,
        &m->file_sha1, &m->file_sha256, &m->file_md5, &m->command_line, &m->obj_file_base_name,
        &m->obj_file_path, &m->obj_file_size, &m->obj_file_sha1, &m->obj_file_sha256, &m->obj_file_md5,
        &m->obj_file_modification_time, &m->obj_command_line, &m->obj_process_user_name,
        &m->obj_process_launch_time, &m->operation, &m->detection_time,
    };
    // Catches an edit to the list above that changes its length without updating this number.
    static_assert(sizeof(strings) / sizeof(strings[0]) == 21, "21 owned strings");
    for (char **s : strings)
        free(*s);
    // The chain is a cJSON tree and is deleted as one. The two extra texts and the record are
    // plain heap memory.
    cJSON_Delete(m->process_chain);
    free(m->urvo_info);
    free(m->wlx_info);
    free(m);
}
