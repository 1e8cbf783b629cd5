/* The process step of the exclusion decision: a synchronous query to the
 * process-exclusion module, whose reply byte decides. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../../common/events/events_test_util.h"
#include "scanctrl_am_config.h"

using namespace qorb_test;

namespace {

// The layout must match what the module sends, since answer ignores any payload whose size differs
// from sizeof(Query).
struct Query {
    int32_t kind;
    int32_t zero;
    const char *image_path;
    uint64_t reserved[2];
};

// These record the last query. The path is reset to "-" before each case, so an unchanged "-"
// proves no query was sent.
std::string g_seen_path;
int g_seen_kind = 0;

// answer always returns 0. It replies with a one-byte buffer only for two paths, 1 for backup and
// 0 for zero. Any other path gets no reply.
int answer(qorb_event *ev, void **reply, uint64_t *size)
{
    if (ev->event_id != QORB_EVENT_PROCESS_EXCLUSION_QUERY || ev->payload_size != sizeof(Query))
        return 0;
    const Query *q = static_cast<const Query *>(ev->payload);
    g_seen_kind = q->kind;
    g_seen_path = q->image_path ? q->image_path : "";
    if (g_seen_path == "/usr/bin/backup" || g_seen_path == "/usr/bin/zero") {
        uint8_t *r = static_cast<uint8_t *>(malloc(1));
        *r = g_seen_path == "/usr/bin/backup" ? 1 : 0;
        *reply = r;
        *size = 1;
    }
    return 0;
}

}  // namespace

TEST(ProcessExclusion, TheModuleAnswerDecides)
{
    ASSERT_NE(nullptr, init_qorb_ctx());
    TestModule procexcl;
    procexcl.on_event = answer;
    // The answering module is registered under the process-exclusion id, so the synchronous query
    // reaches answer.
    ASSERT_TRUE(RegisterTestModule(&procexcl, QORB_MODULE_PROCEXCL));

    qorb_am_config *c = qorb_event_new_am_config();
    scanctrl_am_config_info_t *info = am_config_info_new(c);
    qorb_scan_result *r = qorb_event_new_scan_result();
    r->profile = 1;
    r->target = strdup("/data/file.txt");
    // Only a reply byte of 1 yields SCANCTRL_EXCL_PROCESS. A zero byte and a missing reply both
    // give 0.
    struct { const char *image; int result; } cases[] = {
        {"/usr/bin/backup", SCANCTRL_EXCL_PROCESS},
        {"/usr/bin/zero", 0},       /* a zero byte */
        {"/usr/bin/other", 0},      /* no reply */
        {NULL, 0},                  /* no process: no query */
    };
    for (const auto &k : cases) {
        free(r->process_image_path);
        r->process_image_path = k.image ? strdup(k.image) : NULL;
        g_seen_path = "-";
        // The first argument is null throughout. The decision is driven by info and r alone.
        EXPECT_EQ(file_in_exclude_table(NULL, info, r), k.result) << (k.image ? k.image : "none");
        if (k.image) {
            EXPECT_EQ(g_seen_path, k.image);
            // Each query sent carries kind 1 and the exact image path.
            EXPECT_EQ(g_seen_kind, 1);
        } else {
            EXPECT_EQ(g_seen_path, "-");
        }
    }
    /* A path kind outside the wildcard steps asks nobody. */
    r->path_kind = 1;
    // Even a path that would be excluded gives 0 once path_kind is 1.
    free(r->process_image_path);
    r->process_image_path = strdup("/usr/bin/backup");
    EXPECT_EQ(file_in_exclude_table(NULL, info, r), 0);
    qorb_event_free_scan_result(r);
    am_config_info_delete(info);
    // The module is unregistered so later tests do not reach answer.
    ModuleMgr::GetInstance()->UnregisterModule(QORB_MODULE_PROCEXCL);
}
