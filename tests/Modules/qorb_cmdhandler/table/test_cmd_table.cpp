/* The command table over "am_cmd_socket" and called directly: codes
 * without a row, the enable commands' body check, and which operation each
 * row runs. */
#include <gtest/gtest.h>

#include <string>

#include "cmd_handler_module.h"
#include "cmd_ops.h"
#include "cmd_rq.h"
#include "cmd_test_util.h"
#include "cmd_watchdog.h"

namespace {

using cmdtest::Client;
using cmdtest::LogCapture;

// Each test starts the module's server and connects one client, then drives it over the socket.
class CmdTableSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log mask is set before Start so that lines logged by the module's threads from their
        // start are kept.
        qorb_log_set_mask(0xff);   /* before the module's threads run */
        ASSERT_TRUE(server_.Start());
        ASSERT_TRUE(client_.Connect());
    }
    void TearDown() override { server_.Unload(); }

    // Sequence numbers rise by one per request, and each reply must echo its request's number. An
    // ASSERT failure here returns only from this helper, not from the test.
    void Roundtrip(int32_t code, const std::string &body, ZvAmRspHdr &rsp, std::string &reply)
    {
        ASSERT_TRUE(client_.SendRequest(code, ++seq_, body, ZVAM_HOST_VM_ID));
        ASSERT_TRUE(client_.ReadReply(rsp, reply));
        EXPECT_EQ(seq_, rsp.seq);
    }

    // Members are built in declaration order, so dir_ exists before server_ is constructed and
    // outlives it.
    cmdtest::WorkDir dir_;
    cmdtest::Server server_{get_qorb_operations()};
    Client client_;
    int32_t seq_ = 0;
};

TEST_F(CmdTableSocket, CodesWithoutARowAnswerMinusOneAndKeepTheConnection)
{
    LogCapture log(false);
    // Code 21 carries a body so the check also covers that an unknown code's body is consumed and
    // the next request is not misread.
    for (int32_t code : {0, 21, 50, -7}) {
        SCOPED_TRACE(code);
        ZvAmRspHdr rsp;
        std::string reply;
        Roundtrip(code, code == 21 ? "body" : "", rsp, reply);
        EXPECT_EQ(-1, rsp.result);
        EXPECT_EQ(0, rsp.length);
        EXPECT_TRUE(reply.empty());
        // The surrounding "| ... |" stops one code's line from matching another, such as 5 within
        // 50.
        EXPECT_EQ(1, log.Count("| [AMCMDIPC] unexpected type code " + std::to_string(code) + " |"));
    }
    // A known request on the same connection still succeeds after the unknown ones, showing the
    // connection was kept.
    ZvAmRspHdr rsp;
    std::string reply;
    Roundtrip(ZvAmRqHdr::GET_ZVVA_STATUS, "", rsp, reply);
    EXPECT_EQ(0, rsp.result);
    // Position 0 means the reply starts with that element.
    EXPECT_EQ(0u, reply.find("<ZvvaStatus ")) << reply;
}

TEST_F(CmdTableSocket, EnableCommandsNeedFourBytes)
{
    for (int32_t code : {ZvAmRqHdr::SAPSCAN_ABILITY, ZvAmRqHdr::SELF_PROTECTION}) {
        LogCapture log(false);
        const std::string name = code == ZvAmRqHdr::SAPSCAN_ABILITY ? "SAPSCAN_ABILITY" : "SELF_PROTECTION";
        SCOPED_TRACE(name);
        const std::string line = "[zv_am/3] | [AMCMDIPC] do_rq(" + name + ") -- set enable to (valid:0x";
        // An empty body and a 3-byte body are each refused with -1. No log line appears, so the
        // body check runs before the operation.
        for (const std::string &body : {std::string(), std::string("\x01\x00\x00", 3)}) {
            ZvAmRspHdr rsp;
            std::string reply;
            Roundtrip(code, body, rsp, reply);
            EXPECT_EQ(-1, rsp.result) << body.size();
            EXPECT_EQ(0, rsp.length);
        }
        EXPECT_EQ(0, log.Count(line));
        ZvAmRspHdr rsp;
        std::string reply;
        // The first four bytes are read little-endian as the enable value: 1, then 0. The two
        // trailing bytes of the 6-byte body are ignored.
        Roundtrip(code, std::string("\x01\x00\x00\x00", 4), rsp, reply);
        Roundtrip(code, std::string("\x00\x00\x00\x00\x07\x07", 6), rsp, reply);
        EXPECT_EQ(2, log.Count(line));
        EXPECT_EQ(1, log.Count("), (enable:1) | "));
        EXPECT_EQ(1, log.Count("), (enable:0) | "));
    }
}

