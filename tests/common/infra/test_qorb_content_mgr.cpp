/*
 * Tests for the content manager's AES-256-GCM routines and the qorb-content tool. Transform runs
 * one in-memory encrypt or decrypt through the singleton and serves as the reference for file
 * output, streamed output and tool output. The file tests check that length is kept and that one
 * keystream runs across steps and block boundaries. They also cover in-place replacement, and
 * check that any failure leaves the old output whole and no temporary behind; WriteThenFail is
 * installed with qorb_file_set_io to fail writes partway. The tool tests run the built program as
 * a child and check its exit status, its standard error and the folder's names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>

#include "build_paths.h"
#include "file_io.h"
#include "program_runner.h"
#include "qorb_content_mgr.h"
#include "qorb_file_int.h"
#include "qorb_log.h"
#include "qorb_log_capture.h"
#include "temp_dir.h"

using qorbtest::Exists;
using qorbtest::LogCapture;
using qorbtest::ReadFile;
using qorbtest::TempDir;
using qorbtest::WriteFile;

namespace {

// Byte i is i*7+3 modulo 256, so neighbouring bytes differ and a shifted or misplaced block shows
// in a comparison.
std::string Pattern(size_t len)
{
    std::string s(len, '\0');
    for (size_t i = 0; i < len; i++)
        s[i] = (char)(i * 7 + 3);
    return s;
}

std::string Transform(const std::string &data, bool encrypt)
{
    // out has 32 spare bytes, yet the round-trip test expects out_len to equal the input length.
    std::vector<unsigned char> in(data.begin(), data.end()), out(data.size() + 32);
    int out_len = 0;
    ContentMgr *mgr = ContentMgr::GetInstance();
    // A failed call is recorded as a test failure, but the string is still built from whatever
    // out_len holds.
    EXPECT_TRUE(encrypt ? mgr->EncryptContentAES256GCM(in.data(), (int)in.size(), out.data(), out_len)
                        : mgr->DecryptContentAES256GCM(in.data(), (int)in.size(), out.data(), out_len));
    return std::string((char *)out.data(), (size_t)out_len);
}

std::string Encrypt(const std::string &plain) { return Transform(plain, true); }
std::string Decrypt(const std::string &cipher) { return Transform(cipher, false); }

/* Files in dir other than the ones named: a leftover temporary shows here. */
TEST(ContentMgr, RoundTripKeepsLengthAcrossStepBoundaries)
{
    // Lengths around 16 and 32, plus 4099 just past 4096, exercise partial steps at each size.
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 255, 4099}) {
        std::string plain = Pattern(len);
        std::string cipher = Encrypt(plain);
        ASSERT_EQ(len, cipher.size()) << len;
        // An empty input has nothing to change, so only a non-empty cipher text must differ from
        // its plain text.
        if (len > 0) {
            EXPECT_NE(plain, cipher) << len;
        }
        EXPECT_EQ(plain, Decrypt(cipher)) << len;
        EXPECT_EQ(cipher, Encrypt(plain)) << "constant key and IV: same input, same output";
    }
}

/* One keystream from offset 0, however the input is stepped: a prefix
 * encrypts to the prefix of the whole, and plain XOR cipher does not
 * depend on the plain bytes. */
TEST(ContentMgr, StepsFormOneKeystream)
{
    std::string whole = Pattern(100);
    std::string cipher = Encrypt(whole);
    for (size_t len : {1, 16, 17, 50, 99})
        EXPECT_EQ(cipher.substr(0, len), Encrypt(whole.substr(0, len))) << len;

    // Encrypting zeros yields the keystream itself. Each cipher byte must then be the plain byte
    // XOR the stream byte at the same offset.
    std::string zeros(100, '\0');
    std::string stream = Encrypt(zeros);
    for (size_t i = 0; i < whole.size(); i++)
        ASSERT_EQ((char)(whole[i] ^ stream[i]), cipher[i]) << i;
}

TEST(ContentMgr, NegativeLengthFails)
{
    LogCapture cap;
    unsigned char buf[16] = {0};
    int out_len = 0;
    // A length of -1 must fail before any output is written, keep out_len at 0, and log at level
    // 3.
    EXPECT_FALSE(ContentMgr::GetInstance()->EncryptContentAES256GCM(buf, -1, buf, out_len));
    EXPECT_EQ(0, out_len);
    EXPECT_TRUE(cap.Has("[zv_am/3] | Invalid content length"));
}

