// Helpers of the scanner tests: handlers made of lambdas, a plug-in that
// records the reads asked of it, contexts freed by scope and the scanner's
// tables built once.
#ifndef SCAN_TEST_UTIL_H
#define SCAN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bt_test_util.h"
#include "mem_plugin.h"
#include "sapscan.h"
#include "scan_tag_finder.h"

// Builds the tables once for a test program.
class ScannerTables : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(sapscan_scan_init(), 0); }
    void TearDown() override { sapscan_scan_fini(); }
};

struct CtxFree {
    void operator()(scan_ctx *c) const { scan_free_ctx(c); }
};
using CtxPtr = std::unique_ptr<scan_ctx, CtxFree>;

// A handler given as a lambda: installed for a scope, called through a
// plain function so that it can be passed as a scan_handler.
using HandlerFn = std::function<int(scan_ctx *, const uint8_t *hist, const uint8_t *pos, int len,
                                    const uint8_t **cursor, int enc)>;

class ScopedHandler {
public:
    explicit ScopedHandler(HandlerFn fn) : fn_(std::move(fn)), saved_(current()) { current() = &fn_; }
    ~ScopedHandler() { current() = saved_; }
    ScopedHandler(const ScopedHandler &) = delete;
    ScopedHandler &operator=(const ScopedHandler &) = delete;

    static int call(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                    int enc)
    {
        return (*current())(ctx, hist, pos, len, cursor, enc);
    }

private:
    static HandlerFn *&current()
    {
        static thread_local HandlerFn *fn = nullptr;
        return fn;
    }
    HandlerFn fn_;
    HandlerFn *saved_;
};

// Wraps a memory file and records the length of every read asked of it.
struct ReadLog {
    MemFile &file;
    KXIOPlugIn io;
    std::vector<uint32_t> requests;

    explicit ReadLog(MemFile &f) : file(f), io(f.io)
    {
        io.handle = this;
        io.cf_GetSize = [](void *h, int32_t *size) {
            MemFile &m = static_cast<ReadLog *>(h)->file;
            return m.io.cf_GetSize(m.io.handle, size);
        };
        io.cf_Seek = [](void *h, int64_t off, int64_t *pos, int whence) {
            MemFile &m = static_cast<ReadLog *>(h)->file;
            return m.io.cf_Seek(m.io.handle, off, pos, whence);
        };
        io.cf_Read = [](void *h, void *buf, uint32_t len, uint32_t *count) {
            ReadLog *r = static_cast<ReadLog *>(h);
            r->requests.push_back(len);
            return r->file.io.cf_Read(r->file.io.handle, buf, len, count);
        };
    }
    ReadLog(const ReadLog &) = delete;
    ReadLog &operator=(const ReadLog &) = delete;
    KXIOPlugIn *plugin() { return &io; }
};

// Sets the debug read unit for a scope.
class ScopedReadUnit {
public:
    explicit ScopedReadUnit(int unit) : saved_(sctrl_debug_read_unit) { sctrl_debug_read_unit = unit; }
    ~ScopedReadUnit() { sctrl_debug_read_unit = saved_; }

private:
    int saved_;
};

inline std::string str_of(const uint8_t *p, const uint8_t *end)
{
    return std::string(reinterpret_cast<const char *>(p), size_t(end - p));
}

// The unconsumed data of a context.
inline std::string data_of(const scan_ctx *ctx)
{
    return str_of(ctx->data, ctx->data_end);
}

inline std::string text_units(const std::string &s, bt_encoding enc)
{
    return text_of(units_of(s, enc));
}

#endif
