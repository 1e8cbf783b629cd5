/* The engine's process-file dispatch, its scan errors, the layer text of
 * archive members, and the extraction and OLE-embed callbacks.  The
 * detections themselves are sctrl_scan_callback.cpp's. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "qorb_log.h"
#include "sctrl_callbacks_int.h"
#include "sctrl_scan_records.h"
#include "qorb_shown.h"

using namespace sctrl;

// Entries line up with the SCTRL_MALWARE_* indexes in sctrl_callbacks.h, so "Active Content" sits
// at SCTRL_MALWARE_ACTIVE_CONTENT (8). type_of_name matches an engine type name against these
// entries by prefix and takes the first entry that matches, so the order here decides which index
// a name gets.
extern "C" const char *const qorb_scan_malware_type_table[SCTRL_MALWARE_TYPES] = {
    "Joke",           "Trojan",    "Virus",   "Test_Virus",           "Spyware",           "Packer",
    "Generic",        "Other",     "Active Content", "Blocked File Type", "CVE Exploit",       "Heuristic File",
    "CDF_",           "UDF_",      "Brivon",  "Brivon Adc",           "Predictive Detection",
};

// Labels for the three detection slots, indexed by slot number in the detection log lines of
// sctrl_detection.cpp.
extern "C" const char *const qorb_scan_virus_detection_type_table[QORB_SCAN_DETECTION_SLOTS] = {"UDF", "CDF",
                                                                                                 "GLOBAL"};

extern "C" const char *const office_macros[9] = {
    "GenericMac",       "GenericMac5_WM",   "GenericMac7_WM",   "GenericMac7_XM", "GenericMac8_P97M",
    "GenericMac8_W97M", "GenericMac8_X97M", "GenericMac_W97M",  "GenericMac_XM",
};

namespace {

/* Statuses of objects the engine could not scan; -66 only counts so when it
 * reaches the detection callback. */
bool unscannable_status(int status)
{
    switch (status) {
    case -92: case -91: case -82: case -74: case -73: case -65:
        return true;
    }
    return false;
}

// Logs only when debug logging is enabled. The loop runs from 0 up to and including the clamped
// layer, and pfcb_layer keeps that layer below KX_MAX_LAYER, so the member-array reads stay inside
// the arrays.
void dump_pfcb(const char *caller, const KXPFCB *pfcb, int time, int action, const qorb_scan_result *r)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG))
        return;
    QORB_LOG(QORB_LOG_DEBUG,
             "[SCAN/%X] %s time=%d,action=%d,status[%d],FilePath[%s],Filename=[%s],CompressLayer=[%d],NewName=[%s]",
             r->scan_id, caller, time, action, pfcb->pfcb_Status, qorb_shown(bounded(pfcb->pfcb_FilePath)).c_str(),
             qorb_shown(bounded(pfcb->pfcb_FileName)).c_str(), pfcb->pfcb_CompressLayer,
             qorb_shown(bounded(pfcb->pfcb_NewName)).c_str());
    int layer = pfcb_layer(pfcb);
    for (int i = 0; i <= layer; i++)
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] =>pfcb_NameInArchive[%d]=%s,pfcb_Type[%d]=%d,pfcb_SubType[%d]=%d\n",
                 r->scan_id, i, qorb_shown(member_name(pfcb, i)).c_str(), i, pfcb->pfcb_Type[i], i,
                 pfcb->pfcb_SubType[i]);
}

/* Appends text to the layer text, which stops at its last byte. */
void layer_append(char *buffer, size_t &used, const std::string &text)
{
    // used never exceeds SCTRL_LAYER_TEXT_MAX - 1, so room is never negative. For example, with
    // used=4090 and a 10-byte text, room is 5 and n is 5. used becomes 4095 and the NUL goes into
    // the last byte.
    size_t room = SCTRL_LAYER_TEXT_MAX - 1 - used;
    size_t n = text.size() < room ? text.size() : room;
    memcpy(buffer + used, text.data(), n);
    used += n;
    buffer[used] = '\0';
}

}  // namespace

// Example: at layer 3, with members 1 and 2 named "a.zip" and "b.tar" and file name "c.exe", the
// long form is "(a.zip(b.tar(c.exe)))" and the short form is "(c.exe)". Text past the limit is
// dropped, closing parentheses included.
extern "C" void sctrl_pfcb_layer_text(const KXPFCB *pfcb, char *buffer, int short_form)
{
    if (!buffer)
        return;
    // The buffer is emptied before the checks, so a null pfcb or the top-level file leaves an
    // empty string rather than stale text.
    buffer[0] = '\0';
    if (!pfcb || pfcb_layer(pfcb) == 0)
        return;
    int layer = pfcb_layer(pfcb);
    size_t used = 0;
    std::string file_name = bounded(pfcb->pfcb_FileName);
    if (short_form) {
        layer_append(buffer, used, "(" + file_name + ")");
        return;
    }
    /* Member 0 is the scanned file itself and stays out. */
    for (int i = 1; i < layer; i++)
        layer_append(buffer, used, "(" + member_name(pfcb, i));
    layer_append(buffer, used, "(" + file_name + ")");
    for (int i = 1; i < layer; i++)
        layer_append(buffer, used, ")");
}