TEST(ContentMgr, DecryptFileToBuffer)
{
    TempDir dir;
    LogCapture cap;
    // The sentinels 0x1 and -7 show that a failed open writes neither output argument.
    char *buf = (char *)0x1;
    int len = -7;

    EXPECT_FALSE(ContentMgr::GetInstance()->DecryptFileToBuffer(dir.Path("missing").c_str(), &buf, len));
    EXPECT_TRUE(cap.Has("[zv_am/3] | Open input file " + dir.Path("missing") + " failed | "));
    EXPECT_EQ((char *)0x1, buf);
    EXPECT_EQ(-7, len);

    // On success, buf comes back allocated for the caller, who frees it. This holds for the empty
    // file too.
    for (size_t size : {0, 5, 70000}) {
        std::string plain = Pattern(size);
        WriteFile(dir.Path("enc"), Encrypt(plain));
        buf = nullptr;
        ASSERT_TRUE(ContentMgr::GetInstance()->DecryptFileToBuffer(dir.Path("enc").c_str(), &buf, len));
        ASSERT_NE(nullptr, buf);
        EXPECT_EQ(plain, std::string(buf, (size_t)len));
        free(buf);
    }
}

TEST(ContentMgr, FileToFileRoundTrip)
{
    TempDir dir;
    std::string plain = Pattern(1234);
    WriteFile(dir.Path("plain"), plain);

    ASSERT_TRUE(ContentMgr::GetInstance()->EncryptFile(dir.Path("plain").c_str(), dir.Path("enc").c_str()));
    EXPECT_EQ(Encrypt(plain), ReadFile(dir.Path("enc")));
    ASSERT_TRUE(ContentMgr::GetInstance()->DecryptFile(dir.Path("enc").c_str(), dir.Path("back").c_str()));
    EXPECT_EQ(plain, ReadFile(dir.Path("back")));

    /* in place: the input is read whole before the output is replaced */
    ASSERT_TRUE(ContentMgr::GetInstance()->EncryptFile(dir.Path("back").c_str(), dir.Path("back").c_str()));
    // Re-encrypting the decrypted copy in place must give the same bytes as enc, and only the
    // three named files may remain.
    EXPECT_EQ(ReadFile(dir.Path("enc")), ReadFile(dir.Path("back")));
    EXPECT_EQ((std::vector<std::string>{"back", "enc", "plain"}), qorbtest::FolderNames(dir.Path()));
}

/* A failed encryption or decryption leaves an existing output whole and no
 * temporary file behind, whatever step failed. */
TEST(ContentMgr, FailureLeavesOutputUntouched)
{
    TempDir dir;
    WriteFile(dir.Path("out"), "precious");
    WriteFile(dir.Path("in"), "data");
    mkdir(dir.Path("busy").c_str(), 0700);
    WriteFile(dir.Path("busy/keep"), "x");   /* a non-empty folder cannot be renamed over */

    // Each case fails at a different step: opening a missing input, reading a folder, opening an
    // output in a missing folder, and replacing the non-empty folder busy. message is text the log
    // must contain.
    struct Case {
        std::string in, out, message;
    } cases[] = {
        {dir.Path("missing"), dir.Path("out"), "Open input file " + dir.Path("missing") + " failed"},
        {dir.Path(), dir.Path("out"), dir.Path() + ": Is a directory"},
        {dir.Path("in"), dir.Path("nodir/out"), "Open output file " + dir.Path("nodir/out") + " failed"},
        {dir.Path("in"), dir.Path("busy"), "Write output file " + dir.Path("busy") + " faield"},
    };
    for (const Case &c : cases) {
        for (bool encrypt : {true, false}) {
            LogCapture cap;
            ContentMgr *mgr = ContentMgr::GetInstance();
            bool ok = encrypt ? mgr->EncryptFile(c.in.c_str(), c.out.c_str())
                              : mgr->DecryptFile(c.in.c_str(), c.out.c_str());
            EXPECT_FALSE(ok) << c.message;
            EXPECT_TRUE(cap.Has(c.message)) << c.message;
            EXPECT_EQ("precious", ReadFile(dir.Path("out")));
            // The unchanged name list shows that no temporary is left in either direction.
            EXPECT_EQ((std::vector<std::string>{"busy", "in", "out"}), qorbtest::FolderNames(dir.Path())) << c.message;
        }
    }
}

/* Files are streamed through the cipher in blocks: sizes around the
 * block boundaries give the bytes of one pass over the whole buffer, both
 * ways, also when the output replaces the input. */
