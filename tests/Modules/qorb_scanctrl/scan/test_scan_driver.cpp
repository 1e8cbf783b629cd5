// The scan driver: contexts, the handler loop with its history and stuck
// guard, and the file reader over a memory plug-in.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_test_util.h"

namespace {

// Tests the scan driver from the bottom up. scan_new_ctx and scan_free_ctx are checked for their
// buffer layout, what a child inherits, and the limit of 64 live contexts per root.
// scan_increase_buf must keep data and history when it grows a buffer. scan_buf calls a handler
// with up to 64 bytes of history, calls it again on negative results and stops on a positive
// result or a stuck handler. scan_file reads a MemFile plug-in into the root buffer, runs the
// final pass and combines the matched slots. Handlers are lambdas wrapped by ScopedHandler and
// called through ScopedHandler::call, or find_script_tag. ReadLog records the size each read asks
// for, and LogCapture collects the log.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// Repeats the 23 letters A to W, so any substring can be checked against the same slice of the
// source.
std::string pattern_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + i % 23);
    return s;
}

// Appends bytes after data_end and counts them in total, as a read would. The assertion fails the
// test instead of writing past buf_end.
void put_data(scan_ctx *ctx, const std::string &bytes)
{
    ASSERT_LE(bytes.size(), size_t(ctx->buf_end - ctx->data_end));
    memcpy(ctx->data_end, bytes.data(), bytes.size());
    ctx->data_end += bytes.size();
    ctx->total += bytes.size();
}

// The leading fields sit at fixed offsets: mask at 0, state at 8, matched at 24, enc_guess at 32,
// the one-byte depth and type at 36 and 37, live at 38 and total at 40. Reordering or resizing the
// head of scan_ctx breaks this test.
TEST(ScanCtx, LayoutOffsetsAreFixed)
{
    EXPECT_EQ(offsetof(scan_ctx, mask), 0u);
    EXPECT_EQ(offsetof(scan_ctx, state), 8u);
    EXPECT_EQ(offsetof(scan_ctx, matched), 24u);
    EXPECT_EQ(offsetof(scan_ctx, enc_guess), 32u);
    EXPECT_EQ(offsetof(scan_ctx, depth), 36u);
    EXPECT_EQ(offsetof(scan_ctx, type), 37u);
    EXPECT_EQ(offsetof(scan_ctx, live), 38u);
    EXPECT_EQ(offsetof(scan_ctx, total), 40u);
}

// A 200-byte root gives its first 64 bytes to history and starts data at buf+64, with history and
// data both empty. Its root pointer points to itself and its encoding guess is -1. Sizes 64 and 0
// leave no data area and are refused.
TEST(ScanCtx, NewRootIsEmptyAndUndecided)
{
    CtxPtr root(scan_new_ctx(nullptr, 200, 0));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->root, root.get());
    EXPECT_EQ(root->live, 1);
    EXPECT_EQ(root->depth, 0);
    EXPECT_EQ(root->enc_guess, -1);
    EXPECT_EQ(root->hist_area, root->buf);
    EXPECT_EQ(root->data, root->buf + 64);
    EXPECT_EQ(root->hist, root->data);
    EXPECT_EQ(root->data_end, root->data);
    EXPECT_EQ(root->buf_end, root->buf + 200);
    EXPECT_EQ(scan_new_ctx(nullptr, 64, 0), nullptr);   // no data area
    EXPECT_EQ(scan_new_ctx(nullptr, 0, 0), nullptr);
}

