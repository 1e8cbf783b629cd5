/* The notification texts that the plugin queued for each machine, as the
 * notification request reads them. */
#ifndef CMD_NOTIFICATIONS_H
#define CMD_NOTIFICATIONS_H

#include <list>
#include <string>

/* Moves all queued texts of the machine, oldest first, into out ahead of
 * what out already holds, leaving the machine's queue empty; 0, or -1 when
 * refused. */
int zvam_get_notifications(const char *vm_id, std::list<std::string> *out);

#endif /* CMD_NOTIFICATIONS_H */
