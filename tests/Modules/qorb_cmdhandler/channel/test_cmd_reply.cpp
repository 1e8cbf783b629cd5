/* The reply text of a command: growth, its cap, the XML edge and what the
 * command table makes of a text that could not be collected whole. */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <wx/mstream.h>

#include "am_global_config.h"
#include "am_status.h"
#include "cmd_channel.h"
#include "cmd_reply.h"
#include "cmd_rq.h"
#include "cmd_test_util.h"

namespace {

using cmdtest::LogCapture;

/* Owns a reply text for one test. */
struct ReplyText {
    // Frees the text's storage when the test's scope ends, even when an assertion returns early.
    cmd_reply_text t;
    ReplyText() { cmd_reply_text_init(&t); }
    ~ReplyText() { cmd_reply_text_free(&t); }
    // Copies exactly len bytes, so the text needs no terminating zero.
    std::string str() const { return std::string((const char *)t.data, t.len); }
};

// Fills n characters cycling through 23 values from first, so Pattern(3, 'a') is "abc" and index
// 23 wraps back to first. Each piece starts at a different letter, so misplaced or lost bytes show
// in the comparison.
std::string Pattern(size_t n, char first)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(first + i % 23);
    return s;
}

// Pieces are appended in order against a cap of max. For "one past the cap", 60 fits, 61+40 would
// reach 101 > 100 so 41 is refused with -1 and leaves the text as it was, then 40 brings it to
// exactly 100. The failed flag stays set after that later success. The several-growths case sums
// 4000+200+9000+70000 = 83200.
TEST(CmdReplyText, AppendsGrowInOrderUpToTheCap)
{
    struct {
        const char *what;
        size_t max;
        std::vector<size_t> pieces;
        std::vector<int> want_rc;
        size_t want_len;
        bool want_failed;
    } cases[] = {
        {"nothing", CMD_REPLY_TEXT_MAX, {0}, {0}, 0, false},
        {"one small piece", CMD_REPLY_TEXT_MAX, {5}, {0}, 5, false},
        {"across several growths", CMD_REPLY_TEXT_MAX, {4000, 200, 9000, 70000}, {0, 0, 0, 0},
         83200, false},
        {"exactly the cap", 100, {60, 40}, {0, 0}, 100, false},
        {"one past the cap leaves the text", 100, {60, 41, 40}, {0, -1, 0}, 100, true},
        {"a piece larger than the cap", 10, {11}, {-1}, 0, true},
        {"an empty piece at the cap", 10, {10, 0}, {0, 0}, 10, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReplyText r;
        // The cap must be set before the first append, because cap is checked against it after
        // every case.
        r.t.max = c.max;
        std::string want;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            std::string piece = Pattern(c.pieces[i], (char)('a' + i));
            EXPECT_EQ(c.want_rc[i], cmd_reply_text_append(&r.t, piece.data(), piece.size()))
                << "piece " << i;
            // Only accepted pieces go into the expected text, which shows a refused piece adds no
            // partial bytes.
            if (c.want_rc[i] == 0)
                want += piece;
        }
        EXPECT_EQ(c.want_len, r.t.len);
        EXPECT_EQ(c.want_failed, r.t.failed);
        EXPECT_LE(r.t.len, r.t.cap);
        EXPECT_LE(r.t.cap, c.max);
        EXPECT_EQ(want, r.str());
    }
}

/* The bytes that the stream of the data object framework receives. */
std::string StreamXml(const ZvaCore::XMLObject &obj, bool all)
{
    // Serializes through the framework's own stream into memory, so the comparison uses the
    // framework's bytes, escaping included.
    wxMemoryOutputStream out;
    EXPECT_EQ(0, obj.ToXML(out, 0, all));
    std::string s(out.GetLength(), '\0');
    out.CopyTo(&s[0], s.size());
    return s;
}

// A leading "<" already in the text shows that put_xml appends rather than replaces. The second
// item's name holds &, < and quotes, so escaped output must match byte for byte, with all both
// false and true.
TEST(CmdReplyText, XmlEdgeAppendsExactlyWhatToXmlWrites)
{
    ZvaPluginAm::CZvvaStatus status;
    status.m_zvamModulesReady = true;
    status.SetAttributeNull(&status.m_zvamModulesReady, false);

    ZvaPluginAm::CAmSuspiciousObjects objects;
    for (const char *name : {"plain", "a&b <\"c\">"}) {
        auto *item = new ZvaPluginAm::CAmSuspiciousObject;
        item->m_name = name;
        item->SetAttributeNull(&item->m_name, false);
        objects.AddChild(item);
    }

    const ZvaCore::XMLObject *docs[] = {&status, &objects};
    for (const ZvaCore::XMLObject *doc : docs) {
        for (bool all : {false, true}) {
            ReplyText r;
            ASSERT_EQ(0, cmd_reply_text_append(&r.t, "<", 1));
            cmd_reply_put_xml(&r.t, *doc, all);
            EXPECT_FALSE(r.t.failed);
            EXPECT_EQ("<" + StreamXml(*doc, all), r.str()) << "all=" << all;
        }
    }
}

// Eight bytes cannot hold the status document: the text is marked failed and keeps nothing, not a
// partial document.
TEST(CmdReplyText, XmlEdgeBeyondTheCapMarksTheTextFailed)
{
    ZvaPluginAm::CZvvaStatus status;
    ReplyText r;
    r.t.max = 8;
    cmd_reply_put_xml(&r.t, status, false);
    EXPECT_TRUE(r.t.failed);
    EXPECT_EQ(0u, r.t.len);
}

// GET_ZVVA_STATUS answers only in the text, so bin stays NULL. With a cap of 10, do_rq must return
// -1 and log the incomplete text instead of sending a cut document.
TEST(CmdRq, StatusReplyIsTheWholeDocumentOrRefused)
{
    cmd_channel_reset();
    ZvAmRqHdr h = cmdtest::MakeHeader(ZvAmRqHdr::GET_ZVVA_STATUS, 1, 0);
    {
        ReplyText r;
        void *bin = NULL;
        int32_t bin_len = 0;
        EXPECT_EQ(0, do_rq(&h, NULL, 0, &r.t, &bin, &bin_len));
        EXPECT_EQ(0u, r.str().find("<ZvvaStatus zvamModulesReady=")) << r.str();
        EXPECT_EQ(nullptr, bin);
    }
    {
        /* A text that cannot hold the document: never a success. */
        LogCapture log;
        ReplyText r;
        r.t.max = 10;
        void *bin = NULL;
        int32_t bin_len = 0;
        EXPECT_EQ(-1, do_rq(&h, NULL, 0, &r.t, &bin, &bin_len));
        EXPECT_TRUE(log.HasLine(3, "[AMCMDIPC] GET_ZVVA_STATUS reply text is incomplete"));
        EXPECT_EQ(nullptr, bin);
    }
}

}  // namespace