// A plain child keeps only SCAN_IE_MODE and SCAN_IGNORED_BLOCK of the parent's mask, not
// SCAN_FINAL or the low bits, and keeps ignored_id. It starts with state, elem_id and child
// cleared. SCAN_COPY_STATE copies mask, state, num_value and elem_id, and also copies the parent's
// child one level deeper with that child's state, mask and buffer size.
TEST(ScanCtx, ChildInheritsOnlyModeBitsUnlessCopying)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    root->mask = SCAN_IE_MODE | SCAN_IGNORED_BLOCK | SCAN_FINAL | 0x7;
    root->state = 6;
    root->num_value = 42;
    root->elem_id = 30;
    root->ignored_id = 16;
    root->child = scan_new_ctx(root.get(), 128, 0);
    root->child->state = 3;
    root->child->mask = 0x5;

    scan_ctx *plain = scan_new_ctx(root.get(), 128, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->mask, SCAN_IE_MODE | SCAN_IGNORED_BLOCK);
    EXPECT_EQ(plain->state, 0u);
    EXPECT_EQ(plain->ignored_id, 16);
    EXPECT_EQ(plain->elem_id, 0);
    EXPECT_EQ(plain->child, nullptr);
    EXPECT_EQ(plain->depth, 1);
    EXPECT_EQ(plain->parent, root.get());
    EXPECT_EQ(plain->root, root.get());

    scan_ctx *copy = scan_new_ctx(root.get(), 128, SCAN_COPY_STATE);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mask, root->mask);
    EXPECT_EQ(copy->state, 6u);
    EXPECT_EQ(copy->num_value, 42u);
    EXPECT_EQ(copy->elem_id, 30);
    ASSERT_NE(copy->child, nullptr);
    EXPECT_EQ(copy->child->state, 3u);
    EXPECT_EQ(copy->child->mask, 0x5u);
    EXPECT_EQ(copy->child->depth, 2);
    EXPECT_EQ(copy->child->buf_size, 128);
    // live on the root counts every context in the tree.
    EXPECT_EQ(root->live, 5);   // root, its child, plain, copy and copy's child

    scan_free_ctx(copy);
    scan_free_ctx(plain);
    // Freeing copy also frees its child, so live drops from 5 to 2, not 3.
    EXPECT_EQ(root->live, 2);
}

// The root counts itself, so 63 children reach the limit of 64. A further context, a fork's
// context and a grandchild are all refused. Freeing one child makes room for a fork, whose context
// hangs under the root.
TEST(ScanCtx, SixtyFifthContextIsRefused)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    std::vector<scan_ctx *> children;
    for (int i = 1; i < 64; i++) {
        scan_ctx *c = scan_new_ctx(root.get(), 128, 0);
        ASSERT_NE(c, nullptr) << i;
        children.push_back(c);
    }
    EXPECT_EQ(root->live, 64);
    EXPECT_EQ(scan_new_ctx(root.get(), 128, 0), nullptr);
    EXPECT_EQ(scan_new_fork(root.get(), 0, pre_scan_copy, ScopedHandler::call), nullptr);
    // Grandchildren count against the same root.
    EXPECT_EQ(scan_new_ctx(children.back(), 128, 0), nullptr);
    scan_free_ctx(children.back());
    children.pop_back();
    scan_fork *fork = scan_new_fork(root.get(), 0, pre_scan_copy, ScopedHandler::call);
    ASSERT_NE(fork, nullptr);
    EXPECT_EQ(fork->ctx->parent, root.get());
    scan_free_fork(fork);
    for (scan_ctx *c : children)
        scan_free_ctx(c);
    EXPECT_EQ(root->live, 1);
}

// With the root, its child and added children at 63, a state copy needs two contexts: itself and
// the copy of root->child. It is refused whole, and live stays at 63 instead of keeping a
// half-built copy.
TEST(ScanCtx, CopyWithChildFailsWholeAtTheLimit)
{
    CtxPtr root(scan_new_ctx(nullptr, 4096, 0));
    root->child = scan_new_ctx(root.get(), 128, 0);
    std::vector<scan_ctx *> children;
    while (root->live < 63)
        children.push_back(scan_new_ctx(root.get(), 128, 0));
    // Room for the copy but not for the copy of the parent's child.
    EXPECT_EQ(scan_new_ctx(root.get(), 128, SCAN_COPY_STATE), nullptr);
    EXPECT_EQ(root->live, 63);
    for (scan_ctx *c : children)
        scan_free_ctx(c);
}

