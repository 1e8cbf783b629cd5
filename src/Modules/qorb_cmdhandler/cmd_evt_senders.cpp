/* Typed senders of the event channel. */
#include "cmd_evt_senders.h"

#include <string.h>

#include "cmd_reply.h"
#include "qorb_log.h"

// Sends the text without its terminating NUL; a NULL text gets length 0, so the event goes out as
// a header with no body.
static int32_t zvam_send_text(const ZvAm_VmId *vm, int32_t kind, const char *text,
                              const char *channel)
{
    size_t n = text != NULL ? strlen(text) : 0;
    // The length has to fit the int32_t length of zvamipc_evt_sync, so a longer text is refused
    // with -1 before any socket is touched, and callers count it as a lost event.
    if (n > (size_t)INT32_MAX) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] event text of kind %d too long: %zu bytes", kind, n);
        return -1;
    }
    return zvamipc_evt_sync(vm, kind, text, (int32_t)n, channel);
}

/* The document is written whole into memory first: a cut-off text never
 * reaches the plugin. */
static int32_t zvam_send_document(const ZvAm_VmId &vm, int32_t kind, const ZvaCore::XMLObject &doc)
{
    // Failure is read only from text.failed: either cmd_reply_put_xml sets it or the catch below
    // does, so one path both logs and frees the buffer.
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    // An exception while writing the document becomes the failed flag instead of leaving this
    // function, so the buffer is still freed and the caller gets -1.
    try {
        cmd_reply_put_xml(&text, doc, false);
    } catch (...) {
        text.failed = true;
    }
    int32_t rc;
    if (text.failed) {
        QORB_LOG(QORB_LOG_ERR, "[AMEVENTIPC] event document of kind %d could not be written", kind);
        rc = -1;
    } else {
        // Documents always go to the "am" channel with the machine given, so they are never global
        // events; the document's text is the body, without a NUL.
        rc = zvamipc_evt_sync(&vm, kind, text.data, (int32_t)text.len, ZVAM_EVT_CHANNEL_AM);
    }
    // Freed on both paths, after the send has returned.
    cmd_reply_text_free(&text);
    return rc;
}

extern "C" int32_t zvam_agentEvent(const ZvAm_VmId *vm, const char *text, const char *channel)
{
    // The only sender whose channel the caller picks.
    return zvam_send_text(vm, ZvAmEvtHdr::EVT_AGENT_EVENT, text, channel);
}

extern "C" int32_t zvam_agentSysEvent(const char *text)
{
    // A NULL machine makes the event global.
    return zvam_send_text(NULL, ZvAmEvtHdr::EVT_AGENT_EVENT, text, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_im_scan_complete(const ZvAm_VmId *vm)
{
    // NULL body with length 0: only the 68-byte header is written.
    return zvamipc_evt_sync(vm, ZvAmEvtHdr::EVT_IM_SCAN_COMPLETE, NULL, 0, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_acEvent(const ZvAm_VmId *vm, const void *data, int32_t length)
{
    return zvamipc_evt_sync(vm, ZvAmEvtHdr::EVT_AC_EVENT, data, length, ZVAM_EVT_CHANNEL_AC);
}

extern "C" int32_t zvam_ac_scan_complete(const ZvAm_VmId *vm)
{
    return zvamipc_evt_sync(vm, ZvAmEvtHdr::EVT_AC_SCAN_COMPLETE, NULL, 0, ZVAM_EVT_CHANNEL_AC);
}

extern "C" int32_t zvam_ac_inv_report(const ZvAm_VmId *vm, int32_t code, const void *data,
                                      int32_t length)
{
    // The caller's code goes into the header as the kind unchanged, with no check against the
    // EvtType values.
    return zvamipc_evt_sync(vm, code, data, length, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_rtimEvent(const ZvAm_VmId *vm, const void *data, int32_t length)
{
    return zvamipc_evt_sync(vm, ZvAmEvtHdr::EVT_RTIM_EVENT, data, length, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_imEvent2(const ZvAm_VmId *vm, int32_t kind, const void *data,
                                 int32_t length)
{
    return zvamipc_evt_sync(vm, kind, data, length, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_suspiciousEvent(const ZvAm_VmId *vm, const char *text)
{
    return zvam_send_text(vm, ZvAmEvtHdr::EVT_SUSPICIOUS_EVENT, text, ZVAM_EVT_CHANNEL_AM);
}

extern "C" int32_t zvam_adcEvent(const ZvAm_VmId *vm, const char *text)
{
    return zvam_send_text(vm, ZvAmEvtHdr::EVT_ADC_EVENT, text, ZVAM_EVT_CHANNEL_AM);
}

int32_t zvam_amEvent(const ZvAm_VmId &vm, const ZvaPluginAm::CSqlAmEvent &event)
{
    return zvam_send_document(vm, ZvAmEvtHdr::EVT_AM_EVENT, event);
}

int32_t zvam_bmEvent(const ZvAm_VmId &vm, const ZvaPluginAm::CSqlBrivonEvent &event)
{
    return zvam_send_document(vm, ZvAmEvtHdr::EVT_BM_EVENT, event);
}

int32_t zvam_imEvents(const ZvAm_VmId &vm, const ZvaPluginIm::CSqlEntity &entity)
{
    return zvam_send_document(vm, ZvAmEvtHdr::EVT_IM_EVENTS, entity);
}
