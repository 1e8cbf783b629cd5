// The scanner's entry points, its encoding probe and the XSLT hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log_capture.h"
#include "sapscan_xslt.h"
#include "scan_test_util.h"

namespace {

// Builds the scanner tables once for every test in this program and frees them at the end.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// For a marked file, both the return value and the guess name the encoding. Without a mark, the
// return stays 0 while the guess written through the pointer gives the sniffed layout.
struct EncodingCase {
    const char *name;
    std::string bytes;
    int result;
    int guess;
};

// Repeats a 14-byte phrase and cuts it to exactly n bytes; for example, n = 20 gives "<p>Some
// text. <p>Som".
std::string ascii(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "<p>Some text. ";
    return s.substr(0, n);
}

class GetEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(GetEncoding, FromMarkAndSniff)
{
    const EncodingCase &c = GetParam();
    // Unlimited, one-byte and five-byte reads must give the same answer. The guess starts at -7 to
    // prove that the call always writes it.
    for (uint32_t chunk : {0u, 1u, 5u}) {
        MemFile file(c.bytes);
        file.max_chunk = chunk;
        int guess = -7;
        EXPECT_EQ(sapscan_get_encoding(file.plugin(), &guess), c.result) << chunk;
        EXPECT_EQ(guess, c.guess) << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetEncoding,
    testing::Values(EncodingCase{"le_mark", "\xFF\xFE" + text_units("<html>", BT_ENC_UTF16LE), 1, 1},
                    EncodingCase{"be_mark", "\xFE\xFF" + text_units("<html>", BT_ENC_UTF16BE), 2, 2},
                    EncodingCase{"utf8_mark", "\xEF\xBB\xBF<html>", 0, 0},
                    EncodingCase{"one_byte", "a", 0, 0},
                    EncodingCase{"empty", "", 0, 0},
                    EncodingCase{"be_without_mark", text_units(ascii(64), BT_ENC_UTF16BE), 0, 2},
                    EncodingCase{"le_without_mark", text_units(ascii(64), BT_ENC_UTF16LE) + ascii(500), 0, 1},
                    EncodingCase{"short_le_without_mark", text_units("<b>x</b>", BT_ENC_UTF16LE), 0, 1},
                    EncodingCase{"plain_text", ascii(1000), 0, 0},
                    EncodingCase{"lone_ff", "\xFF", 0, 0}),
    [](const testing::TestParamInfo<EncodingCase> &i) { return std::string(i.param.name); });

// A failed seek, a failed first read and a null plug-in each give 0 and a guess of 0. The failed
// seek also makes no read at all.
TEST(GetEncodingFailures, FallBackToEightBit)
{
    MemFile seek(text_units(ascii(64), BT_ENC_UTF16LE));
    seek.fail_seek = 1;
    int guess = -7;
    EXPECT_EQ(sapscan_get_encoding(seek.plugin(), &guess), 0);
    EXPECT_EQ(guess, 0);
    EXPECT_EQ(seek.reads, 0);

    MemFile read("\xFF\xFE<\0");
    read.fail_read_at = 0;
    guess = -7;
    EXPECT_EQ(sapscan_get_encoding(read.plugin(), &guess), 0);
    EXPECT_EQ(guess, 0);

    guess = -7;
    EXPECT_EQ(sapscan_get_encoding(nullptr, &guess), 0);
    EXPECT_EQ(guess, 0);
}

// The probe asks for one 128-byte read and leaves the file at position 128.
TEST(GetEncodingReads, AtMost128Bytes)
{
    MemFile file(ascii(10000));
    ReadLog reads(file);
    int guess;
    sapscan_get_encoding(reads.plugin(), &guess);
    EXPECT_EQ(reads.requests, std::vector<uint32_t>{128});
    EXPECT_EQ(file.pos, 128u);
}

// Whatever the read cap, the first request is for 6 bytes and the position never passes 6. The
// "GIF89a" start alone yields 1.
TEST(EntryPoints, GifarJarReadsAtMostSixBytes)
{
    for (uint32_t chunk : {0u, 1u, 6u}) {
        MemFile file("GIF89a" + ascii(20000));
        file.max_chunk = chunk;
        ReadLog reads(file);
        EXPECT_EQ(sapscan_scan_gifar_jar(reads.plugin(), "x.jar", 0), 1);   // the signature at its start
        EXPECT_LE(file.pos, 6u) << chunk;
        ASSERT_FALSE(reads.requests.empty());
        EXPECT_EQ(reads.requests[0], 6u);
    }
}

// For the same content, limit and encoding, the text and bin entry points must return the same
// value after the same number of reads.
TEST(EntryPoints, TextAndBinGiveTheSameResult)
{
    for (const std::string &content : {ascii(100), std::string("<script>alert(1)</script>"), ascii(9000), std::string()}) {
        for (int max_len : {0, 10, 5000}) {
            for (int enc : {0, 1, 2}) {
                MemFile a(content), b(content);
                EXPECT_EQ(sapscan_scan_text(a.plugin(), "x.html", max_len, enc),
                          sapscan_scan_bin(b.plugin(), "x.html", max_len, enc));
                EXPECT_EQ(a.reads, b.reads);
            }
        }
    }
}

// Every entry point reads its file through to its limit and ends cleanly.
TEST(EntryPoints, RunEndToEnd)
{
    // Each case gives a name, the entry-point call and the file position expected afterwards. A
    // limit of 0 reads all 9000 bytes, a limit of 100 stops at 100, and gifar_jar stops at 6.
    struct Case {
        const char *name;
        std::function<int(KXIOPlugIn *)> scan;
        uint64_t read;
    } cases[] = {
        {"text", [](KXIOPlugIn *io) { return sapscan_scan_text(io, "a.html", 0, 0); }, 9000},
        {"bin", [](KXIOPlugIn *io) { return sapscan_scan_bin(io, "a.bin", 0, 0); }, 9000},
        {"text_limited", [](KXIOPlugIn *io) { return sapscan_scan_text(io, "a.html", 100, 0); }, 100},
        {"gifar", [](KXIOPlugIn *io) { return sapscan_scan_gifar(io, "a.gif", 0, 0); }, 9000},
        {"pdf", [](KXIOPlugIn *io) { return sapscan_scan_pdf(io, "a.pdf", 0, 0); }, 9000},
        {"gifar_jar", [](KXIOPlugIn *io) { return sapscan_scan_gifar_jar(io, "a.jar", 0); }, 6},
    };
    for (const Case &c : cases) {
        MemFile file(ascii(9000));
        EXPECT_LE(c.scan(file.plugin()), 0) << c.name;
        EXPECT_EQ(file.pos, c.read) << c.name;
    }
}

// ---- XSLT hook ----

int chunk_calls, final_calls;

// Counts chunk calls and reports each chunk's whole length as taken.
int count_chunk(const char *, int len, void *)
{
    chunk_calls++;
    return len;
}

void count_final(void *)
{
    final_calls++;
}

// With a hook that has no context, the transform returns 0 and calls neither callback.
TEST(Xslt, TransformSucceedsWithoutOutput)
{
    EXPECT_EQ(xslt_init(), 0);
    scan_xslt_hook hook{nullptr, 0};
    chunk_calls = final_calls = 0;
    EXPECT_EQ(xslt_transform("/tmp/doc.xml", "style.xsl", &hook, count_chunk, count_final), 0);
    EXPECT_EQ(chunk_calls, 0);
    EXPECT_EQ(final_calls, 0);
    xslt_fini();
}

TEST(Xslt, ResultIsFedToTheHookContextInPieces)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    scan_xslt_hook hook{scan_new_ctx(root.get(), 128, 0), 0};
    root->child = hook.ctx;
    std::string text = ascii(10000);
    LogCapture log;
    // The 10000 bytes reach the child in pieces. The log shows 4032 bytes at 0 and 1936 bytes at
    // 8064, since 8064 = 2 × 4032 and 8064 + 1936 = 10000. total counts every byte.
    EXPECT_EQ(scan_html_xslt_result(text.data(), int(text.size()), &hook), int(text.size()));
    EXPECT_EQ(hook.ctx->total, text.size());
    EXPECT_TRUE(log.has_line(5, "scan_next_buf(4032): doing @0/10000"));
    EXPECT_TRUE(log.has_line(5, "scan_next_buf(1936): doing @8064/10000"));
    EXPECT_TRUE(log.has_line(5, "scan_next_buf() = 0: done @10000/10000"));
    scan_html_xslt_result_final(&hook);
    EXPECT_TRUE(log.has_line(5, "scan_next_buf() final: 0"));
    EXPECT_FALSE(hook.ctx->mask & SCAN_XSLT_FOUND);
}

// Once SCAN_XSLT_FOUND is set, input is reported as taken (8 of 8) but nothing reaches the
// context. total stays 0, even after the final call.
TEST(Xslt, NothingMoreOnceFound)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    scan_xslt_hook hook{scan_new_ctx(root.get(), 128, 0), 1};
    root->child = hook.ctx;
    hook.ctx->mask |= SCAN_XSLT_FOUND;
    EXPECT_EQ(scan_html_xslt_result("<script>", 8, &hook), 8);
    EXPECT_EQ(hook.ctx->total, 0u);
    scan_html_xslt_result_final(&hook);
    EXPECT_EQ(hook.ctx->total, 0u);
}

}  // namespace