// Growing by 1000 gives a 1128-byte buffer. The data keeps its offset of 64, and the 10 history
// bytes just before it are carried along. A negative increase returns -22 and a size that cannot
// be reached returns -12, and both leave buf_size at 1128.
TEST(ScanCtx, IncreaseBufKeepsDataAndHistory)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 128, 0));
    put_data(ctx.get(), pattern_bytes(60));
    ctx->hist = ctx->data - 10;
    memcpy(ctx->hist, "0123456789", 10);
    ASSERT_EQ(scan_increase_buf(ctx.get(), 1000), 0);
    EXPECT_EQ(ctx->buf_size, 1128);
    EXPECT_EQ(ctx->buf_end, ctx->buf + 1128);
    EXPECT_EQ(ctx->data, ctx->buf + 64);
    EXPECT_EQ(str_of(ctx->hist, ctx->data), "0123456789");
    EXPECT_EQ(data_of(ctx.get()), pattern_bytes(60));
    EXPECT_EQ(scan_increase_buf(ctx.get(), -1), -22);
    EXPECT_EQ(scan_increase_buf(ctx.get(), 2147483647), -12);
    EXPECT_EQ(ctx->buf_size, 1128);
}

// A context with no data returns 0 without ever calling the handler.
TEST(ScanBuf, NoBytesNoCall)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    int calls = 0;
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *, int, const uint8_t **, int) {
        calls++;
        return 1;
    });
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 0);
    EXPECT_EQ(calls, 0);
}

// The first call consumes 100 of the 200 bytes. History becomes bytes 36 to 99, the 64 just before
// the cursor, moved to the start of hist_area. The next call consumes 10 more, and the window
// slides to bytes 46 to 109.
TEST(ScanBuf, HistoryKeepsTheLast64BytesBeforeTheCursor)
{
    const std::string src = pattern_bytes(200);
    CtxPtr ctx(scan_new_ctx(nullptr, 512, 0));
    put_data(ctx.get(), src);
    int step = 100;
    ScopedHandler h([&](scan_ctx *c, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                        int) {
        EXPECT_EQ(hist, c->hist);
        *cursor = pos + step;
        return 0;
    });

    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 0);
    EXPECT_EQ(ctx->hist, ctx->hist_area);
    EXPECT_EQ(str_of(ctx->hist, ctx->data), src.substr(36, 64));
    EXPECT_EQ(data_of(ctx.get()), src.substr(100));

    step = 10;
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 0);
    EXPECT_EQ(str_of(ctx->hist, ctx->data), src.substr(46, 64));
    EXPECT_EQ(data_of(ctx.get()), src.substr(110));
}

// Each call consumes 10 bytes. After 30 bytes the history holds all 30. From 70 bytes on it holds
// only the last 64: after 70, bytes 6 to 69.
TEST(ScanBuf, ShortHistoryGrowsUpTo64Bytes)
{
    const std::string src = pattern_bytes(100);
    CtxPtr ctx(scan_new_ctx(nullptr, 512, 0));
    put_data(ctx.get(), src);
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int, const uint8_t **cursor, int) {
        *cursor = pos + 10;
        return 0;
    });
    size_t consumed = 0;
    for (int i = 0; i < 8; i++) {
        scan_buf(ctx.get(), ScopedHandler::call, 0);
        consumed += 10;
        size_t kept = consumed < 64 ? consumed : 64;
        EXPECT_EQ(str_of(ctx->hist, ctx->data), src.substr(consumed - kept, kept)) << consumed;
        EXPECT_EQ(data_of(ctx.get()), src.substr(consumed));
    }
}

// A negative result with a moved cursor gets another call on the rest. Six bytes in steps of 2
// make three calls, and the last result, -1, is returned once all bytes are consumed and have
// become history.
TEST(ScanBuf, NegativeResultsAreCalledAgainFromTheCursor)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    put_data(ctx.get(), "abcdef");
    std::vector<std::string> seen;
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        seen.push_back(str_of(pos, pos + len));
        *cursor = pos + 2;
        return -1;
    });
    // A cursor that reaches the end returns the result with the data consumed.
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), -1);
    EXPECT_EQ(seen, (std::vector<std::string>{"abcdef", "cdef", "ef"}));
    EXPECT_EQ(ctx->data_end, ctx->data);
    EXPECT_EQ(str_of(ctx->hist, ctx->data), "abcdef");
}

