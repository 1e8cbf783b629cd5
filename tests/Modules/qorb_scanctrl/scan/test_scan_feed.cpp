// Feeding a child from its creator's data: growth, value recording, the
// results it reports, and the encoding sniffing that forks a UTF-16 reading
// of a stream whose encoding is not declared.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_test_util.h"

namespace {

// Registering ScannerTables as a global environment at static initialization makes gtest set it up
// once before any test here runs; the pointer is kept only so the call happens.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// A root with one child of 128 bytes, as a handler makes for a value.
struct Family {
    // The root has 4096 bytes and no parent; the child gets 128 bytes with the root as its parent
    // and is linked back through root->child, so the feeder can reach the parent, for example to
    // record values.
    CtxPtr root{scan_new_ctx(nullptr, 4096, 0)};
    scan_ctx *child;
    Family() : child(scan_new_ctx(root.get(), 128, 0)) { root->child = child; }
};

// Passes arguments to scan_next_buf in its own order: transform, handler, source bytes and length,
// source encoding, then target encoding, arg and result. Unless told otherwise, the source is
// copied unchanged with source encoding 0, and the return is the number of source bytes the tests
// expect to be consumed.
int feed(scan_ctx *ctx, const std::string &bytes, int enc, int arg, int *result, scan_handler handler,
         scan_transform transform = pre_scan_copy, int src_enc = 0)
{
    return scan_next_buf(ctx, transform, handler, reinterpret_cast<const uint8_t *>(bytes.data()),
                         int(bytes.size()), src_enc, enc, arg, result);
}

// Records what each context was given, and passes over it.
struct Seen {
    // Context type, so a fork (type 1) can be told apart from the stream (type 0).
    int type;
    int enc;
    std::string bytes;
    // Whether SCAN_FINAL was set on the context when the handler ran.
    bool final;
};

// The lambda captures the vector by reference, so the vector must outlive every ScopedHandler
// using it. Setting the cursor to pos + len reports all the bytes as taken.
HandlerFn recorder(std::vector<Seen> &seen)
{
    return [&seen](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int enc) {
        seen.push_back({ctx->type, enc, str_of(pos, pos + len), (ctx->mask & SCAN_FINAL) != 0});
        *cursor = pos + len;
        return 0;
    };
}

// Repeats "x=1; " until it has at least units characters, cuts it to exactly that many, then
// encodes it; 57 units in UTF-16LE give 114 bytes.
std::string filler(size_t units, bt_encoding enc)
{
    std::string s;
    while (s.size() < units)
        s += "x=1; ";
    return text_units(s.substr(0, units), enc);
}

TEST(ScanNextBuf, KnownEncodingScansAtOnce)
{
    Family f;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    int result = 0;
    EXPECT_EQ(feed(f.child, "abc", 0, 0, &result, ScopedHandler::call), 3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, "abc");
    EXPECT_EQ(seen[0].enc, 0);
    EXPECT_EQ(f.child->total, 3u);
    // Encoding 0 is declared, so scanning starts at once and enc_guess keeps its initial -1.
    EXPECT_EQ(f.child->enc_guess, -1);   // never sniffed
}

TEST(ScanNextBuf, GrowsTheChildForLargeInput)
{
    Family f;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    std::string big(1000, 'q');
    LogCapture log;
    int result = 0;
    // 1000 bytes do not fit the 128-byte child, so its buffer must grow before the single handler
    // call can see them all.
    EXPECT_EQ(feed(f.child, big, 0, 0, &result, ScopedHandler::call), 1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, big);
    EXPECT_GE(f.child->buf_size, 1064);
    // The expected log shows the growth: 1064 is the 1000 bytes plus 64, and 936 is 1064 minus the
    // original 128.
    EXPECT_TRUE(log.has_line(5, "[0:1]:scan_increase_buf(936) done: 1000/1064"));
}

TEST(ScanNextBuf, Utf16SourceIsCutToWholeUnits)
{
    Family f;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    int result = 0;
    // A 5-byte UTF-16 source holds two whole units and one stray byte, so only 4 bytes are taken
    // and the stray byte is left to the caller.
    EXPECT_EQ(feed(f.child, std::string("a\0b\0c", 5), 1, 0, &result, ScopedHandler::call, pre_scan_copy, 1), 4);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, std::string("a\0b\0", 4));
}

