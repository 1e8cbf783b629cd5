/* The active-content step of a scan: the scanner entry point chosen by the
 * file's data type, a finding turned into the result's detection, and the
 * scanner's start and end with the module. */
#include "scanctrl_sap_hooks.h"

#include "qorb_log.h"
#include "sapscan.h"
#include "sctrl_callbacks.h"
#include "sctrl_scan_records.h"

namespace {

/* Data types of the dispatch (rows of the data-type table). */
const int kTypeOwn = -1;           /* the system's own subtypes */
const int kTypePlainText = 18;
const int kTypeHtmlText = 28;
const int kTypeJpeg = 4002;
const int kTypeJar = 4049;
const int kTypeGif = 6005;
const int kTypePdf = 6015;
const int kOwnScriptFile = 1;      /* (-1, 1): a ".js" file */

/* A file of a type without a row of its own: its first bytes only. */
const int kOtherTypeScanBytes = 1024;

/* A scanner finding: its detection name and the scanner's result. */
struct Finding {
    const char *name = nullptr;
    int rc = 0;
};

/* The system's own text types the text scan reads: XML, SVG, XSL, XHTML,
 * CSV and HTA. */
bool is_own_text_type(int subtype)
{
    return subtype == 10 || subtype == 12 || subtype == 13 || subtype == 15 || subtype == 16 || subtype == 17;
}

/* The byte-order-mark encoding first; the sniffed guess second when it differs. */
Finding scan_text(KXIOPlugIn *plugin, const char *target)
{
    int guess = 0;
    int declared = sapscan_get_encoding(plugin, &guess);
    int rc = sapscan_scan_text(plugin, target, 0, declared);

    if (rc <= 0 && guess != declared)
        rc = sapscan_scan_text(plugin, target, 0, guess);
    if (rc <= 0) {
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): no active content in HTML\n");
        return {};
    }
    QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content in HTML = %d\n", rc);
    return {"XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML", rc};
}

/* A GIF or a JAR: the polyglot check first, the script scan only when it
 * found nothing. */
Finding scan_gif_or_jar(KXIOPlugIn *plugin, const char *target, bool jar)
{
    int rc = jar ? sapscan_scan_gifar_jar(plugin, target, 0) : sapscan_scan_gifar(plugin, target, 0, 0);
    if (rc > 0) {
        if (jar)
            QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content gifar in JAR = %d\n", rc);
        else
            QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content gifar in GIF = %d\n", rc);
        return {"XQ_ACTIVE_CONTENT_GIFAR", rc};
    }
    rc = sapscan_scan_bin(plugin, target, 0, 0);
    if (rc <= 0)
        return {};
    if (jar)
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content in JAR = %d\n", rc);
    else
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content in GIF = %d\n", rc);
    return {"XQ_ACTIVE_CONTENT_SCRIPT_GIF", rc};
}

Finding scan_by_type(KXIOPlugIn *plugin, const char *target, int type, int subtype)
{
    int rc;

    if (type == kTypePlainText || type == kTypeHtmlText || (type == kTypeOwn && is_own_text_type(subtype)))
        return scan_text(plugin, target);
    switch (type) {
    case kTypeJpeg:
        rc = sapscan_scan_bin(plugin, target, 0, 0);
        if (rc <= 0)
            return {};
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content in JPEG = %d\n", rc);
        return {"XQ_ACTIVE_CONTENT_SCRIPT_JPEG", rc};
    case kTypeJar:
        return scan_gif_or_jar(plugin, target, true);
    case kTypeGif:
        return scan_gif_or_jar(plugin, target, false);
    case kTypePdf:
        rc = sapscan_scan_pdf(plugin, target, 0, 0);
        if (rc <= 0)
            return {};
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found active content in PDF\n");
        return {"XQ_ACTIVE_CONTENT_SCRIPT_PDF", rc};
    default:
        break;
    }
    if (type == kTypeOwn && subtype == kOwnScriptFile) {
        /* Every script file is a finding, unread. */
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_scanfile_local(): found javascript(.js))\n");
        return {"XQ_ACTIVE_CONTENT_JAVASCRIPT_FILE", 1};
    }
    rc = sapscan_scan_bin(plugin, target, kOtherTypeScanBytes, 0);
    if (rc <= 0)
        return {};
    return {"XQ_ACTIVE_CONTENT_SCRIPT", rc};
}

}  // namespace

extern "C" int am_engine_scan_active_content(KXIOPlugIn *plugin, qorb_scan_result *result)
{
    if (plugin == nullptr || result == nullptr)
        return 0;
    const char *target = result->target != nullptr ? result->target : "";
    Finding f = scan_by_type(plugin, target, result->true_type, result->true_subtype);
    if (f.name == nullptr)
        return 0;
    QORB_LOG(QORB_LOG_NOTICE, "am_engine_scan_active_content(): found active content = %d\n", f.rc);
    result->virus_found = SCTRL_STATUS_ACTIVE_CONTENT;
    sctrl_scan_add_virus_info(result, nullptr, f.name, SCTRL_STATUS_ACTIVE_CONTENT, SCTRL_MALWARE_ACTIVE_CONTENT);
    return 0;
}

extern "C" int am_engine_sap_init(void)
{
    return sapscan_scan_init();
}

extern "C" void am_engine_sap_fini(void)
{
    sapscan_scan_fini();
}
