/* Helpers of the forwarding tests: daemon events built as their senders
 * build them, handed to the module's router, and the events the plugin's
 * peer received up to a marker sent after them. */
#ifndef FORWARDING_UTIL_H
#define FORWARDING_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmd_agent_event.h"
#include "cmd_handler_module.h"
#include "evt_test_util.h"
#include "qorb_event.h"

namespace fwdtest {

constexpr const char *kMarker = "marker";

/* An event to the command handler owning a malloc'ed copy of size bytes
 * of record (none when record is NULL). */
inline qorb_event *EventWith(uint32_t event_id, const void *record, size_t size)
{
    qorb_event *ev = qorb_event_alloc(0);
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->source = QORB_MODULE_DISPATCHER;
    ev->event_id = event_id;
    if (record != NULL) {
        ev->payload = malloc(size > 0 ? size : 1);
        memcpy(ev->payload, record, size);
        ev->payload_size = size;
    }
    return ev;
}

/* Hands the event to the module as the runtime library does and drops the
 * sender's reference. */
inline int Deliver(qorb_event *ev)
{
    int rc = cmd_handler_module_receive_event(NULL, ev, NULL, NULL);
    qorb_event_release(ev);
    return rc;
}

/* Runs send, then sends the marker, and returns what the peer received
 * between the two, in order. */
template <class Send>
std::vector<evtpeer::Event> Collect(evtpeer::Peer &peer, Send send)
{
    const size_t before = peer.Count();
    send();
    EXPECT_GT(issue_agent_event(NULL, kMarker), 0);
    std::vector<evtpeer::Event> got;
    for (size_t n = before + 1; peer.WaitCount(n); n++) {
        std::vector<evtpeer::Event> all = peer.Events();
        if (all.back().body == kMarker && all.back().code == 1 && all.back().flags == 1) {
            got.assign(all.begin() + (long)before, all.end() - 1);
            return got;
        }
    }
    ADD_FAILURE() << "the marker did not arrive";
    return got;
}

/* A test with the plugin's peer listening beside its working folder. */
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { peer_ = &box_.StartPeer(); }

    evttest::EventSandbox box_;
    evtpeer::Peer *peer_ = nullptr;
};

} // namespace fwdtest

#endif /* FORWARDING_UTIL_H */
