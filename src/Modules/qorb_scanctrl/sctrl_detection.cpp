/* Detection slots: a pattern detection takes its malware type and actions
 * from the advanced-engine level or the engine's type name, a list
 * detection from the list's action or the configuration's override. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_shown.h"
#include "scanctrl_options.h"
#include "sctrl_callbacks_int.h"
#include "sctrl_detection.h"

using namespace sctrl;

namespace {

// ACTION_PASS is the pass action written into detections. ACTION_NONE in action_by_type or the
// overwrite_*_act fields means no override is configured. Levels 1..URVO_LEVELS map to
// action_urvo_level[0..URVO_LEVELS-1].
const uint8_t ACTION_PASS = 25;
const uint8_t ACTION_NONE = 255;
const int URVO_LEVELS = 4;
/* A detection record's entry list is followed at most this far: a list the
 * engine got wrong (a cycle) must not keep the scan here. */
const int ENTRIES_MAX = 256;
/* The record's size word from which its entry list may be read. */
const uint32_t RECORD_WITH_ENTRIES = 28;

// Staging copy of one detection: fill_slot turns its strings into heap copies owned by the slot.
struct Detection {
    std::string name, detail, type_name, sha1;
    int a1 = 0, a2 = 0;
    int type = 0, level = 0;
};

char *dup_text(const std::string &s)
{
    return strdup(s.c_str());
}

// Clearing first frees whatever the slot held, so a later entry replaces an earlier one. If any
// copy fails the slot is cleared again, and since filled() looks only at name, the failed
// detection reads as no detection.
void fill_slot(qorb_scan_detection *slot, const Detection &d, bool with_sha1)
{
    sctrl_detection_clear(slot);
    slot->name = dup_text(d.name);
    slot->detail = dup_text(d.detail);
    slot->malware_type_name = dup_text(d.type_name);
    // Only list slots carry a SHA-1; the pattern slot's stays NULL.
    slot->detected_sha1 = with_sha1 ? dup_text(d.sha1) : NULL;
    if (!slot->name || !slot->detail || !slot->malware_type_name || (with_sha1 && !slot->detected_sha1)) {
        sctrl_detection_clear(slot);     /* no half-filled slot */
        return;
    }
    slot->action_1st = (int16_t)d.a1;
    slot->action_2nd = (int16_t)d.a2;
    slot->malware_type = d.type;
    slot->level = d.level;
}

bool filled(const qorb_scan_detection &slot)
{
    return slot.name != NULL;
}

// Prefix match: "Trojan.Win32" gives 1 (Trojan). A name matching no entry gives
// SCTRL_MALWARE_UNLISTED, one past the table.
int type_of_name(const std::string &type_name)
{
    for (int i = 0; i < SCTRL_MALWARE_TYPES; i++)
        if (type_name.compare(0, strlen(qorb_scan_malware_type_table[i]), qorb_scan_malware_type_table[i]) == 0)
            return i;
    return SCTRL_MALWARE_UNLISTED;
}

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

/* Actions of a plain pattern detection (level 0 or below). */
void pattern_actions(const qorb_scan_result *r, bool have_property, const KXVIRUS_PROPERTY &prop, Detection &d)
{
    // In active-action mode the engine's own property actions are used, or pass when the property
    // lookup failed. Generic detections still take the configured Generic pair when one is set.
    if (r->active_action_enable) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] Global pattern: set active action!", r->scan_id);
        d.a1 = have_property ? prop.action : ACTION_PASS;
        d.a2 = have_property ? prop.action2 : ACTION_PASS;
        if (d.type == SCTRL_MALWARE_GENERIC && r->action_by_type[SCTRL_MALWARE_GENERIC] != ACTION_NONE) {
            d.a1 = r->action_by_type[SCTRL_MALWARE_GENERIC];
            d.a2 = r->action2_by_type[SCTRL_MALWARE_GENERIC];
        }
        return;
    }
    int t = d.type;
    if (t < 0 || t >= SCTRL_MALWARE_TYPES) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] Global pattern: error malware type = %d", r->scan_id, t);
        t = SCTRL_MALWARE_OTHER;         /* the recorded type stays unlisted */
    }
    // Example: an unlisted type (17) is logged and then takes the Other pair at index 7.
    d.a1 = r->action_by_type[t];
    d.a2 = r->action2_by_type[t];
}

