/* Manual-scan, on-demand scan and notice payloads: every free function
 * releases the whole record (ASan checks) and accepts NULL. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qorb_payload_notice.h"
#include "qorb_payload_ods.h"

namespace {

qorb_ods_sync_request *full_sync_request()
{
    // The request has a batch ID, a trace ID and a three-slot file array whose middle entry is
    // null. The free function has to skip null entries within n_file.
    qorb_ods_sync_request *r = qorb_event_new_ods_sync_request();
    r->batch_id = strdup("batch");
    // trace_id is a fixed array inside the struct, so snprintf bounds the write and nothing is
    // freed for it.
    snprintf(r->trace_id, sizeof(r->trace_id), "trace");
    r->n_file = 3;
    r->files = (char **)calloc(3, sizeof(char *));
    r->files[0] = strdup("/a");
    r->files[2] = strdup("/c");   /* [1] absent */
    return r;
}

qorb_ods_sync_response *full_sync_response()
{
    qorb_ods_sync_response *r = qorb_event_new_ods_sync_response();
    r->summary = strdup("done");
    r->num_scanned = 3;
    r->num_infected = 2;
    // Two nodes are pushed at the head of infected_files, matching num_infected; each node's three
    // strings go with the response.
    for (int i = 0; i < 2; i++) {
        qorb_ods_sync_infected_file *f = qorb_event_new_ods_sync_infected_file();
        f->path = strdup("/a");
        f->virus_name = strdup("Eicar");
        f->quarantine_id = strdup("q");
        f->next = r->infected_files;
        r->infected_files = f;
    }
    return r;
}

qorb_rtscan_filter *small_filter()
{
    // A one-directory filter that the command free functions are expected to release.
    qorb_rtscan_filter *f = (qorb_rtscan_filter *)calloc(1, sizeof(*f));
    f->n_scan_dir = 1;
    f->scan_dir = (char **)calloc(1, sizeof(char *));
    f->scan_dir[0] = strdup("/srv");
    return f;
}

TEST(Payloads, ManualScanRecordsFreeEverything)
{
    // Freed directly after building; the leak checker reports anything left behind.
    qorb_event_free_ods_sync_request(full_sync_request());
    qorb_event_free_ods_sync_response(full_sync_response());

    // The convert result holds a request and a response, and its free releases both.
    qorb_convert_ods_sync_result *c = qorb_event_new_convert_ods_sync_result();
    ASSERT_NE(nullptr, c);
    c->request = full_sync_request();
    c->response = full_sync_response();
    qorb_event_free_convert_ods_sync_result(c);

    /* A request whose array is missing or empty. */
    qorb_ods_sync_request *r = qorb_event_new_ods_sync_request();
    // n_file is 5 while files is null, so the free cannot index the array by the count alone.
    r->n_file = 5;
    qorb_event_free_ods_sync_request(r);

    // Each free function must accept null.
    qorb_event_free_ods_sync_request(nullptr);
    qorb_event_free_ods_sync_response(nullptr);
    qorb_event_free_ods_sync_infected_files(nullptr);
    qorb_event_free_convert_ods_sync_result(nullptr);
}

TEST(Payloads, OnDemandCommandsFreeTheirFilter)
{
    // The command owns both its filter and its text.
    qorb_event_ods_cmd *cmd = (qorb_event_ods_cmd *)calloc(1, sizeof(*cmd));
    cmd->filter = small_filter();
    cmd->text = strdup("start");
    qorb_event_free_ods_cmd(cmd);

    qorb_event_ods_cmd_result *res = (qorb_event_ods_cmd_result *)calloc(1, sizeof(*res));
    res->filter = small_filter();
    qorb_event_free_ods_cmd_result(res);

    qorb_event_free_ods_cmd(nullptr);
    qorb_event_free_ods_cmd_result(nullptr);
}

TEST(Payloads, NoticesFreeEverything)
{
    qorb_patterns_version *head = nullptr;
    for (int i = 0; i < 3; i++) {
        // Three nodes are linked by inserting at the head; freeing the head must walk the whole
        // chain.
        qorb_patterns_version *v = (qorb_patterns_version *)calloc(1, sizeof(*v));
        snprintf(v->display_name, sizeof(v->display_name), "Pattern %d", i);
        v->next = head;
        head = v;
    }
    qorb_event_free_patterns_version(head);

    qorb_hc_cat_common *hc = (qorb_hc_cat_common *)calloc(1, sizeof(*hc));
    hc->text = strdup("disk");
    qorb_event_free_hc_cat_common(hc);

    qorb_nebu_connection *nc = (qorb_nebu_connection *)calloc(1, sizeof(*nc));
    nc->server = strdup("srv");
    nc->reason = strdup("timeout");
    qorb_event_free_nebu_connection(nc);

    qorb_get_notifications *gn = (qorb_get_notifications *)calloc(1, sizeof(*gn));
    gn->vm_id = strdup("vm");
    // list is an opaque 32-byte block, freed as a single block.
    gn->list = malloc(32);
    qorb_event_free_get_notifications(gn);

    qorb_event_free_patterns_version(nullptr);
    qorb_event_free_hc_cat_common(nullptr);
    qorb_event_free_nebu_connection(nullptr);
    qorb_event_free_get_notifications(nullptr);
}

} // namespace
