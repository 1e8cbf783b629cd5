// The scanner under memory exhaustion: the allocator fails at a chosen
// allocation.  Table building logs and reports every table it could not
// build; a scan whose root cannot be made finds nothing; a child that
// cannot grow drops the input offered to it and its creator goes on.  The
// allocator is replaced for this program only, so the test is not built
// with the sanitizers, which bring their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"
#include "scan_test_util.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

namespace {

thread_local int fail_countdown = -1;   // allocations left before the failing one; -1 off
thread_local int realloc_countdown = -1;
thread_local bool failed_once = false;

bool fail_now(int &countdown)
{
    if (countdown < 0)
        return false;
    if (countdown-- > 0)
        return false;
    failed_once = true;
    return true;
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    return fail_now(fail_countdown) ? nullptr : __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    return fail_now(fail_countdown) ? nullptr : __libc_calloc(count, size);
}

extern "C" void *realloc(void *p, size_t size)
{
    return fail_now(realloc_countdown) ? nullptr : __libc_realloc(p, size);
}

namespace {

bool failure_logged(const LogCapture &log)
{
    for (const std::string &l : log.lines)
        if (l.rfind("[zv_am/3] | bt_", 0) == 0 && l.find(" failed: ") != std::string::npos)
            return true;
    return false;
}

// Whether every table holds what its rows or text give.
bool all_built()
{
    const bt_gstrs *one[] = {&bt_gstrs_file_type_tags, &bt_gstrs_pdf_js};
    const bt_gstrs *three[] = {bt_gstrs_html_script_tags,      bt_gstrs_html_xsl_script_tags,
                               bt_gstrs_html_event_tags,       bt_gstrs_html_attr_tags,
                               bt_gstrs_html_pcdata_end_tags,  bt_gstrs_html_file_tags,
                               bt_gstrs_html_file_leading_tags, bt_gstrs_vbs_tags,
                               bt_gstrs_uri_scheme_tags,       bt_gstrs_uri_charset_tags,
                               bt_gstrs_asp_tags,              bt_gstrs_css_tags,
                               bt_gstrs_swift_tags,            bt_gstrs_swift_mt940_tags};
    const bt_str *strs[] = {bt_str_html_comment_end, bt_str_html_comment_excl_end, bt_str_html_style_end,
                            bt_str_html_cond_reveal_end, bt_str_uri_charset, bt_str_uri_base64,
                            bt_str_meta_content_url, bt_str_meta_content_charset, bt_str_meta_content_utf7,
                            bt_str_js_var, bt_str_js_function, bt_str_vbs_dim, bt_str_vbs_end, bt_str_asp_rem,
                            bt_str_asp_comment, bt_str_asp_comment_end, bt_str_asp_php};
    for (const bt_gstrs *g : one)
        if (g->count == 0)
            return false;
    for (const bt_gstrs *g : three)
        for (int e = 0; e < 3; e++)
            if (g[e].count == 0)
                return false;
    for (const bt_str *p : strs)
        for (int e = 0; e < 3; e++)
            if (p[e].data == nullptr || p[e].mask == nullptr)
                return false;
    for (const bt_str *p : {&bt_str_pkzip, &bt_str_pdf_script, &bt_str_gif_89, &bt_str_gif_87})
        if (p->data == nullptr)
            return false;
    return bt_html_entities[2].count == 28;
}

TEST(SapscanInitFailures, EveryFailedTableIsLoggedAndReported)
{
    int failures_seen = 0;
    for (int n = 0; n < 5000; n++) {
        int rc;
        bool fired;
        {
            LogCapture log;
            // Only the failure lines: they are written after the one
            // failing allocation, so logging itself never fails.
            qorb_log_set_mask((1 << (QORB_LOG_ERR + 1)) - 1);
            failed_once = false;
            fail_countdown = n;
            rc = sapscan_scan_init();
            fail_countdown = -1;
            fired = failed_once;
            if (fired) {
                // A failure the library absorbs (a sort that falls back to
                // sorting in place) leaves every table whole.
                EXPECT_EQ(rc == -1, failure_logged(log)) << "allocation " << n;
                EXPECT_EQ(rc == 0, all_built()) << "allocation " << n;
                failures_seen += rc == -1;
            }
        }
        sapscan_scan_fini();
        if (!fired) {
            EXPECT_EQ(rc, 0);
            break;
        }
    }
    // Every group item and pattern allocates, so many allocations were tried.
    EXPECT_GT(failures_seen, 100);
    ASSERT_EQ(sapscan_scan_init(), 0);
    EXPECT_EQ(bt_gstrs_html_event_tags[1].count, 130u);
    sapscan_scan_fini();
}

TEST(SapscanAllocFailures, RootThatCannotBeMadeFindsNothing)
{
    ASSERT_EQ(sapscan_scan_init(), 0);
    MemFile file("<script>");
    int rc;
    {
        LogCapture log;
        fail_countdown = 0;
        rc = scan_file(file.plugin(), "f", 0, 0, find_script_tag);
        fail_countdown = -1;
        EXPECT_TRUE(log.has_line(3, "scan_new_ctx() failed"));
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(file.reads, 0);
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, find_script_tag), 1);
    sapscan_scan_fini();
}

TEST(SapscanAllocFailures, ChildThatCannotGrowDropsTheInput)
{
    ASSERT_EQ(sapscan_scan_init(), 0);
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    scan_ctx *child = scan_new_ctx(root.get(), 128, 0);
    root->child = child;
    std::string big(1000, 'q');
    int result = 0, used;
    {
        LogCapture log;
        realloc_countdown = 0;
        used = scan_next_buf(child, pre_scan_copy, find_script_tag, reinterpret_cast<const uint8_t *>(big.data()),
                             int(big.size()), 0, 0, 0, &result);
        realloc_countdown = -1;
        EXPECT_TRUE(log.has_line(5, "[0:1]:scan_increase_buf(936) failed: -12"));
    }
    EXPECT_EQ(used, 1000);
    EXPECT_EQ(child->buf_size, 128);
    EXPECT_EQ(child->data_end, child->data);
    EXPECT_EQ(child->total, 0u);
    // The next value fits again.
    EXPECT_EQ(scan_next_buf(child, pre_scan_copy, find_script_tag, reinterpret_cast<const uint8_t *>("<script>"), 8,
                            0, 0, 0, &result),
              8);
    EXPECT_EQ(result, 1);
    sapscan_scan_fini();
}

TEST(SapscanAllocFailures, ValueThatCannotGrowIsKept)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    scan_ctx *child = scan_new_ctx(root.get(), 128, 0);
    root->child = child;
    child->mask |= SCAN_RECORD_VALUE;
    int result = 0;
    scan_next_buf(child, pre_scan_copy, find_script_tag, reinterpret_cast<const uint8_t *>("abc"), 3, 0, 0, 0,
                  &result);
    realloc_countdown = 0;
    scan_next_buf(child, pre_scan_copy, find_script_tag, reinterpret_cast<const uint8_t *>("def"), 3, 0, 0, 0,
                  &result);
    realloc_countdown = -1;
    EXPECT_STREQ(reinterpret_cast<const char *>(root->value_buf), "abc");
    EXPECT_EQ(root->value_len, 3u);
}

TEST(SapscanAllocFailures, ContextsAreAllOrNothing)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    root->child = scan_new_ctx(root.get(), 128, 0);
    for (int n = 0; n < 8; n++) {
        failed_once = false;
        fail_countdown = n;
        scan_fork *fork = scan_new_fork(root.get(), SCAN_COPY_STATE, pre_scan_copy, find_script_tag);
        fail_countdown = -1;
        EXPECT_EQ(fork == nullptr, failed_once) << n;
        EXPECT_EQ(root->live, fork == nullptr ? 2 : 4) << n;   // a copy brings a copy of the child
        scan_free_fork(fork);
        if (!failed_once)
            break;
    }
    EXPECT_EQ(root->live, 2);
}

}  // namespace
