/* Agent event severities. */
#include "zva_core/agent_event.h"

#include "number_text.h"

#include <cstdlib>
#include <strings.h>

#include <wx/log.h>

namespace ZvaCore {

// Keeps a severity within AGENT_EVENT_INFO..AGENT_EVENT_ERROR, and a value outside that range
// becomes the nearest end.
int AgentEventSeverityClamp(int severity)
{
    if (severity < AGENT_EVENT_INFO)
        return AGENT_EVENT_INFO;
    if (severity > AGENT_EVENT_ERROR)
        return AGENT_EVENT_ERROR;
    return severity;
}

// Case-insensitive "warning" and "error" give their severities. Null, empty and any other word,
// "info" included, give AGENT_EVENT_INFO. Decimal text is first held to 0..100 so that it fits an
// int, and then clamped, so "-7" is read as 0 before the clamp.
int AgentEventSeverityFromText(const char *text)
{
    if (!text || !*text)
        return AGENT_EVENT_INFO;
    if (strcasecmp(text, "warning") == 0)
        return AGENT_EVENT_WARNING;
    if (strcasecmp(text, "error") == 0)
        return AGENT_EVENT_ERROR;
    int64_t n;
    if (ParseDecimal(text, INT64_MIN, INT64_MAX, &n))
        return AgentEventSeverityClamp(n < 0 ? 0 : n > 100 ? 100 : static_cast<int>(n));
    return AGENT_EVENT_INFO;
}

} // namespace ZvaCore

namespace ZvaCore {

// Registers the five members under their attribute names for the base class.
CAgentEvent::CAgentEvent() : XMLObject(false, true)
{
    AddAttribute("text", &m_text, false);
    AddAttribute("timeMs", &m_timeMs, 0, false);
    AddAttribute("time", &m_time, 0, false);
    AddAttribute("number", &m_number, 0, false);
    AddAttribute("severity", &m_severity, 0, false);
}

CAgentEvent::~CAgentEvent()
{
}

// wxLOG_FatalError and wxLOG_Error give the error severity and wxLOG_Warning gives the warning
// one. Every lower-priority level, such as message, info, debug or trace, gives info.
int32_t CAgentEvent::ToSeverity(int logLevel)
{
    if (logLevel <= wxLOG_Error)
        return AGENT_EVENT_ERROR;
    if (logLevel == wxLOG_Warning)
        return AGENT_EVENT_WARNING;
    return AGENT_EVENT_INFO;
}

} // namespace ZvaCore
