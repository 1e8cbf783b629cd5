// The alternative streams: the readings of the same bytes that Internet
// Explorer, an unclosed comment or quote, a declared UTF-7 charset, a
// comment inside raw text and the content of ignored elements give, how
// each is created, fed and ended, and what their findings count for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_handler_test_util.h"
#include "scan_handlers_int.h"

namespace {

// Checks how the HTML scan forks alternative readings over the same bytes and how their findings
// count. The parameterised samples go end to end through expect_sample_found. The Root fixture
// calls one handler step at a time on a root context and checks the result, the cursor and the
// state it leaves; -1 means the step went on, and another negative value asks for a stream. The
// StreamLife tests follow forks from creation to destruction through log lines and ctx->forks.
// scan_html_buf_for_active_content only asks for a stream, so those tests grant it by setting the
// matching SCAN_HAS_ bit, while scan_bin_buf_for_active_content creates the fork itself.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

class Streams : public testing::TestWithParam<Sample> {};

TEST_P(Streams, FoundInEveryEncodingAndReadSize)
{
    // Found ids are table row ids: 1 is "<script", 10 is every event name and 21 is "javascript:".
    // Each sample must give the same id in all three encodings and at read sizes 0, 1 and 5.
    expect_sample_found(GetParam(), {0u, 1u, 5u});
}

// A NUL or \v inside a tag name, an attribute name or a value is still read through, so the hidden
// script or event is found. What sits inside an unclosed comment or quote counts, but once that
// comment or quote closes, its content gives 0. Inside noscript, iframe and noframes, event
// attributes count while script and object elements do not. A UTF-7 charset only counts when
// declared by a meta element, not on a p.
INSTANTIATE_TEST_SUITE_P(
    Readings, Streams,
    testing::Values(
        Sample{"nul_in_tag_name", std::string("<scr\0ipt>alert(1)</script>", 26), 1},
        Sample{"nul_after_script", std::string("<script\0>alert(1)</script>", 26), 1},
        Sample{"vt_after_script", "<script\v>alert(1)</script>", 1},
        Sample{"nul_in_event_name", std::string("<img src=x on\0error=alert(1)>", 29), 10},
        Sample{"nul_in_value", std::string("<a href=\"java\0script:alert(1)\">x</a>", 36), 21},
        Sample{"nul_after_event_name", std::string("<img onerror\0=alert(1)>", 23), 10},
        Sample{"equal_starts_a_name", "<img src=x =x onerror=alert(1)>", 10},
        Sample{"backtick_value", "<a href=`javascript:alert(1)`>x</a>", 21},
        Sample{"hidden_conditional", "<!--[if IE]><script>alert(1)</script><![endif]-->", 1},
        Sample{"hidden_conditional_text_only", "<!--[if IE]><p>x</p><![endif]--><p>y</p>", 0},
        Sample{"revealed_conditional", "<![if !IE]><p>x</p><![endif]><p>y</p>", 0},
        Sample{"comment_ended_by_excl", "<!-- x --!><script>alert(1)</script>", 1},
        Sample{"unclosed_comment_with_script", "<!-- x ><script>alert(1)</script>", 1},
        Sample{"closed_comment_with_script", "<!-- x ><script>alert(1)</script> -->", 0},
        Sample{"closed_comment_then_text", "<!-- x ><script>alert(1)</script> --> <p>y</p>", 0},
        Sample{"unclosed_quote_with_script", "<p title=\"<script>alert(1)</script>", 1},
        Sample{"closed_quote_with_script", "<p title=\"<script>alert(1)</script>\">x</p>", 0},
        Sample{"closed_quote_then_text", "<p title='<img src=x onerror=alert(1)>'>x</p><p>y</p>", 0},
        Sample{"noscript_content_event", "<noscript><img src=x onerror=alert(1)></noscript>", 10},
        Sample{"iframe_content_event", "<iframe><img src=x onerror=alert(1)></iframe>", 10},
        Sample{"noframes_content_event", "<noframes><body onload=alert(1)></noframes>", 10},
        Sample{"noscript_script", "<noscript><script>alert(1)</script></noscript>", 0},
        Sample{"noscript_object", "<noscript><object data=x></object></noscript>", 0},
        Sample{"meta_charset_utf7", "<meta charset=\"utf-7\">+ADw-script+AD4-alert(1)+ADw-/script+AD4-", 1},
        Sample{"meta_content_utf7",
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-7\">+ADw-script+AD4-x", 1},
        Sample{"charset_on_a_p", "<p charset=\"utf-7\">+ADw-script+AD4-alert(1)+ADw-/script+AD4-", 0},
        Sample{"style_comment_legacy", "<style><!--</style><img src=x onerror=alert(1)>-->", 10},
        Sample{"script_comment_end_tag", "<script><!-- </script> x", 1}),
    [](const testing::TestParamInfo<Sample> &i) { return std::string(i.param.name); });

// ---- the machine's requests and the streams it gets ----

// A root context holding text, read by a handler called as the driver
// calls it, one call at a time.
struct Root {
    // Forks that a handler creates hang off ctx->forks, where stream() finds them by type.
    CtxPtr ctx{scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0)};
    // Where the next call starts; each call moves it to the cursor the handler left.
    const uint8_t *pos = nullptr;
    // The encoding is passed to every handler call; 1 and 2 use two-byte units, as the cursor
    // doubling in HtmlRequest shows.
    int enc;

