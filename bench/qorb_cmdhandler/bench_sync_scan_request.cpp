/* The synchronous manual scan's command with 10 000 to 200 000 paths: the
 * request body through the command table (its text, the JSON and the
 * request record) up to the report that the manual-scan service is not
 * running.  Time grows with the paths in proportion; a look-up of each
 * path by its position, which walks the list from its head, made 80 000
 * paths take many seconds. */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cmd_reply.h"
#include "cmd_rq.h"
#include "cmd_vm_id.h"
#include "qorb_log.h"

namespace {

std::string Request(int paths)
{
    std::string text = "{\"batchID\":\"b\",\"traceID\":\"t\",\"action\":1,\"fileLists\":[";
    for (int i = 0; i < paths; i++) {
        if (i > 0)
            text += ',';
        text += "\"/srv/data/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bin\"";
    }
    return text + "]}";
}

void BM_SyncScanRequest(benchmark::State &state)
{
    qorb_log_set_mask(0);
    const std::string body = Request((int)state.range(0));
    ZvAmRqHdr hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.version = 1;
    hdr.code = ZvAmRqHdr::SCAN_SYNC_MANUAL;
    hdr.data_len = (int32_t)body.size();
    strcpy(hdr.vm_id, ZVAM_HOST_VM_ID);
    for (auto _ : state) {
        cmd_reply_text text;
        cmd_reply_text_init(&text);
        void *bin = NULL;
        int32_t bin_len = 0;
        int rc = do_rq(&hdr, (const uint8_t *)body.data(), hdr.data_len, &text, &bin, &bin_len);
        /* The service is absent here: the request was read whole. */
        std::string report(text.data != NULL ? (const char *)text.data : "", text.len);
        if (rc != 0 || report.find("\"errorCode\":251") == std::string::npos)
            state.SkipWithError("the request was not read");
        cmd_reply_text_free(&text);
        free(bin);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * (int64_t)body.size());
}
BENCHMARK(BM_SyncScanRequest)->Arg(10000)->Arg(80000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