// A positive result returns at once, and the 3 bytes the cursor passed stay in the data.
TEST(ScanBuf, PositiveResultReturnsAtOnceWithoutCompacting)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    put_data(ctx.get(), "abcdef");
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int, const uint8_t **cursor, int) {
        *cursor = pos + 3;
        return 7;
    });
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 7);
    EXPECT_EQ(data_of(ctx.get()), "abcdef");
}

// A handler that neither moves the cursor nor changes state counts as stuck after one call.
// SCAN_STUCK is set, -1 is returned, and exactly one error line reports the state, 4 here, and the
// mask.
TEST(ScanBuf, StuckHandlerStopsWithOneErrorLine)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    put_data(ctx.get(), "abcdef");
    ctx->state = 4;
    int calls = 0;
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *, int, const uint8_t **, int) {
        calls++;
        return -1;
    });
    LogCapture log;
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ctx->mask & SCAN_STUCK);
    EXPECT_EQ(data_of(ctx.get()), "abcdef");   // the bytes stay for the next read
    int stuck_lines = 0;
    for (const std::string &l : log.lines)
        stuck_lines += l.find("[zv_am/3] | [0:0]:scan html content failed (get stuck): state=4,mask=") == 0;
    EXPECT_EQ(stuck_lines, 1);
}

// A change of state without moving counts as progress. So the handler is called a second time, and
// the stuck bit stays clear.
TEST(ScanBuf, ChangedStateIsProgress)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    put_data(ctx.get(), "abcdef");
    int calls = 0;
    ScopedHandler h([&](scan_ctx *c, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        if (calls++ == 0) {
            c->state = 1;   // a state change without moving
            return -1;
        }
        *cursor = pos + len;
        return 0;
    });
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(ctx->mask & SCAN_STUCK);
}

// A cursor past data_end is treated as data_end, so all 6 bytes turn into history and none stay as
// data.
TEST(ScanBuf, CursorOutsideTheDataIsClamped)
{
    CtxPtr ctx(scan_new_ctx(nullptr, 256, 0));
    put_data(ctx.get(), "abcdef");
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        *cursor = pos + len + 100;
        return 0;
    });
    EXPECT_EQ(scan_buf(ctx.get(), ScopedHandler::call, 0), 0);
    EXPECT_EQ(ctx->data_end, ctx->data);
    EXPECT_EQ(str_of(ctx->hist, ctx->data), "abcdef");
}

// ---- scan_file ----

struct RequestCase {
    const char *name;
    // The limit handed to scan_file. 0 and -1 both read the whole file.
    int max_len;
    size_t file_size;
    // The size each read asks for, in order.
    std::vector<uint32_t> requests;
    // The root buffer size seen by the handler, left at 0 when the handler is never called.
    int buf_size;
};

class ScanFileRequests : public testing::TestWithParam<RequestCase> {};

// Without a limit each read asks for 4032 bytes, the free space of a 4096-byte root after its
// 64-byte history. A 5-byte file takes two requests and a 5000-byte one takes three. A limit under
// 4032 shrinks both the single request and the buffer (1024 gives 1088, 4031 gives 4095). A limit
// of 5000 makes two full 4032-byte requests.
TEST_P(ScanFileRequests, ReadsTheFreeSpaceUntilTheLimit)
{
    const RequestCase &c = GetParam();
    MemFile file(pattern_bytes(c.file_size));
    ReadLog reads(file);
    int buf_size = 0;
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor,
                        int) {
        buf_size = ctx->root->buf_size;
        *cursor = pos + len;
        return 0;
    });
    EXPECT_EQ(scan_file(reads.plugin(), "f", c.max_len, 0, ScopedHandler::call), 0);
    EXPECT_EQ(reads.requests, c.requests);
    EXPECT_EQ(buf_size, c.buf_size);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ScanFileRequests,
    testing::Values(RequestCase{"whole_small_file", 0, 5, {4032, 4032}, 4096},
                    RequestCase{"max_1024", 1024, 10000, {1024}, 1088},
                    RequestCase{"max_5000", 5000, 10000, {4032, 4032}, 4096},
                    RequestCase{"max_4031", 4031, 10000, {4031}, 4095},
                    RequestCase{"max_4032", 4032, 10000, {4032}, 4096},
                    RequestCase{"max_1_empty_file", 1, 0, {1}, 0},
                    RequestCase{"negative_is_whole_file", -1, 5000, {4032, 4032, 4032}, 4096}),
    [](const testing::TestParamInfo<RequestCase> &i) { return std::string(i.param.name); });

