/* Advanced file information: the engine's chain of records on a scanned
 * file, logged; a password-protected file that could not be examined
 * becomes unscannable.  Exported for the engine, not registered with it. */
#include <stdio.h>

#include "qorb_log.h"
#include "qorb_shown.h"
#include "sctrl_callbacks_int.h"

using namespace sctrl;

namespace {

/* A chain is followed at most this far, so that a cycle ends. */
const int AFI_RECORDS_MAX = 1024;
/* Data type (1, 6): an Outlook message, whose protection hides its content. */
const uint32_t PROTECTED_TYPE = 1, PROTECTED_SUBTYPE = 6;

// Formats bytes as uppercase hex, two digits each: {0x0A, 0xFF} gives "0AFF". The buffer two holds
// the pair plus its terminator.
std::string hex_of(const uint8_t *p, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02X", p[i]);
        s += two;
    }
    return s;
}

/* The record's data when it is at least size bytes, else NULL. */
const void *afi_data(const _KXAFIH *a, size_t size)
{
    // The size check keeps the casts below from reading past a record shorter than the struct it
    // is read as. A record without data also gives NULL.
    return a->afi_Data && a->afi_Size >= size ? a->afi_Data : NULL;
}

void log_patterns(const KXAFI_PTN *p)
{
    // A NULL, empty or name-less pattern record logs only its count, or 0 when the record itself
    // is missing.
    if (!p || p->count <= 0 || !p->names) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_PTN_ID: %d ", p ? p->count : 0);
        return;
    }
    for (int32_t i = 0; i < p->count; i++)
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_PTN_ID: %d %s", i, bounded(p->names[i]).c_str());
}

}  // namespace

// Walks the record chain, logs each record by id and returns 0 whatever it finds. The only change
// it can make to the result is the unscannable marking for a password-protected file.
extern "C" int sctrl_adv_file_info_callback(void *handle, const _KXAFIH *records, void *user)
{
    qorb_scan_result *r = user_result(user);
    const std::string shown = qorb_shown(r ? target_of(r) : "");
    const char *target = shown.c_str();
    bool basic_seen = false;
    uint32_t dt_type = 0, dt_subtype = 0;
    int n = 0;
    // Stops after 1024 records even if afi_Next loops back, so a cyclic chain cannot hang the
    // scan.
    for (const _KXAFIH *a = records; a && n < AFI_RECORDS_MAX; a = a->afi_Next) {
        n++;
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] (%d) FIXME - %u %u %u %u %p", n, a->afi_Id, a->afi_Size, a->afi_Reserved1,
                 a->afi_Reserved2, a->afi_Data);
        switch (a->afi_Id) {
        case AFI_BASIC_ID:
            if (const KXAFI_BASIC *b = (const KXAFI_BASIC *)afi_data(a, sizeof(KXAFI_BASIC))) {
                // The basic record's type is kept for a password record later in the same chain. A
                // password record that comes before any basic record uses the scan's own type.
                basic_seen = true;
                dt_type = b->ulDataType;
                dt_subtype = b->ulSubType;
                QORB_LOG(QORB_LOG_DEBUG,
                         "[SCAN] AFI_BASIC_ID: ulDataType=0x%.8X, ulSubType=0x%.8X, pFileName=%s, ulFileNameType=0x%.8X",
                         b->ulDataType, b->ulSubType, bounded(b->pFileName).c_str(), b->ulFileNameType);
            }
            break;
        case AFI_PTN_ID:
            log_patterns((const KXAFI_PTN *)afi_data(a, sizeof(KXAFI_PTN)));
            break;
        case AFI_LAYER_BGN_ID:
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_LAYER_BGN_ID >>>");
            break;
        case AFI_LAYER_END_ID:
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] <<< AFI_LAYER_END_ID");
            break;
        case AFI_SHA1_ID:
            if (const uint8_t *sha1 = (const uint8_t *)afi_data(a, 20))
                QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_SHA1_ID: SHA1=%s, target=%s", hex_of(sha1, 20).c_str(), target);
            break;
        case AFI_RULEMATCHED_ID:
            if (const KXAFI_RULEMATCHED *m = (const KXAFI_RULEMATCHED *)afi_data(a, sizeof(KXAFI_RULEMATCHED)))
                QORB_LOG(QORB_LOG_DEBUG,
                         "[SCAN] AFI_RULEMATCHED_ID: [%s] [%s] level:%d category:%d detection_class:%d target=%s",
                         bounded(m->rule).c_str(), bounded(m->category_name).c_str(), m->level, m->category,
                         m->detection_class, target);
            break;
        case AFI_CDMD_V1_ID:
            if (const KXAFI_CDMD_V1 *c = (const KXAFI_CDMD_V1 *)afi_data(a, sizeof(KXAFI_CDMD_V1)))
                QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_CDMD_V1_ID: filterCRC=0x%.8X, SHA1=%s, target=%s", c->filterCRC,
                         hex_of(c->sha1, 20).c_str(), target);
            break;
        case AFI_PW_PROTECT_ID:
            // A protected file of type (1, 6) is marked unscannable only while no error code is
            // set. An earlier error code is kept, and not_scanned grows at most once per chain.
            if (const uint32_t *flag = (const uint32_t *)afi_data(a, sizeof(uint32_t))) {
                bool on = (*flag & AFI_PW_PROTECTED) != 0;
                QORB_LOG(QORB_LOG_DEBUG, "[SCAN] AFI_PW_PROTECT_ID: flag=0x%.8X %s", *flag,
                         on ? "password protected" : "not password protected");
                /* The file's type: its basic record's, else the one the scan found. */
                uint32_t t = basic_seen ? dt_type : r ? (uint32_t)r->true_type : 0;
                uint32_t s = basic_seen ? dt_subtype : r ? (uint32_t)r->true_subtype : 0;
                if (on && r && t == PROTECTED_TYPE && s == PROTECTED_SUBTYPE && r->error_code == 0) {
                    r->error_code = -92;
                    r->not_scanned++;
                }
            }
            break;
        // Unknown ids are logged as errors and the walk goes on.
        default:
            QORB_LOG(QORB_LOG_ERR, "[SCAN] Unexpected AFI ID=%d", (int)a->afi_Id);
        }
    }
    return 0;
}
