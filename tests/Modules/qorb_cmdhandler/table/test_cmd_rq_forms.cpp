/* The forms in which the command table hands a body to an operation, and
 * the shapes of its binary replies: a partner's record is sent as long as
 * its own length field says, never past the block it came in. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmd_rq_forms.h"
#include "cmd_wire.h"

namespace {

/* One call's reply slots. */
struct Reply {
    // The constructor initializes the text slot and the destructor frees it, so each Reply owns
    // whatever text the call under test leaves there.
    cmd_reply_text text;
    void *bin = nullptr;
    int32_t bin_len = 0;
    ZvAmRqHdr hdr;
    Reply()
    {
        cmd_reply_text_init(&text);
        memset(&hdr, 0, sizeof(hdr));
    }
    ~Reply()
    {
        cmd_reply_text_free(&text);
        // A block that a call hands over as the reply is freed here. Once it is sent, the test
        // must not free it itself.
        free(bin);
    }
    cmd_rq_call Call(const std::string &body = "")
    {
        // An empty body goes out as a null pointer with length 0, so "" tests the functions'
        // null-body path. The pointer refers into body's storage, which must outlive the returned
        // cmd_rq_call.
        return cmd_rq_call{"TEST", &hdr, body.empty() ? nullptr : (const uint8_t *)body.data(),
                           (int32_t)body.size(), &text, &bin, &bin_len};
    }
    // Exactly bin_len bytes are copied, embedded NULs included, so the tests can compare
    // terminators byte for byte.
    std::string Bin() const { return bin != nullptr ? std::string((const char *)bin, (size_t)bin_len) : ""; }
};

/* A malloc'ed record of size bytes holding `claimed` at byte off. */
void *Record(int32_t size, size_t off, int32_t claimed)
{
    // Each byte is filled with i+1 so the record has known content apart from its length field.
    uint8_t *r = (uint8_t *)malloc((size_t)size);
    for (int32_t i = 0; i < size; i++)
        r[i] = (uint8_t)(i + 1);
    // The field is written only if all four bytes fit. For size 58 and off 56 the field would end
    // at byte 60, so none is written. A size-0 block gets no field either.
    if ((size_t)size >= off + 4)
        cmd_put_i32le(r + off, claimed);
    return r;
}