/* Runs one request through the table with the module stopping, so that
 * each operation, asked first whether it may run, names itself. */
class CmdTableDirect : public ::testing::Test {
protected:
    // While am_cmd_handler_stop is 1, each operation refuses and logs its own name. The flag is
    // global, so TearDown restores it for later tests.
    void SetUp() override { am_cmd_handler_stop.store(1); }
    void TearDown() override { am_cmd_handler_stop.store(0); }

    // The header's data_len is the body length, and do_rq is called without the socket. A refused
    // operation must write neither text nor a binary block.
    int Run(int32_t code, const std::string &body)
    {
        ZvAmRqHdr hdr = cmdtest::MakeHeader(code, 1, (int32_t)body.size(), ZVAM_HOST_VM_ID);
        cmd_reply_text text;
        cmd_reply_text_init(&text);
        void *bin = NULL;
        int32_t bin_len = 0;
        int rc = do_rq(&hdr, body.empty() ? NULL : (const uint8_t *)body.data(), hdr.data_len, &text,
                       &bin, &bin_len);
        EXPECT_EQ(0u, text.len);
        EXPECT_EQ(nullptr, bin);
        cmd_reply_text_free(&text);
        return rc;
    }

    cmdtest::WorkDir dir_;
};

TEST_F(CmdTableDirect, EachRowRunsItsOperation)
{
    // Each row gets a body that passes its own check, such as four bytes for the enable rows, so
    // that the operation is actually reached.
    const std::string four("\x01\x00\x00\x00", 4);
    struct Case {
        int32_t code;
        const char *op;
        std::string body;
    } cases[] = {
        {ZvAmRqHdr::GLOBAL_CONFIG, "am_set_global_config", "<AmGlobalConfig/>"},
        {ZvAmRqHdr::VM_CONFIG, "am_set_vm_config", "<AmSecurityConfig/>"},
        {ZvAmRqHdr::SCAN_ENQUEUE_SCHEDULED, "am_scan_enqueue_scheduled", ""},
        {ZvAmRqHdr::SCAN_ENQUEUE_MANUAL, "am_scan_enqueue_manual", ""},
        {ZvAmRqHdr::SCAN_CANCEL, "am_scan_cancel", ""},
        {ZvAmRqHdr::SCAN_GET_STATUS, "am_scan_get_status", ""},
        {ZvAmRqHdr::UPDATE_ENGINE, "am_update_engine", ""},
        {ZvAmRqHdr::UPDATE_PATTERN, "am_update_pattern", ""},
        {ZvAmRqHdr::GET_ZVVA_STATUS, "am_get_zvva_status", ""},
        {ZvAmRqHdr::DELETE_VM, "am_delete_vm", ""},
        {ZvAmRqHdr::STOP_VM, "am_stop_vm", ""},
        {ZvAmRqHdr::VMOTION_SAVE, "am_vmotion_save", ""},
        {ZvAmRqHdr::VMOTION_RESTORE, "am_vmotion_restore", ""},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_BASELINE, "im_scan_enqueue_baseline", ""},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_INCREMENTAL, "im_scan_enqueue_incremental", ""},
        {ZvAmRqHdr::QUARANTINE_FILE_RESTORE, "am_quarantine_file_restore", "abc"},
        {ZvAmRqHdr::RECOMMENDATION_SCAN, "am_recommendation_scan", "{}"},
        {ZvAmRqHdr::NOTIFY, "am_notify", "note"},
        {ZvAmRqHdr::SAPSCAN_ABILITY, "am_set_sapscan_ability", four},
        {ZvAmRqHdr::GET_METRICS, "am_get_metrics", ""},
        {ZvAmRqHdr::RTS_SCHEDULE_CHECK, "am_rts_schedule_check", ""},
        {ZvAmRqHdr::AC_BUILD_INVENTORY, "ac_build_inventory", "x"},
        {ZvAmRqHdr::AC_GET_INVENTORY, "ac_get_inventory", "x"},
        {ZvAmRqHdr::AC_SET_RULESETS, "ac_set_rulesets", "x"},
        {ZvAmRqHdr::AC_SET_CONFIG, "ac_set_config", "x"},
        {ZvAmRqHdr::AC_GET_STATUS, "ac_get_status", "x"},
        {ZvAmRqHdr::AC_GET_METRICS, "ac_get_metrics", ""},
        {ZvAmRqHdr::AC_CHECK_RUNNING_PROCESS_STATUS, "ac_check_running_process_status", "x"},
        {ZvAmRqHdr::GET_SENSOR_INDICATOR, "am_get_sensor_indicator", "x"},
        {ZvAmRqHdr::GET_SENSOR_ACTIVITY, "am_get_sensor_activity", "x"},
        {ZvAmRqHdr::STOP_PROCESS, "am_stop_process", ""},
        {ZvAmRqHdr::RTIM_SET_CONFIG, "rtim_set_config", "x"},
        {ZvAmRqHdr::SENSOR_SET_XDR_CONFIG, "sensor_set_xdr_config", "x"},
        {ZvAmRqHdr::GET_RTS_TOPN_SCANNED_FILES, "am_get_rts_topn_scanned_files", "/tmp/topn"},
        {ZvAmRqHdr::GET_RTS_TOPN_BUSY_PROCESS, "am_get_rts_topn_busy_process", "/tmp/topn"},
        {ZvAmRqHdr::GET_RTS_TOPN_DIR_PATH, "am_get_rts_topn_dir_path", "/tmp/topn"},
        {ZvAmRqHdr::IPC_HANG_TEST, "am_ipc_hang_test", ""},
        {ZvAmRqHdr::SENSOR_HANDLE_COMMAND, "sensor_handle_command", "x"},
        {ZvAmRqHdr::SELF_PROTECTION, "am_set_self_protection", four},
        {ZvAmRqHdr::IM_BUILD_BASELINE, "im_build_baseline", "x"},
        {ZvAmRqHdr::IM_SCAN_FOR_CHANGES, "im_scan_for_changes", "x"},
        {ZvAmRqHdr::IM_SET_RULESET, "im_set_ruleset", "x"},
        {ZvAmRqHdr::IM_GET_STATUS, "im_get_status", "x"},
        {ZvAmRqHdr::IM_MIGRATE_BASELINE, "im_migrate_baseline", "x"},
        {ZvAmRqHdr::IM_GET_BASELINE, "im_get_baseline", "x"},
        {ZvAmRqHdr::SAP_GET_STATUS, "sap_get_status", ""},
        {ZvAmRqHdr::QUARANTINE_FILE_DELETE, "am_quarantine_file_delete", "name.qtn"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.op);
        LogCapture log;
        EXPECT_EQ(-1, Run(k.code, k.body));
        // The pattern matches the logged text exactly as the handler writes it.
        EXPECT_EQ(1, log.Count(std::string("cmd_handler - Ingore ") + k.op + "() since"));
    }
}

