// Scans share only the read-only tables and the debug read unit: several
// run at once on their own files (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scan_test_util.h"

namespace {

const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

std::string page(int i, bool hostile, bt_encoding enc)
{
    std::string s = "<html><body>";
    for (int k = 0; k < 300 + i % 50; k++)
        s += "<p class=x>paragraph " + std::to_string(k) + "</p>\n";
    if (hostile)
        s += "<ScRiPt>alert(1)</script>";
    s += "</body></html>";
    return text_units(s, enc);
}

// A handler that feeds a child through a decoding transform, so that the
// feeder, sniffing and forks run on each thread as well.
int feed_child(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor, int enc)
{
    if (ctx->child == nullptr) {
        ctx->child = scan_new_ctx(ctx, SCAN_CHILD_SIZE, 0);
        if (ctx->child == nullptr)
            return -1;
    }
    int result = 0;
    int used = scan_next_buf(ctx->child, pre_scan_html_decode, find_script_tag, pos, len, enc, -1,
                             (ctx->mask & SCAN_FINAL) ? SCAN_ARG_FINAL : 0, &result);
    *cursor = pos + used;
    return result > 0 ? result : 0;
}

TEST(SapscanThreads, TwoThreadsScanAtOnce)
{
    std::atomic<int> failures{0};
    auto worker = [&](int t) {
        for (int i = 0; i < 40; i++) {
            bt_encoding enc = bt_encoding((t + i) % 3);
            bool hostile = (i % 2) == 0;
            MemFile a(page(i, hostile, enc)), b(page(i, hostile, enc)), c(page(i, hostile, enc));
            a.max_chunk = 1 + (i * 37) % 500;
            if (scan_file(a.plugin(), "p.html", 0, enc, find_script_tag) != (hostile ? 1 : 0))
                failures++;
            if (sapscan_scan_text(b.plugin(), "p.html", 0, enc) != (hostile ? 1 : 0))
                failures++;
            // A UTF-16 page fed to a child with its encoding undecided is
            // found through the sniffed fork.
            if (scan_file(c.plugin(), "p.html", 0, BT_ENC_UTF8, feed_child) != (hostile ? 1 : 0))
                failures++;
            int guess = -1;
            MemFile d(page(i, false, enc));
            if (sapscan_get_encoding(d.plugin(), &guess) != 0 || guess != enc)
                failures++;
        }
    };
    std::thread one(worker, 0), two(worker, 1);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