TEST(ContentMgr, LargeFilesStreamAsOneKeystream)
{
    TempDir dir;
    ContentMgr *mgr = ContentMgr::GetInstance();
    const size_t block = 1 << 20;
    // Sizes sit one below, at and one above 1 MiB, plus three blocks and 17 bytes. A keystream
    // restarted at each block would differ from the in-memory Encrypt.
    for (size_t size : {block - 1, block, block + 1, 3 * block + 17}) {
        std::string plain = Pattern(size);
        WriteFile(dir.Path("plain"), plain);
        ASSERT_TRUE(mgr->EncryptFile(dir.Path("plain").c_str(), dir.Path("enc").c_str())) << size;
        std::string cipher = ReadFile(dir.Path("enc"));
        ASSERT_EQ(Encrypt(plain), cipher) << size;
        // Input and output are the same file here, so the decryption replaces its own input.
        ASSERT_TRUE(mgr->DecryptFile(dir.Path("enc").c_str(), dir.Path("enc").c_str())) << size;
        EXPECT_EQ(plain, ReadFile(dir.Path("enc"))) << size;

        WriteFile(dir.Path("enc"), cipher);
        char *buf = nullptr;
        int len = 0;
        ASSERT_TRUE(mgr->DecryptFileToBuffer(dir.Path("enc").c_str(), &buf, len)) << size;
        EXPECT_EQ(plain, std::string(buf, (size_t)len)) << size;
        free(buf);
    }
    EXPECT_EQ((std::vector<std::string>{"enc", "plain"}), qorbtest::FolderNames(dir.Path()));
}

/* The output's writes fail after some blocks went out: the old output
 * stays whole and no temporary is left. */
int g_writes_left;
// Passes g_writes_left writes through, then fails every later one with ENOSPC as a full disk
// would.
ssize_t WriteThenFail(int fd, const void *buf, size_t len)
{
    if (g_writes_left-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return write(fd, buf, len);
}

TEST(ContentMgr, WriteFailingPartWayLeavesOutputUntouched)
{
    TempDir dir;
    // The input is 3 MiB plus 5 bytes. With g_writes_left at 2, the third call to the write hook
    // fails, after some data has gone out.
    WriteFile(dir.Path("in"), Pattern((3 << 20) + 5));
    WriteFile(dir.Path("out"), "precious");
    qorb_file_io io = *qorb_file_get_io();
    // A copy of the current I/O table with only write swapped. It is installed just around the
    // call.
    io.write = WriteThenFail;
    for (bool encrypt : {true, false}) {
        LogCapture cap;
        g_writes_left = 2;
        qorb_file_set_io(&io);
        ContentMgr *mgr = ContentMgr::GetInstance();
        bool ok = encrypt ? mgr->EncryptFile(dir.Path("in").c_str(), dir.Path("out").c_str())
                          : mgr->DecryptFile(dir.Path("in").c_str(), dir.Path("out").c_str());
        // Passing nullptr is expected to restore the default table, so later writes in this
        // process avoid the hook.
        qorb_file_set_io(nullptr);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(cap.Has("[zv_am/3] | Write output file " + dir.Path("out") + " faield | "));
        EXPECT_EQ("precious", ReadFile(dir.Path("out")));
        EXPECT_EQ((std::vector<std::string>{"in", "out"}), qorbtest::FolderNames(dir.Path()));
    }
}

// Returns the exit status, or -1 when the child did not finish or died by a signal, so a crash
// never matches an expected status.
int RunTool(const std::vector<std::string> &args)
{
    qorbtest::ProgramResult r = qorbtest::RunProgram(qorbtest::BuildDir() + "/bin/qorb-content", args);
    return r.finished && !r.signaled ? r.status : -1;
}

TEST(QorbContentTool, EncryptDecryptAndRefusals)
{
    TempDir dir;
    std::string plain = "<map><block platform=\"1\"/></map>\n";
    WriteFile(dir.Path("map.xml"), plain);

    ASSERT_EQ(0, RunTool({"encrypt", dir.Path("map.xml"), dir.Path("map.cfg")}));
    std::string cipher = ReadFile(dir.Path("map.cfg"));
    EXPECT_EQ(plain.size(), cipher.size());
    EXPECT_EQ(Encrypt(plain), cipher);
    ASSERT_EQ(0, RunTool({"decrypt", dir.Path("map.cfg"), dir.Path("map.out")}));
    EXPECT_EQ(plain, ReadFile(dir.Path("map.out")));

    // A failed run exits with 1 and leaves the earlier map.out as it was. A wrong argument count
    // or an unknown command exits with 2.
    EXPECT_EQ(1, RunTool({"decrypt", dir.Path("missing"), dir.Path("map.out")}));
    EXPECT_EQ(plain, ReadFile(dir.Path("map.out")));
    EXPECT_EQ(2, RunTool({"encrypt", dir.Path("map.xml")}));
    EXPECT_EQ(2, RunTool({"scramble", dir.Path("map.xml"), dir.Path("x")}));
    /* Asking for help is no failure. */
    EXPECT_EQ(0, RunTool({"-h"}));
    EXPECT_EQ(0, RunTool({"--help"}));
    // The refused scramble command must not create its output.
    EXPECT_FALSE(Exists(dir.Path("x")));
}

/* Only a regular file is read, and a FIFO is refused without waiting for a
 * writer; a pseudo-file, whatever size it states, is read whole up to a
 * bound, and one without end is refused at it. */
TEST(QorbContentTool, InputsThatAreNoRegularFile)
{
    TempDir dir;
    ASSERT_EQ(0, mkfifo(dir.Path("fifo").c_str(), 0600));
    const struct {
        std::string in;
        int status;
        const char *says;
    } cases[] = {
        {dir.Path("fifo"), 1, "is not a regular file"},
        {dir.Path(), 1, "Is a directory"},
        {"/dev/zero", 1, "is not a regular file"},
        {"/proc/self/pagemap", 1, "Input pseudo-file longer than 67108864 bytes"},
        {"/sys/devices/system/cpu/online", 0, ""},   /* states 4096 bytes */
        {"/proc/self/status", 0, ""},
    };
    // Each input must give its status and a message containing says. The ten-second limit ends a
    // child stuck waiting on the FIFO instead of hanging the test. pagemap must be refused at the
    // 64 MiB bound, while sysfs and status files are read whole.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        qorbtest::ProgramOptions opts;
        opts.time_limit = 10;
        qorbtest::ProgramResult r = qorbtest::RunProgram(qorbtest::BuildDir() + "/bin/qorb-content",
                                                         {"encrypt", c.in, dir.Path("out")}, opts);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    }
    // The last successful case, /proc/self/status, wrote out; decrypting it must start with the
    // tool's own process name.
    std::string status = Decrypt(ReadFile(dir.Path("out")));
    EXPECT_EQ(0u, status.find("Name:\tqorb-content\n")) << status;
    EXPECT_EQ((std::vector<std::string>{"fifo", "out"}), qorbtest::FolderNames(dir.Path()));
    // An empty output name is refused with status 1.
    qorbtest::ProgramResult r = qorbtest::RunProgram(qorbtest::BuildDir() + "/bin/qorb-content",
                                                     {"encrypt", "/proc/self/status", ""});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("failed: output \"\" names no file")) << r.err;

    /* The library answers the same for the feature map's read. */
    char *buf = nullptr;
    int len = 0;
    // The library reports the same refusals through errno: EINVAL for the FIFO and EFBIG for a
    // pseudo-file past the bound.
    EXPECT_FALSE(ContentMgr::GetInstance()->DecryptFileToBuffer(dir.Path("fifo").c_str(), &buf, len));
    EXPECT_EQ(EINVAL, errno);
    ASSERT_TRUE(ContentMgr::GetInstance()->DecryptFileToBuffer("/proc/self/status", &buf, len));
    // The buffer holds the plain status text run through the decryption, so decrypting once more
    // restores it.
    EXPECT_EQ(0, Decrypt(std::string(buf, (size_t)len)).find("Name:"));
    free(buf);
    EXPECT_FALSE(ContentMgr::GetInstance()->DecryptFileToBuffer("/proc/self/pagemap", &buf, len));
    EXPECT_EQ(EFBIG, errno);
}