/* Nothing but the command handler runs here: every command that a
 * module carries out answers -1, with a line naming that module, and
 * never claims it was done. */
TEST(CmdTableWithoutModules, CommandsWhoseModuleIsAbsentAnswerMinusOne)
{
    // No server is started and am_cmd_handler_stop stays 0, so each operation runs and finds its
    // module absent.
    cmdtest::WorkDir dir;
    const std::string four("\x01\x00\x00\x00", 4);
    const std::string inventory(1540, 'i');
    struct Case {
        int32_t code;
        std::string body;
        uint32_t module;
    } cases[] = {
        {ZvAmRqHdr::UPDATE_PATTERN, "", QORB_MODULE_DISPATCHER},
        {ZvAmRqHdr::DELETE_VM, "", QORB_MODULE_DISPATCHER},
        {ZvAmRqHdr::RTS_SCHEDULE_CHECK, "", QORB_MODULE_DISPATCHER},
        {ZvAmRqHdr::GET_RTS_TOPN_SCANNED_FILES, "/tmp/topn", QORB_MODULE_SCANENGINE},
        {ZvAmRqHdr::GET_RTS_TOPN_BUSY_PROCESS, "/tmp/topn", QORB_MODULE_RTS_ADAPTER},
        {ZvAmRqHdr::GET_RTS_TOPN_DIR_PATH, "/tmp/topn", QORB_MODULE_RTS_ADAPTER},
        {ZvAmRqHdr::IPC_HANG_TEST, "", QORB_MODULE_HANG_TEST},
        {ZvAmRqHdr::SCAN_ENQUEUE_SCHEDULED, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::SCAN_ENQUEUE_MANUAL, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::SCAN_CANCEL, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::STOP_VM, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::VMOTION_SAVE, "", QORB_MODULE_DISPATCHER},
        {ZvAmRqHdr::VMOTION_RESTORE, "", QORB_MODULE_RTSCAN},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_BASELINE, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::IM_SCAN_ENQUEUE_INCREMENTAL, "", QORB_MODULE_ODSCAN},
        {ZvAmRqHdr::QUARANTINE_FILE_RESTORE, "abc", QORB_MODULE_SCANENGINE},
        {ZvAmRqHdr::RECOMMENDATION_SCAN, "{}", QORB_MODULE_RECOMMENDATION_SCAN},
        {ZvAmRqHdr::SAPSCAN_ABILITY, four, QORB_MODULE_SAP},
        {ZvAmRqHdr::AC_BUILD_INVENTORY, inventory, QORB_MODULE_AC},
        {ZvAmRqHdr::AC_GET_INVENTORY, "x", QORB_MODULE_AC},
        {ZvAmRqHdr::AC_SET_RULESETS, "x", QORB_MODULE_AC},
        {ZvAmRqHdr::AC_SET_CONFIG, "x", QORB_MODULE_AC},
        {ZvAmRqHdr::AC_GET_STATUS, "x", QORB_MODULE_AC},
        {ZvAmRqHdr::AC_GET_METRICS, "", QORB_MODULE_AC},
        {ZvAmRqHdr::AC_CHECK_RUNNING_PROCESS_STATUS, "x", QORB_MODULE_AC},
        {ZvAmRqHdr::GET_SENSOR_INDICATOR, "x", QORB_MODULE_QSNE},
        {ZvAmRqHdr::GET_SENSOR_ACTIVITY, "x", QORB_MODULE_QSNE},
        {ZvAmRqHdr::RTIM_SET_CONFIG, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::SENSOR_SET_XDR_CONFIG, "x", QORB_MODULE_QSNE},
        {ZvAmRqHdr::SENSOR_HANDLE_COMMAND, "x", QORB_MODULE_QSNE},
        {ZvAmRqHdr::SELF_PROTECTION, four, QORB_MODULE_RTS_ADAPTER},
        {ZvAmRqHdr::IM_BUILD_BASELINE, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::IM_SCAN_FOR_CHANGES, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::IM_SET_RULESET, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::IM_GET_STATUS, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::IM_MIGRATE_BASELINE, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::IM_GET_BASELINE, "x", QORB_MODULE_IM},
        {ZvAmRqHdr::QUARANTINE_FILE_DELETE, "name.qtn", QORB_MODULE_SCANENGINE},
    };
    // Each command must answer -1 with no text or block, log one line naming its module, and log
    // no " done".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        LogCapture log;
        cmdtest::DirectAnswer a = cmdtest::RunDirect(k.code, k.body, "vm-a");
        EXPECT_EQ(-1, a.rc);
        EXPECT_TRUE(a.text.empty());
        EXPECT_TRUE(a.bin.empty());
        char module[16];
        // The module id is written as "0x" and eight lowercase hex digits, as the log line has it.
        // That takes 11 bytes with the NUL, within the 16 given.
        snprintf(module, sizeof(module), "0x%08x", k.module);
        EXPECT_EQ(1, log.Count(std::string("failed: module ") + module + " is not loaded"));
        EXPECT_EQ(0, log.Count(" done"));
    }
}

