#ifndef ZVA_CORE_AGENT_EVENT_H
#define ZVA_CORE_AGENT_EVENT_H

namespace ZvaCore {

/* Severities of agent events, lowest first. */
enum AgentEventSeverity {
    AGENT_EVENT_INFO = 0,
    AGENT_EVENT_WARNING = 1,
    AGENT_EVENT_ERROR = 2,
};

extern "C" {
/* Maps a severity name ("info", "warning", "error", any case) or a decimal
 * number to a severity; unknown text gives AGENT_EVENT_INFO. */
int AgentEventSeverityFromText(const char *text);
/* A severity clamped into the known range. */
int AgentEventSeverityClamp(int severity);
}

} // namespace ZvaCore

#endif
