// Fuzz target of the scan driver and the scanner's entry points.  The first
// byte picks the mode: one of the seven pre-scan transforms fed through
// scan_next_buf in random pieces (final on the last), scan_file over a memory
// plug-in with random read sizes, read limit and read failure, or one of the
// exported entry points in one of the three encodings with random read sizes,
// whose result must be nothing or a tag id the handlers report.  The handlers touch every byte from the
// history to the end of their input, so that the sanitizers see any pointer
// the driver gets wrong, and check the context's invariants.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mem_plugin.h"
#include "qorb_log.h"
#include "sapscan.h"
#include "scan_tag_finder.h"

namespace {

const scan_transform kTransforms[] = {pre_scan_copy,       pre_scan_url_decode, pre_scan_base64_decode,
                                      pre_scan_utf7_decode, pre_scan_html_decode, pre_scan_strip_nul,
                                      pre_scan_css};
const int kTransformCount = int(sizeof(kTransforms) / sizeof(kTransforms[0]));

// A small deterministic generator for piece and read sizes.
struct Rng {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1103515245u + 12345u;
        return s >> 8;
    }
};

void check_ctx(const scan_ctx *c)
{
    if (c->hist_area != c->buf || c->data != c->buf + SCAN_HIST_SIZE || c->hist < c->hist_area ||
        c->hist > c->data || c->data_end < c->data || c->data_end > c->buf_end ||
        c->buf_end != c->buf + c->buf_size || c->root->live < 1 || c->root->live > SCAN_MAX_CONTEXTS)
        abort();
}

// Reads everything it may read, then looks for "<script" in the scan's
// encoding; sometimes steps without progress or opens a child and a fork,
// so that the stuck guard and the freeing of a scan's tree run too.
int fuzz_handler(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor, int enc)
{
    uint8_t sum = 0;
    check_ctx(ctx);
    if (len <= 0 || hist > pos || pos + len > ctx->data_end || *cursor != pos)
        abort();
    for (const uint8_t *p = hist; p < pos + len; p++)
        sum ^= *p;
    if (sum == 0xA5 && pos[0] == 0xFF)
        ctx->state++;   // keeps the reads; a state change is progress, too

    int unit = enc == BT_ENC_UTF8 ? 1 : 2;
    const uint8_t *end = pos + (unit == 1 ? len : len & ~1);
    if (pos[0] == 0x01)
        return -1;   // no progress: the stuck guard ends this call
    if (pos[0] == 0x02 && ctx->child == nullptr && ctx->depth < 3)
        ctx->child = scan_new_ctx(ctx, SCAN_CHILD_SIZE, SCAN_COPY_STATE);
    if (pos[0] == 0x03) {
        scan_fork *f = scan_new_fork(ctx, SCAN_COPY_STATE, pre_scan_copy, fuzz_handler);
        if (f != nullptr) {
            f->next = ctx->forks;
            if (ctx->forks != nullptr)
                ctx->forks->prev = f;
            ctx->forks = f;
        }
    }
    const uint8_t *stop;
    if (search_script_tag(ctx, pos, len, enc, &stop))
        return 1;
    if (unit == 1 && stop + 1 < end && stop[1] == '!') {
        *cursor = stop + 1;
        return -2;   // called again at once from the cursor
    }
    *cursor = stop;
    return 0;
}

void fuzz_transform(int transform, const uint8_t *data, size_t size, Rng &rng, int src_enc, int enc, int arg)
{
    scan_ctx *root = scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0);
    if (root == nullptr)
        return;
    scan_ctx *child = scan_new_ctx(root, SCAN_CHILD_SIZE, 0);
    root->child = child;
    if (arg & 4)
        child->mask |= SCAN_RECORD_VALUE;
    size_t pos = 0;
    int result = 0;
    uint32_t offered = 0;
    for (int guard = 0; guard < 100000; guard++) {
        size_t left = size - pos;
        size_t piece = offered + 1 + rng.next() % 300;
        if (piece > left)
            piece = left;
        bool last = piece == left;
        int used = scan_next_buf(child, kTransforms[transform], fuzz_handler, data + pos, int(piece), src_enc,
                                 enc, (arg & 2) | (last ? SCAN_ARG_FINAL : 0), &result);
        if (used < 0 || size_t(used) > piece)
            abort();
        check_ctx(child);
        if (root->value_len > SCAN_VALUE_MAX)
            abort();
        pos += size_t(used);
        if (result > 0 && result != 1)
            abort();
        if (result > 0 || (last && used == 0))
            break;
        // The rest waits for more, as a caller offers it again.
        offered = used == 0 ? uint32_t(piece) : 0;
    }
    scan_free_ctx(root);
}

