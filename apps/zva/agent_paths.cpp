/* The agent's counterpart of the path service: one place re-roots every
 * absolute path under ZV_AGENT_ROOT. */
#include "agent_paths.h"

#include <cstdlib>

/* Read once: the root does not change while the agent runs. */
static const wxString &AgentRoot()
{
    static const wxString root = [] {
        const char *value = getenv("ZV_AGENT_ROOT");
        wxString r = value ? wxString(value, wxConvLibc) : wxString();
        while (r.length() > 1 && r.EndsWith("/"))
            r.RemoveLast();
        return r;
    }();
    return root;
}

wxString AgentPath(const wxString &absolute)
{
    const wxString &root = AgentRoot();
    if (root.empty() || !absolute.StartsWith("/"))
        return absolute;
    return root + absolute;
}
