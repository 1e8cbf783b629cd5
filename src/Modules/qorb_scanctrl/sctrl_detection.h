/* The three detection slots of a scan result (user-defined list,
 * suspicious-object list, pattern) and the choice of the final detection
 * among them.  The slots live across all objects of one scan; a new
 * detection record empties all three first. */
#ifndef SCTRL_DETECTION_H
#define SCTRL_DETECTION_H

#include "qorb_scan_result.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the slots from the object's detection record (none: the slots stay
 * as they are). */
void sctrl_get_virus_info(void *handle, const KXPFCB *pfcb, qorb_scan_result *result);
/* Logs each slot at level 7. */
void dump_virus_detection_events(const qorb_scan_result *result);
/* The slot whose detection is recorded, its actions and level copied into
 * the result (and a list slot's SHA-1 handed over); NULL when no slot is
 * filled. */
const qorb_scan_detection *sctrl_determine_final_action(qorb_scan_result *result);
/* Frees a slot's strings and zeroes it. */
void sctrl_detection_clear(qorb_scan_detection *slot);

#ifdef __cplusplus
}
#endif

#endif /* SCTRL_DETECTION_H */