void fuzz_file(const uint8_t *data, size_t size, Rng &rng, int enc, uint8_t knobs)
{
    MemFile file(std::string(reinterpret_cast<const char *>(data), size));
    file.max_chunk = knobs & 1 ? 1 + rng.next() % 200 : 0;
    file.fail_read_at = knobs & 2 ? int(rng.next() % 8) : -1;
    file.fail_seek = (knobs & 0x1C) == 0x1C;
    int max_len = knobs & 4 ? int(rng.next() % 6000) : 0;
    sctrl_debug_read_unit = knobs & 8 ? int(1 + rng.next() % 64) : 2147483647;
    int r = scan_file(file.plugin(), "fuzz.html", max_len, enc, fuzz_handler);
    sctrl_debug_read_unit = 2147483647;
    if (r > 1)
        abort();
    int guess = -1;
    int declared = sapscan_get_encoding(file.plugin(), &guess);
    if (declared < 0 || declared > 2 || guess < 0 || guess > 2)
        abort();
}

// What the handlers report as a finding.
bool reportable(int r)
{
    switch (r) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 20: case 21: case 22:
    case 35: case 36: case 38: case 39: case 40: case 42:
        return true;
    default:
        return r <= 0;
    }
}

void fuzz_entry_points(const uint8_t *data, size_t size, Rng &rng, int enc, uint8_t knobs)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    MemFile file(bytes);
    file.max_chunk = knobs & 1 ? 1 + rng.next() % 200 : 0;
    int max_len = knobs & 2 ? int(rng.next() % 6000) : 0;
    int r;
    switch ((knobs >> 2) % 5) {
    case 0: {
        // The text and the binary entry points read alike and find alike.
        r = sapscan_scan_text(file.plugin(), "fuzz.html", max_len, enc);
        MemFile again(bytes);
        again.max_chunk = file.max_chunk;
        if (sapscan_scan_bin(again.plugin(), "fuzz.html", max_len, enc) != r)
            abort();
        break;
    }
    case 1:
        r = sapscan_scan_bin(file.plugin(), "fuzz.bin", max_len, enc);
        break;
    case 2:
        r = sapscan_scan_pdf(file.plugin(), "fuzz.pdf", max_len, enc);
        break;
    case 3:
        r = sapscan_scan_gifar(file.plugin(), "fuzz.gif", max_len, enc);
        break;
    default:
        r = sapscan_scan_gifar_jar(file.plugin(), "fuzz.jar", enc);
        break;
    }
    if (!reportable(r))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int tables = (qorb_log_set_mask(0), sapscan_scan_init());   // quiet: failures are injected
    if (tables != 0 || size < 3 || size > 65536)
        return 0;
    int mode = data[0] % (kTransformCount + 2);
    int src_enc = (data[0] >> 4) % 3;
    int enc = (data[1] >> 6) % 3;
    Rng rng{uint32_t(data[1]) * 2654435761u + data[2]};
    if (mode < kTransformCount)
        fuzz_transform(mode, data + 3, size - 3, rng, src_enc, data[2] & 8 ? -1 : enc, data[2]);
    else if (mode == kTransformCount)
        fuzz_file(data + 3, size - 3, rng, enc, data[2]);
    else
        fuzz_entry_points(data + 3, size - 3, rng, enc, data[2]);
    return 0;
}
