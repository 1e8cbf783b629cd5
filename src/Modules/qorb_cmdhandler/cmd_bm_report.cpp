/* Behaviour-monitoring and ADC reports to the plugin. */
#include "cmd_bm_report.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "cmd_doc_fill.h"
#include "cmd_evt_senders.h"
#include "cmd_format_text.h"
#include "cmd_mb_text.h"
#include "cmd_reply.h"
#include "cmd_scan_result_fwd.h"
#include "qorb_log.h"
#include "qorb_time.h"

using ZvaPluginAm::CSqlAdcEvent;
using ZvaPluginAm::CSqlAdcEventItem;
using ZvaPluginAm::CSqlBrivonEvent;

// The machine id is copied byte for byte from the report's uuid array, so the two sizes must stay
// equal or the copy below would overrun or fall short.
static_assert(QORB_BM_VM_UUID_LEN == ZVAM_VM_ID_SIZE, "a report's machine id is a ZvAm_VmId");

// Every ADC document carries these same malware name, target text and target type, whatever the
// report holds; ZVAM_LEVEL_TEXT_MAX caps the behaviour report's level text.
#define ZVAM_ADC_MALWARE_NAME "HEU_BRIVON_CRYPT"
#define ZVAM_ADC_TARGET "Multiple"
enum { ZVAM_ADC_TARGET_TYPE = 3, ZVAM_LEVEL_TEXT_MAX = 4 };
/* The real-time profile, for which a denied access is reported as such. */
enum { ZVAM_PROFILE_REALTIME = 1 };

// Behaviour and ADC reports both map their action here, so the same action gets the same plugin
// code in both.
int zvam_report_action(int32_t action)
{
    return map_detected_action((uint32_t)action, ZVAM_PROFILE_REALTIME);
}

// The last byte is forced to NUL even when the report's uuid fills the whole array, so vm is
// always terminated; such a uuid loses its final character.
static void zvam_report_vm(ZvAm_VmId &vm, const char (&uuid)[QORB_BM_VM_UUID_LEN])
{
    memcpy(vm, uuid, ZVAM_VM_ID_SIZE);
    vm[ZVAM_VM_ID_SIZE - 1] = '\0';
}

// Second resolution only: at time() 1700 this gives 1700000, so the last three digits are always
// zero, unlike the detection time taken from the nanosecond clock.
static int64_t zvam_now_ms(void)
{
    return (int64_t)time(NULL) * 1000;
}

/* The attributes of a file target: hashes, name and size now, types, and
 * the object process. */
static void zvam_fill_file_target(const qorb_bm_report_event_t *r, CSqlBrivonEvent &ev)
{
    if (r->target_md5 != NULL)
        ev.SetTargetMD5(r->target_md5);
    if (r->target_sha1 != NULL)
        ev.SetTargetSHA1(r->target_sha1);
    if (r->target_sha256 != NULL)
        ev.SetTargetSHA256(r->target_sha256);
    // Name and size come only with a path; a failed stat is logged and leaves the size unset,
    // while the remaining fields are still filled.
    if (r->target != NULL) {
        ev.SetTargetFileBaseName(zvam_base_name(r->target));
        struct stat st;
        if (stat(r->target, &st) == 0)
            zvam_set_number(ev, ev.m_targetFileSize, (int64_t)st.st_size);
        else
            QORB_LOG(QORB_LOG_ERR, "[CmdHdlr] stat(%s) failed: %d", r->target, errno);
    }
    // These numbers are set whatever their value, zero included.
    zvam_set_number(ev, ev.m_targetFileTrueType, r->target_true_type);
    zvam_set_number(ev, ev.m_targetFileSubTrueType, r->target_true_subtype);
    zvam_set_number(ev, ev.m_modificationTime, r->target_mtime);
    zvam_set_number(ev, ev.m_objProcessPid, r->obj_pid);
    if (r->obj_command_line != NULL)
        ev.SetObjCommandLine(r->obj_command_line);
    if (r->obj_user_name != NULL)
        ev.SetObjProcessUserName(r->obj_user_name);
    zvam_set_number(ev, ev.m_objProcessLaunchTime, r->obj_launch_time);
}

