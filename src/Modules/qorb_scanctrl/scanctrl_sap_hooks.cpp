/* The active-content step of a scan.  Until the active-content scanner is
 * wired in here, the step finds nothing and the scanner needs no start or
 * end: every scan goes on to the engine as if the document held no active
 * content. */
#include "scanctrl_sap_hooks.h"

extern "C" int am_engine_scan_active_content(KXIOPlugIn *plugin, qorb_scan_result *result)
{
    (void)plugin;
    (void)result;
    return 0;
}

extern "C" int am_engine_sap_init(void)
{
    return 0;
}

extern "C" void am_engine_sap_fini(void)
{
}
