/* Command socket framing: explicit little-endian fields, never a struct cast
 * over wire bytes. */
#include "cmd_wire.h"

#include <string.h>

// These asserts tie the offset macros to the field widths: each field starts where the one before
// ends, 4 bytes per int32 and 48 for vm_id. That gives 12 + 48 = 60 for data_len and 64 + 4 = 68
// in all, so a macro that breaks the layout fails the build.
static_assert(ZVAM_RQ_OFF_SEQ == ZVAM_RQ_OFF_VERSION + 4, "request layout");
static_assert(ZVAM_RQ_OFF_CODE == ZVAM_RQ_OFF_SEQ + 4, "request layout");
static_assert(ZVAM_RQ_OFF_VM_ID == ZVAM_RQ_OFF_CODE + 4, "request layout");
static_assert(ZVAM_RQ_OFF_DATA_LEN == ZVAM_RQ_OFF_VM_ID + ZVAM_VM_ID_SIZE, "request layout");
static_assert(ZVAM_RQ_OFF_FLAGS == ZVAM_RQ_OFF_DATA_LEN + 4, "request layout");
static_assert(ZVAM_RQ_HDR_SIZE == ZVAM_RQ_OFF_FLAGS + 4 && ZVAM_RQ_HDR_SIZE == 68,
              "request header is 68 bytes");
static_assert(ZVAM_RSP_HDR_SIZE == 3 * 4, "reply header is 12 bytes");

// A NULL buffer gives a reader of length 0, so every get of one or more bytes on it fails without
// touching memory.
extern "C" void cmd_reader_init(cmd_reader *rd, const void *buf, size_t len)
{
    rd->buf = (const uint8_t *)buf;
    rd->len = buf != NULL ? len : 0;
    rd->pos = 0;
}

extern "C" size_t cmd_reader_left(const cmd_reader *rd)
{
    // This cannot wrap, because pos only advances after a check that n fits in what is left, which
    // keeps pos <= len.
    return rd->len - rd->pos;
}

extern "C" int cmd_reader_get_bytes(cmd_reader *rd, void *out, size_t n)
{
    // The check compares n with what is left rather than adding pos + n, so a huge n cannot
    // overflow past len.
    if (n > cmd_reader_left(rd))
        return -1;
    // A get of 0 bytes skips memcpy, so a NULL buffer of length 0 is never handed to it.
    if (n != 0)
        memcpy(out, rd->buf + rd->pos, n);
    rd->pos += n;
    return 0;
}

extern "C" int cmd_reader_get_i32le(cmd_reader *rd, int32_t *out)
{
    uint8_t b[4];
    if (cmd_reader_get_bytes(rd, b, sizeof(b)) != 0)
        return -1;
    *out = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                     (uint32_t)b[3] << 24);
    return 0;
}

extern "C" void cmd_put_i32le(uint8_t *p, int32_t v)
{
    // Converting to unsigned first keeps the shifts defined for negative values: -1 becomes FF FF
    // FF FF.
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}

extern "C" int zvam_rq_hdr_decode(cmd_reader *rd, ZvAmRqHdr *out)
{
    // Checking the whole 68 bytes up front means the gets below cannot fail, and short input
    // consumes nothing.
    if (cmd_reader_left(rd) < ZVAM_RQ_HDR_SIZE)
        return -1;
    ZvAmRqHdr h;
    /* Cannot fail once the size is checked. */
    cmd_reader_get_i32le(rd, &h.version);
    cmd_reader_get_i32le(rd, &h.seq);
    cmd_reader_get_i32le(rd, &h.code);
    cmd_reader_get_bytes(rd, h.vm_id, ZVAM_VM_ID_SIZE);
    // The flag is taken before byte 47 is overwritten. Forty-eight bytes with no NUL give 1, while
    // a 47-byte identifier followed by its NUL gives 0.
    h.vm_id_cut = memchr(h.vm_id, '\0', ZVAM_VM_ID_SIZE) == NULL;
    h.vm_id[ZVAM_VM_ID_SIZE - 1] = '\0';
    cmd_reader_get_i32le(rd, &h.data_len);
    cmd_reader_get_i32le(rd, &h.flags);
    *out = h;
    return 0;
}

// vm_id goes out as its raw 48 bytes; vm_id_cut is not part of the wire format.
extern "C" void zvam_rq_hdr_encode(const ZvAmRqHdr *hdr, uint8_t out[ZVAM_RQ_HDR_SIZE])
{
    cmd_put_i32le(out + ZVAM_RQ_OFF_VERSION, hdr->version);
    cmd_put_i32le(out + ZVAM_RQ_OFF_SEQ, hdr->seq);
    cmd_put_i32le(out + ZVAM_RQ_OFF_CODE, hdr->code);
    memcpy(out + ZVAM_RQ_OFF_VM_ID, hdr->vm_id, ZVAM_VM_ID_SIZE);
    cmd_put_i32le(out + ZVAM_RQ_OFF_DATA_LEN, hdr->data_len);
    cmd_put_i32le(out + ZVAM_RQ_OFF_FLAGS, hdr->flags);
}

extern "C" void zvam_rsp_hdr_encode(const ZvAmRspHdr *hdr, uint8_t out[ZVAM_RSP_HDR_SIZE])
{
    cmd_put_i32le(out, hdr->seq);
    cmd_put_i32le(out + 4, hdr->result);
    cmd_put_i32le(out + 8, hdr->length);
}

extern "C" int zvam_rsp_hdr_decode(cmd_reader *rd, ZvAmRspHdr *out)
{
    if (cmd_reader_left(rd) < ZVAM_RSP_HDR_SIZE)
        return -1;
    ZvAmRspHdr h;
    cmd_reader_get_i32le(rd, &h.seq);
    cmd_reader_get_i32le(rd, &h.result);
    cmd_reader_get_i32le(rd, &h.length);
    *out = h;
    return 0;
}

extern "C" int zvam_rq_body_len_ok(const ZvAmRqHdr *hdr)
{
    // Negative lengths are refused, and the upper bound is inclusive: exactly 64 MiB passes.
    return hdr->data_len >= 0 && hdr->data_len <= ZVAM_RQ_BODY_MAX;
}

extern "C" int zvam_vm_id_is_safe(const char *vm_id)
{
    // strstr finds ".." anywhere, so "a..b" is refused too, while ".a" passes; only the exact "."
    // is refused as a whole.
    return strchr(vm_id, '/') == NULL && strstr(vm_id, "..") == NULL && strcmp(vm_id, ".") != 0;
}
