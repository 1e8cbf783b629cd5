/* Synchronous manual scan: a list of files scanned by the manual-scan
 * service while the command waits, with a JSON request and report. */
#include "cmd_ods_sync.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "cmd_config_apply.h"
#include "cmd_config_text.h"
#include "cmd_doc_work.h"
#include "cmd_event_send.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_json_text.h"
#include "qorb_log.h"
#include "zva_core/xml_utf8.h"

// Rejects the request before parsing when the entry check fails, then requires batchID and traceID
// as strings, action as a number and fileLists as an array. Only after those checks does it
// replace batch_id and fill the other fields, so a text that fails them leaves the record as it
// was.
int convert_ods_sync_request(qorb_ods_sync_request *request, const char *text)
{
    if (request == NULL || text == NULL)
        return -1;
    /* A list of many small entries costs many times its bytes once parsed:
     * counted before the parse. */
    if (cmd_doc_check_json_entries("SCAN_SYNC_MANUAL", text) != 0)
        return -1;
    cJSON *root = cJSON_Parse(text);
    if (root == NULL)
        return -1;
    int rc = -1;
    const cJSON *batch = cJSON_GetObjectItemCaseSensitive(root, "batchID");
    const cJSON *trace = cJSON_GetObjectItemCaseSensitive(root, "traceID");
    const cJSON *action = cJSON_GetObjectItemCaseSensitive(root, "action");
    const cJSON *large = cJSON_GetObjectItemCaseSensitive(root, "scanLargeFile");
    const cJSON *files = cJSON_GetObjectItemCaseSensitive(root, "fileLists");
    if (!cJSON_IsString(batch) || !cJSON_IsString(trace) || !cJSON_IsArray(files) || !cJSON_IsNumber(action))
        goto out;
    free(request->batch_id);
    request->batch_id = strdup(batch->valuestring);
    if (request->batch_id == NULL)
        goto out;
    // A traceID longer than the fixed buffer is cut short to fit rather than refused.
    snprintf(request->trace_id, sizeof(request->trace_id), "%s", trace->valuestring);
    request->action = (int16_t)cmd_map_action(action->valueint);
    // A number is kept as given (2 stays 2), JSON true gives 1, and false, a missing field or any
    // other type gives 0.
    request->scan_large_file = cJSON_IsNumber(large) ? (int16_t)large->valueint
                               : cJSON_IsTrue(large) ? 1 : 0;
    {
        // An empty list gives count 0, files NULL and n_file 0, which still counts as a valid
        // request.
        int count = cJSON_GetArraySize(files);
        request->files = count > 0 ? (char **)calloc((size_t)count, sizeof(char *)) : NULL;
        if (count > 0 && request->files == NULL)
            goto out;
        // n_file grows only after a copy succeeds, so on an early exit it counts exactly the
        // strings that files holds.
        request->n_file = 0;
        /* One walk along the list: looking each path up by its position
         * would walk it from the head every time. */
        const cJSON *f;
        cJSON_ArrayForEach(f, files) {
            // One non-string entry or one path longer than QORB_ODS_PATH_MAX_LEN rejects the whole
            // request, not only that entry.
            if (!cJSON_IsString(f) || strlen(f->valuestring) > QORB_ODS_PATH_MAX_LEN)
                goto out;
            request->files[request->n_file] = strdup(f->valuestring);
            if (request->files[request->n_file] == NULL)
                goto out;
            request->n_file++;
        }
    }
    rc = 0;
// The tree is deleted on every path; every string the record keeps was copied with strdup, so
// nothing in the record points into it.
out:
    cJSON_Delete(root);
    return rc;
}

// Turns the scan's action code into the report's code: 0 and 25 both report 1, 4 reports 2, 2
// reports 3, 3 reports 4, 5 reports 6, and any other code, 1 included, reports 0.
static int cmd_report_action(int32_t action)
{
    switch (action) {
    case 0:
    case 25: return 1;
    case 4: return 2;
    case 2: return 3;
    case 3: return 4;
    case 5: return 6;
    default: return 0;
    }
}

