/* Helpers of the event channel tests: the daemon's working folder made the
 * test's, with the plugin's event peer listening in its parent, where the
 * channel looks for "../event_socket_am" and "../event_socket_ac". */
#ifndef EVT_TEST_UTIL_H
#define EVT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "cmd_vm_id.h"
#include "evt_peer.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace evttest {

/* A 48-byte machine id holding text, zero-filled. */
inline void SetVm(ZvAm_VmId &vm, const char *text)
{
    memset(vm, 0, sizeof(ZvAm_VmId));
    strncpy(vm, text, sizeof(ZvAm_VmId) - 1);
}

/* base/ holds the sockets, base/work/ is the working folder. */
class EventSandbox {
public:
    EventSandbox() : here_(MakeWork(base_)) {}

    const std::string &Base() const { return base_.Path(); }

    /* Starts a peer on the sockets of base/ (replacing any earlier one). */
    evtpeer::Peer &StartPeer(evtpeer::Options options = evtpeer::Options())
    {
        peer_.reset();
        peer_.reset(new evtpeer::Peer(base_.Path(), std::move(options)));
        std::string err;
        EXPECT_TRUE(peer_->Start(&err)) << err;
        return *peer_;
    }
    void StopPeer() { peer_.reset(); }
    evtpeer::Peer &Peer() { return *peer_; }

private:
    static std::string MakeWork(const qorbtest::TempDir &base)
    {
        std::string work = base.Path("work");
        mkdir(work.c_str(), 0700);
        return work;
    }
    qorbtest::TempDir base_{"qorb_evt"};
    qorbtest::WorkingDir here_;
    std::unique_ptr<evtpeer::Peer> peer_;
};

} // namespace evttest

#endif /* EVT_TEST_UTIL_H */