/* Reading stops at the size the plug-in measured and the margin a growing
 * file is allowed: a pseudo-file that reports 0 bytes and reads on is read
 * no further, and the log says the file changed. */
TEST(ScanFile, ReadsStopAtTheMeasuredSizeAndItsMargin)
{
    // The margin is 1 MiB beyond the size the plug-in reports. A reported size of -1 makes the
    // expected size the true one. file.pos may end at most one byte past size plus margin, and the
    // changed-file message appears only when the file had more than that.
    const uint64_t margin = 1024 * 1024;
    struct {
        const char *what;
        size_t bytes;
        int32_t reported;
        bool changed;
    } cases[] = {
        {"as measured", 9000, -1, false},
        {"grown to the margin", margin + 9000, 9000, false},
        {"grown past the margin", margin + 9001, 9000, true},
        {"reports 0, reads on", 6 * margin, 0, true},
    };
    for (const auto &k : cases) {
        MemFile file(pattern_bytes(k.bytes));
        file.reported_size = k.reported;
        LogCapture log;
        ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
            *cursor = pos + len;
            return 0;
        });
        EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), 0) << k.what;
        uint64_t measured = k.reported < 0 ? k.bytes : (uint64_t)k.reported;
        EXPECT_LE(file.pos, measured + margin + 1) << k.what;
        EXPECT_EQ(log.contains("f: more than its measured size"), k.changed) << k.what;
    }
}

// The final pass, with SCAN_FINAL set, runs only on bytes the normal pass left. Leaving 2 of abcde
// gives a second call with de, and leaving none gives a single call.
TEST(ScanFile, FinalPassOnlyWithBytesLeft)
{
    for (int leave : {0, 2}) {
        MemFile file("abcde");
        std::vector<std::pair<std::string, bool>> calls;
        ScopedHandler h([&](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor,
                            int) {
            calls.emplace_back(str_of(pos, pos + len), (ctx->mask & SCAN_FINAL) != 0);
            *cursor = (ctx->mask & SCAN_FINAL) ? pos + len : pos + len - leave;
            return 0;
        });
        EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), 0);
        std::vector<std::pair<std::string, bool>> expect{{"abcde", false}};
        if (leave)
            expect.emplace_back("de", true);
        EXPECT_EQ(calls, expect) << leave;
    }
}

// With a read unit of 1 each read asks for one byte. The first 13 bytes, up to the t of the tag
// name, are enough for find_script_tag, and reading stops there.
TEST(ScanFile, ReadUnitOfOneStillFindsASplitTag)
{
    ScopedReadUnit unit(1);
    MemFile file("hello <ScRiPt>alert(1)</script>");
    ReadLog reads(file);
    EXPECT_EQ(scan_file(reads.plugin(), "f", 0, 0, find_script_tag), 1);
    EXPECT_EQ(reads.requests, std::vector<uint32_t>(13, 1u));   // found with the 13th byte
}

TEST(ScanFile, ReadUnitLargerThanTheFreeSpaceDoesNotLimit)
{
    // The 10000-byte unit is cut down to the 4032 bytes that fit, so 5000 bytes take the usual
    // three requests.
    ScopedReadUnit unit(10000);
    MemFile file(pattern_bytes(5000));
    ReadLog reads(file);
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        *cursor = pos + len;
        return 0;
    });
    scan_file(reads.plugin(), "f", 0, 0, ScopedHandler::call);
    EXPECT_EQ(reads.requests, (std::vector<uint32_t>{4032, 4032, 4032}));
}

