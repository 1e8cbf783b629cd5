/* Requests relayed to the partner modules: which body each one gets, how
 * their answers come back, and the top-N and diagnostic requests.  The
 * partners are the test fixtures, loaded into this process. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_ops.h"
#include "cmd_rq.h"
#include "cmd_test_util.h"
#include "partner_modules.h"

namespace {

using cmdtest::LogCapture;
using partnertest::ModuleSpec;
using partnertest::Partner;

// Positions in Partners() and in partner_: Modules::Control(i) maps by position, so this order
// must match the order in which Partners() lists the libraries. DISPATCH is the last one, so
// DISPATCH + 1 is the count.
enum { AC, IM, QSNE, SCANENGINE, RTSADAPTER, HANGTEST, DISPATCH };

// AllPartners gives application control, integrity monitoring and the sensor, in that order, and
// the four appended libraries follow them.
std::vector<ModuleSpec> Partners()
{
    std::vector<ModuleSpec> specs = partnertest::AllPartners();
    specs.push_back({"libqorbtest_partner_scanengine.so", QORB_MODULE_SCANENGINE, ""});
    specs.push_back({"libqorbtest_partner_rtsadapter.so", QORB_MODULE_RTS_ADAPTER, ""});
    specs.push_back({"libqorbtest_partner_hangtest.so", QORB_MODULE_HANG_TEST, ""});
    specs.push_back({"libqorbtest_partner_dispatch.so", QORB_MODULE_DISPATCHER, ""});
    return specs;
}

const ZvAm_VmId kHost = ZVAM_HOST_VM_ID;

// Copies the int32 in host byte order, which is how the handler reads a module's int32 reply in
// these tests.
std::string Int32(int32_t v)
{
    return std::string((const char *)&v, sizeof(v));
}

// For each test, dir_ is made first, and then modules_ loads, registers and starts the seven
// partner libraries; the destructor unregisters them and unloads them in reverse.
class Relays : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every partner must expose its control functions; otherwise the test stops here before
        // any call through a null pointer.
        for (size_t i = 0; i <= DISPATCH; i++) {
            partner_[i] = modules_.Control(i);
            ASSERT_NE(nullptr, partner_[i].received);
        }
    }
    void Reply(size_t who, uint32_t event_id, const std::string &bytes)
    {
        partner_[who].set_reply(event_id, bytes.data(), (int32_t)bytes.size());
    }
    int Count(size_t who, uint32_t event_id, qorbtest_partner_seen *seen = nullptr)
    {
        return partner_[who].received(event_id, seen);
    }
    // Clears every partner's replies and counts, so each case starts with no answer and a count of
    // zero.
    void Reset()
    {
        for (Partner &p : partner_)
            p.reset();
    }

    /* One request through the command table. */
    using Answer = cmdtest::DirectAnswer;
    // Runs the request through the command table as if it came from the host VM.
    Answer Run(int32_t code, const std::string &body)
    {
        return cmdtest::RunDirect(code, body, ZVAM_HOST_VM_ID);
    }

    cmdtest::WorkDir dir_;
    partnertest::Modules modules_{Partners()};
    Partner partner_[DISPATCH + 1];
};

// The relay functions that take a body and answer with an int.
typedef int (*RawOp)(const ZvAm_VmId &, const uint8_t *, int32_t);

/* Requests answered by the module's int32: the body goes as a copy with
 * its length, or not at all. */