TEST(ScanNextBuf, FindingReportsTheWholeSourceConsumed)
{
    Family f;
    int result = 0;
    // The URL decoder keeps the cut-off escape, but the finding ends the value.
    EXPECT_EQ(feed(f.child, "<script%4", 0, 0, &result, find_script_tag, pre_scan_url_decode), 9);
    EXPECT_EQ(result, 1);
}

TEST(ScanNextBuf, NothingProducedScansNothing)
{
    Family f;
    int calls = 0;
    ScopedHandler h([&](scan_ctx *, const uint8_t *, const uint8_t *, int, const uint8_t **, int) {
        calls++;
        return 0;
    });
    int result = 0;
    // A lone cut-off escape decodes to nothing, so no handler call is made and no source byte is
    // reported consumed.
    EXPECT_EQ(feed(f.child, "%4", 0, 0, &result, ScopedHandler::call, pre_scan_url_decode), 0);
    EXPECT_EQ(calls, 0);
}

TEST(ScanNextBuf, NoContext)
{
    LogCapture log;
    int result = 0;
    // With a null context the return depends on result on entry: 0 gives 0 consumed, while 4 (line
    // after next) gives all 3 bytes.
    EXPECT_EQ(feed(nullptr, "abc", 0, 0, &result, find_script_tag), 0);
    result = 4;
    EXPECT_EQ(feed(nullptr, "abc", 0, 0, &result, find_script_tag), 3);
    EXPECT_TRUE(log.has_line(5, "[NULL]:invalid context"));
}

TEST(ScanNextBuf, RecordsDecodedValueInTheParentUpToItsLimit)
{
    Family f;
    f.child->mask |= SCAN_RECORD_VALUE;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    int result = 0;
    feed(f.child, "http://a/%41", 0, 0, &result, ScopedHandler::call, pre_scan_url_decode);
    feed(f.child, "b.xsl", 0, 0, &result, ScopedHandler::call, pre_scan_url_decode);
    ASSERT_NE(f.root->value_buf, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(f.root->value_buf), "http://a/Ab.xsl");
    EXPECT_EQ(f.root->value_len, 15u);

    // 15 + 4090 = 4105 is over the 4095 limit, so this piece is not recorded at all rather than
    // truncated; 15 + 4080 = 4095 fits exactly and is followed by a NUL at index 4095.
    feed(f.child, std::string(4090, 'z'), 0, 0, &result, ScopedHandler::call);   // would pass 4095
    EXPECT_EQ(f.root->value_len, 15u);
    feed(f.child, std::string(4080, 'z'), 0, 0, &result, ScopedHandler::call);   // exactly 4095
    EXPECT_EQ(f.root->value_len, 4095u);
    EXPECT_EQ(f.root->value_buf[4095], 0);
}

// ---- encoding sniffing ----

TEST(ScanNextBufSniff, ShortUtf16ValueWaitsUndecided)
{
    Family f;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    std::string script = text_units("<script", BT_ENC_UTF16LE);
    int result = 0;
    // Encoding -1 asks for sniffing; 14 bytes are under the 128 the sniffer needs and the feed is
    // not final, so the bytes wait in the child without any handler call.
    EXPECT_EQ(feed(f.child, script, -1, 0, &result, ScopedHandler::call), 14);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f.child->enc_guess, -1);
    EXPECT_EQ(f.child->forks, nullptr);
    EXPECT_EQ(data_of(f.child), script);
    EXPECT_EQ(f.child->total, 14u);
}