/* A run killed before its rename left a temporary beside OUT: the next run
 * takes it away; a failure says why. */
TEST(QorbContentTool, LeavesNoTemporaryAndSaysWhy)
{
    TempDir dir;
    WriteFile(dir.Path("in"), "plain");
    // The stale name follows the out.tmp.<pid>.<n> form with the pid of a process that has ended.
    // The listing after the run must show it gone.
    std::string stale = "out.tmp." + std::to_string(qorbtest::EndedProcessId()) + ".1";
    WriteFile(dir.Path(stale), "half");
    ASSERT_EQ(0, RunTool({"encrypt", dir.Path("in"), dir.Path("out")}));
    EXPECT_EQ((std::vector<std::string>{"in", "out"}), qorbtest::FolderNames(dir.Path()));

    /* a limit on every file the tool writes: its standard error needs room */
    WriteFile(dir.Path("in"), Pattern(1 << 16));
    qorbtest::ProgramOptions opts;
    // 8192 bytes leaves room for the error message but not for the 64 KiB output. The write then
    // fails with "File too large", and the earlier out stays as it was.
    opts.file_size_limit = 8192;
    qorbtest::ProgramResult r = qorbtest::RunProgram(qorbtest::BuildDir() + "/bin/qorb-content",
                                                     {"encrypt", dir.Path("in"), dir.Path("out")}, opts);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(": File too large")) << r.err;
    EXPECT_EQ((std::vector<std::string>{"in", "out"}), qorbtest::FolderNames(dir.Path()));
}

} // namespace
