/* A request plug-in (qorb_ioplugin) over bytes in memory, optionally bound
 * to a file on disk that its replace operation removes or rewrites, with
 * failures injected through its members, for the quarantine and action
 * tests. */
#ifndef QTN_TEST_PLUGIN_H
#define QTN_TEST_PLUGIN_H

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "mem_plugin.h"
#include "qorb_scan_request.h"
#include "urvo.h"

struct TestPlugin {
    qorb_ioplugin io;              /* first: handle points at this record */
    std::string data;
    std::string path;              /* when set, replace acts on this file */
    uint64_t pos = 0;

    /* Attribute record answers. */
    uint32_t mode = 0640;
    uint32_t uid = (uint32_t)getuid();
    uint32_t gid = (uint32_t)getgid();

    /* Faults. */
    int fail_read_at = -1;         /* index of the failing read */
    int read_rc = -7;
    bool short_data = false;       /* reads end (count 0) half way */
    int seek_rc = 0;
    int64_t seek_pos = -1;         /* answer this position instead of the real one */
    int attr_rc = 0;
    int replace_rc = 0;
    int setsize_rc = 0;
    int write_rc = 0;
    int64_t size_ex = -1;          /* answer of the 64-bit size query, -1 the data's size */
    int32_t size32 = -1;           /* answer of the 32-bit size query, -1 the data's size */

    /* What happened. */
    int reads = 0;
    std::atomic<int> ticks{0};     /* 4-byte reads right after a seek to 4 before the end */
    bool tick_seek = false;
    bool removed = false;
    bool replaced = false;
    int setsizes = 0;
    std::function<void()> on_tick;
    std::function<void(int)> on_read;   /* before each read, with its index */

    explicit TestPlugin(std::string d = std::string(), bool with_size_ex = true) : data(std::move(d))
    {
        memset(&io, 0, sizeof io);
        io.handle = this;
        io.cf_GetSize = get_size;
        io.cf_Seek = seek;
        io.cf_Read = read;
        io.cf_Write = write;
        io.cf_SetSize = set_size;
        io.cf_Replace = replace;
        io.cf_GetAttr = get_attr;
        if (with_size_ex)
            io.cf_GetSizeEx = get_size_ex;
    }
    /* Bound to a file on disk: its bytes, and replace acts on it. */
    static std::string slurp(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void BindFile(const std::string &p)
    {
        path = p;
        data = slurp(p);
    }
    TestPlugin(const TestPlugin &) = delete;
    TestPlugin &operator=(const TestPlugin &) = delete;
    qorb_ioplugin *plugin() { return &io; }
    KXIOPlugIn *engine_plugin() { return (KXIOPlugIn *)&io; }

private:
    static TestPlugin *self(void *h) { return static_cast<TestPlugin *>(h); }
    static int get_size(void *h, int32_t *size)
    {
        TestPlugin *t = self(h);
        *size = t->size32 != -1 ? t->size32 : (int32_t)t->data.size();
        return 0;
    }
    static int get_size_ex(void *h, uint64_t *size)
    {
        TestPlugin *t = self(h);
        *size = t->size_ex != -1 ? (uint64_t)t->size_ex : t->data.size();
        return 0;
    }
    static int seek(void *h, int64_t off, int64_t *pos, int whence)
    {
        TestPlugin *t = self(h);
        if (t->seek_rc)
            return t->seek_rc;
        int64_t base = whence == 2 ? (int64_t)t->data.size() : 0;
        t->tick_seek = whence == 2 && off == -4;
        if (base + off < 0)
            return -1;
        t->pos = (uint64_t)(base + off);
        if (pos)
            *pos = t->seek_pos != -1 ? t->seek_pos : (int64_t)t->pos;
        return 0;
    }
    static int read(void *h, void *buf, uint32_t len, uint32_t *count)
    {
        TestPlugin *t = self(h);
        if (t->tick_seek && len == 4) {
            t->tick_seek = false;
            t->ticks++;
            if (t->on_tick)
                t->on_tick();
        }
        if (t->on_read)
            t->on_read(t->reads);
        if (t->reads++ == t->fail_read_at)
            return t->read_rc;
        uint64_t end = t->short_data ? t->data.size() / 2 : t->data.size();
        uint64_t left = t->pos < end ? end - t->pos : 0;
        uint32_t n = (uint32_t)(left < len ? left : len);
        memcpy(buf, t->data.data() + t->pos, n);
        t->pos += n;
        *count = n;
        return 0;
    }
    static int write(void *h, const void *buf, uint32_t len, uint32_t *count)
    {
        TestPlugin *t = self(h);
        if (t->write_rc)
            return t->write_rc;
        if (t->data.size() < t->pos + len)
            t->data.resize(t->pos + len);
        memcpy(&t->data[t->pos], buf, len);
        t->pos += len;
        *count = len;
        return 0;
    }
    static int set_size(void *h, uint64_t size)
    {
        TestPlugin *t = self(h);
        t->setsizes++;
        if (t->setsize_rc)
            return t->setsize_rc;
        t->data.resize(size);
        return 0;
    }
    static int replace(void *h, void *res)
    {
        TestPlugin *t = self(h);
        if (t->replace_rc)
            return t->replace_rc;
        if (!res) {
            t->removed = true;
            t->data.clear();
            if (!t->path.empty())
                unlink(t->path.c_str());
            return 0;
        }
        t->data = ResourceData((RESOURCE *)res);
        t->replaced = true;
        return 0;
    }
    static int get_attr(void *h, int kind, void *out, uint32_t len)
    {
        TestPlugin *t = self(h);
        if (t->attr_rc)
            return t->attr_rc;
        if (kind != 4096 || len != 104)
            return -22;
        uint8_t *rec = static_cast<uint8_t *>(out);
        memset(rec, 0, len);
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; i++)
                rec[off + i] = (uint8_t)(v >> (8 * i));
        };
        put(32, t->mode);
        put(40, t->uid);
        put(44, t->gid);
        return 0;
    }
};

#endif /* QTN_TEST_PLUGIN_H */
