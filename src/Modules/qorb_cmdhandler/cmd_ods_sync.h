/* The synchronous manual scan's JSON request and report. */
#ifndef CMD_ODS_SYNC_H
#define CMD_ODS_SYNC_H

#include <string>

#include "qorb_payload_ods.h"

/* Report codes of the synchronous manual scan. */
#define ODS_SYNC_SHUTDOWN 247
#define ODS_SYNC_NOT_STARTED 251
#define ODS_SYNC_BAD_REQUEST 254
#define ODS_SYNC_FAILED 255

/* Fills request from the JSON text; 0, or -1 for a text that is no valid
 * request (the record may then hold part of it). */
int convert_ods_sync_request(qorb_ods_sync_request *request, const char *text);

/* The unformatted JSON report; request and response may be NULL.  Empty
 * when the report cannot be made. */
std::string convert_ods_sync_report(int code, const qorb_ods_sync_request *request,
                                    const qorb_ods_sync_response *response);

#endif /* CMD_ODS_SYNC_H */
