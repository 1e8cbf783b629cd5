/* Manual-scan and on-demand scan payloads. */
#include "qorb_payload_ods.h"

#include <stdlib.h>

extern "C" {

// Returns a zeroed request, so every pointer starts NULL and every count 0, which the matching
// free relies on; NULL when calloc fails.
qorb_ods_sync_request *qorb_event_new_ods_sync_request(void)
{
    return (qorb_ods_sync_request *)calloc(1, sizeof(qorb_ods_sync_request));
}

// Accepts NULL. Frees the batch id, then each of the n_file entries and the array itself; the
// entries are walked only when the array is present, so a NULL array with a nonzero count is still
// released cleanly.
void qorb_event_free_ods_sync_request(qorb_ods_sync_request *request)
{
    if (request == NULL)
        return;
    free(request->batch_id);
    if (request->files != NULL) {
        for (uint32_t i = 0; i < request->n_file; i++) {
            free(request->files[i]);
            request->files[i] = NULL;
        }
        free(request->files);
    }
    free(request);
}

// Returns a zeroed node whose next is NULL, so it can start or end a list at once.
qorb_ods_sync_infected_file *qorb_event_new_ods_sync_infected_file(void)
{
    return (qorb_ods_sync_infected_file *)calloc(1, sizeof(qorb_ods_sync_infected_file));
}

// Walks the singly linked chain from first, reading next before the node is freed; NULL frees
// nothing.
void qorb_event_free_ods_sync_infected_files(qorb_ods_sync_infected_file *first)
{
    while (first != NULL) {
        qorb_ods_sync_infected_file *next = first->next;
        free(first->path);
        free(first->virus_name);
        free(first->quarantine_id);
        free(first);
        first = next;
    }
}

qorb_ods_sync_response *qorb_event_new_ods_sync_response(void)
{
    return (qorb_ods_sync_response *)calloc(1, sizeof(qorb_ods_sync_response));
}

// Releases the summary and the whole infected-file chain before the response itself.
void qorb_event_free_ods_sync_response(qorb_ods_sync_response *response)
{
    if (response == NULL)
        return;
    free(response->summary);
    qorb_event_free_ods_sync_infected_files(response->infected_files);
    free(response);
}

qorb_convert_ods_sync_result *qorb_event_new_convert_ods_sync_result(void)
{
    return (qorb_convert_ods_sync_result *)calloc(1, sizeof(qorb_convert_ods_sync_result));
}

// Frees both halves through their own free functions, each of which accepts NULL, so a half-built
// result can be released.
void qorb_event_free_convert_ods_sync_result(qorb_convert_ods_sync_result *result)
{
    if (result == NULL)
        return;
    qorb_event_free_ods_sync_request(result->request);
    qorb_event_free_ods_sync_response(result->response);
    free(result);
}

// The filter goes through the filter's own free, which also releases its string arrays.
void qorb_event_free_ods_cmd(qorb_event_ods_cmd *cmd)
{
    if (cmd == NULL)
        return;
    qorb_event_free_rtscan_filter(cmd->filter);
    free(cmd->text);
    free(cmd);
}

void qorb_event_free_ods_cmd_result(qorb_event_ods_cmd_result *result)
{
    if (result == NULL)
        return;
    qorb_event_free_rtscan_filter(result->filter);
    free(result);
}

} /* extern "C" */