    // Fills the data area as a driver would, with data_end and total both covering the whole text,
    // so the handler sees it all in one read. The copy has no length check.
    explicit Root(const std::string &text, int e = 0) : enc(e)
    {
        memcpy(ctx->data, text.data(), text.size());
        ctx->data_end = ctx->data + text.size();
        ctx->total = text.size();
        pos = ctx->data;
    }
    // The handler gets the unread rest of the text. After a request the cursor often stays put (it
    // is 0 after the server script request), so the same bytes are read again once the stream is
    // granted.
    int call(scan_handler handler = scan_html_buf_for_active_content)
    {
        const uint8_t *cursor = pos;
        int r = handler(ctx.get(), ctx->hist, pos, int(ctx->data_end - pos), &cursor, enc);
        pos = cursor;
        return r;
    }
    // This is a byte offset, not a character count: in UTF-16 it is twice the 8-bit figure.
    size_t at() const { return size_t(pos - ctx->data); }
    // Returns the first fork of that stream type, or nullptr if there is none.
    scan_fork *stream(int type) const
    {
        for (scan_fork *f = ctx->forks; f != nullptr; f = f->next)
            if (f->ctx->type == type)
                return f;
        return nullptr;
    }
};

// Without SCAN_HAS_SERVER_SCRIPT the handler asks for that stream before anything else, even at a
// <script. Once the bit is set, the same bytes give the script id 1.
TEST(HtmlRequests, ServerScriptStreamFirstThenTheScript)
{
    Root root("<script>");
    EXPECT_EQ(root.call(), -SCAN_STREAM_SERVER_SCRIPT);
    EXPECT_EQ(root.at(), 0u);
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
    EXPECT_EQ(root.call(), 1);
}

