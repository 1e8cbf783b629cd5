/* Each row's body form and reply shape, end to end.  This program defines
 * the operations that the rows call; its definitions take the place of the
 * library's (the dynamic linker binds the library's calls to the program's
 * symbols), so every answer a module could give is at hand. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmd_handler_module.h"
#include "cmd_ops.h"
#include "cmd_rq.h"
#include "cmd_test_util.h"

namespace {

/* What the operations below answer and what they were given. */
struct Fake {
    // rc is what every fake operation returns. block is copied into a fresh allocation when
    // hand_block is set. seen and seen_int record what the operation was given, calls counts
    // invocations, reply fills wxString replies, and update is written to *update_flag.
    int rc = 0;
    std::vector<uint8_t> block;   /* the answer block handed over */
    bool hand_block = false;
    std::string seen;             /* body or text the operation got */
    int32_t seen_int = 0;
    int calls = 0;
    wxString reply;
    int update = 0;
};
// One instance is shared by all the fake operations and the tests. It is reset in SetUp and before
// each case.
Fake fake;

void *HandBlock(int32_t *size)
{
    *size = (int32_t)fake.block.size();
    // One extra byte is allocated, so even an empty block yields a non-null pointer with size 0.
    // The caller takes ownership of the allocation.
    void *b = malloc(fake.block.size() + 1);
    memcpy(b, fake.block.data(), fake.block.size());
    return b;
}

int Record(const uint8_t *body, int32_t length, void **record, int32_t *size)
{
    fake.calls++;
    // A null body clears seen, so a test can tell an empty request arrived as null.
    if (body != NULL)
        fake.seen.assign((const char *)body, (size_t)length);
    else
        fake.seen.clear();
    // Without hand_block, *record and *size are left as the caller set them.
    if (fake.hand_block)
        *record = HandBlock(size);
    return fake.rc;
}

int TextBlock(const uint8_t *body, int32_t length, char **answer, int32_t *size)
{
    void *b = NULL;
    // The answer is built through Record with a void pointer, then cast to char.
    int rc = Record(body, length, &b, size);
    *answer = (char *)b;
    return rc;
}

int Enable(int32_t enable)
{
    fake.calls++;
    fake.seen_int = enable;
    return fake.rc;
}

} // namespace

// These operations are defined at global scope with the signatures the table calls, and each
// forwards to the recorder above.
int ac_get_status(const ZvAm_VmId &, const uint8_t *body, int32_t length, void **record, int32_t *size)
{
    return Record(body, length, record, size);
}
int ac_check_running_process_status(const ZvAm_VmId &, const uint8_t *body, int32_t length,
                                    void **record, int32_t *size)
{
    return Record(body, length, record, size);
}
int im_get_status(const ZvAm_VmId &, const uint8_t *body, int32_t length, void **record, int32_t *size)
{
    return Record(body, length, record, size);
}
int ac_get_inventory(const ZvAm_VmId &, const uint8_t *body, int32_t length, char **answer, int32_t *size)
{
    return TextBlock(body, length, answer, size);
}
int im_get_baseline(const ZvAm_VmId &, const uint8_t *body, int32_t length, char **answer, int32_t *size)
{
    return TextBlock(body, length, answer, size);
}
int ac_get_metrics(const ZvAm_VmId &, void **block, int32_t *size)
{
    return Record(NULL, 0, block, size);
}
int am_set_sapscan_ability(int32_t enable)
{
    return Enable(enable);
}
int am_quarantine_file_restore(const ZvAm_VmId &, const char *id)
{
    fake.calls++;
    fake.seen = id;
    return fake.rc;
}
int am_notify(const ZvAm_VmId &, const char *text, int length)
{
    fake.calls++;
    fake.seen.assign(text, (size_t)length);
    return fake.rc;
}
int am_scan_sync_manual(const ZvAm_VmId &vm_id, const wxString &request, wxString &reply)
{
    fake.calls++;
    // The VM id and the UTF-8 encoded request are recorded together, so one comparison checks both
    // the header's VM and the decoded body.
    fake.seen = std::string(vm_id) + "|" + std::string(request.utf8_str());
    reply = fake.reply;
    return fake.rc;
}
int am_recommendation_scan(const ZvAm_VmId &, int32_t timeout, const wxString &request, wxString &reply)
{
    fake.calls++;
    fake.seen_int = timeout;
    fake.seen = std::string(request.utf8_str());
    reply = fake.reply;
    return fake.rc;
}
int am_set_global_config(ZvaPluginAm::CAmGlobalConfig &config, int *update_flag, int from_command,
                         const cmd_config_store &)
{
    fake.calls++;
    // from_command goes into seen_int. The update flag comes from fake.update, which the table
    // turns into the "UpdateComponent" text.
    fake.seen_int = from_command;
    if (update_flag != NULL)
        *update_flag = fake.update;
    return fake.rc;
}
int am_scan_get_status(const ZvAm_VmId &, ZvaPluginAm::CAmStatus &status)
{
    fake.calls++;
    // The status is marked non-null so that its serialized form carries imScanStatus="4".
    status.m_imScanStatus = 4;
    status.SetAttributeNull(&status.m_imScanStatus, false);
    return fake.rc;
}
int sap_get_status(std::string &text)
{
    fake.calls++;
    text = "{\"sap\":1}";
    return fake.rc;
}
int am_get_sensor_indicator(wxString &reply, const uint8_t *, int32_t)
{
    fake.calls++;
    reply = fake.reply;
    return fake.rc;
}

