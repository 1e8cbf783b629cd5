// Helpers of the handler tests: text written in each of the scanner's
// encodings, whole-file scans through every read size, and a handler run
// directly over a context as the driver runs it.
#ifndef SCAN_HANDLER_TEST_UTIL_H
#define SCAN_HANDLER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "sapscan_handlers.h"
#include "scan_test_util.h"

// Code points written in enc: UTF-8 for 0, one UTF-16 unit each otherwise.
inline std::string encode_text(const std::u32string &cps, bt_encoding enc)
{
    std::string out;
    for (char32_t cp : cps) {
        uint8_t buf[4];
        uint32_t n = bt_put_value(buf, sizeof buf, uint32_t(cp), enc);
        out.append(reinterpret_cast<const char *>(buf), n);
    }
    return out;
}

// Each byte of s as one unit of enc (ASCII and raw control bytes).
inline std::string in_enc(const std::string &s, int enc)
{
    return text_units(s, bt_encoding(enc));
}

using EntryPoint = std::function<int(KXIOPlugIn *, int enc)>;

inline int scan_text_entry(KXIOPlugIn *io, int enc)
{
    return sapscan_scan_text(io, "sample.html", 0, enc);
}

inline int scan_bin_entry(KXIOPlugIn *io, int enc)
{
    return sapscan_scan_bin(io, "sample.html", 0, enc);
}

// The result of a scan of bytes read at most chunk bytes at a time (0: as
// much as the scan asks for).
inline int scan_bytes(const std::string &bytes, int enc, uint32_t chunk, const EntryPoint &entry = scan_text_entry)
{
    MemFile file(bytes);
    file.max_chunk = chunk;
    return entry(file.plugin(), enc);
}

// One case of the whole-file tables: text written unit by unit in each
// encoding, and what the scan reports for it.
struct Sample {
    const char *name;
    std::string text;   // each byte one unit of the encoding
    int found;
};

inline void PrintTo(const Sample &c, std::ostream *os)
{
    *os << c.name;
}

inline std::string sample_name(const testing::TestParamInfo<Sample> &i)
{
    return i.param.name;
}

// The bytes made for each encoding give found through both entry points,
// read whole and at each of the chunk sizes.
inline void expect_found_everywhere(const std::string &name, const std::function<std::string(int)> &bytes,
                                    int found, std::initializer_list<uint32_t> chunks = {0u, 1u, 7u})
{
    for (int enc : {0, 1, 2}) {
        for (uint32_t chunk : chunks) {
            std::string b = bytes(enc);
            EXPECT_EQ(scan_bytes(b, enc, chunk, scan_text_entry), found)
                << name << " text enc " << enc << " chunk " << chunk;
            EXPECT_EQ(scan_bytes(b, enc, chunk, scan_bin_entry), found)
                << name << " bin enc " << enc << " chunk " << chunk;
        }
    }
}

// A table case in its own text, in every encoding and read size.
inline void expect_sample_found(const Sample &s, std::initializer_list<uint32_t> chunks)
{
    expect_found_everywhere(s.name, [&](int enc) { return in_enc(s.text, enc); }, s.found, chunks);
}

// Runs a handler over text in a context as the driver does, the text
// offered in pieces of at most piece bytes and the last call final; the
// first positive result, else the last one.
inline int run_handler(scan_ctx *ctx, scan_handler handler, const std::string &text, int enc, size_t piece = 0)
{
    int result = 0;
    size_t off = 0;
    if (piece == 0)
        piece = text.size() + 1;
    do {
        size_t n = std::min(piece, text.size() - off);
        bool last = off + n == text.size();
        if (last)
            ctx->mask |= SCAN_FINAL;
        int used = scan_next_buf(ctx, pre_scan_copy, handler, reinterpret_cast<const uint8_t *>(text.data() + off),
                                 int(n), enc, enc, last ? SCAN_ARG_FINAL : 0, &result);
        off += size_t(used > 0 ? used : 0);
        if (result > 0 || last)
            break;
    } while (off < text.size());
    return result;
}

// A root context with a child of the size handlers make, the child freed
// with the root.
struct ChildOfRoot {
    CtxPtr root{scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0)};
    scan_ctx *child;
    ChildOfRoot() : child(scan_new_ctx(root.get(), SCAN_CHILD_SIZE, 0)) { root->child = child; }
};

#endif