struct RequestCase {
    const char *name;
    std::string text;
    uint64_t mask;      // given before the call
    // This is the handler's return: -1 for a step, another negative value for a stream request, or
    // else 0 or a found id.
    int result;
    // Counted in 8-bit characters; the test doubles it for the UTF-16 forms.
    size_t cursor;
    uint32_t state;     // after the call
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class HtmlRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(HtmlRequest, ResultCursorAndState)
{
    const RequestCase &c = GetParam();
    for (int enc : {0, 1, 2}) {
        Root root(in_enc(c.text, enc), enc);
        // SCAN_HAS_SERVER_SCRIPT is always added, so the server script request from HtmlRequests
        // above does not come before the request under test.
        root.ctx->mask |= c.mask | SCAN_HAS_SERVER_SCRIPT;
        int r = root.call();
        EXPECT_EQ(r, c.result) << "enc " << enc;
        EXPECT_EQ(root.at(), c.cursor * (enc == 0 ? 1 : 2)) << "enc " << enc;
        EXPECT_EQ(root.ctx->state, c.state) << "enc " << enc;
    }
}

// Pairs of cases show a request that goes away once its HAS bit is present. The DOCTYPE asks until
// SCAN_HAS_IE_MODE is set, then steps one byte and leaves state 8. A comment asks until
// SCAN_HAS_OPEN_COMMENT is set, then moves past "<!--" to 4. In IE mode a NUL after script no
// longer asks, and the script is found. An incomplete "<script" at the end gives 0 without moving,
// even with SCAN_FINAL. "< " is stepped over as text, while "</ " asks.
INSTANTIATE_TEST_SUITE_P(
    Part, HtmlRequest,
    testing::Values(
        RequestCase{"script_nul", std::string("<script\0>", 9), 0, -3, 0, 0},
        RequestCase{"script_nul_in_ie_mode", std::string("<script\0>", 9), SCAN_IE_MODE, 1, 0, 0},
        RequestCase{"script_at_end", "<script", 0, 0, 0, 0},
        RequestCase{"script_at_end_final", "<script", SCAN_FINAL, 0, 0, 0},
        RequestCase{"doctype", "<!DOCTYPE html>", 0, -3, 0, 0},
        RequestCase{"doctype_with_ie_stream", "<!DOCTYPE html>", SCAN_HAS_IE_MODE, -1, 1, 8},
        RequestCase{"doctype_in_ie_mode", "<!DOCTYPE html>", SCAN_IE_MODE, -1, 1, 1},
        RequestCase{"comment_in_root", "<!-- x -->", 0, -6, 0, 0},
        RequestCase{"comment_with_stream", "<!-- x -->", SCAN_HAS_OPEN_COMMENT, -1, 4, 7},
        RequestCase{"cond_hidden_in_ie_mode", "<!--[if IE]>", SCAN_IE_MODE | SCAN_HAS_OPEN_COMMENT, -4, 7, 7},
        RequestCase{"cond_hidden_outside", "<!--[if IE]>", 0, -3, 0, 0},
        RequestCase{"cond_reveal_in_ie_mode", "<![if !IE]>", SCAN_IE_MODE, -5, 5, 1},
        RequestCase{"cond_reveal_with_ie_stream", "<![if !IE]>", SCAN_HAS_IE_MODE, -1, 5, 8},
        RequestCase{"utf7_declared", "<p>", HTML_CHARSET_UTF7, -7, 0, 0},
        RequestCase{"utf7_stream_exists", "<p>x", HTML_CHARSET_UTF7 | SCAN_HAS_UTF7, -1, 1, 1},
        RequestCase{"end_tag_slash_other", "</ x>", 0, -3, 0, 0},
        RequestCase{"less_than_as_text", "< 3 x", 0, -1, 1, 0}),
    [](const testing::TestParamInfo<RequestCase> &i) { return std::string(i.param.name); });

TEST(HtmlRequests, StateAboveTenConsumesEverything)
{
    Root root("<script>alert(1)</script>");
    // With the state set to 11 the handler consumes all 25 bytes and reports nothing.
    root.ctx->state = 11;
    EXPECT_EQ(root.call(), 0);
    EXPECT_EQ(root.at(), 25u);
}

TEST(HtmlRequests, FirstQuotedValueAsksForOpenQuoteStream)
{
    Root root("<p title=\"x\" class='y'>");
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
    int r;
    // Steps through "<p title=" until the first request.
    while ((r = root.call()) == -1)
        ;
    EXPECT_EQ(r, -SCAN_STREAM_OPEN_QUOTE);
    EXPECT_EQ(root.at(), 10u);   // right after the quote
    EXPECT_EQ(root.ctx->state, uint32_t(HTML_STATE_ATTR_VALUE));
    // Granting the stream lets the scan go on through the rest of the tag. The loop stops at byte
    // 23, the end of the text, or after 100 calls should the cursor stall.
    root.ctx->mask |= SCAN_HAS_OPEN_QUOTE;
    std::vector<int> results;
    while (root.at() < 23 && results.size() < 100)
        results.push_back(root.call());
    // The second value opens without a request.
    EXPECT_EQ(std::count(results.begin(), results.end(), -SCAN_STREAM_OPEN_QUOTE), 0);
    // Back in data state after the closing '>'.
    EXPECT_EQ(root.ctx->state, uint32_t(HTML_STATE_DATA));
}

TEST(HtmlRequests, CommentEndClosesTheOpenCommentStream)
{
    Root root("<!-- x -->");
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
    // The bin handler forks the open comment stream as it asks, so the fork and
    // SCAN_HAS_OPEN_COMMENT are present right away.
    EXPECT_EQ(root.call(scan_bin_buf_for_active_content), -SCAN_STREAM_OPEN_COMMENT);
    scan_fork *open = root.stream(SCAN_STREAM_OPEN_COMMENT);
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(root.ctx->mask & SCAN_HAS_OPEN_COMMENT);
    root.ctx->matched[0] = 1;   // as if the stream had found something
    // Steps until the end of the text or a non-negative result. Reaching "-->" shows the comment
    // closed, so the open comment reading's finding in matched[0] is dropped and the state returns
    // to 0.
    while (root.at() < 10 && root.call(scan_bin_buf_for_active_content) < 0)
        ;
    EXPECT_EQ(root.ctx->matched[0], 0);
    EXPECT_EQ(root.ctx->state, 0u);
    // Destroyed at the next call, which clears the parent's bit.
    EXPECT_TRUE(root.stream(SCAN_STREAM_OPEN_COMMENT) == nullptr || (open->ctx->mask & SCAN_STUCK));
}

TEST(HtmlRequests, ExclamationEndOfComment)
{
    struct {
        uint64_t mask;
        int result;
        uint32_t state;
    } cases[] = {
        {SCAN_HAS_IE_MODE, -1, 0},
        {SCAN_IE_MODE, -1, 7},
        {0, -3, 7},
    };
    for (const auto &c : cases) {
        // Whether --!> ends the comment depends on the mode. With an IE mode stream present, the
        // state returns to 0. In IE mode the whole text is read and the state stays 7. With
        // neither, the handler stops on the '>' at 10 and asks for a stream.
        Root root("<!-- a --!>");
        // SCAN_HAS_OPEN_COMMENT is set so the comment request does not stop the loop early.
        root.ctx->mask |= c.mask | SCAN_HAS_SERVER_SCRIPT | SCAN_HAS_OPEN_COMMENT;
        int r;
        while ((r = root.call()) == -1 && root.ctx->state != 0 && root.at() < 11)
            ;
        if (c.result == -3) {
            EXPECT_EQ(r, -3);
            EXPECT_EQ(root.at(), 10u);   // on the '>'
        } else {
            EXPECT_EQ(root.at(), 11u);
        }
        EXPECT_EQ(root.ctx->state, c.state);
    }
}

TEST(HtmlRequests, RawTextEndTags)
{
    {
        Root root("<textarea><script></textarea>");
        root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
        // The "<script>" inside textarea is not taken as a tag; the walk reaches byte 28, after
        // the end tag name, in element state.
        while (root.call() == -1 && root.at() < 28)
            ;
        EXPECT_EQ(root.at(), 28u);   // after "</textarea"
        EXPECT_EQ(root.ctx->state, uint32_t(HTML_STATE_ELEM));
    }
    {
        Root root("<noscript><p>x</p>");
        root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
        int r;
        // After "<noscript>" the handler asks for the ignored block stream at byte 10. Once it is
        // granted, the "<p" inside is read as text, one byte per step.
        while ((r = root.call()) == -1)
            ;
        EXPECT_EQ(r, -SCAN_STREAM_IGNORED_BLOCK);
        EXPECT_EQ(root.at(), 10u);
        root.ctx->mask |= SCAN_HAS_IGNORED_BLOCK;
        EXPECT_EQ(root.call(), -1);   // the "<p" is text
        EXPECT_EQ(root.at(), 11u);
    }
    {
        Root root("<script><!-- </script> x");
        root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
        // As after the script start tag: its raw text.
        root.ctx->state = HTML_STATE_PCDATA;
        // 1 is the id of "</script" in utf8_html_pcdata_end_tags, so the raw text ends at that end
        // tag.
        root.ctx->elem_id = 1;
        // Skips the 8 bytes of "<script>" to start inside its raw text.
        root.pos += 8;
        int r;
        while ((r = root.call()) == -1)
            ;
        // The "<!--" in raw text makes it ask for the raw comment stream. It stops on byte 13 (8
        // bytes of tag plus "<!-- "), the '<' of "</script".
        EXPECT_EQ(r, -SCAN_STREAM_RAW_COMMENT);
        EXPECT_EQ(root.at(), 13u);   // on the '<' of the end tag
        root.ctx->mask |= SCAN_HAS_RAW_COMMENT;
        EXPECT_EQ(root.call(), -1);
        EXPECT_EQ(root.ctx->state, uint32_t(HTML_STATE_ELEM));   // the root ends the element there
    }
}

// ---- creation, feeding and destruction ----

int count_lines(const LogCapture &log, const std::string &text)
{
    int n = 0;
    // A line counts once however often the text appears in it.
    for (const std::string &l : log.lines)
        n += l.find(text) != std::string::npos;
    return n;
}

TEST(StreamLife, OneServerScriptStreamWhileItLives)
{
    LogCapture log;
    MemFile file("<p>a</p><b>c</b><i>d</i>");
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 0);
    // Only one server script stream is forked for the whole 24-byte file, not one per tag.
    EXPECT_EQ(count_lines(log, "[0:0]:Forked server script stream - ctx(2,1) @0/24"), 1);
}

