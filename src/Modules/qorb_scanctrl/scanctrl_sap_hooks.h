/* The active-content step of a scan: the scanner finds script and other
 * active content in a document before the engine sees it, and starts and
 * ends with the module.  The data-type step calls the scanner's
 * re-classification (sapscan_check_dtype) itself, with flag 0x80. */
#ifndef SCANCTRL_SAP_HOOKS_H
#define SCANCTRL_SAP_HOOKS_H

#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Run by the content checks while the status is still 0 and flag 0x4 is
 * set; a finding sets status 12 with one virus record.  Returns 0. */
int am_engine_scan_active_content(KXIOPlugIn *plugin, qorb_scan_result *result);
/* The scanner's start, at module init (its result), and end, at destroy. */
int am_engine_sap_init(void);
void am_engine_sap_fini(void);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_SAP_HOOKS_H */