// A finding in the first read stops reading and skips the end-of-file scan_buf call. There is one
// request, and the log shows found = 1 but no EOF scan_buf line.
TEST(ScanFile, FindingEndsReading)
{
    std::string text = pattern_bytes(100) + "<script>" + pattern_bytes(20000);
    MemFile file(text);
    ReadLog reads(file);
    LogCapture log;
    EXPECT_EQ(scan_file(reads.plugin(), "f", 0, 0, find_script_tag), 1);
    EXPECT_EQ(reads.requests.size(), 1u);
    EXPECT_TRUE(log.has_line(5, "scna_file() EOF: found = 1"));
    EXPECT_FALSE(log.contains("scna_file() EOF: scan_buf()"));
}

// The tag starts at unit 4030, next to the end of the first 4032-byte read. Chunks of 1, 3 and 7
// bytes split it further, and wide encodings double every offset.
TEST(ScanFile, TagSplitAcrossShortReadsInEveryEncoding)
{
    for (bt_encoding enc : {0, 1, 2}) {
        for (uint32_t chunk : {1u, 3u, 7u, 4000u}) {
            MemFile file(text_units(pattern_bytes(4030) + "<sCRIPT " + pattern_bytes(300), enc));
            file.max_chunk = chunk;
            EXPECT_EQ(scan_file(file.plugin(), "f", 0, enc, find_script_tag), 1) << enc << " " << chunk;
        }
    }
}

// The unfinished <scrip at the end reaches the final pass on its own and finds nothing. The full
// <script finds 1 even without a closing bracket.
TEST(ScanFile, EndOfFileDecidesAnUndecidedTail)
{
    MemFile file("text <scrip");
    std::vector<std::string> finals;
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                        int enc) {
        if (ctx->mask & SCAN_FINAL)
            finals.push_back(str_of(pos, pos + len));
        return find_script_tag(ctx, hist, pos, len, cursor, enc);
    });
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), 0);
    EXPECT_EQ(finals, std::vector<std::string>{"<scrip"});
    MemFile whole("text <script");
    EXPECT_EQ(scan_file(whole.plugin(), "f", 0, 0, find_script_tag), 1);
}

struct EvalCase {
    const char *name;
    // The two matched slots the handler writes into the root context.
    int root_matched[2];
    std::vector<std::array<int, 2>> forks;   // head of the list first
    // What the handler returns from the final pass over the last byte.
    int final_result;
    int expect;
};

class ScanFileEval : public testing::TestWithParam<EvalCase> {};

// The result is the first positive matched value, read in this order: root slot 0, root slot 1,
// then each fork's slots from the head of the list. A non-zero final-pass result overrides all of
// them, a negative one included.
TEST_P(ScanFileEval, FirstPositiveMatchedWins)
{
    const EvalCase &c = GetParam();
    MemFile file("abc");
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor,
                        int) {
        if (!(ctx->mask & SCAN_FINAL)) {
            ctx->matched[0] = c.root_matched[0];
            ctx->matched[1] = c.root_matched[1];
            // Forks are pushed onto the list head in reverse, so that the head ends up holding
            // forks[0].
            for (auto it = c.forks.rbegin(); it != c.forks.rend(); ++it) {
                scan_fork *f = scan_new_fork(ctx, 0, pre_scan_copy, ScopedHandler::call);
                f->ctx->matched[0] = (*it)[0];
                f->ctx->matched[1] = (*it)[1];
                f->next = ctx->forks;
                ctx->forks = f;
            }
            *cursor = pos + len - 1;   // one byte for the final pass
            return 0;
        }
        *cursor = pos + len;
        return c.final_result;
    });
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanFileEval,
    testing::Values(EvalCase{"nothing", {0, 0}, {}, 0, 0},
                    EvalCase{"final_negative_stands", {0, 0}, {{0, 0}}, -3, -3},
                    EvalCase{"root_first", {0, 12}, {{5, 0}}, 0, 12},
                    EvalCase{"root_index_order", {21, 12}, {}, 0, 21},
                    EvalCase{"forks_from_head", {0, 0}, {{0, 0}, {0, 9}, {33, 0}}, 0, 9},
                    EvalCase{"negative_ignored", {-1, 0}, {{-4, 6}}, 0, 6},
                    EvalCase{"final_finding_wins", {0, 12}, {}, 4, 4}),
    [](const testing::TestParamInfo<EvalCase> &i) { return std::string(i.param.name); });