/* Refused, the synchronous manual scan still answers: 0 and a report
 * whose code says the daemon is shutting down. */
TEST_F(CmdTableDirect, SyncManualScanAnswersShutdownReport)
{
    const std::string body = "{}";
    ZvAmRqHdr hdr = cmdtest::MakeHeader(ZvAmRqHdr::SCAN_SYNC_MANUAL, 1, (int32_t)body.size(), ZVAM_HOST_VM_ID);
    cmd_reply_text text;
    cmd_reply_text_init(&text);
    void *bin = NULL;
    int32_t bin_len = 0;
    LogCapture log;
    // Even when refused, this row returns 0. Its report travels in the text slot, not as a binary
    // block.
    EXPECT_EQ(0, do_rq(&hdr, (const uint8_t *)body.data(), hdr.data_len, &text, &bin, &bin_len));
    EXPECT_EQ("{\"errorCode\":247,\"numOfFileScanned\":0,\"numOfFileInfected\":0,\"infectedFiles\":[]}",
              std::string((const char *)text.data, text.len));
    EXPECT_EQ(1, log.Count("cmd_handler - Ingore am_scan_sync_manual() since"));
    EXPECT_EQ(nullptr, bin);
    cmd_reply_text_free(&text);
}

TEST_F(CmdTableDirect, EnableCommandsWithoutFourBytesRunNothing)
{
    for (int32_t code : {ZvAmRqHdr::SAPSCAN_ABILITY, ZvAmRqHdr::SELF_PROTECTION}) {
        for (const std::string &body : {std::string(), std::string("\x01\x02\x03", 3)}) {
            LogCapture log;
            EXPECT_EQ(-1, Run(code, body));
            // No "Ingore" line shows the short body is rejected before the operation's stop check
            // runs.
            EXPECT_EQ(0, log.Count("cmd_handler - Ingore")) << code << " " << body.size();
            EXPECT_EQ(0, log.Count("set enable"));
        }
    }
}