TEST_F(Relays, Int32AnswersAndTheBodiesTheModulesGet)
{
    const std::string body = "request-body";
    struct Case {
        const char *name;
        RawOp op;
        size_t who;
        uint32_t event_id;
        bool passes_body;
    } cases[] = {
        {"rtim_set_config", rtim_set_config, IM, QORB_EVENT_IM_RTIM_SET_CONFIG, true},
        {"im_build_baseline", im_build_baseline, IM, QORB_EVENT_IM_BUILD_BASELINE, false},
        {"im_scan_for_changes", im_scan_for_changes, IM, QORB_EVENT_IM_SCAN_FOR_CHANGES, false},
        {"im_set_ruleset", im_set_ruleset, IM, QORB_EVENT_IM_SET_RULESET, true},
        {"im_migrate_baseline", im_migrate_baseline, IM, QORB_EVENT_IM_MIGRATE_BASELINE, true},
        {"ac_set_rulesets", ac_set_rulesets, AC, QORB_EVENT_AC_SET_RULESETS, true},
        {"ac_set_config", ac_set_config, AC, QORB_EVENT_AC_SET_CONFIG, true},
    };
    // Each case resets the partners, so the count of three below covers only this case's three
    // calls.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Reset();
        /* No reply, and one too short for its int32: no answer. */
        EXPECT_EQ(-1, k.op(kHost, (const uint8_t *)body.data(), (int32_t)body.size()));
        // A three-byte reply is shorter than an int32, so it gives -1 just as no reply does.
        Reply(k.who, k.event_id, "\x07\x00\x00");
        EXPECT_EQ(-1, k.op(kHost, (const uint8_t *)body.data(), (int32_t)body.size()));
        // Only the first four bytes are read; the trailing "more" is ignored and -7 comes back.
        Reply(k.who, k.event_id, Int32(-7) + "more");
        EXPECT_EQ(-7, k.op(kHost, (const uint8_t *)body.data(), (int32_t)body.size()));
        qorbtest_partner_seen seen;
        // All three calls reached the module, including the two answered -1.
        ASSERT_EQ(3, Count(k.who, k.event_id, &seen));
        EXPECT_EQ((uint32_t)QORB_MODULE_CMDHANDLER, seen.source);
        if (k.passes_body) {
            EXPECT_EQ(body.size(), seen.payload_size);
            // The pointer differs from the body's, so the handler sent a copy of the body.
            EXPECT_NE((const void *)body.data(), seen.payload);   /* a copy */
            EXPECT_EQ(body, std::string((const char *)seen.bytes, (size_t)seen.copied));
        } else {
            // Requests that carry no body send a null payload with size 0.
            EXPECT_EQ(nullptr, seen.payload);
            EXPECT_EQ(0u, seen.payload_size);
        }
    }
}

TEST_F(Relays, EmptyBodies)
{
    /* rtim_set_config needs one; im_set_ruleset goes without and the
     * module decides. */
    LogCapture log;
    // An empty body is refused before anything is sent: the count stays 0 and a level-6 line is
    // logged.
    EXPECT_EQ(-1, rtim_set_config(kHost, NULL, 0));
    EXPECT_EQ(0, Count(IM, QORB_EVENT_IM_RTIM_SET_CONFIG));
    EXPECT_TRUE(log.HasLine(6, "rtim_set_config len = 0\n"));
    // im_set_ruleset is sent even with no body, and the module's 3 is the result.
    Reply(IM, QORB_EVENT_IM_SET_RULESET, Int32(3));
    EXPECT_EQ(3, im_set_ruleset(kHost, NULL, 0));
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(IM, QORB_EVENT_IM_SET_RULESET, &seen));
    EXPECT_EQ(nullptr, seen.payload);
}

TEST_F(Relays, InventoryBuildTakesTheFixedRecord)
{
    Reply(AC, QORB_EVENT_AC_BUILD_INVENTORY, Int32(0));
    // The record is 1540 bytes: 1539 bytes are refused without sending, and of 1544 bytes only the
    // first 1540 are sent.
    std::string body(1540, 'r');
    body[0] = 'R';
    EXPECT_EQ(-1, ac_build_inventory(kHost, (const uint8_t *)body.data(), 1539));
    EXPECT_EQ(0, Count(AC, QORB_EVENT_AC_BUILD_INVENTORY));
    body += "tail";
    EXPECT_EQ(0, ac_build_inventory(kHost, (const uint8_t *)body.data(), (int32_t)body.size()));
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(AC, QORB_EVENT_AC_BUILD_INVENTORY, &seen));
    EXPECT_EQ(1540u, seen.payload_size);
    EXPECT_EQ(body.substr(0, 1540), std::string((const char *)seen.bytes, 1540));
}

// Relays that also return a record and its size through the out parameters.
typedef int (*RecordOp)(const ZvAm_VmId &, const uint8_t *, int32_t, void **, int32_t *);

