#ifndef ZVA_CORE_AGENT_EVENT_H
#define ZVA_CORE_AGENT_EVENT_H

#include <cstdint>

#include "zva_core/xml_object.h"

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

/*
 * One agent event as the agent reports it: "text", the time in milliseconds
 * ("timeMs") and in seconds ("time"), the event "number" and its
 * "severity".  Attributes start null; a writer marks each field it fills as
 * present.  Handed over with CDom::AgentEventWrite.
 */
class CAgentEvent : public XMLObject {
public:
    CAgentEvent();
    ~CAgentEvent() override;
    ZVA_XML_ELEMENT(L"AgentEvent")

    /* A framework log level (wxLOG_Error 1, wxLOG_Warning 2, ... wxLOG_Info
     * 5) as an event severity. */
    static int32_t ToSeverity(int logLevel);

    wxString m_text;
    int64_t m_timeMs;
    int32_t m_time;
    int32_t m_number;
    int32_t m_severity;
};

} // namespace ZvaCore

#endif
