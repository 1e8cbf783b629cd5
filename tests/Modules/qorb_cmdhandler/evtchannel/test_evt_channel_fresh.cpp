/* A process whose first events these are: the channel needs no set-up,
 * numbers from 0 and keeps its connection.  Its own program, so that no
 * other test has sent before. */
#include <gtest/gtest.h>

#include "cmd_evt_channel.h"
#include "evt_test_util.h"

namespace {

TEST(EvtChannelFresh, FirstEventsAreNumberedFromZeroOnOneConnection)
{
    evttest::EventSandbox box;
    evtpeer::Peer &peer = box.StartPeer();
    ZvAm_VmId vm;
    evttest::SetVm(vm, ZVAM_HOST_VM_ID);
    ASSERT_GT(zvamipc_evt_sync(&vm, 1, "a", 1, "am"), 0);
    ASSERT_GT(zvamipc_evt_sync(&vm, 1, "b", 1, "am"), 0);
    ASSERT_TRUE(peer.WaitCount(2));
    std::vector<evtpeer::Event> ev = peer.Events();
    EXPECT_EQ(0, ev[0].seq);
    EXPECT_EQ(1, ev[1].seq);
    EXPECT_EQ(1, ev[1].conn);
    EXPECT_EQ(1, peer.Connections("am"));
}

} // namespace