TEST(ScanNextBufSniff, ForksAUtf16ReadingAt128Bytes)
{
    Family f;
    std::vector<Seen> seen;
    ScopedHandler h(recorder(seen));
    std::string head = text_units("<script", BT_ENC_UTF16LE);
    // The 14 bytes already held plus these 114 reach 128, the amount at which sniffing decides
    // without a final flag.
    std::string rest = filler(57, BT_ENC_UTF16LE);   // 14 + 114 = 128 bytes
    int result = 0;
    feed(f.child, head, -1, 0, &result, ScopedHandler::call);
    ASSERT_TRUE(seen.empty());
    LogCapture log;
    EXPECT_EQ(feed(f.child, rest, -1, 0, &result, ScopedHandler::call), int(rest.size()));
    EXPECT_EQ(f.child->enc_guess, BT_ENC_UTF16LE);
    ASSERT_NE(f.child->forks, nullptr);
    scan_ctx *fork = f.child->forks->ctx;
    EXPECT_EQ(fork->type, SCAN_TYPE_UTF16_FORK);
    EXPECT_EQ(fork->parent, f.child);
    EXPECT_EQ(f.child->forks->next, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    // Once UTF-16LE is guessed, a fork of type 1 whose parent is the child is given the whole 128
    // held bytes first. The child then scans the same bytes as UTF-8, and the expected log shows
    // the fork starting at offset 0 of 128.
    EXPECT_EQ(seen[0].type, 1);   // the fork first, as UTF-16LE
    EXPECT_EQ(seen[0].enc, BT_ENC_UTF16LE);
    EXPECT_EQ(seen[0].bytes, head + rest);
    EXPECT_EQ(seen[1].type, 0);   // the stream itself goes on as 8-bit text
    EXPECT_EQ(seen[1].enc, BT_ENC_UTF8);
    EXPECT_EQ(seen[1].bytes, head + rest);
    EXPECT_TRUE(log.has_line(5, "[0:1]:Forked sniffed encoding stream - ctx(1,2) @0/128"));

    // Later output goes to the fork as it arrives.
    seen.clear();
    std::string more = text_units(" more", BT_ENC_UTF16LE);
    feed(f.child, more, -1, 0, &result, ScopedHandler::call);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 1);
    EXPECT_EQ(seen[0].bytes, more);
    EXPECT_EQ(seen[1].type, 0);
}

TEST(ScanNextBufSniff, EightBitStreamIsDecidedWithoutAFork)
{
    Family f;
    int result = 0;
    // 21 bytes with no zero byte in the first eight are enough to decide 8-bit at once, so
    // enc_guess becomes 0 and no fork is made.
    EXPECT_EQ(feed(f.child, "just <b>some</b> text", -1, 0, &result, find_script_tag), 21);
    EXPECT_EQ(f.child->enc_guess, 0);
    EXPECT_EQ(f.child->forks, nullptr);
}

TEST(ScanNextBufSniff, ForkFindsUtf16ScriptThatTheStreamMisses)
{
    for (bt_encoding enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
        Family f;
        int result = 0;
        // 70 units are 140 bytes, past the 128 needed, so the fork exists after this first feed;
        // the script tag in the second feed is found only through the fork's reading, in either
        // byte order.
        feed(f.child, filler(70, enc), -1, 0, &result, find_script_tag);
        EXPECT_EQ(result, 0);
        feed(f.child, text_units("<SCRIPT>", enc), -1, 0, &result, find_script_tag);
        EXPECT_EQ(result, 1) << enc;
    }
}

// A stream still undecided when its input ends is sniffed as final.
struct FinalCase {
    const char *name;
    bt_encoding enc;
    std::vector<std::string> pieces;
    // How the last piece is marked final, so each of the three ways of ending input is tested.
    int final_via;   // 0 arg bit 0 on the last piece, 1 SCAN_FINAL on the child, 2 a last empty feed with arg 1
    // The result expected once the stream is final.
    int expect;
};

class ScanNextBufFinal : public testing::TestWithParam<FinalCase> {};