// Always returns 0. Each call overwrites error_code, so the result keeps the last error seen. Each
// error is counted either as unscannable or as a scan error, never both.
extern "C" int sctrl_scan_error_callback(void *handle, KXPFCB *pfcb)
{
    qorb_scan_result *r = pfcb_result(pfcb);
    if (!r)
        return 0;
    int status = pfcb->pfcb_Status;
    int layer = pfcb_layer(pfcb);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] %s() status=%d", r->scan_id, "sctrl_scan_error_callback", status);
    char text[SCTRL_LAYER_TEXT_MAX];
    // The text is built on every call, but only member errors (layer above 0) with
    // SCTRL_SCAN_ERROR_INFO set turn it into an error record.
    sctrl_pfcb_layer_text(pfcb, text, (r->scan_flags & SCTRL_SCAN_SHORT_LAYER) != 0);
    if (layer > 0 && (r->scan_flags & SCTRL_SCAN_ERROR_INFO))
        sctrl_scan_add_error_info(r, text, status);
    r->error_code = status;
    std::string name = bounded(pfcb->pfcb_FileName);
    if (unscannable_status(status)) {
        r->not_scanned++;
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%d] scan error(unscanable). file: %s (%s) (%d)", (int)r->scan_id,
                 qorb_shown(target_of(r)).c_str(), name.c_str(), status);
    } else {
        r->nr_scan_error++;
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %ssctrl_scan_error_callback(): scan error. file: %s (%s) (%d)", "",
                 qorb_shown(target_of(r)).c_str(), name.c_str(), status);
    }
    return 0;
}

// Returns 0 when the control block or its scan result is missing, and for an unknown time.
// Otherwise it returns whatever the callback it dispatches to returns.
extern "C" int sctrl_process_file(void *handle, KXPFCB *pfcb, int time, int *action)
{
    static const char name[] = "sctrl_process_file";
    if (!pfcb) {
        QORB_LOG(QORB_LOG_ERR, "%s: pfcb NULL", name);
        return 0;
    }
    qorb_scan_result *r = pfcb_result(pfcb);
    if (!r) {
        QORB_LOG(QORB_LOG_ERR, "%s: sresult NULL", name);
        return 0;
    }
    // A null action is replaced by a local -1, so every later *action read is valid. At time 1
    // such a call then goes to the detection callback.
    int unused = -1;
    if (!action)
        action = &unused;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] time=%d, action=%d,status[%d],Filename=[%s],CompressLayer=[%d],NewName=[%s]",
             r->scan_id, time, *action, pfcb->pfcb_Status, qorb_shown(bounded(pfcb->pfcb_FileName)).c_str(),
             pfcb->pfcb_CompressLayer, qorb_shown(bounded(pfcb->pfcb_NewName)).c_str());
    dump_pfcb(name, pfcb, time, *action, r);
    // A ZIP CRC error is cleared to no-error and action is forced to -1. At time 1 the object then
    // goes to the detection callback instead of being counted as a scan error.
    if (pfcb->pfcb_Status == SCTRL_KX_ZIP_CRC) {
        QORB_LOG(QORB_LOG_INFO,
                 "Filename=[%s] ZIP CRC error encountered. Changing status to KX_RC_NO_ERROR and setting action to -1",
                 qorb_shown(bounded(pfcb->pfcb_FileName)).c_str());
        pfcb->pfcb_Status = KX_RC_NO_ERROR;
        *action = -1;
    }
    switch (time) {
    case 1:
        // At time 1, action -1 means a normal result to examine for detections. Any other value
        // sends the object to the error callback.
        return *action == -1 ? sctrl_scan_callback(handle, pfcb, action) : sctrl_scan_error_callback(handle, pfcb);
    case 2:
        return sctrl_action_callback(handle, pfcb, action);
    case 3:
        return sctrl_action2_callback(handle, pfcb, action);
    }
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s time:%d", name, time);
    return 0;
}

// Only logs the archive about to be extracted and always returns 0. A missing scan result logs
// scan id 0.
extern "C" int sctrl_pre_exact_arch(void *handle, char *path, char *archive_name, void *user)
{
    qorb_scan_result *r = user_result(user);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%d] path=[%s] archivename=[%s]", r ? (int)r->scan_id : 0,
             qorb_shown(bounded(path)).c_str(),
             qorb_shown(bounded(archive_name)).c_str());
    return 0;
}

extern "C" int sctrl_process_ole_embed(void *handle, KXOLE_EMBED_INFO *info, void *user)
{
    qorb_scan_result *r = user_result(user);
    if (!r)
        return 0;
    // The embed is logged whether or not JavaScript checking is on. Only the flag decides whether
    // the name is tested.
    int wanted = (r->scan_flags & SCTRL_SCAN_OLE_JS) != 0;
    if (!info) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) oei=NULL", r->scan_id, wanted);
        return 0;
    }
    if (info->oei_HasResType)
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) Layer=[%d] RType[%d] DType[%d,%d]", r->scan_id,
                 wanted, info->oei_Layer, info->oei_ResType, info->oei_Type, info->oei_SubType);
    else
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_process_ole_embed(%d) Layer=[%d] RType[none] DType[%d,%d]",
                 r->scan_id, wanted, info->oei_Layer, info->oei_Type, info->oei_SubType);
    std::string name = bounded(info->oei_Name);
    // The suffix test ignores case, so "script.JS" matches. Names shorter than three bytes are
    // never tested.
    if (wanted && name.size() >= 3 && strcasecmp(name.c_str() + name.size() - 3, ".js") == 0) {
        r->virus_found = SCTRL_STATUS_ACTIVE_CONTENT;
        sctrl_scan_add_virus_info(r, NULL, "XQ_ACTIVE_CONTENT_JAVASCRIPT_OLE_EMBED", SCTRL_STATUS_ACTIVE_CONTENT,
                                  SCTRL_MALWARE_ACTIVE_CONTENT);
    }
    return 0;
}
