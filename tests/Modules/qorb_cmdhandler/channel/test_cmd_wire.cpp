/* Framing of the command socket: byte layouts and the checks made on what a
 * peer sends before anything is allocated or run. */
#include <gtest/gtest.h>

#include <string.h>

#include "cmd_wire.h"

namespace {

// Fields read little endian at fixed offsets: version at 0, seq at 4, code at 8, vm_id at 12,
// data_len at 60 and the flags at 64. Decoding consumes the whole header, and re-encoding must
// give back the same bytes, zero padding included.
TEST(CmdWire, RequestHeaderFieldsSitAtTheirOffsetsLittleEndian)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    memset(raw, 0, sizeof(raw));
    raw[0] = 0x01; raw[1] = 0x02;                   /* version 0x0201 */
    raw[4] = 0x78; raw[5] = 0x56; raw[6] = 0x34; raw[7] = 0x12;   /* seq */
    raw[8] = 10;                                    /* code */
    memcpy(raw + 12, "0000-0000-0000", 14);
    raw[60] = 0x10; raw[61] = 0x27;                 /* data_len 10000 */
    raw[64] = 0x01;                                 /* is_global */
    cmd_reader rd;
    cmd_reader_init(&rd, raw, sizeof(raw));
    ZvAmRqHdr h;
    ASSERT_EQ(0, zvam_rq_hdr_decode(&rd, &h));
    EXPECT_EQ(0x0201, h.version);
    EXPECT_EQ(0x12345678, h.seq);
    EXPECT_EQ(ZvAmRqHdr::GET_ZVVA_STATUS, h.code);
    EXPECT_STREQ("0000-0000-0000", h.vm_id);
    EXPECT_EQ(10000, h.data_len);
    EXPECT_EQ(1, h.flags & ZVAM_RQ_FLAG_IS_GLOBAL);
    EXPECT_EQ(0u, cmd_reader_left(&rd));

    uint8_t again[ZVAM_RQ_HDR_SIZE];
    zvam_rq_hdr_encode(&h, again);
    EXPECT_EQ(0, memcmp(raw, again, sizeof(raw)));
}

// With every byte 0xff, the signed fields decode as -1, and a body length of -1 is refused.
TEST(CmdWire, NegativeFieldsDecodeAsNegative)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    memset(raw, 0xff, sizeof(raw));
    cmd_reader rd;
    cmd_reader_init(&rd, raw, sizeof(raw));
    ZvAmRqHdr h;
    ASSERT_EQ(0, zvam_rq_hdr_decode(&rd, &h));
    EXPECT_EQ(-1, h.seq);
    EXPECT_EQ(-1, h.data_len);
    EXPECT_FALSE(zvam_rq_body_len_ok(&h));
}

// Lengths 0, 1 and 67 are all too short for a header: decode returns -1, leaves pos at 0, and
// leaves the 0x5a fill in the output untouched. A NULL buffer is refused even when it claims 100
// bytes.
TEST(CmdWire, ShortInputIsRefusedAndNothingConsumed)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE] = {0};
    for (size_t n : {(size_t)0, (size_t)1, (size_t)67}) {
        cmd_reader rd;
        cmd_reader_init(&rd, raw, n);
        ZvAmRqHdr h;
        memset(&h, 0x5a, sizeof(h));
        EXPECT_EQ(-1, zvam_rq_hdr_decode(&rd, &h)) << n;
        EXPECT_EQ(0u, rd.pos) << n;
        EXPECT_EQ(0x5a5a5a5a, h.seq) << "output untouched for " << n;
    }
    cmd_reader rd;
    cmd_reader_init(&rd, NULL, 100);
    int32_t v;
    EXPECT_EQ(-1, cmd_reader_get_i32le(&rd, &v));
}

// All 48 bytes between offsets 12 and 60 are 'A' with no terminator. The decoded id keeps 47 of
// them and ends in a zero, and data_len at 60 still reads 0.
TEST(CmdWire, MachineIdWithoutTerminatorIsCut)
{
    uint8_t raw[ZVAM_RQ_HDR_SIZE];
    memset(raw, 0, sizeof(raw));
    memset(raw + ZVAM_RQ_OFF_VM_ID, 'A', ZVAM_VM_ID_SIZE);
    cmd_reader rd;
    cmd_reader_init(&rd, raw, sizeof(raw));
    ZvAmRqHdr h;
    ASSERT_EQ(0, zvam_rq_hdr_decode(&rd, &h));
    EXPECT_EQ(47u, strlen(h.vm_id));
    EXPECT_EQ(0, h.data_len) << "the identifier must not run into data_len";
}

// Lengths from 0 through ZVAM_RQ_BODY_MAX pass. One beyond the limit, any negative value, and
// INT32_MIN and INT32_MAX fail.
TEST(CmdWire, BodyLengthLimits)
{
    struct {
        int32_t len;
        int ok;
    } cases[] = {{0, 1}, {1, 1}, {ZVAM_RQ_BODY_MAX, 1}, {ZVAM_RQ_BODY_MAX + 1, 0},
                 {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (auto &c : cases) {
        ZvAmRqHdr h;
        memset(&h, 0, sizeof(h));
        h.data_len = c.len;
        EXPECT_EQ(c.ok, zvam_rq_body_len_ok(&h)) << c.len;
    }
}

// From the table, any '/' and any ".." anywhere, or a lone ".", are refused. Empty ids and single
// dots at either end or inside pass.
TEST(CmdWire, MachineIdsThatCouldLeaveTheGuestFolder)
{
    struct {
        const char *id;
        int safe;
    } cases[] = {{"", 1}, {"0000-0000-0000", 1}, {"4f2a-11.2", 1}, {"..", 0}, {"../etc", 0},
                 {"a/b", 0}, {"/", 0}, {"x..y", 0}, {".", 0}, {".a", 1}, {"a.", 1}};
    for (auto &c : cases)
        EXPECT_EQ(c.safe, zvam_vm_id_is_safe(c.id)) << c.id;
}

// Three int32 values in the initializer's order, each written least significant byte first:
// 0x01020304 gives 4 3 2 1, -1 gives four 0xff, and 20 gives 20 0 0 0.
TEST(CmdWire, ReplyHeaderIsTwelveLittleEndianBytes)
{
    ZvAmRspHdr rsp = {0x01020304, -1, 20};
    uint8_t raw[ZVAM_RSP_HDR_SIZE];
    zvam_rsp_hdr_encode(&rsp, raw);
    const uint8_t want[ZVAM_RSP_HDR_SIZE] = {4, 3, 2, 1, 0xff, 0xff, 0xff, 0xff, 20, 0, 0, 0};
    EXPECT_EQ(0, memcmp(want, raw, sizeof(raw)));
}

}  // namespace