TEST_P(ScanNextBufFinal, UndecidedStreamIsScannedWhenFinal)
{
    const FinalCase &c = GetParam();
    Family f;
    int result = 0;
    for (size_t i = 0; i < c.pieces.size(); i++) {
        bool last = i + 1 == c.pieces.size();
        int arg = last && c.final_via == 0 ? SCAN_ARG_FINAL : 0;
        if (last && c.final_via == 1)
            f.child->mask |= SCAN_FINAL;
        feed(f.child, text_units(c.pieces[i], c.enc), -1, arg, &result, find_script_tag);
    }
    if (c.final_via == 2) {
        EXPECT_EQ(result, 0);   // still waiting
        // An empty feed with the final arg decides the sniffing and scans the held bytes.
        feed(f.child, "", -1, SCAN_ARG_FINAL, &result, find_script_tag);
    }
    EXPECT_EQ(result, c.expect);
    EXPECT_NE(f.child->enc_guess, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanNextBufFinal,
    testing::Values(FinalCase{"le_arg", BT_ENC_UTF16LE, {"<script"}, 0, 1},
                    FinalCase{"be_arg", BT_ENC_UTF16BE, {"<sc", "ript"}, 0, 1},
                    FinalCase{"le_ctx_final", BT_ENC_UTF16LE, {"<scr", "ipt"}, 1, 1},
                    FinalCase{"le_empty_last_feed", BT_ENC_UTF16LE, {"<script"}, 2, 1},
                    FinalCase{"le_clean", BT_ENC_UTF16LE, {"<b>hi</b>"}, 0, 0},
                    FinalCase{"eight_bit_tail", BT_ENC_UTF8, {"<scr", "ipt"}, 2, 1}),
    [](const testing::TestParamInfo<FinalCase> &i) { return std::string(i.param.name); });

TEST(ScanNextBufSniff, NotFinalAndShortStillWaits)
{
    Family f;
    int result = 0;
    feed(f.child, text_units("<script", BT_ENC_UTF16LE), -1, 0, &result, find_script_tag);
    // An empty feed that is not final decides nothing; 14 held bytes still wait.
    feed(f.child, "", -1, 0, &result, find_script_tag);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(f.child->enc_guess, -1);
}

// Odd-sized output (raw bytes from a base64 or URL decoder) must not shift
// the fork's reading by a byte.
TEST(ScanNextBufSniff, ForkKeepsItsUnitAlignmentOverOddFeeds)
{
    for (bt_encoding enc : {BT_ENC_UTF16LE, BT_ENC_UTF16BE}) {
        std::string stream = filler(100, enc) + text_units("<script>", enc) + filler(20, enc);
        // First cuts of 129 and 131 bytes are odd, and the 7-byte feeds that follow keep changing
        // the alignment; the loop stops at the first finding.
        for (size_t first : {129u, 131u, 200u}) {
            Family f;
            int result = 0;
            feed(f.child, stream.substr(0, first), -1, 0, &result, find_script_tag);
            for (size_t pos = first; pos < stream.size() && result <= 0; pos += 7)
                feed(f.child, stream.substr(pos, 7), -1, 0, &result, find_script_tag);
            EXPECT_EQ(result, 1) << enc << " " << first;
        }
    }
}

TEST(ScanNextBufSniff, ForkSeesTheWholeStreamOverOddFeeds)
{
    // 150 units are 300 bytes; a 133-byte first feed and then 5-byte pieces give odd-sized feeds.
    // The fork must still receive all 300 bytes in order, and its total must count every one of
    // them.
    std::string stream = filler(150, BT_ENC_UTF16LE);
    Family f;
    std::string fork_saw;
    ScopedHandler h([&](scan_ctx *ctx, const uint8_t *, const uint8_t *pos, int len, const uint8_t **cursor, int) {
        if (ctx->type == SCAN_TYPE_UTF16_FORK)
            fork_saw += str_of(pos, pos + len);
        *cursor = pos + len;
        return 0;
    });
    int result = 0;
    feed(f.child, stream.substr(0, 133), -1, 0, &result, ScopedHandler::call);
    for (size_t pos = 133; pos < stream.size(); pos += 5)
        feed(f.child, stream.substr(pos, 5), -1, 0, &result, ScopedHandler::call);
    EXPECT_EQ(fork_saw, stream);
    EXPECT_EQ(f.child->forks->ctx->total, stream.size());
}

}  // namespace
