/* A partner module of the command handler for tests: built once for each
 * module ID that the command handler relays requests to or hands progress
 * events on to (application control, integrity monitoring, the sensor).
 * It records what it receives and answers with the replies set through its
 * control functions (partner_control.h); without one it leaves no reply. */
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "partner_control.h"
#include "qorb_event.h"
#include "qorb_log.h"
#include "qorb_module.h"

#ifndef PARTNER_ID
#error PARTNER_ID must name the module ID
#endif

// C linkage and default visibility keep these names unmangled and exported, so dlsym can look them
// up by the plain strings used in partner_modules.h.
#define PARTNER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One state per loaded library: the reply per event ID, how many events of each ID arrived, and
// the last one seen. The lock guards all three, since the receive path and the control functions
// can run on different threads.
struct partner_state {
    std::mutex lock;
    std::map<uint32_t, std::string> replies;
    std::map<uint32_t, int> counts;
    std::map<uint32_t, qorbtest_partner_seen> last;
};

// A function-local static is built on first use, whichever exported function is called first.
partner_state &state()
{
    static partner_state s;
    return s;
}

} // namespace

// A negative len removes the reply; a len of 0 stores an empty reply, which is still sent as a
// block whose size is 0.
PARTNER_EXPORT void qorbtest_partner_set_reply(uint32_t event_id, const void *bytes, int32_t len)
{
    std::lock_guard<std::mutex> g(state().lock);
    if (len < 0)
        state().replies.erase(event_id);
    else
        state().replies[event_id] = std::string((const char *)bytes, (size_t)len);
}

// Returns 0 without touching *seen when no event of this ID has arrived since the last reset.
PARTNER_EXPORT int qorbtest_partner_received(uint32_t event_id, qorbtest_partner_seen *seen)
{
    std::lock_guard<std::mutex> g(state().lock);
    auto it = state().counts.find(event_id);
    if (it == state().counts.end())
        return 0;
    if (seen != NULL)
        *seen = state().last[event_id];
    return it->second;
}

// Replies are cleared as well, so after a reset no event is answered until a new reply is set.
PARTNER_EXPORT void qorbtest_partner_reset(void)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().replies.clear();
    state().counts.clear();
    state().last.clear();
}

static void *partner_init(const char *args)
{
    // A one-byte block gives a non-null context; the module keeps no state of its own in it.
    return calloc(1, 1);
}

static void partner_destroy(void *context)
{
    free(context);
}

static int partner_start(void *context)
{
    return 0;
}

static void partner_stop(void *context)
{
}

static int partner_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    QORB_LOG(QORB_LOG_NOTICE, "[PARTNER] 0x%.08x received 0x%.08x (%llu payload bytes)",
             (unsigned)PARTNER_ID, ev->event_id, (unsigned long long)ev->payload_size);
    std::lock_guard<std::mutex> g(state().lock);
    qorbtest_partner_seen seen;
    // Zeroing first leaves copied at 0 and the bytes empty when the payload is null.
    memset(&seen, 0, sizeof(seen));
    seen.source = ev->source;
    seen.payload = ev->payload;
    seen.payload_size = ev->payload_size;
    if (ev->payload != NULL) {
        // At most 2048 bytes are copied while payload_size keeps the full size: a 3000-byte
        // payload gives copied 2048 and payload_size 3000.
        size_t n = ev->payload_size < sizeof(seen.bytes) ? (size_t)ev->payload_size : sizeof(seen.bytes);
        memcpy(seen.bytes, ev->payload, n);
        seen.copied = (int32_t)n;
    }
    state().counts[ev->event_id]++;
    state().last[ev->event_id] = seen;
    auto it = state().replies.find(ev->event_id);
    if (it != state().replies.end()) {
        // At least one byte is allocated, so an empty reply still yields a non-null block with
        // reply_size 0.
        void *block = malloc(it->second.size() > 0 ? it->second.size() : 1);
        // On allocation failure the event has already been counted and recorded.
        if (block == NULL)
            return -1;
        memcpy(block, it->second.data(), it->second.size());
        *reply = block;
        *reply_size = it->second.size();
    }
    // Without a reply for the ID, *reply and *reply_size are left untouched.
    return 0;
}

static QORB_MODULE_ID partner_id(void)
{
    return PARTNER_ID;
}

static qorb_module_operations partner_operations = {
    partner_init, partner_destroy, partner_start, partner_stop, NULL,
    partner_receive, partner_id, NULL, NULL,
};

// The Modules constructor looks up this entry point and registers the returned table.
PARTNER_EXPORT qorb_module_operations *get_qorb_operations(void)
{
    return &partner_operations;
}
