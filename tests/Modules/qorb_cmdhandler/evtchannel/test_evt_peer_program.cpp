/* The event peer as the demo and the daemon tests run it: a program that
 * listens in a folder and prints what arrives. */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "build_paths.h"
#include "cmd_evt_senders.h"
#include "evt_test_util.h"
#include "program_runner.h"
#include "unix_socket.h"
#include "wait_for.h"

namespace {

// Resolves the peer binary to an absolute path, or falls back to the bare name when realpath finds
// nothing; the first test calls this before it changes the working directory.
std::string PeerProgram()
{
    char *real = realpath((qorbtest::BuildDir() + "/tests/qorbtest-evt-peer").c_str(), NULL);
    std::string path = real != NULL ? real : "qorbtest-evt-peer";
    free(real);
    return path;
}

TEST(EvtPeerProgram, PrintsEachEventItDecodes)
{
    const std::string program = PeerProgram();
    qorbtest::TempDir base("qorb_evt_prog");
    std::string work = base.Path("work");
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    qorbtest::WorkingDir here(work);

    qorbtest::ProgramProcess peer;
    ASSERT_TRUE(peer.Start(program, {"-d", base.Path(), "-n", "3"}))
        << peer.Error();
    ASSERT_TRUE(qorbtest::WaitFor([&] { return base.Exists("event_socket_ac"); }));

    ZvAm_VmId vm;
    evttest::SetVm(vm, ZVAM_HOST_VM_ID);
    // The agent event body "9001|1|0" is 8 bytes long, which is where data_len=8 in the expected
    // line below comes from.
    ASSERT_GT(zvam_agentEvent(&vm, "9001|1|0", "am"), 0);
    ASSERT_GT(zvam_im_scan_complete(&vm), 0);
    // 0x00 is a control byte below 0x20, so Describe prints this body as hexadecimal ("007f")
    // instead of as text.
    const char bytes[] = {'\x00', '\x7f'};
    ASSERT_GT(zvam_acEvent(&vm, bytes, 2), 0);
    // Nothing stops the peer here, so it has to exit on its own once it has counted the 3 events
    // passed with -n.
    ASSERT_TRUE(peer.Wait(90));
    qorbtest::ProgramResult r = peer.Result();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("kind=1 EVT_AGENT_EVENT vm=\"0000-0000-0000\" flags=0 data_len=8\n9001|1|0\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("kind=4 EVT_IM_SCAN_COMPLETE vm=\"0000-0000-0000\" flags=0 data_len=0\n"))
        << r.out;
    // The ac event arrives on the first connection to that socket, so it is tagged ac#1.
    EXPECT_NE(std::string::npos, r.out.find("ac#1 seq=")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("data_len=2\n007f\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("events: 3\n")) << r.out;
    EXPECT_FALSE(base.Exists("event_socket_am")) << "socket files go with the peer";
}

TEST(EvtPeerProgram, ReportsAStreamThatBreaksOffInsideAnEvent)
{
    qorbtest::TempDir base("qorb_evt_prog");
    qorbtest::ProgramProcess peer;
    ASSERT_TRUE(peer.Start(PeerProgram(), {"-d", base.Path(), "-t", "60"}));
    ASSERT_TRUE(qorbtest::WaitFor([&] { return base.Exists("event_socket_ac"); }));
    int fd = qorbtest::ConnectUnix(base.Path("event_socket_am"));
    ASSERT_GE(fd, 0) << strerror(errno);
    // 30 bytes is less than the 68-byte header, so the peer buffers them and decodes no event;
    // closing the connection then leaves a partial event behind.
    char half[30] = {1};
    ASSERT_EQ((ssize_t)sizeof(half), send(fd, half, sizeof(half), MSG_NOSIGNAL));
    close(fd);
    // Waiting for the error line before SIGTERM makes sure the peer has read and reported the
    // partial event before it is told to stop.
    ASSERT_TRUE(qorbtest::WaitFor([&] { return peer.Out().find("error: ") != std::string::npos; }));
    kill(peer.Pid(), SIGTERM);
    ASSERT_TRUE(peer.Wait(90));
    qorbtest::ProgramResult r = peer.Result();
    // The peer exits with status 1 after a framing error, even though SIGTERM stopped it.
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("error: am#1 ended inside an event after 30 bytes"))
        << r.out;
}

} // namespace