// Optional texts that are NULL leave their field unset; the malware name falls back to
// QORB_BM_DEFAULT_MALWARE_NAME, and the version and process-name fields always get
// zvam_field_text's result.
int convert_bm_event(const qorb_bm_report_event_t *report, ZvAm_VmId &vm, CSqlBrivonEvent &ev)
{
    const qorb_bm_report_event_t *r = report;
    zvam_report_vm(vm, r->vm_uuid);
    zvam_set_number(ev, ev.m_amConfigId, r->config_id);
    zvam_set_number(ev, ev.m_recordTime, zvam_now_ms());
    ev.SetMalwareName(r->malware_name != NULL ? r->malware_name : QORB_BM_DEFAULT_MALWARE_NAME);
    zvam_set_number(ev, ev.m_scanType, 0);
    if (r->section_id != NULL)
        ev.SetSectionId(r->section_id);
    if (r->policy_id != NULL)
        ev.SetPolicyId(r->policy_id);
    ev.SetPatternVersion(zvam_field_text(r->pattern_version).c_str());
    ev.SetEngineVersion(zvam_field_text(r->engine_version).c_str());
    zvam_set_number(ev, ev.m_scanAction, zvam_report_action(r->action));
    zvam_set_number(ev, ev.m_scanResultAction, r->result_action);
    zvam_set_number(ev, ev.m_errorCode, r->error_code);
    if (r->file_md5 != NULL)
        ev.SetFileMD5(r->file_md5);
    if (r->file_sha1 != NULL)
        ev.SetFileSHA1(r->file_sha1);
    if (r->file_sha256 != NULL)
        ev.SetFileSHA256(r->file_sha256);
    ev.SetProcessName(zvam_field_text(r->process_name).c_str());
    if (r->file_path != NULL)
        ev.SetInfectedFilePath(r->file_path);
    if (r->command_line != NULL)
        ev.SetCommandLine(r->command_line);
    if (r->target != NULL)
        ev.SetTarget(r->target);
    zvam_set_number(ev, ev.m_targetType, r->target_type);
    // The file and object-process attributes are filled only for a file target; other targets keep
    // just the target text and type.
    if (r->target_type == QORB_BM_TARGET_TYPE_FILE)
        zvam_fill_file_target(r, ev);
    if (r->cve != NULL)
        ev.SetCVE(r->cve);
    if (r->mitre != NULL)
        ev.SetMITRE(r->mitre);
    // The level is written as signed decimal and cut to four characters: 12345 becomes "1234",
    // -100 stays "-100".
    const std::string level = format_text("%d", r->aggressiveness_level);
    ev.SetDetectionAggressivenessLevel(level.substr(0, ZVAM_LEVEL_TEXT_MAX).c_str());
    ev.SetUserSid(format_text("%d", r->uid).c_str());
    ev.SetGroupID(format_text("%d", r->gid).c_str());
    if (r->user_name != NULL)
        ev.SetUserName(r->user_name);
    if (r->group_name != NULL)
        ev.SetGroupName(r->group_name);
    if (r->process_chain != NULL)
        ev.SetProcessChainInfo(r->process_chain);
    // Detection time is the millisecond form of the nanosecond timestamp, so it differs from the
    // second-based record time above.
    zvam_set_number(ev, ev.m_detectionTime, (int64_t)QORBTimeNsToMs(QORBTimeGetTimeStampNS()));
    return 0;
}

int handle_bm_report(qorb_event *event)
{
    const qorb_bm_report_event_t *r =
        event != NULL ? (const qorb_bm_report_event_t *)event->payload : NULL;
    if (r == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Receive BM report error: invalid event format");
        return -1;
    }
    CSqlBrivonEvent doc;
    ZvAm_VmId vm;
    // vm is filled here only for the log line; convert_bm_event fills it again from the same uuid.
    zvam_report_vm(vm, r->vm_uuid);
    QORB_LOG(QORB_LOG_NOTICE, "Receive BM report: (%s, '%s', '%s', %s, %d)", vm,
             cmd_text_or_empty(r->file_path), cmd_text_or_empty(r->target),
             cmd_text_or_empty(r->section_id), r->target_type);
    // Its result is ignored because it only ever returns 0.
    convert_bm_event(r, vm, doc);
    int32_t rc = zvam_bmEvent(vm, doc);
    // A send result of 0 or less means the document was lost and is passed back; any positive
    // result becomes 0.
    if (rc <= 0) {
        QORB_LOG(QORB_LOG_ERR, "zvam_bmEvent(%s, '%s', '%s', %s, %d) failed: %d", vm,
                 cmd_text_or_empty(r->file_path), cmd_text_or_empty(r->target),
                 cmd_text_or_empty(r->section_id), r->target_type, rc);
        return rc;
    }
    return 0;
}

/* One element's XML text as it is sent; false when it could not be
 * written whole. */
static bool zvam_xml_text(const ZvaCore::XMLObject &doc, std::vector<std::string> &out)
{
    // The element is written into a reply buffer and copied with its length, so the stored text
    // keeps every byte the writer produced.
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    cmd_reply_put_xml(&text, doc, false);
    bool ok = !text.failed;
    if (ok)
        out.emplace_back((const char *)text.data, text.len);
    cmd_reply_text_free(&text);
    return ok;
}