/* Status records: the body lent, the reply taken over with its size. */
TEST_F(Relays, LentBodiesAndRecordsTakenOver)
{
    const std::string body = "status-query";
    struct Case {
        const char *name;
        RecordOp op;
        size_t who;
        uint32_t event_id;
    } cases[] = {
        {"im_get_status", im_get_status, IM, QORB_EVENT_IM_GET_STATUS},
        {"ac_get_status", ac_get_status, AC, QORB_EVENT_AC_GET_STATUS},
        {"ac_check_running_process_status", ac_check_running_process_status, AC,
         QORB_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Reset();
        /* No record, or an empty one, carries no status: no success. */
        for (const char *reply : {(const char *)NULL, ""}) {
            if (reply != NULL)
                Reply(k.who, k.event_id, reply);
            void *record = NULL;
            int32_t size = -5;
            EXPECT_EQ(-1, k.op(kHost, (const uint8_t *)body.data(), (int32_t)body.size(), &record, &size));
            EXPECT_EQ(nullptr, record);
            EXPECT_EQ(-5, size);
        }
        const std::string rec(70, 'S');
        // A 70-byte record is handed to the caller with its size, and the caller frees it.
        Reply(k.who, k.event_id, rec);
        void *record = NULL;
        int32_t size = 0;
        EXPECT_EQ(0, k.op(kHost, (const uint8_t *)body.data(), (int32_t)body.size(), &record, &size));
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(70, size);
        EXPECT_EQ(rec, std::string((const char *)record, 70));
        free(record);
        qorbtest_partner_seen seen;
        ASSERT_EQ(3, Count(k.who, k.event_id, &seen));
        // The payload pointer is the body's own, so the body is lent, not copied.
        EXPECT_EQ((const void *)body.data(), seen.payload);   /* lent */
        EXPECT_EQ(body.size(), seen.payload_size);
    }
}

TEST_F(Relays, StatusWithoutAnswerIsRefusedWithoutBody)
{
    // Through the command table, a status request without a reply gives -1 and neither binary nor
    // text, yet the module still received it once.
    Answer a = Run(ZvAmRqHdr::AC_GET_STATUS, "q");
    EXPECT_EQ(-1, a.rc);
    EXPECT_TRUE(a.bin.empty());
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(1, Count(AC, QORB_EVENT_AC_GET_STATUS));
}

TEST_F(Relays, TextAnswersAreBoundedByTheReply)
{
    /* No NUL in the reply: the answer ends with it, one NUL added. */
    Reply(IM, QORB_EVENT_IM_GET_BASELINE, "baseline");
    // Here the reply has an embedded NUL: the answer is cut at the first NUL and keeps it,
    // "inv\0". "baseline" has no NUL and comes back as nine bytes with one NUL added.
    Reply(AC, QORB_EVENT_AC_GET_INVENTORY, std::string("inv\0junk", 8));
    LogCapture log;
    Answer a = Run(ZvAmRqHdr::IM_GET_BASELINE, "b");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(std::string("baseline\0", 9), a.bin);
    EXPECT_TRUE(log.HasLine(5, "cmd_handler - im_get_baseline done"));
    a = Run(ZvAmRqHdr::AC_GET_INVENTORY, "i");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(std::string("inv\0", 4), a.bin);
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(AC, QORB_EVENT_AC_GET_INVENTORY, &seen));
    // The one-character request body reaches the module as one byte.
    EXPECT_EQ(1u, seen.payload_size);
}

TEST_F(Relays, ApplicationControlMetricsBlockWithItsRealSize)
{
    // The binary block contains zero bytes and comes back whole at five bytes, not cut at the
    // first zero; the request itself sends no payload.
    const std::string block("\x01\x00\x02\x00\x03", 5);
    Reply(AC, QORB_EVENT_AC_GET_METRICS, block);
    Answer a = Run(ZvAmRqHdr::AC_GET_METRICS, "");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(block, a.bin);
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(AC, QORB_EVENT_AC_GET_METRICS, &seen));
    EXPECT_EQ(nullptr, seen.payload);
}

TEST_F(Relays, SensorRequests)
{
    // The indicator reply is valid UTF-8 with a two-byte character and passes; the activity
    // reply's lone 0xFF makes it invalid.
    Reply(QSNE, QORB_EVENT_QSNE_GET_SENSOR_INDICATOR, "{\"indicator\":\"\xc3\xa9\"}");
    Reply(QSNE, QORB_EVENT_QSNE_GET_SENSOR_ACTIVITY, "bad \xff utf-8");
    Reply(QSNE, QORB_EVENT_QSNE_HANDLE_COMMAND, "done");
    Reply(QSNE, QORB_EVENT_QSNE_SET_XDR_CONFIG, Int32(-9));
    Answer a = Run(ZvAmRqHdr::GET_SENSOR_INDICATOR, "q");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("{\"indicator\":\"\xc3\xa9\"}", a.text);
    /* A text that is no UTF-8 is no answer. */
    a = Run(ZvAmRqHdr::GET_SENSOR_ACTIVITY, "q");
    EXPECT_EQ(-1, a.rc);
    EXPECT_EQ("", a.text);
    a = Run(ZvAmRqHdr::SENSOR_HANDLE_COMMAND, "cmd");
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ("done", a.text);
    /* The module's answer is the configuration's result. */
    EXPECT_EQ(-9, Run(ZvAmRqHdr::SENSOR_SET_XDR_CONFIG, "xdr").rc);
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(QSNE, QORB_EVENT_QSNE_GET_SENSOR_INDICATOR, &seen));
    // The indicator request sends a non-null payload with a size of 0.
    EXPECT_EQ(0u, seen.payload_size);             /* without its length */
    EXPECT_NE(nullptr, seen.payload);
    ASSERT_EQ(1, Count(QSNE, QORB_EVENT_QSNE_SET_XDR_CONFIG, &seen));
    // The three-byte body "xdr" is sent with its length.
    EXPECT_EQ(3u, seen.payload_size);
}

