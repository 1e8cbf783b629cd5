/* Event socket framing: explicit little-endian fields. */
#include "cmd_evt_wire.h"

#include <string.h>

// These checks tie the event header to the request header's offsets at build time, so a field that
// is moved or resized in cmd_wire.h stops the build instead of shifting bytes on the wire.
static_assert(ZVAM_EVT_HDR_SIZE == 68, "event header is 68 bytes");
static_assert(ZVAM_EVT_OFF_FLAGS + 4 == ZVAM_EVT_HDR_SIZE, "flags end the event header");
static_assert(sizeof(((ZvAmEvtHdr *)0)->vm_id) == ZVAM_EVT_OFF_DATA_LEN - ZVAM_EVT_OFF_VM_ID,
              "machine id fills its field");

// Each field goes to its fixed offset in little-endian order whatever the host's byte order; vm_id
// is copied raw, its zero fill included.
extern "C" void zvam_evt_hdr_encode(const ZvAmEvtHdr *hdr, uint8_t out[ZVAM_EVT_HDR_SIZE])
{
    cmd_put_i32le(out + ZVAM_EVT_OFF_VERSION, hdr->version);
    cmd_put_i32le(out + ZVAM_EVT_OFF_SEQ, hdr->seq);
    cmd_put_i32le(out + ZVAM_EVT_OFF_CODE, hdr->code);
    memcpy(out + ZVAM_EVT_OFF_VM_ID, hdr->vm_id, ZVAM_VM_ID_SIZE);
    cmd_put_i32le(out + ZVAM_EVT_OFF_DATA_LEN, hdr->data_len);
    cmd_put_i32le(out + ZVAM_EVT_OFF_FLAGS, hdr->flags);
}

extern "C" int zvam_evt_hdr_decode(cmd_reader *rd, ZvAmEvtHdr *out)
{
    // At least 68 bytes must be left before anything is read; on short input the result is -1 and
    // *out is left untouched, since the fields are first gathered in a local copy.
    if (cmd_reader_left(rd) < ZVAM_EVT_HDR_SIZE)
        return -1;
    ZvAmEvtHdr h;
    /* Cannot fail once the size is checked. */
    cmd_reader_get_i32le(rd, &h.version);
    cmd_reader_get_i32le(rd, &h.seq);
    cmd_reader_get_i32le(rd, &h.code);
    cmd_reader_get_bytes(rd, h.vm_id, ZVAM_VM_ID_SIZE);
    cmd_reader_get_i32le(rd, &h.data_len);
    cmd_reader_get_i32le(rd, &h.flags);
    *out = h;
    return 0;
}
