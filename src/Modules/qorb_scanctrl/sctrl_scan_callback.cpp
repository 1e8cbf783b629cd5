/* The engine's report of one scanned object (time 1): an error, an
 * unscannable object, an office macro, a clean object or a detection, which
 * is recorded with its final actions; for an infected archive member the
 * engine is told what to do with it. */
#include <string.h>
#include <strings.h>

#include "qorb_log.h"
#include "qorb_shown.h"
#include "sctrl_callbacks_int.h"
#include "sctrl_detection.h"
#include "sctrl_scan_records.h"

using namespace sctrl;

namespace {

/* Statuses the detection callback counts as unscannable objects. */
bool unscannable_here(int status)
{
    // For these statuses scan_failed counts the object in not_scanned and returns 0 to the engine
    // instead of counting an error and returning SCTRL_ENGINE_ERROR.
    switch (status) {
    case -92: case -91: case -82: case -74: case -73: case -66: case -65:
        return true;
    }
    return false;
}

bool is_office_macro(const char *name)
{
    // Names are compared with case ignored, and the first equal entry in office_macros ends the
    // search.
    for (const char *m : office_macros)
        if (strcasecmp(name, m) == 0)
            return true;
    return false;
}

// Filled once by sctrl_scan_callback and passed to each helper, so they all use the same result,
// layer and names for the reported object.
struct ObjectView {
    qorb_scan_result *r;
    int layer;
    std::string member;                 /* the member's name, "" for the file itself */
    char text[SCTRL_LAYER_TEXT_MAX];    /* layer text, "" for the file itself */
    // Layer 0 gives NULL, so virus records made for the file itself carry no object path.
    const char *layer_text() const { return layer > 0 ? text : NULL; }
};

int scan_failed(const KXPFCB *pfcb, ObjectView &o)
{
    qorb_scan_result *r = o.r;
    int status = pfcb->pfcb_Status;
    // An error record is added only for a member (layer above 0), and only when the scan asked for
    // error info.
    if (o.layer > 0 && (r->scan_flags & SCTRL_SCAN_ERROR_INFO))
        sctrl_scan_add_error_info(r, o.text, status);
    // error_code always takes the latest failing status, unscannable ones included.
    r->error_code = status;
    if (unscannable_here(status)) {
        r->not_scanned++;
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%X] sctrl_scan_error_callback(%s(%s)) scan error = unscanable(%d)",
                 r->scan_id, qorb_shown(target_of(r)).c_str(), qorb_shown(o.member).c_str(), status);
        return 0;
    }
    r->nr_error++;
    QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan error = %d", r->scan_id,
             qorb_shown(target_of(r)).c_str(),
             qorb_shown(o.member).c_str(), status);
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_scan_callback");
    // Every other negative status is counted in nr_error and answered with SCTRL_ENGINE_ERROR.
    return SCTRL_ENGINE_ERROR;
}

/* The office-macro rule: a macro detection is active content, not a virus. */
bool office_macro(const KXPFCB *pfcb, ObjectView &o)
{
    qorb_scan_result *r = o.r;
    std::string name = bounded(pfcb->pfcb_VirusInfo->vi_VirusName, KX_VIRUS_NAME_MAX);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] target:%s vi_VirusName:%s", r->scan_id, qorb_shown(target_of(r)).c_str(),
             name.c_str());
    // Only a name from office_macros counts, with case ignored; any other detection returns false
    // and goes on to the ordinary detection path.
    if (!is_office_macro(name.c_str()))
        return false;
    sctrl_scan_add_virus_info(r, o.layer_text(), name.c_str(), SCTRL_STATUS_ACTIVE_CONTENT,
                              SCTRL_MALWARE_ACTIVE_CONTENT);
    // The object is recorded as active content, and nr_virus is not raised.
    r->virus_found = SCTRL_STATUS_ACTIVE_CONTENT;
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan ok: found office_macros", r->scan_id,
             qorb_shown(target_of(r)).c_str(), qorb_shown(o.member).c_str());
    return true;
}