TEST_F(Relays, RequestsWithoutTheirBodySendNothing)
{
    LogCapture log;
    struct Case {
        int32_t code;
        size_t who;
        uint32_t event_id;
    } cases[] = {
        {ZvAmRqHdr::RTIM_SET_CONFIG, IM, QORB_EVENT_IM_RTIM_SET_CONFIG},
        {ZvAmRqHdr::SENSOR_HANDLE_COMMAND, QSNE, QORB_EVENT_QSNE_HANDLE_COMMAND},
        {ZvAmRqHdr::GET_RTS_TOPN_SCANNED_FILES, SCANENGINE, QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES},
        {ZvAmRqHdr::GET_RTS_TOPN_BUSY_PROCESS, RTSADAPTER, QORB_EVENT_RTS_ADAPTER_TOPN_BUSY_PROCESS},
        {ZvAmRqHdr::GET_RTS_TOPN_DIR_PATH, RTSADAPTER, QORB_EVENT_RTS_ADAPTER_TOPN_DIR_PATH},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        // An empty body gives -1 and no text, and nothing reaches the module.
        Answer a = Run(k.code, "");
        EXPECT_EQ(-1, a.rc);
        EXPECT_TRUE(a.text.empty());
        EXPECT_EQ(0, Count(k.who, k.event_id));
    }
    EXPECT_TRUE(log.HasLine(3, "Empty request"));
    // The invalid-parameter line is expected three times, matching the three top-N requests among
    // the cases.
    EXPECT_EQ(3, log.Count("[zv_am/3] | Invalid parameter: outputPath=, outputPathLen=0 |"));
}

TEST_F(Relays, TopNRequestsCarryTheOutputPath)
{
    struct Case {
        int32_t code;
        const char *name;
        size_t who;
        uint32_t event_id;
    } cases[] = {
        {ZvAmRqHdr::GET_RTS_TOPN_SCANNED_FILES, "am_get_rts_topn_scanned_files", SCANENGINE,
         QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES},
        {ZvAmRqHdr::GET_RTS_TOPN_BUSY_PROCESS, "am_get_rts_topn_busy_process", RTSADAPTER,
         QORB_EVENT_RTS_ADAPTER_TOPN_BUSY_PROCESS},
        {ZvAmRqHdr::GET_RTS_TOPN_DIR_PATH, "am_get_rts_topn_dir_path", RTSADAPTER,
         QORB_EVENT_RTS_ADAPTER_TOPN_DIR_PATH},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        /* The body has no NUL of its own. */
        Answer a = Run(k.code, "/var/tmp/topn.json");
        EXPECT_EQ(0, a.rc);
        qorbtest_partner_seen seen;
        ASSERT_EQ(1, Count(k.who, k.event_id, &seen));
        EXPECT_EQ(std::string("/var/tmp/topn.json\0", 19),
                  std::string((const char *)seen.bytes, (size_t)seen.copied));
        EXPECT_TRUE(log.HasLine(5, std::string("cmd_handler - ") + k.name + "() done (rc=0)"));
    }
}

TEST_F(Relays, Diagnostics)
{
    LogCapture log;
    // The schedule check goes to the dispatcher with the command handler as its source.
    EXPECT_EQ(0, Run(ZvAmRqHdr::RTS_SCHEDULE_CHECK, "").rc);
    qorbtest_partner_seen seen;
    ASSERT_EQ(1, Count(DISPATCH, QORB_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK, &seen));
    EXPECT_EQ((uint32_t)QORB_MODULE_CMDHANDLER, seen.source);
    // The hang test goes to the hang-test module with MAIN as its source, not the command handler.
    EXPECT_EQ(0, Run(ZvAmRqHdr::IPC_HANG_TEST, "").rc);
    ASSERT_EQ(1, Count(HANGTEST, QORB_EVENT_HANG_TEST_IPC_HANG, &seen));
    EXPECT_EQ((uint32_t)QORB_MODULE_MAIN, seen.source);
    EXPECT_TRUE(log.HasLine(6, "am_rts_schedule_check"));
    EXPECT_TRUE(log.HasLine(5, "cmd_handler - am_ipc_hang_test() doing"));
    EXPECT_TRUE(log.HasLine(5, "cmd_handler - am_ipc_hang_test() done"));
}

} // namespace