/* The recommendation scan's time-out comes from the last applied global
 * configuration; below 1 it is 570. */
TEST_F(CmdTableDirect, GlobalConfigurationSetsTheRecommendationTimeout)
{
    // The stop flag is cleared so the configuration is really applied. The timeout global is read
    // after each document.
    am_cmd_handler_stop.store(0);
    LogCapture log;
    struct Case {
        const char *doc;
        int32_t timeout;
    } cases[] = {
        {"<AmGlobalConfig timeoutEpsecScanRequest=\"900\"/>", 900},
        {"<AmGlobalConfig timeoutEpsecScanRequest=\"0\"/>", 570},
        {"<AmGlobalConfig timeoutEpsecScanRequest=\"33\"/>", 33},
        {"<AmGlobalConfig timeoutEpsecScanRequest=\"-5\"/>", 570},
        {"<AmGlobalConfig/>", 570},
    };
    for (const Case &k : cases) {
        ZvAmRqHdr hdr = cmdtest::MakeHeader(ZvAmRqHdr::GLOBAL_CONFIG, 1, (int32_t)strlen(k.doc));
        cmd_reply_text text;
        cmd_reply_text_init(&text);
        void *bin = NULL;
        int32_t bin_len = 0;
        do_rq(&hdr, (const uint8_t *)k.doc, hdr.data_len, &text, &bin, &bin_len);
        cmd_reply_text_free(&text);
        // Any block the operation handed over is freed here. free(NULL) does nothing.
        free(bin);
        EXPECT_EQ(k.timeout, timeoutEpsecScanRequest.load()) << k.doc;
    }
}

} // namespace