// Level 1 maps to CVE Exploit with urvo entry 0. Levels 2..4 map to Heuristic with entry level-1,
// so level 3 uses entry 2. Levels above 4 map to Other. Level 0 takes its type from the engine's
// type name and a negative level takes Other; both then go through pattern_actions.
void pattern_detection(void *handle, const KXVIRUS_INFO *vi, const KXDETECTION_ENTRY *e, qorb_scan_result *r)
{
    Detection d;
    d.name = bounded(vi->vi_VirusName, KX_VIRUS_NAME_MAX);
    d.detail = bounded(e->de_LongName);
    KXVIRUS_PROPERTY prop;
    memset(&prop, 0, sizeof prop);
    // prop is zeroed first, so when the lookup fails the type name stays empty and the property
    // actions are not read.
    bool have_property = KXGetVirusPropertyByName((KXHANDLE)(uintptr_t)handle, d.name.c_str(), KXVPN_QUERY_MAJOR, 0,
                                                  &prop) >= 0;
    if (!have_property)
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] KXGetVirusPropertyByName(KXVPN_QUERY_MAJOR) failed.", r->scan_id);
    else
        d.type_name = bounded(prop.type_name, sizeof prop.type_name);
    int level = vi->vi_Level;
    d.level = level;
    if (level == 1) {
        d.type = SCTRL_MALWARE_CVE_EXPLOIT;
        d.a1 = r->action_urvo_level[0];
        d.a2 = r->action2_urvo_level[0];
    } else if (level >= 2 && level <= URVO_LEVELS) {
        d.type = SCTRL_MALWARE_HEURISTIC;
        d.a1 = r->action_urvo_level[level - 1];
        d.a2 = r->action2_urvo_level[level - 1];
    } else if (level > URVO_LEVELS) {
        /* No level array entry exists for it: the pair of type Other. */
        d.type = SCTRL_MALWARE_OTHER;
        d.a1 = r->action_by_type[SCTRL_MALWARE_OTHER];
        d.a2 = r->action2_by_type[SCTRL_MALWARE_OTHER];
    } else {
        d.type = level < 0 ? SCTRL_MALWARE_OTHER : type_of_name(d.type_name);
        pattern_actions(r, have_property, prop, d);
    }
    // The KXX_ rule runs after the level mapping, so it overrides any level's actions. The
    // configured pair is used only when its first action is 2 or pass. Assessment mode then forces
    // both actions to pass regardless.
    if (starts_with(d.name, "KXX_")) {
        uint8_t kxx = r->action_by_type[SCTRL_MALWARE_KXX];
        if (kxx == 2 || kxx == ACTION_PASS) {
            d.a1 = kxx;
            d.a2 = r->action2_by_type[SCTRL_MALWARE_KXX];
        }
        if (sctrl_setting_get(&kxapix_scan_config) & SCTRL_KXAPIX_ASSESSMENT) {
            QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] kxapix assessment mode enabled. Change action to pass", r->scan_id);
            d.a1 = d.a2 = ACTION_PASS;
        }
    }
    // Every pattern entry writes the one global slot, so when a record has several pattern entries
    // the last valid one wins.
    fill_slot(&r->detection[QORB_SCAN_DETECTION_GLOBAL], d, false);
}

std::string sha1_text(const uint8_t sha1[20])
{
    // Each snprintf of size 3 writes two uppercase hex digits and a NUL that the next digit
    // overwrites. The final NUL lands at hex[40], giving 40 characters for 20 bytes.
    char hex[41];
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02X", sha1[i]);
    return std::string(hex, 40);
}

void list_detection(const KXVIRUS_INFO *vi, const KXDETECTION_ENTRY *e, qorb_scan_result *r)
{
    bool cdf = e->de_Source == KX_SRC_CDF;
    Detection d;
    d.name = bounded(vi->vi_VirusName, KX_VIRUS_NAME_MAX);
    d.detail = bounded(e->de_LongName);
    d.type = cdf ? SCTRL_MALWARE_CDF : SCTRL_MALWARE_UDF;
    d.type_name = cdf ? "CDF_DETECTION" : "UDF_DETECTION";
    // An override of ACTION_NONE keeps the list entry's own action. The second action of a list
    // detection is always pass and its level is always -1.
    uint8_t override_act = cdf ? r->overwrite_cdf_act : r->overwrite_udf_act;
    d.a1 = override_act == ACTION_NONE ? e->de_Action : override_act;
    d.a2 = ACTION_PASS;
    d.level = -1;
    d.sha1 = sha1_text(e->de_SHA1);
    fill_slot(&r->detection[cdf ? QORB_SCAN_DETECTION_CDF : QORB_SCAN_DETECTION_UDF], d, true);
}

const char *or_empty(const char *text)
{
    return text ? text : "";
}

}  // namespace

// Slot strings must be heap copies or NULL; free ignores NULL. Zeroing afterwards makes filled()
// false.
extern "C" void sctrl_detection_clear(qorb_scan_detection *slot)
{
    free(slot->name);
    free(slot->detail);
    free(slot->malware_type_name);
    free(slot->detected_sha1);
    memset(slot, 0, sizeof *slot);
}

