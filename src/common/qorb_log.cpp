/* Log settings.  Lines reach GLib's default handler until the log thread
 * takes over. */
#include "qorb_log.h"

extern "C" {
int qorb_log_mask = 31;
}
