/* Partner modules of the command handler for in-process tests. */
#include "cmd_peer_modules.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "module_mgr.h"
#include "qorb_ids.h"
#include "qorb_module.h"

namespace cmdpeers {

namespace {

// One set of state is shared by every peer ID in the process, and this single mutex guards all
// five containers.
std::mutex mutex;
// Events from all peers in arrival order; Take hands them over and empties the list.
std::vector<Seen> seen;
std::map<uint32_t, std::string> answers;
std::map<uint32_t, std::function<void(qorb_event *)>> inspectors;
// The return code that the receive operation gives per event ID.
std::map<uint32_t, int> refusals;

// A one-byte calloc gives each module a non-null context with no state in it.
void *PeerInit(const char *) { return calloc(1, 1); }
void PeerDestroy(void *ctx) { free(ctx); }
int PeerStart(void *) { return 0; }
void PeerStop(void *) {}

// One instantiation per module ID, so each peer gets its own function pointer returning its own
// ID.
template <QORB_MODULE_ID id>
QORB_MODULE_ID PeerId(void)
{
    return id;
}

template <QORB_MODULE_ID id>
int PeerReceive(void *, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    // The answer and the inspector are copied out under the lock so that the inspector runs
    // without holding the mutex; an inspector that called Answer, Take or Inspect would otherwise
    // block on the non-recursive mutex it already holds.
    std::function<void(qorb_event *)> inspect;
    std::string answer;
    bool has_answer = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The payload is copied while the event is alive; a null payload or a size of 0 gives an
        // empty string.
        Seen s{id, ev->event_id, ev->source, ev->sync != 0, std::string()};
        if (ev->payload != NULL && ev->payload_size > 0)
            s.payload.assign((const char *)ev->payload, (size_t)ev->payload_size);
        seen.push_back(s);
        auto a = answers.find(ev->event_id);
        if (a != answers.end()) {
            answer = a->second;
            has_answer = true;
        }
        auto i = inspectors.find(ev->event_id);
        if (i != inspectors.end())
            inspect = i->second;
        // A refusal returns after the event is recorded, so the inspector does not run and no
        // reply is given; lock_guard releases the mutex on this early return.
        auto r = refusals.find(ev->event_id);
        if (r != refusals.end())
            return r->second;
    }
    if (inspect)
        inspect(ev);
    // The answer is used only when the sender placed no reply block; when it placed one, an
    // inspector has to fill it.
    if (has_answer && ev->reply == NULL) {
        // One extra byte makes an empty answer still a non-null block, and reply_size leaves it
        // out; if allocation fails there is simply no reply and 0 is still returned.
        void *r = malloc(answer.size() + 1);
        if (r != NULL) {
            memcpy(r, answer.data(), answer.size());
            *reply = r;
            *reply_size = answer.size();
        }
    }
    return 0;
}

template <QORB_MODULE_ID id>
qorb_module_operations *PeerOps()
{
    // Static per instantiation, so every call for the same ID returns the same table.
    static qorb_module_operations ops = {PeerInit, PeerDestroy, PeerStart, PeerStop, PeerId<id>,
                                         PeerReceive<id>, PeerId<id>, NULL, NULL};
    return &ops;
}

}  // namespace

void Install(bool manual_scan)
{
    static std::once_flag once;
    // call_once makes later calls do nothing, even with a different manual_scan: the first call's
    // flag holds for the whole process.
    std::call_once(once, [manual_scan] {
        ModuleMgr *mgr = ModuleMgr::GetInstance();
        const struct {
            QORB_MODULE_ID id;
            qorb_module_operations *ops;
        } peers[] = {
            {QORB_MODULE_MAIN, PeerOps<QORB_MODULE_MAIN>()},
            {QORB_MODULE_DISPATCHER, PeerOps<QORB_MODULE_DISPATCHER>()},
            {QORB_MODULE_ODSCAN, PeerOps<QORB_MODULE_ODSCAN>()},
            {QORB_MODULE_RTSCAN, PeerOps<QORB_MODULE_RTSCAN>()},
            {QORB_MODULE_RTS_ADAPTER, PeerOps<QORB_MODULE_RTS_ADAPTER>()},
            {QORB_MODULE_SCANENGINE, PeerOps<QORB_MODULE_SCANENGINE>()},
            {QORB_MODULE_SAP, PeerOps<QORB_MODULE_SAP>()},
            {QORB_MODULE_RECOMMENDATION_SCAN, PeerOps<QORB_MODULE_RECOMMENDATION_SCAN>()},
        };
        // Every peer is registered before any is started.
        for (const auto &p : peers)
            mgr->RegisterModule(p.id, "cmd_peer", p.ops, "", false);
        if (manual_scan)
            mgr->RegisterModule(QORB_MODULE_AMSCAN_MS, "cmd_peer", PeerOps<QORB_MODULE_AMSCAN_MS>(), "", false);
        for (const auto &p : peers)
            mgr->StartModule(p.id);
        if (manual_scan)
            mgr->StartModule(QORB_MODULE_AMSCAN_MS);
    });
}

std::vector<Seen> Take()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> out;
    // Swapping under the lock hands over the events and leaves the shared list empty.
    out.swap(seen);
    return out;
}

// Keeps the events in their original order.
std::vector<Seen> Of(const std::vector<Seen> &all, uint32_t event)
{
    std::vector<Seen> out;
    for (const Seen &s : all)
        if (s.event == event)
            out.push_back(s);
    return out;
}

void Answer(uint32_t event, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    answers[event] = bytes;
}

void Refuse(uint32_t event, int rc)
{
    std::lock_guard<std::mutex> lock(mutex);
    refusals[event] = rc;
}

void Inspect(uint32_t event, std::function<void(qorb_event *)> fn)
{
    std::lock_guard<std::mutex> lock(mutex);
    inspectors[event] = std::move(fn);
}

// Events already seen are kept; only Take clears them.
void Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    answers.clear();
    inspectors.clear();
    refusals.clear();
}

std::string Int32(int32_t v)
{
    // The bytes are written little-endian whatever the host's order: Int32(-7) gives u =
    // 0xFFFFFFF9 and the bytes F9 FF FF FF.
    uint32_t u = (uint32_t)v;
    char b[4] = {(char)u, (char)(u >> 8), (char)(u >> 16), (char)(u >> 24)};
    return std::string(b, 4);
}

}  // namespace cmdpeers