extern "C" void sctrl_get_virus_info(void *handle, const KXPFCB *pfcb, qorb_scan_result *r)
{
    const KXVIRUS_INFO *vi = pfcb->pfcb_VirusInfo;
    if (!vi)
        return;
    // The slots are emptied before the size check, so a record too small to carry entries still
    // leaves all three slots empty.
    for (int i = 0; i < QORB_SCAN_DETECTION_SLOTS; i++)
        sctrl_detection_clear(&r->detection[i]);
    // sctrl_determine_final_action points detected_sha1 at a list slot's string, which the clears
    // above have just freed.
    r->detected_sha1 = NULL;                 /* it pointed into a slot */
    if (vi->vi_Size < RECORD_WITH_ENTRIES || !vi->vi_Entries)
        return;
    int seen = 0;
    // seen also counts invalid entries because continue still runs the increment, so at most 256
    // entries are visited in all. Sources other than pattern, CDF and UDF are skipped.
    for (const KXDETECTION_ENTRY *e = vi->vi_Entries; e && seen < ENTRIES_MAX; e = e->de_Next, seen++) {
        if (!e->de_Valid)
            continue;
        if (e->de_Source == KX_SRC_PATTERN)
            pattern_detection(handle, vi, e, r);
        else if (e->de_Source == KX_SRC_CDF || e->de_Source == KX_SRC_UDF)
            list_detection(vi, e, r);
    }
}

extern "C" void dump_virus_detection_events(const qorb_scan_result *r)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG))
        return;
    for (int i = 0; i < QORB_SCAN_DETECTION_SLOTS; i++) {
        const qorb_scan_detection &s = r->detection[i];
        if (!filled(s)) {
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] %s detection event: no matched, target=%s", r->scan_id,
                     qorb_scan_virus_detection_type_table[i], qorb_shown(target_of(r)).c_str());
            continue;
        }
        QORB_LOG(QORB_LOG_DEBUG,
                 "[SCAN/%X] %s detection event: virus(%s/%s) malware(%s/%d) action(%d/%d) level=%d detectedSHA1=%s "
                 "target=%s",
                 r->scan_id, qorb_scan_virus_detection_type_table[i], s.name, or_empty(s.detail),
                 or_empty(s.malware_type_name), s.malware_type, s.action_1st, s.action_2nd, s.level,
                 or_empty(s.detected_sha1), qorb_shown(target_of(r)).c_str());
    }
}

// Priority: a UDF hit always wins. Otherwise the pattern wins unless its first action is pass and
// a CDF hit exists; for example, global pass plus CDF picks CDF, while global action 2 plus CDF
// picks global. Otherwise CDF is picked. The returned slot and any SHA-1 pointer stay valid only
// until the slots are next cleared.
extern "C" const qorb_scan_detection *sctrl_determine_final_action(qorb_scan_result *r)
{
    const qorb_scan_detection *slots = r->detection;
    int pick = -1;
    if (filled(slots[QORB_SCAN_DETECTION_UDF]))
        pick = QORB_SCAN_DETECTION_UDF;
    else if (filled(slots[QORB_SCAN_DETECTION_GLOBAL]))
        /* A pattern that only passes yields to a suspicious-object hit. */
        pick = slots[QORB_SCAN_DETECTION_GLOBAL].action_1st == ACTION_PASS && filled(slots[QORB_SCAN_DETECTION_CDF])
                   ? QORB_SCAN_DETECTION_CDF
                   : QORB_SCAN_DETECTION_GLOBAL;
    else if (filled(slots[QORB_SCAN_DETECTION_CDF]))
        pick = QORB_SCAN_DETECTION_CDF;
    if (pick < 0)
        return NULL;
    const qorb_scan_detection *s = &slots[pick];
    r->action_1st = (uint8_t)s->action_1st;
    r->action_2nd = (uint8_t)s->action_2nd;
    r->urvo_detection_level = s->level;
    // For a pattern pick detected_sha1 is left untouched; after sctrl_get_virus_info that means
    // NULL.
    if (pick != QORB_SCAN_DETECTION_GLOBAL)
        r->detected_sha1 = s->detected_sha1;
    QORB_LOG(QORB_LOG_NOTICE,
             "[SCAN/%X] Final detection event (%s): virus(%s/%s) malware(%s/%d) action(%d/%d) level=%d target=%s",
             r->scan_id, qorb_scan_virus_detection_type_table[pick], s->name, or_empty(s->detail),
             or_empty(s->malware_type_name), s->malware_type, s->action_1st, s->action_2nd, s->level,
             qorb_shown(target_of(r)).c_str());
    return s;
}