// Each item takes the document's own event id, the same now value, and always reports a restore
// result of 1 with no reboot needed.
static void zvam_fill_adc_item(const qorb_adc_report_item &from, int64_t now,
                               CSqlAdcEventItem &item)
{
    zvam_set_number(item, item.m_eventId, now);
    zvam_set_text(item, item.m_attackingProgram, zvam_decode_mb(from.program));
    zvam_set_text(item, item.m_target, zvam_decode_mb(from.target));
    zvam_set_number(item, item.m_restoreResult, 1);
    zvam_set_number(item, item.m_needRebootRestore, 0);
}

int convert_adc_event(const qorb_adc_report_event_s *report, ZvAm_VmId &vm,
                      std::vector<std::string> &out)
{
    const qorb_adc_report_event_s *r = report;
    // One timestamp serves as the document's event id, its record time and each item's id, tying
    // the items to their document.
    const int64_t now = zvam_now_ms();
    CSqlAdcEvent ev;
    zvam_report_vm(vm, r->vm_uuid);
    zvam_set_number(ev, ev.m_eventId, now);
    zvam_set_number(ev, ev.m_amConfigId, r->config_id);
    zvam_set_number(ev, ev.m_recordTime, now);
    ev.SetMalwareName(ZVAM_ADC_MALWARE_NAME);
    zvam_set_number(ev, ev.m_scanType, 0);
    zvam_set_number(ev, ev.m_scanAction, zvam_report_action(r->action));
    zvam_set_number(ev, ev.m_scanResultAction, r->result_action);
    zvam_set_number(ev, ev.m_errorCode, r->error_code);
    ev.SetTarget(ZVAM_ADC_TARGET);
    zvam_set_number(ev, ev.m_targetType, ZVAM_ADC_TARGET_TYPE);
    zvam_set_text(ev, ev.m_policyId, zvam_decode_mb(r->policy_id));
    zvam_set_text(ev, ev.m_patternVersion, zvam_decode_mb(r->pattern_version));
    zvam_set_text(ev, ev.m_engineVersion, zvam_decode_mb(r->engine_version));
    zvam_set_text(ev, ev.m_infectedFilePath, zvam_decode_mb(r->file_path));
    zvam_set_text(ev, ev.m_commandLine, zvam_decode_mb(r->command_line));
    ev.SetFileSHA1(zvam_field_text(r->file_sha1).c_str());
    ev.SetDetectionAggressivenessLevel(format_text("%d", r->aggressiveness_level).c_str());
    // NULL items are skipped, so the document may hold fewer items than the report lists.
    for (const qorb_adc_report_item *from : r->items) {
        if (from == NULL)
            continue;
        CSqlAdcEventItem *item = new CSqlAdcEventItem;
        // The item joins the list before it is filled, so the list owns it even if filling throws.
        ev.m_items.AddChild(item); /* owned by the list from here on */
        zvam_fill_adc_item(*from, now, *item);
    }
    // The document's text goes first and items follow in list order; on the first failed text the
    // function stops, leaving out with the texts before it.
    if (!zvam_xml_text(ev, out))
        return -1;
    for (size_t i = 0; i < ev.m_items.Count(); i++)
        if (!zvam_xml_text(*ev.m_items.ItemAt(i), out))
            return -1;
    return 0;
}

int handle_adc_report(qorb_event *event)
{
    const qorb_adc_report_event_s *r =
        event != NULL ? (const qorb_adc_report_event_s *)event->payload : NULL;
    if (r == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Receive ADC report error: invalid event format");
        return -1;
    }
    ZvAm_VmId vm;
    zvam_report_vm(vm, r->vm_uuid);
    QORB_LOG(QORB_LOG_NOTICE, "Receive ADC report: (%s, '%s', %d)", vm, r->file_path.c_str(),
             r->report_number);
    std::vector<std::string> texts;
    // A failed conversion is only logged: whatever texts were written before the failure are still
    // sent.
    if (convert_adc_event(r, vm, texts) != 0)
        QORB_LOG(QORB_LOG_ERR, "ADC report (%s, '%s', %d): a document could not be written whole",
                 vm, r->file_path.c_str(), r->report_number);
    // With no texts at all, as when the document itself failed, the function returns this -1.
    int rc = -1;
    for (const std::string &text : texts) {
        rc = zvam_adcEvent(&vm, text.c_str());
        /* A lost text stops the report: the plugin would get items
         * without their document. */
        if (rc <= 0) {
            QORB_LOG(QORB_LOG_ERR, "zvam_adcEvent(%s, '%s', %d) failed: %d", vm,
                     r->file_path.c_str(), r->report_number, rc);
            return rc;
        }
    }
    // Every send succeeded, so this is the last send's positive result.
    return rc;
}