TEST(StreamLife, IeModeStreamFindsTheScriptBehindANul)
{
    LogCapture log;
    MemFile file(std::string("<script\0>alert(1)</script>", 26));
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 1);
    // The NUL leads to exactly one IE mode fork, and that reading finds the script, id 1.
    EXPECT_EQ(count_lines(log, "[0:0]:Forked IE mode stream - ctx(3,1)"), 1);
}

TEST(StreamLife, UnclosedCommentFindingWaitsForTheEnd)
{
    LogCapture log;
    MemFile file("<!-- x ><script>alert(1)</script>");
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 1);
    // The unclosed comment reading's finding sits in the root's matched[0] and is counted at the
    // final evaluation. A closing "-->" would have reset it, as
    // CommentEndClosesTheOpenCommentStream shows.
    EXPECT_TRUE(log.contains("scan_eval_ctx(): matched[0]=1 of ctx(0,0)"));
}

TEST(StreamLife, UnclosedQuoteFindingWaitsForTheEnd)
{
    LogCapture log;
    MemFile file("<p title=\"<script>alert(1)</script>");
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 1);
    // The unclosed quote reading uses matched[1] in the same way.
    EXPECT_TRUE(log.contains("scan_eval_ctx(): matched[1]=1 of ctx(0,0)"));
}