// Sent length is the claimed length capped at the block size, or nothing when the field is zero,
// negative, or does not fit. For example, size 64 with a claim of 4096 sends 64.
TEST(CmdRqForms, RecordLengthIsBoundedByTheBlock)
{
    struct Case {
        const char *what;
        int32_t size;
        size_t off;
        int32_t claimed;
        int32_t sent;   /* 0: nothing */
    } cases[] = {
        {"ac_status, field and block agree", 80, 56, 80, 80},
        {"ac_status, field shorter than the block", 80, 56, 60, 60},
        {"ac_status, field past the block", 64, 56, 4096, 64},
        {"ac_running_process_status", 12, 8, 12, 12},
        {"im_status, field past the block", 60, 52, 1 << 30, 60},
        {"field 0", 80, 56, 0, 0},
        {"negative field", 80, 52, -8, 0},
        {"block too short for its field", 58, 56, 58, 0},
        {"empty block", 0, 8, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Reply r;
        void *rec = Record(k.size, k.off, k.claimed);
        cmd_rq_put_record(r.Call(), rec, k.size, k.off);
        if (k.sent == 0) {
            EXPECT_EQ(nullptr, r.bin);
            EXPECT_EQ(0, r.bin_len);
        } else {
            // When sent, the reply is the record pointer itself, not a copy; only its length is
            // trimmed.
            EXPECT_EQ(rec, r.bin);
            EXPECT_EQ(k.sent, r.bin_len);
        }
    }
    Reply none;
    // A null record sends nothing, whatever size is given.
    cmd_rq_put_record(none.Call(), nullptr, 100, 8);
    EXPECT_EQ(nullptr, none.bin);
}

// Text is cut just after its first NUL, or gets one NUL appended when it has none: "abcdef" (6
// bytes) goes out as 7 bytes.
TEST(CmdRqForms, TextAnswerEndsWithOneNulWithinItsBlock)
{
    struct Case {
        const char *what;
        std::string block;   /* the bytes handed over */
        std::string sent;
    } cases[] = {
        {"terminated text", std::string("inventory\0", 10), std::string("inventory\0", 10)},
        {"NUL inside the block", std::string("ab\0cdef", 7), std::string("ab\0", 3)},
        {"no NUL at all", "abcdef", std::string("abcdef\0", 7)},
        {"empty text", std::string("\0", 1), std::string("\0", 1)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Reply r;
        // The block is malloc'ed and never freed by the test, because the function takes it over.
        char *block = (char *)malloc(k.block.size());
        memcpy(block, k.block.data(), k.block.size());
        EXPECT_EQ(0, cmd_rq_put_text_block(r.Call(), block, (int32_t)k.block.size()));
        EXPECT_EQ(k.sent, r.Bin());
    }
    Reply none;
    // A null block and a zero length both return 0 and leave no reply.
    EXPECT_EQ(0, cmd_rq_put_text_block(none.Call(), nullptr, 10));
    EXPECT_EQ(0, cmd_rq_put_text_block(none.Call(), (char *)malloc(4), 0));
    EXPECT_EQ(nullptr, none.bin);
}

TEST(CmdRqForms, BlockOfNoLengthIsReleasedAtOnce)
{
    // A length of zero or below gives no reply. A positive length hands the same pointer over
    // unchanged.
    for (int32_t size : {0, -1}) {
        Reply r;
        cmd_rq_put_block(r.Call(), malloc(16), size);
        EXPECT_EQ(nullptr, r.bin) << size;
        EXPECT_EQ(0, r.bin_len);
    }
    Reply r;
    void *b = malloc(16);
    cmd_rq_put_block(r.Call(), b, 16);
    EXPECT_EQ(b, r.bin);
    EXPECT_EQ(16, r.bin_len);
}

TEST(CmdRqForms, BodyForms)
{
    Reply r;
    // The result is a malloc'ed, NUL-terminated copy that the caller frees. It stops at an
    // embedded NUL, so "a\0b" gives "a". An empty (null) body gives "", not null.
    char *s = cmd_rq_body_cstr(r.Call("abc"));
    EXPECT_STREQ("abc", s);
    free(s);
    s = cmd_rq_body_cstr(r.Call(std::string("a\0b", 3)));
    EXPECT_STREQ("a", s);
    free(s);
    s = cmd_rq_body_cstr(r.Call(""));
    EXPECT_STREQ("", s);
    free(s);

    int32_t v = 0;
    // At least four bytes are needed. They are read little-endian and any extra bytes are ignored,
    // so fe ff ff ff gives -2.
    EXPECT_EQ(-1, cmd_rq_body_int32(r.Call(""), &v));
    EXPECT_EQ(-1, cmd_rq_body_int32(r.Call(std::string("\x01\x00\x00", 3)), &v));
    EXPECT_EQ(0, cmd_rq_body_int32(r.Call(std::string("\x01\x00\x00\x00\xff", 5)), &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0, cmd_rq_body_int32(r.Call("\xfe\xff\xff\xff"), &v));
    EXPECT_EQ(-2, v);

    // The body is decoded as UTF-8. Invalid UTF-8 and an empty body both give an empty string.
    EXPECT_EQ(wxString::FromUTF8("v\xc3\xa4rde"), cmd_rq_body_utf8(r.Call("v\xc3\xa4rde")));
    EXPECT_TRUE(cmd_rq_body_utf8(r.Call("bad \xff utf8")).empty());
    EXPECT_TRUE(cmd_rq_body_utf8(r.Call("")).empty());
}

} // namespace
