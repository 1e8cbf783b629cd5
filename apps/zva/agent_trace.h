#ifndef ZVA_AGENT_TRACE_H
#define ZVA_AGENT_TRACE_H

#include <wx/string.h>

#include "zva_core/log_target.h"

/* Trace lines of the agent host carry the module "Appl"; the text is only
 * formatted when that module is traced. */
void AgentTraceWrite(int line, const char *function, const wxString &text);

#define AGENT_TRACE(...)                                                  \
    do {                                                                  \
        if (ZvaCore::LogTraceIsEnabled("Appl"))                           \
            AgentTraceWrite(__LINE__, __func__, wxString::Format(__VA_ARGS__)); \
    } while (0)

#endif