namespace {

using Answer = cmdtest::DirectAnswer;

class CmdTableRows : public ::testing::Test {
protected:
    void SetUp() override { fake = Fake(); }

    Answer Run(int32_t code, const std::string &body) { return cmdtest::RunDirect(code, body, "vm-7"); }

    /* A record of size bytes whose length field at off says claimed. */
    static std::vector<uint8_t> RecordBytes(size_t size, size_t off, int32_t claimed)
    {
        // The record is filled with 0xab, and the little-endian length field sits at off.
        std::vector<uint8_t> r(size, 0xab);
        cmd_put_i32le(r.data() + off, claimed);
        return r;
    }

    cmdtest::WorkDir dir_;
};

TEST_F(CmdTableRows, RecordRepliesUseTheirOwnLengthFieldWithinTheBlock)
{
    struct Case {
        int32_t code;
        size_t off;
    } rows[] = {
        {ZvAmRqHdr::AC_GET_STATUS, 56},
        {ZvAmRqHdr::AC_CHECK_RUNNING_PROCESS_STATUS, 8},
        {ZvAmRqHdr::IM_GET_STATUS, 52},
    };
    for (const Case &row : rows) {
        SCOPED_TRACE(row.code);
        struct {
            size_t size;
            int32_t claimed;
            int32_t sent;
        } answers[] = {{row.off + 40, (int32_t)row.off + 40, (int32_t)row.off + 40},
                       {row.off + 40, (int32_t)row.off + 4, (int32_t)row.off + 4},
                       {row.off + 4, 100000, (int32_t)row.off + 4},
                       {row.off + 40, 0, 0},
                       {row.off + 40, -1, 0}};
        for (const auto &ans : answers) {
            fake = Fake();
            fake.hand_block = true;
            fake.block = RecordBytes(ans.size, row.off, ans.claimed);
            Answer a = Run(row.code, "request");
            EXPECT_EQ(0, a.rc);
            EXPECT_EQ("request", fake.seen);
            EXPECT_EQ(ans.sent, a.bin_len) << ans.claimed;
            EXPECT_EQ(std::string((const char *)fake.block.data(), (size_t)ans.sent), a.bin);
        }
        // Without hand_block the operation leaves its record untouched, so nothing is sent. The
        // empty body reaches it as null, which leaves seen empty.
        fake = Fake();
        Answer none = Run(row.code, "");
        EXPECT_EQ(0, none.bin_len) << "no answer, no body";
        EXPECT_EQ("", fake.seen);
    }
}

TEST_F(CmdTableRows, TextAnswersTravelWithOneNul)
{
    for (int32_t code : {ZvAmRqHdr::AC_GET_INVENTORY, ZvAmRqHdr::IM_GET_BASELINE}) {
        SCOPED_TRACE(code);
        fake = Fake();
        fake.hand_block = true;
        const char text[] = "1|2|3";
        // Five bytes with no NUL go out as six with one appended. "1|2|3\0z" is cut just after the
        // NUL.
        fake.block.assign(text, text + 5);   /* no NUL handed over */
        Answer a = Run(code, "q");
        EXPECT_EQ(0, a.rc);
        EXPECT_EQ(std::string("1|2|3\0", 6), a.bin);
        fake.block.assign(text, text + 6);
        fake.block.push_back('z');           /* NUL inside, bytes after it */
        a = Run(code, "q");
        EXPECT_EQ(std::string("1|2|3\0", 6), a.bin);
    }
}

TEST_F(CmdTableRows, MetricsBlockOfLengthZeroIsNotSent)
{
    fake.hand_block = true;
    fake.block = {1, 2, 3};
    Answer a = Run(ZvAmRqHdr::AC_GET_METRICS, "");
    EXPECT_EQ("\x01\x02\x03", a.bin);
    // The empty block still comes with a non-null pointer (HandBlock allocates one byte), but its
    // size 0 means nothing is sent.
    fake.block.clear();
    a = Run(ZvAmRqHdr::AC_GET_METRICS, "");
    EXPECT_EQ(0, a.bin_len);
}

TEST_F(CmdTableRows, BodyFormsReachTheirOperations)
{
    // The restore operation gets a NUL-terminated copy that stops at an embedded NUL. NOTIFY gets
    // the raw bytes and their length instead.
    Answer a = Run(ZvAmRqHdr::QUARANTINE_FILE_RESTORE, "abc");
    EXPECT_EQ("abc", fake.seen) << "a copy with its NUL";
    a = Run(ZvAmRqHdr::QUARANTINE_FILE_RESTORE, std::string("ab\0cd", 5));
    EXPECT_EQ("ab", fake.seen);

    a = Run(ZvAmRqHdr::NOTIFY, std::string("n\0te", 4));
    EXPECT_EQ(std::string("n\0te", 4), fake.seen) << "raw, with its length";

    fake.calls = 0;
    // The first four bytes give 5 and the fifth byte is ignored. A one-byte body returns -1
    // without calling the operation, so calls stays 1.
    a = Run(ZvAmRqHdr::SAPSCAN_ABILITY, std::string("\x05\x00\x00\x00\x09", 5));
    EXPECT_EQ(1, fake.calls);
    EXPECT_EQ(5, fake.seen_int);
    a = Run(ZvAmRqHdr::SAPSCAN_ABILITY, "\x05");
    EXPECT_EQ(-1, a.rc);
    EXPECT_EQ(1, fake.calls);

    fake.reply = wxString::FromUTF8("{\"errorCode\":0,\"r\":\"v\xc3\xa4rde\"}");
    // The body is decoded from UTF-8 for the operation, and the reply is encoded back to UTF-8
    // into the text slot.
    a = Run(ZvAmRqHdr::SCAN_SYNC_MANUAL, "{\"q\":\"\xc3\xa4\"}");
    EXPECT_EQ("vm-7|{\"q\":\"\xc3\xa4\"}", fake.seen);
    EXPECT_EQ("{\"errorCode\":0,\"r\":\"v\xc3\xa4rde\"}", a.text);
    a = Run(ZvAmRqHdr::SCAN_SYNC_MANUAL, "bad \xff");
    EXPECT_EQ("vm-7|", fake.seen) << "invalid UTF-8 gives the empty text";
}

TEST_F(CmdTableRows, TextRepliesAreWrittenWhateverTheResult)
{
    // For these three rows the reply text is written even when rc is -3.
    fake.rc = -3;
    fake.reply = "busy";
    Answer a = Run(ZvAmRqHdr::SCAN_SYNC_MANUAL, "{}");
    EXPECT_EQ(-3, a.rc);
    EXPECT_EQ("busy", a.text);
    a = Run(ZvAmRqHdr::GET_SENSOR_INDICATOR, "x");
    EXPECT_EQ("busy", a.text);
    a = Run(ZvAmRqHdr::RECOMMENDATION_SCAN, "r");
    EXPECT_EQ("busy", a.text);

    /* Documents and the status text only on success. */
    a = Run(ZvAmRqHdr::SCAN_GET_STATUS, "");
    EXPECT_EQ("", a.text);
    a = Run(ZvAmRqHdr::SAP_GET_STATUS, "");
    EXPECT_EQ("", a.text);
    fake.rc = 0;
    a = Run(ZvAmRqHdr::SCAN_GET_STATUS, "");
    EXPECT_EQ(0u, a.text.find("<AmStatus ")) << a.text;
    EXPECT_NE(std::string::npos, a.text.find("imScanStatus=\"4\"")) << a.text;
    a = Run(ZvAmRqHdr::SAP_GET_STATUS, "");
    EXPECT_EQ("{\"sap\":1}", a.text);
}

TEST_F(CmdTableRows, GlobalConfigurationAnswersUpdateComponentAndSetsTheTimeout)
{
    const std::string doc = "<AmGlobalConfig timeoutEpsecScanRequest=\"45\"/>";
    Answer a = Run(ZvAmRqHdr::GLOBAL_CONFIG, doc);
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("", a.text);
    // The table passes 1 as from_command. "UpdateComponent" is answered only when the operation
    // sets the update flag.
    EXPECT_EQ(1, fake.seen_int) << "from a command";
    fake.update = 1;
    a = Run(ZvAmRqHdr::GLOBAL_CONFIG, doc);
    EXPECT_EQ("UpdateComponent", a.text);

    // The timeout of 45 from the applied document reaches the recommendation scan.
    a = Run(ZvAmRqHdr::RECOMMENDATION_SCAN, "request");
    EXPECT_EQ(45, fake.seen_int);
    EXPECT_EQ("request", fake.seen);
}

/* Over the socket: the reply header counts what is sent. */
TEST(CmdTableRowsSocket, BinaryReplyLengthIsWhatIsSent)
{
    cmdtest::WorkDir dir;
    qorb_log_set_mask(0xff);
    cmdtest::Server server(get_qorb_operations());
    ASSERT_TRUE(server.Start());
    cmdtest::Client c;
    ASSERT_TRUE(c.Connect());
    fake = Fake();
    fake.hand_block = true;
    std::vector<uint8_t> rec(64, 0x5a);
    cmd_put_i32le(rec.data() + 56, 4096);   /* more than the module sent */
    fake.block = rec;
    // The 64-byte record claims 4096, so both the header's length and the body must be 64.
    ASSERT_TRUE(c.SendRequest(ZvAmRqHdr::AC_GET_STATUS, 9, "", "vm-7"));
    ZvAmRspHdr rsp;
    std::string body;
    ASSERT_TRUE(c.ReadReply(rsp, body));
    EXPECT_EQ(0, rsp.result);
    EXPECT_EQ(64, rsp.length);
    EXPECT_EQ(std::string((const char *)rec.data(), rec.size()), body);
    /* The connection stays in step. */
    ASSERT_TRUE(c.SendRequest(ZvAmRqHdr::GET_ZVVA_STATUS, 10));
    ASSERT_TRUE(c.ReadReply(rsp, body));
    EXPECT_EQ(10, rsp.seq);
    EXPECT_EQ(0, rsp.result);
    server.Unload();
}

} // namespace