void record_detection(const qorb_scan_detection *slot, ObjectView &o)
{
    qorb_scan_result *r = o.r;
    // The detail name is used when it is present and not empty; otherwise the slot's short name is
    // used.
    const char *name = slot->detail && *slot->detail ? slot->detail : slot->name;
    // Every name starting with "PACP_" raises nr_pacp, and "PACP_CORRUPTPE.STD" also marks the
    // result corrupted.
    if (strncmp(name, "PACP_", 5) == 0) {
        r->nr_pacp++;
        if (strncmp(name, "PACP_CORRUPTPE.STD", 18) == 0) {
            r->corrupted = 1;
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] Found corrupted file %s", r->scan_id, qorb_shown(target_of(r)).c_str());
        }
    }
    sctrl_scan_add_virus_info(r, o.layer_text(), name, SCTRL_STATUS_VIRUS, slot->malware_type);
    if (slot->detail && *slot->detail)
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] @@%s (%s) long name (%zd, %s)", r->scan_id, slot->name,
                 qorb_shown(target_of(r)).c_str(),
                 (ssize_t)strlen(slot->detail), slot->detail);
    else
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] @@virus (%s)", r->scan_id, slot->name);
    r->nr_virus++;
    // The virus record added above already took its own copy of detected_sha1, so clearing it
    // keeps the next record of this result from carrying it.
    r->detected_sha1 = NULL;
    r->final_done = 1;
}

}  // namespace

extern "C" int sctrl_scan_callback(void *handle, KXPFCB *pfcb, int *action)
{
    static const char name[] = "sctrl_scan_callback";
    ObjectView o;
    o.r = pfcb_result(pfcb);
    // With no result or no action slot the callback records nothing and returns 0.
    if (!o.r || !action)
        return 0;
    qorb_scan_result *r = o.r;
    int status = pfcb->pfcb_Status;
    o.layer = pfcb_layer(pfcb);
    o.member = o.layer > 0 ? member_name(pfcb, o.layer) : std::string();
    sctrl_pfcb_layer_text(pfcb, o.text, (r->scan_flags & SCTRL_SCAN_SHORT_LAYER) != 0);

    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] -->%s", r->scan_id, name);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] status=%d action=%d", r->scan_id, status, *action);
    // max_layer keeps the deepest layer reported during this scan.
    if (o.layer > r->max_layer)
        r->max_layer = o.layer;

    // The cases are tried in this order: a failure, then the office-macro rule, then a clean
    // object, then a detection.
    if (status < 0)
        return scan_failed(pfcb, o);
    // The macro rule applies only to a positive status that has virus info, and only when
    // SCTRL_SCAN_ACTIVE is set.
    if (status > 0 && pfcb->pfcb_VirusInfo && (r->scan_flags & SCTRL_SCAN_ACTIVE) && office_macro(pfcb, o))
        return 0;
    // When either list slot is filled, even status 0 goes on to the detection path.
    bool list_slot_filled = r->detection[QORB_SCAN_DETECTION_UDF].name || r->detection[QORB_SCAN_DETECTION_CDF].name;
    if (status == 0 && !list_slot_filled) {
        r->nr_scan_ok++;
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_scan_callback(%s(%s)) scan ok: layer(%d)", r->scan_id,
                 qorb_shown(target_of(r)).c_str(),
                 qorb_shown(o.member).c_str(), o.layer);
        return 0;
    }
    /* A clean object while a list hit of an earlier object is still in its
     * slot is recorded again with that hit. */
    if (status != 0)
        sctrl_get_virus_info(handle, pfcb, r);
    dump_virus_detection_events(r);
    const qorb_scan_detection *slot = sctrl_determine_final_action(r);
    // With no slot to judge, the object is counted as scanned fine, and an error is logged.
    if (!slot) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] No virus detection event found for judging final action! Target=%s",
                 r->scan_id, qorb_shown(target_of(r)).c_str());
        r->nr_scan_ok++;
        return 0;
    }
    record_detection(slot, o);
    // Only members raise nr_virus_in_compressed_file, and only for them does sctrl_member_action
    // write *action for the engine.
    if (o.layer > 0) {
        r->nr_virus_in_compressed_file++;
        sctrl_member_action(r, action);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%X] compressed layer= %d, nr_action_error(%d) action=%d", r->scan_id,
                 o.layer, r->nr_action_error, *action);
    }
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%X] [Virus Found]: %s %s (%s) (%s) (urvo_detection_level=%d) (action: %d, %d)",
             r->scan_id, qorb_shown(target_of(r)).c_str(), qorb_shown(o.text).c_str(), slot->name,
             slot->malware_type_name ? slot->malware_type_name : "",
             r->urvo_detection_level, r->action_1st, r->action_2nd);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] <--%s", r->scan_id, name);
    return 0;
}