TEST(StreamLife, HiddenConditionalEndsAtItsEnd)
{
    std::string page;
    for (int i = 0; i < 100; i++)
        page += "<!--[if IE]><p>x</p><![endif]-->\n";
    page += "<a href=\"javascript:alert(1)\">x</a>";
    LogCapture log;
    log.lines.reserve(1 << 16);
    MemFile file(page);
    // The javascript: link after the 100 conditionals is still found, as 21.
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 21);
    int forked = count_lines(log, "Forked cond hidden stream");
    // Each hidden conditional forks its own stream, and each fork is destroyed, so the destroy
    // count equals the fork count.
    EXPECT_EQ(forked, 100);
    EXPECT_EQ(count_lines(log, "Destroy ctx(4,2)"), forked);
}

TEST(StreamLife, EndedIeModeStreamIsAskedForAgain)
{
    // Two tags, each holding a NUL, at bytes 2 and 7.
    Root root(std::string("<a\0b><c\0d>", 10));
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
    int r;
    while ((r = root.call(scan_bin_buf_for_active_content)) == -1)
        ;
    ASSERT_EQ(r, -3);
    scan_fork *ie = root.stream(SCAN_STREAM_IE_MODE);
    ASSERT_NE(ie, nullptr);
    EXPECT_TRUE(root.ctx->mask & SCAN_HAS_IE_MODE);
    // Marks the IE mode stream stuck, so the second NUL finds no live one.
    ie->ctx->mask |= SCAN_STUCK;
    while ((r = root.call(scan_bin_buf_for_active_content)) == -1)
        ;
    EXPECT_EQ(r, -3);   // the second NUL asks again
    // The cursor rests on the second NUL, and an IE mode stream is in the list again.
    EXPECT_EQ(root.at(), 7u);
    EXPECT_NE(root.stream(SCAN_STREAM_IE_MODE), nullptr);
}

