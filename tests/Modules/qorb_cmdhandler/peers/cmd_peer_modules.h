/* The command handler's partner modules, played in-process: each records
 * the events it receives and answers as told. */
#ifndef CMD_PEER_MODULES_H
#define CMD_PEER_MODULES_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "qorb_event.h"

namespace cmdpeers {

struct Seen {
    uint32_t module;
    uint32_t event;
    uint32_t source;
    bool sync;
    std::string payload;   /* the payload's bytes (payload_size of them) */
};

/* Registers and starts the partner modules once per process.  The set:
 * main, dispatcher, on-demand scan, real-time scan, RTS adapter, scan
 * control, SAP, recommendation scan, and with manual_scan the manual-scan
 * service (without it, that service counts as not started). */
void Install(bool manual_scan = false);

/* Every event received since the last call, in order; clears them. */
std::vector<Seen> Take();
/* Events of one ID among them. */
std::vector<Seen> Of(const std::vector<Seen> &seen, uint32_t event);

/* The reply bytes (copied) a module gives for an event ID from now on. */
void Answer(uint32_t event, const std::string &bytes);
/* Runs on the event while it is handled (synchronous events on the
 * sender's thread), e.g. to read a record's fields or fill a reply the
 * sender placed. */
void Inspect(uint32_t event, std::function<void(qorb_event *)> fn);
/* The receive operation returns rc for an event ID from now on: the
 * module's refusal, with no reply. */
void Refuse(uint32_t event, int rc);
/* Forgets answers, refusals and inspectors. */
void Reset();

std::string Int32(int32_t v);

}  // namespace cmdpeers

#endif /* CMD_PEER_MODULES_H */