// Builds one item of the form {"eventType":"am","event":{...}}; when the inner object cannot be
// added, the item is returned without it.
static cJSON *cmd_infected_entry(const qorb_ods_sync_infected_file *f)
{
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "eventType", "am");
    cJSON *event = cJSON_AddObjectToObject(item, "event");
    if (event == NULL)
        return item;
    cJSON_AddStringToObject(event, "path", f->path != NULL ? f->path : "");
    cJSON_AddStringToObject(event, "virusName", f->virus_name != NULL ? f->virus_name : "");
    cJSON_AddNumberToObject(event, "virusMajorType", f->virus_major_type);
    cJSON_AddNumberToObject(event, "action", cmd_report_action(f->action));
    // A non-empty id gets ".qtn" appended, so "abc" becomes "abc.qtn"; a NULL or empty id gives
    // "".
    std::string qid = f->quarantine_id != NULL && *f->quarantine_id ? std::string(f->quarantine_id) + ".qtn" : "";
    cJSON_AddStringToObject(event, "quarantineID", qid.c_str());
    // Error code 2 is reported as 0; every other code passes through unchanged.
    cJSON_AddNumberToObject(event, "errorCode", f->error_code == 2 ? 0 : f->error_code);
    return item;
}

// batchID and traceID appear only when a request is given. Without a response both counts are 0
// and infectedFiles is an empty array. With a response, the array follows the infected files' next
// chain to its end.
std::string convert_ods_sync_report(int code, const qorb_ods_sync_request *request,
                                    const qorb_ods_sync_response *response)
{
    cJSON *root = cJSON_CreateObject();
    if (root == NULL)
        return std::string();
    cJSON_AddNumberToObject(root, "errorCode", code);
    if (request != NULL) {
        cJSON_AddStringToObject(root, "batchID", request->batch_id != NULL ? request->batch_id : "");
        cJSON_AddStringToObject(root, "traceID", request->trace_id);
    }
    cJSON_AddNumberToObject(root, "numOfFileScanned", response != NULL ? response->num_scanned : 0);
    cJSON_AddNumberToObject(root, "numOfFileInfected", response != NULL ? response->num_infected : 0);
    cJSON *list = cJSON_AddArrayToObject(root, "infectedFiles");
    for (const qorb_ods_sync_infected_file *f = response != NULL ? response->infected_files : NULL;
         f != NULL && list != NULL; f = f->next)
        cJSON_AddItemToArray(list, cmd_infected_entry(f));
    /* A path is copied byte for byte: one that is not UTF-8 is mended, or
     * the whole report would be no JSON at all. */
    char *text = qorb_json_mend_utf8(root) == 0 ? cJSON_PrintUnformatted(root) : NULL;
    std::string out = text != NULL ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

/* The report as the reply: 0, or -1 when there is none to send (memory
 * ran out), which the caller answers as a failure, never as an empty
 * success. */
static int cmd_set_reply(wxString &reply, const std::string &report)
{
    // Checked here so that the conversion below is only ever handed valid UTF-8.
    if (report.empty() || !ZvaCore::IsValidUTF8(report.data(), report.size())) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - the sync scan's report could not be made");
        reply = wxString();
        return -1;
    }
    reply = wxString::FromUTF8(report.data(), report.size());
    return 0;
}