// A failed seek to the start ends the scan with 0 before any read or handler call, and logs the
// seek's return value and error.
TEST(ScanFile, FailedSeekScansNothingAndReadsNothing)
{
    MemFile file("<script>");
    file.fail_seek = 1;
    int calls = 0;
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *, int, const uint8_t **, int) {
        calls++;
        return 1;
    });
    LogCapture log;
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), 0);
    EXPECT_EQ(file.reads, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.has_line(3, "kxioplugin->cf_Seek() = -1 failed: -5"));
}

TEST(ScanFile, SeekToAnotherPositionCountsAsFailure)
{
    MemFile file("<script>");
    KXIOPlugIn io = file.io;
    // This seek reports success but lands at position 3. It is still taken as a failure, and
    // nothing is read.
    io.cf_Seek = [](void *h, int64_t, int64_t *pos, int) {
        static_cast<MemFile *>(h)->pos = 3;
        *pos = 3;
        return 0;
    };
    LogCapture log;
    EXPECT_EQ(scan_file(&io, "f", 0, 0, find_script_tag), 0);
    EXPECT_EQ(file.reads, 0);
    EXPECT_TRUE(log.has_line(3, "kxioplugin->cf_Seek() = 3 failed: 0"));
}

// The first read ends inside <scr and the second read fails. The held tail still gets the final
// pass, the result is 0, and the log records the failed read and both EOF steps.
TEST(ScanFile, FailedReadEndsWithTheFinalPass)
{
    MemFile file(pattern_bytes(3000) + "<scr" + pattern_bytes(2000));
    file.max_chunk = 3002;   // the first read ends inside the tag
    file.fail_read_at = 1;
    std::vector<bool> finals;
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                        int enc) {
        finals.push_back((ctx->mask & SCAN_FINAL) != 0);
        return find_script_tag(ctx, hist, pos, len, cursor, enc);
    });
    LogCapture log;
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, ScopedHandler::call), 0);
    EXPECT_EQ(finals, (std::vector<bool>{false, true}));
    EXPECT_TRUE(log.contains("[zv_am/7] | kxioplugin->cf_Read("));
    EXPECT_TRUE(log.contains(") = 0 failed: -7 | "));
    EXPECT_TRUE(log.has_line(5, "scna_file() EOF: scan_buf() = 0"));
    EXPECT_TRUE(log.has_line(5, "scna_file() EOF: scan_eval_ctx() = 0"));
}

// While handlers run, the root's path holds the name given to scan_file. The handler attaches a
// child and a fork on every call.
TEST(ScanFile, RootKnowsThePathAndEveryContextIsFreed)
{
    MemFile file(pattern_bytes(100));
    const char *seen = nullptr;
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        seen = ctx->root->path;
        // Contexts left behind by a handler are the scan's to free.
        if (ctx->child == nullptr)
            ctx->child = scan_new_ctx(ctx, 128, 0);
        scan_fork *f = scan_new_fork(ctx, 0, pre_scan_copy, ScopedHandler::call);
        if (f != nullptr) {
            f->next = ctx->forks;
            ctx->forks = f;
        }
        *cursor = pos + len;
        return 0;
    });
    EXPECT_EQ(scan_file(file.plugin(), "/tmp/x.html", 0, 0, ScopedHandler::call), 0);
    EXPECT_STREQ(seen, "/tmp/x.html");
}

// A null plug-in or a null handler makes scan_file return 0 without reading anything.
TEST(ScanFile, NoPlugInOrHandlerFindsNothing)
{
    MemFile file("<script>");
    EXPECT_EQ(scan_file(nullptr, "f", 0, 0, find_script_tag), 0);
    EXPECT_EQ(scan_file(file.plugin(), "f", 0, 0, nullptr), 0);
    EXPECT_EQ(file.reads, 0);
}

}  // namespace
