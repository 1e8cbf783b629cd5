/* The synchronous manual scan with the manual-scan service present: its
 * reply becomes the report; no reply, or a failed send, is code 255. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cmd_ops.h"
#include "cmd_peer_modules.h"
#include "cmd_watchdog.h"
#include "qorb_payload_ods.h"

namespace {

// The request each test sends: batch "b9", trace "t9", action 2 and one file. The code-255 reply
// echoes the batch and trace IDs, and the service receives the action as 4.
const char *kRequest = "{\"batchID\":\"b9\",\"traceID\":\"t9\",\"action\":2,\"fileLists\":[\"/scan/eicar.com\"]}";

// Runs the synchronous manual scan for the host VM and returns the reply as UTF-8. The call must
// return 0 even when the reply carries error code 255 or 247.
std::string Scan()
{
    ZvAm_VmId vm = ZVAM_HOST_VM_ID;
    wxString reply;
    EXPECT_EQ(0, am_scan_sync_manual(vm, wxString::FromUTF8(kRequest), reply));
    return std::string(reply.utf8_str());
}

/* A path that is not UTF-8 is sent mended, never as an empty report. */
TEST(SyncScan, ServiceReplyBecomesTheReport)
{
    // Each case pairs the path the service reports with the path the report shows. The invalid
    // bytes \xff and \xfe each become U+FFFD.
    const struct {
        const char *path;
        const char *shown;
    } cases[] = {
        {"/scan/eicar.com", "/scan/eicar.com"},
        {"/scan/\xff\xfe.com", "/scan/\xef\xbf\xbd\xef\xbf\xbd.com"},
    };
    for (const auto &c : cases) {
        // Each case installs the peers with the service present and resets them before it
        // registers its own handler.
        cmdpeers::Install(true);
        cmdpeers::Reset();
        std::string seen_file;
        int16_t seen_action = 0;
        // Answers the sync event as the service would. It records the request's file and action,
        // then attaches a reply with one infected file, along with the function that frees that
        // reply.
        cmdpeers::Inspect(QORB_EVENT_AMSCAN_MS_SYNC, [&](qorb_event *ev) {
            const qorb_ods_sync_request *rq = (const qorb_ods_sync_request *)ev->payload;
            // A request with any file count other than one leaves seen_file empty, so the check
            // below fails.
            seen_file = rq->n_file == 1 ? rq->files[0] : "";
            seen_action = rq->action;
            qorb_convert_ods_sync_result *r = qorb_event_new_convert_ods_sync_result();
            r->result = 0;
            r->response = qorb_event_new_ods_sync_response();
            r->response->num_scanned = 1;
            r->response->num_infected = 1;
            qorb_ods_sync_infected_file *f = qorb_event_new_ods_sync_infected_file();
            f->path = strdup(c.path);
            f->virus_name = strdup("Eicar_test_file");
            // The report turns this action 2 into "action":3 and shows quarantine ID "q1" as
            // "q1.qtn".
            f->action = 2;
            f->quarantine_id = strdup("q1");
            r->response->infected_files = f;
            ev->reply = r;
            ev->reply_size = sizeof(*r);
            ev->reply_release = (qorb_release_fn)qorb_event_free_convert_ods_sync_result;
        });
        // A successful report carries no batchID or traceID, unlike the code-255 reply.
        EXPECT_EQ(std::string("{\"errorCode\":0,\"numOfFileScanned\":1,\"numOfFileInfected\":1,\"infectedFiles\":"
                              "[{\"eventType\":\"am\",\"event\":{\"path\":\"") +
                      c.shown +
                      "\",\"virusName\":\"Eicar_test_file\",\"virusMajorType\":0,"
                      "\"action\":3,\"quarantineID\":\"q1.qtn\",\"errorCode\":0}}]}",
                  Scan())
            << c.path;
        // The request path reaches the service unchanged, whatever path the reply names.
        EXPECT_EQ("/scan/eicar.com", seen_file);
        EXPECT_EQ(4, seen_action);
    }
}

// No handler is registered, so no reply comes. The report is code 255 with the request's IDs and
// zero counts.
TEST(SyncScan, NoReplyIsCode255WithTheRequest)
{
    cmdpeers::Install(true);
    cmdpeers::Reset();
    EXPECT_EQ("{\"errorCode\":255,\"batchID\":\"b9\",\"traceID\":\"t9\",\"numOfFileScanned\":0,"
              "\"numOfFileInfected\":0,\"infectedFiles\":[]}",
              Scan());
}

TEST(SyncScan, ShuttingDownIsCode247)
{
    cmdpeers::Install(true);
    // With the stop flag set, the reply is code 247 without the request's IDs. The flag is cleared
    // afterwards so later tests run normally.
    am_cmd_handler_stop.store(1);
    EXPECT_EQ("{\"errorCode\":247,\"numOfFileScanned\":0,\"numOfFileInfected\":0,\"infectedFiles\":[]}", Scan());
    am_cmd_handler_stop.store(0);
}

}  // namespace