/* Runs the scan; the report's code, with report filled on success. */
static int cmd_run_sync_scan(const std::string &text, std::string &report)
{
    // The steps are: allocate the request, fill it, check the module, hand the request to an
    // event, then wait. Each step that fails builds its own report with the matching code.
    qorb_ods_sync_request *request = qorb_event_new_ods_sync_request();
    if (request == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "ods_sync_request is NULL");
        report = convert_ods_sync_report(ODS_SYNC_FAILED, NULL, NULL);
        return ODS_SYNC_FAILED;
    }
    int code = 0;
    if (convert_ods_sync_request(request, text.c_str()) != 0) {
        QORB_LOG(QORB_LOG_CRIT, "convert_ods_sync_request() failed");
        code = ODS_SYNC_BAD_REQUEST;
    } else if (!cmd_module_started(QORB_MODULE_AMSCAN_MS)) {
        code = ODS_SYNC_NOT_STARTED;
    }
    if (code != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s)  failed: %d", "start_am_scan_sync", ZVAM_HOST_VM_ID, code);
        // A request that failed to parse may hold only some of its fields, so it is left out of
        // the report. For a module that is not started, the parsed batchID and traceID are echoed.
        report = convert_ods_sync_report(code, code == ODS_SYNC_BAD_REQUEST ? NULL : request, NULL);
        qorb_event_free_ods_sync_request(request);
        return code;
    }
    /* The event owns the request from here. */
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_AMSCAN_MS, QORB_EVENT_AMSCAN_MS_SYNC,
                                   request, sizeof(*request), (qorb_release_fn)qorb_event_free_ods_sync_request);
    // The request is not freed here, unlike the branch above.
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "qorb_event_alloc() failed");
        code = ODS_SYNC_FAILED;
        report = convert_ods_sync_report(code, NULL, NULL);
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s)  failed: %d", "start_am_scan_sync", ZVAM_HOST_VM_ID, code);
        return code;
    }
    // Blocks until the module answers; the result is then read from the event's reply buffer. A
    // reply shorter than the result record is treated as no reply.
    int rc = send_qorb_event_sync(ev);
    const qorb_convert_ods_sync_result *result = (const qorb_convert_ods_sync_result *)ev->reply;
    if (rc != 0) {
        QORB_LOG(QORB_LOG_CRIT, "send_qorb_event_sync(AMSCAN_MS_SYNC) failed, rc: %d", rc);
        code = ODS_SYNC_FAILED;
    } else if (result == NULL || ev->reply_size < sizeof(*result)) {
        QORB_LOG(QORB_LOG_CRIT, "convert_ods_sync_result is NULL");
        code = ODS_SYNC_FAILED;
    } else {
        // The result's request and response pointers are used before the event is released below.
        report = convert_ods_sync_report(result->result, result->request, result->response);
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s)  done", "start_am_scan_sync", ZVAM_HOST_VM_ID);
    }
    if (code != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s)  failed: %d", "start_am_scan_sync", ZVAM_HOST_VM_ID, code);
        // The report names the request's batchID and traceID; qorb_event_release has not yet been
        // called.
        report = convert_ods_sync_report(code, request, NULL);
    }
    // Released only after every report has been built from data that the event holds.
    qorb_event_release(ev);
    return code;
}

// The return value is cmd_set_reply's: 0 when a report is sent, -1 when none could be made. The
// scan's own code travels only as the report's errorCode.
int am_scan_sync_manual(const ZvAm_VmId &vm_id, const wxString &request, wxString &reply)
{
    std::string text = ZvaCore::ToUTF8(request);
    QORB_LOG(QORB_LOG_DEBUG, "%s('%s') with request data: %s", __func__, vm_id, text.c_str());
    std::string report;
    // During shutdown the command answers with an ODS_SYNC_SHUTDOWN report instead of running the
    // scan.
    if (!should_execute_ipc_command(__func__)) {
        report = convert_ods_sync_report(ODS_SYNC_SHUTDOWN, NULL, NULL);
        QORB_LOG(QORB_LOG_WARNING, "%s('%s') return with response %d bytes cause zv_am is going to shutdown",
                 __func__, vm_id, (int)report.size());
        return cmd_set_reply(reply, report);
    }
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') with request %d bytes", __func__, vm_id, (int)text.size());
    qorb_log_set_uuid(ZVAM_HOST_VM_ID);
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s doing", "start_am_scan_sync");
    // The returned code is dropped here because it is already the report's errorCode.
    cmd_run_sync_scan(text, report);
    QORB_LOG(QORB_LOG_DEBUG, "Response data: %s", report.c_str());
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') end with response %d bytes", __func__, vm_id, (int)report.size());
    return cmd_set_reply(reply, report);
}
