/* Scan request record. */
#include "qorb_scan_request.h"

#include <stdlib.h>

#include "qorb_rec_util.h"

extern "C" {

qorb_scan_request *qorb_event_new_scan_request(void)
{
    return (qorb_scan_request *)calloc(1, sizeof(qorb_scan_request));
}

// A plug-in with a release hook is handed to that hook, which receives the plug-in itself;
// otherwise it is released with free.
void rec_ioplugin_release(qorb_ioplugin *plugin)
{
    if (plugin == NULL)
        return;
    if (plugin->cf_Release != NULL)
        plugin->cf_Release(plugin);
    else
        free(plugin);
}

// Accepts NULL; owned strings and the plug-in are released before the request itself.
void qorb_event_free_scan_request(qorb_scan_request *request)
{
    if (request == NULL)
        return;
    free(request->target);
    free(request->request_text);
    free(request->target_alt);
    rec_ioplugin_release(request->ioplugin);
    free(request->process_image_path);
    free(request->container_id);
    free(request->request_text2);
    free(request->request_text3);
    free(request);
}

} /* extern "C" */
