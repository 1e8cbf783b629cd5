#ifndef ZVA_AGENT_PATHS_H
#define ZVA_AGENT_PATHS_H

#include <wx/string.h>

/* An absolute path of the agent (/opt/zv_agent/..., /var/run/..., /etc/...)
 * taken under ZV_AGENT_ROOT when that variable is set and not empty;
 * unchanged otherwise.  Relative paths are returned as given. */
wxString AgentPath(const wxString &absolute);

#endif
