/* Custom suspicious-object lists: the list file's records become the
 * engine's list block.  The file is outside input: its count is checked
 * before anything is allocated, and every field is decoded from its bytes. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "am_engine_manager.h"
#include "qorb_file.h"
#include "qorb_log.h"

namespace {

// Tag that every log line of this loader begins with.
const char FN[] = "load_tavrin_list";

/* Offsets in a list file's 64-byte record. */
const size_t REC_CRC = 0, REC_ACTION = 8, REC_SHA1 = 24, REC_NAME = 44;
/* Offsets in the engine block's 48-byte record. */
const size_t BLK_CRC = 0, BLK_SHA1 = 4, BLK_ACTION = 24, BLK_NAME = 28;
// With the name at offset 28, 16 characters plus a NUL and 3 padding bytes end the record at
// exactly 48 bytes.
static_assert(BLK_NAME + SCTRL_TAVRIN_NAME_MAX + 1 + 3 == SCTRL_TAVRIN_BLOCK_RECORD, "48-byte block record");
static_assert(REC_NAME + SCTRL_TAVRIN_NAME_MAX + 1 + 3 == SCTRL_TAVRIN_FILE_RECORD, "64-byte file record");

// Decodes little-endian bytes the same way on any host byte order, so the file format does not
// depend on the machine.
uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_u32le(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void put_u16le(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Rewrites one 64-byte file record into a 48-byte block record. The name is copied without a NUL,
// so the name's terminator is the zero byte that calloc left in the block.
void convert_record(const uint8_t *rec, uint8_t *out)
{
    put_u32le(out + BLK_CRC, get_u32le(rec + REC_CRC));
    memcpy(out + BLK_SHA1, rec + REC_SHA1, 20);
    put_u32le(out + BLK_ACTION, get_u32le(rec + REC_ACTION));
    /* The name field may lack its NUL: at most 16 characters are taken. */
    size_t n = strnlen((const char *)rec + REC_NAME, SCTRL_TAVRIN_NAME_MAX);
    memcpy(out + BLK_NAME, rec + REC_NAME, n);
}

// Each snprintf writes two hex digits and a NUL; the last one, at hex[40], ends the 40-character
// string.
std::string sha1_text(const uint8_t *sha1)
{
    char hex[41];
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02X", sha1[i]);
    return hex;
}

void dump_tavrin_list(const uint8_t *block, uint32_t count, int list_type)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG))
        return;
    QORB_LOG(QORB_LOG_DEBUG, "[%s] TavrinList Header: sourceType=%s count: %d", FN,
             list_type == SCTRL_TAVRIN_CDF ? "CDF_TYPE" : "UDF_TYPE", (int)count);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *r = block + SCTRL_TAVRIN_BLOCK_HEADER + (size_t)i * SCTRL_TAVRIN_BLOCK_RECORD;
        QORB_LOG(QORB_LOG_DEBUG, "[%s][%.6d] VirusName=%s, FilterCRC=0x%.8X, SHA1=%s, DetectedAction=%d", FN, (int)i,
                 (const char *)r + BLK_NAME, get_u32le(r + BLK_CRC), sha1_text(r + BLK_SHA1).c_str(),
                 (int)get_u32le(r + BLK_ACTION));
    }
}

// A zero err closes the file and returns 0, which is how a file that ends early counts as success.
int fail_errno(FILE *f, int err)
{
    fclose(f);
    return -err;
}

}  // namespace

extern "C" int load_tavrin_list(KXHANDLE handle, const char *path, int list_type)
{
    const char *kind = list_type == SCTRL_TAVRIN_CDF ? "CDF" : "UDF";
    /* a FIFO in the list's place would hold the engine's start for good */
    FILE *f = qorb_file_open_regular(path);
    // A missing file means no list is configured, not an error, so it returns 0.
    if (!f) {
        int err = errno;
        if (err == ENOENT) {
            QORB_LOG(QORB_LOG_INFO, "[%s] No %s rules configured.", FN, kind);
            return 0;
        }
        QORB_LOG(QORB_LOG_ERR, "[%s] Open %s failed: rc=%d, %s(%d)", FN, path, -err, strerror(err), err);
        return -err;
    }
    uint8_t count_bytes[4];
    // Clearing errno keeps a stale value from being reported when fread fails without setting it.
    errno = 0;
    if (fread(count_bytes, 1, sizeof count_bytes, f) != sizeof count_bytes) {
        // End of file is not an error: a file under 4 bytes gives err 0, so the loader returns 0
        // with nothing loaded.
        int err = ferror(f) ? (errno ? errno : EIO) : 0;
        QORB_LOG(QORB_LOG_ERR, "[%s] Read tavrin list count failed: rc=%d, %s(%d)", FN, -err, strerror(err), err);
        return fail_errno(f, err);
    }
    // Read as signed so that a count at or above 2^31 becomes negative and is rejected below.
    int32_t count = (int32_t)get_u32le(count_bytes);
    QORB_LOG(QORB_LOG_NOTICE, "[%s] Total %s entries is %d", FN, kind, count);
    /* The block's size is handed to the engine as 32 bits. */
    uint64_t size = SCTRL_TAVRIN_BLOCK_RECORD * (uint64_t)(count < 0 ? 0 : count) + SCTRL_TAVRIN_BLOCK_HEADER;
    // calloc zeroes the block, so records the file lacks stay all zero.
    uint8_t *block = count >= 0 && size <= UINT32_MAX ? (uint8_t *)calloc(1, (size_t)size) : NULL;
    if (!block) {
        QORB_LOG(QORB_LOG_ERR, "[%s] Allocate memory for TavrinList failed: rc=%d, %s(%d)", FN, -ENOMEM,
                 strerror(ENOMEM), ENOMEM);
        fclose(f);
        // Returns -1 here, unlike the negated errno codes of the other failures.
        return -1;
    }
    // The header holds its own size, the declared count, a 16-bit 1 and the list type, all
    // little-endian.
    put_u32le(block, SCTRL_TAVRIN_BLOCK_HEADER);
    put_u32le(block + 4, (uint32_t)count);
    put_u16le(block + 8, 1);
    put_u16le(block + 10, (uint16_t)list_type);
    for (int32_t i = 0; i < count; i++) {
        uint8_t rec[SCTRL_TAVRIN_FILE_RECORD];
        errno = 0;
        // A read error frees the block and fails, while an early end keeps the records read so
        // far.
        if (fread(rec, 1, sizeof rec, f) != sizeof rec) {
            int err = ferror(f) ? (errno ? errno : EIO) : 0;
            QORB_LOG(QORB_LOG_ERR, "[LOAD SOLIST] Read TavrinList entry failed: rc=%d, %s(%d)", -err, strerror(err),
                     err);
            if (err) {
                free(block);
                return fail_errno(f, err);
            }
            break;   /* the records not in the file stay zero */
        }
        convert_record(rec, block + SCTRL_TAVRIN_BLOCK_HEADER + (size_t)i * SCTRL_TAVRIN_BLOCK_RECORD);
    }
    // The declared count is logged and passed on even when the file ended early.
    dump_tavrin_list(block, (uint32_t)count, list_type);
    int rc = KXLoadTavrinList(handle, (uint32_t)size, block);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] KXLoadTavrinList() failed, rc=%d", rc);
    else
        QORB_LOG(QORB_LOG_INFO, "[SCAN] KXLoadTavrinList() succeeded, rc=%d", rc);
    // The block is freed whatever rc is.
    free(block);
    fclose(f);
    return rc;
}
