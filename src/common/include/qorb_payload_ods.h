/* Payloads of the synchronous manual scan and of the on-demand scan
 * commands. */
#ifndef QORB_PAYLOAD_ODS_H
#define QORB_PAYLOAD_ODS_H

#include <stdint.h>

#include "qorb_rtscan_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_ODS_TRACE_ID_LEN  48
#define QORB_ODS_PATH_MAX_LEN  1023   /* longest file path of a request */

typedef struct qorb_ods_sync_request {
    char *batch_id;
    char trace_id[QORB_ODS_TRACE_ID_LEN];  /* NUL-terminated */
    int16_t action;            /* engine action code, 255 none */
    int16_t scan_large_file;   /* 0 or 1 */
    uint32_t n_file;
    char **files;              /* n_file entries of at most 1023 characters */
} qorb_ods_sync_request;

typedef struct qorb_ods_sync_infected_file qorb_ods_sync_infected_file;
struct qorb_ods_sync_infected_file {
    char *path;
    char *virus_name;
    int32_t virus_major_type;
    int32_t action;            /* engine action code */
    char *quarantine_id;       /* without the ".qtn" suffix */
    int32_t error_code;        /* 2 is reported as 0 */
    qorb_ods_sync_infected_file *next;
};

/* The manual-scan service's own fields are its business; only the fields
 * read or freed by this system are laid out here. */
typedef struct qorb_ods_sync_response {
    char *summary;
    int32_t num_scanned;
    int32_t num_infected;
    qorb_ods_sync_infected_file *infected_files;
} qorb_ods_sync_response;

/* Reply of the synchronous manual scan. */
typedef struct qorb_convert_ods_sync_result {
    int32_t result;                     /* the converter's own code */
    qorb_ods_sync_request *request;     /* owned */
    qorb_ods_sync_response *response;   /* owned */
} qorb_convert_ods_sync_result;

/* On-demand scan command and its result; the on-demand scan modules' own
 * fields go ahead of these. */
typedef struct qorb_event_ods_cmd {
    qorb_rtscan_filter *filter;   /* owned */
    char *text;
} qorb_event_ods_cmd;

typedef struct qorb_event_ods_cmd_result {
    qorb_rtscan_filter *filter;   /* owned */
} qorb_event_ods_cmd_result;

qorb_ods_sync_request *qorb_event_new_ods_sync_request(void);
void qorb_event_free_ods_sync_request(qorb_ods_sync_request *request);

qorb_ods_sync_response *qorb_event_new_ods_sync_response(void);
void qorb_event_free_ods_sync_response(qorb_ods_sync_response *response);

qorb_ods_sync_infected_file *qorb_event_new_ods_sync_infected_file(void);
/* Frees the whole list starting at first. */
void qorb_event_free_ods_sync_infected_files(qorb_ods_sync_infected_file *first);

qorb_convert_ods_sync_result *qorb_event_new_convert_ods_sync_result(void);
void qorb_event_free_convert_ods_sync_result(qorb_convert_ods_sync_result *result);

void qorb_event_free_ods_cmd(qorb_event_ods_cmd *cmd);
void qorb_event_free_ods_cmd_result(qorb_event_ods_cmd_result *result);

#ifdef __cplusplus
}
#endif

#endif /* QORB_PAYLOAD_ODS_H */