TEST(StreamLife, BackFillCopiesWholeUnits)
{
    for (int enc : {0, 1, 2}) {
        // The NUL comes after the attribute name "ab". The IE mode stream is filled back with the
        // part of that name the parent already read, in whole code units: 2 bytes in 8-bit text, 4
        // in UTF-16.
        Root root(in_enc(std::string("<p ab\0c=1>", 10), enc), enc);
        root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
        int r;
        while ((r = root.call(scan_bin_buf_for_active_content)) == -1)
            ;
        ASSERT_EQ(r, -3) << enc;
        scan_fork *ie = root.stream(SCAN_STREAM_IE_MODE);
        ASSERT_NE(ie, nullptr);
        EXPECT_EQ(data_of(ie->ctx), in_enc("ab", enc)) << enc;
        EXPECT_EQ(ie->ctx->state, uint32_t(HTML_STATE_ELEM));
        EXPECT_TRUE(ie->ctx->mask & SCAN_IE_MODE);
    }
}

TEST(StreamLife, BackFillOfATagNameStartsAtItsLessThan)
{
    Root root(std::string("<p>x<scr\0ipt>", 13));
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT;
    int r;
    while ((r = root.call(scan_bin_buf_for_active_content)) == -1)
        ;
    ASSERT_EQ(r, -3);
    scan_fork *ie = root.stream(SCAN_STREAM_IE_MODE);
    ASSERT_NE(ie, nullptr);
    // In a tag name the back fill starts at its '<', so the stream rereads the whole name from
    // state 0.
    EXPECT_EQ(data_of(ie->ctx), "<scr");
    EXPECT_EQ(ie->ctx->state, 0u);
}

TEST(StreamLife, CopiedStateLeavesTheParentsStreamsBehind)
{
    Root root(std::string("<a\0>", 4));
    // The parent carries every stream bit and SCAN_STUCK; the check below shows none of them reach
    // the IE mode stream.
    root.ctx->mask |= SCAN_HAS_SERVER_SCRIPT | SCAN_HAS_OPEN_COMMENT | SCAN_HAS_OPEN_QUOTE | SCAN_STUCK;
    int r;
    while ((r = root.call(scan_bin_buf_for_active_content)) == -1)
        ;
    ASSERT_EQ(r, -3);
    scan_fork *ie = root.stream(SCAN_STREAM_IE_MODE);
    ASSERT_NE(ie, nullptr);
    EXPECT_FALSE(ie->ctx->mask & (SCAN_HAS_STREAM_BITS | SCAN_STUCK));
    EXPECT_EQ(ie->ctx->state, uint32_t(HTML_STATE_DATA));   // from the '<' again
}

