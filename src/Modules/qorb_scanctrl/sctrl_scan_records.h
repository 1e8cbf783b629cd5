/* The three record lists of a scan result: detections (virus records),
 * objects met (object records) and engine errors (error records), each
 * appended at its tail and capped per scan by the module options
 * virus_info_count, object_info_count and error_info_count.  A full list or
 * a failed allocation skips the record; the scan goes on. */
#ifndef SCTRL_SCAN_RECORDS_H
#define SCTRL_SCAN_RECORDS_H

#include "qorb_scan_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A virus record {layer text, name cut to 63 characters, status, malware
 * type, the result's file times, a copy of the result's detected_sha1}:
 * 0, or -1 when the list is full or memory runs out. */
int sctrl_scan_add_virus_info(qorb_scan_result *result, const char *layer_text, const char *name, int status,
                              int malware_type);

/* An object record {"(" name ")", extension, type, subtype, the data-type
 * row's MIME name}.  When mismatch is given and there is an extension,
 * *mismatch tells whether the extension does not suit the data type.  The
 * record, or NULL when the list is full or memory runs out. */
qorb_scan_object_info *sctrl_scan_add_object_info(qorb_scan_result *result, const char *name, const char *extension,
                                                  int type, int subtype, int *mismatch);

/* An error record {text, engine status}, or NULL. */
qorb_scan_error_info *sctrl_scan_add_error_info(qorb_scan_result *result, const char *text, int status);

/* 1 when the extension, lowered and framed by ";", occurs in list (a list
 * of lower-case names such as ";doc;dot;"), else 0. */
int scanctrl_ext_list_matching(const char *list, const char *extension);

#ifdef __cplusplus
}
#endif

#endif /* SCTRL_SCAN_RECORDS_H */