// A transform that takes nothing: its stream falls behind its parent.
uint32_t take_nothing(scan_ctx *, const uint8_t *, uint32_t, uint32_t *out, int, int)
{
    *out = 0;
    // With zero in *out and zero returned, no byte reaches the stream, so it lags further behind
    // with each feed.
    return 0;
}

TEST(StreamLife, StreamTooFarBehindEndsWithCantBackward)
{
    LogCapture log;
    CtxPtr root(scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0));
    // The HAS bits are set by hand, so the test can see SCAN_HAS_RAW_COMMENT cleared when the
    // lagging fork is destroyed.
    root->mask |= SCAN_HAS_SERVER_SCRIPT | SCAN_HAS_RAW_COMMENT;
    scan_fork *lagging = scan_new_fork(root.get(), 0, take_nothing, scan_bin_buf_for_active_content);
    ASSERT_NE(lagging, nullptr);
    // The type ties this fork to SCAN_HAS_RAW_COMMENT.
    lagging->ctx->type = SCAN_STREAM_RAW_COMMENT;
    root->forks = lagging;
    std::string text(40, 'x');
    // Each round adds 40 bytes and scans them, and the loop stops early once the fork is gone. The
    // stream is 80 bytes behind after the second round, which is the figure logged with can't
    // backward.
    for (int i = 0; i < 4 && root->forks != nullptr; i++) {
        memcpy(root->data_end, text.data(), text.size());
        root->data_end += text.size();
        root->total += text.size();
        scan_buf(root.get(), scan_bin_buf_for_active_content, 0);
    }
    EXPECT_EQ(count_lines(log, "scan_righ ctx(8,1): can't backward(80)"), 1);
    EXPECT_EQ(root->forks, nullptr);
    EXPECT_FALSE(root->mask & SCAN_HAS_RAW_COMMENT);
    EXPECT_EQ(count_lines(log, "[0:0]:Destroy ctx(8,1) = 0"), 1);
}

TEST(StreamLife, RevealedConditionalRejoinsItsParent)
{
    // The parent reads text again; the stream skipping the conditional ends
    // at "<![endif]>".
    CtxPtr root(scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0));
    // A child reading set up as a revealed conditional in IE mode, in single-line comment state.
    scan_ctx *s = scan_new_ctx(root.get(), SCAN_CHILD_SIZE, 0);
    s->type = SCAN_STREAM_COND_REVEAL;
    s->mask |= SCAN_IE_MODE | HTML_COND_REVEAL;
    s->state = HTML_STATE_SL_COMMENT;
    root->child = s;
    // At "<![endif]>" it stops itself with SCAN_STUCK and state 0.
    EXPECT_EQ(run_handler(s, scan_html_buf_for_active_content, " !IE]><p>x</p><![endif]><p>", 0), 0);
    EXPECT_TRUE(s->mask & SCAN_STUCK);
    EXPECT_EQ(s->state, 0u);

    // With an ignored element open in the parent it goes on.
    scan_ctx *t = scan_new_ctx(root.get(), SCAN_CHILD_SIZE, 0);
    // 33 is the id of "<noscript" in utf8_html_script_tags. With it open in the parent, the stream
    // keeps going after "<![endif]>".
    root->ignored_id = 33;
    t->type = SCAN_STREAM_COND_REVEAL;
    t->state = HTML_STATE_EXCLUDING_COND_REVEAL;
    run_handler(t, scan_html_buf_for_active_content, "x<![endif]>", 0);
    EXPECT_FALSE(t->mask & SCAN_STUCK);
    EXPECT_EQ(t->state, 0u);
    // Unlike s, t was never made root->child, and it is freed here.
    scan_free_ctx(t);
}

}  // namespace
