/* Compiles a plain rule document held in memory through the whole pass and
 * reads back what it built: instructions, decoder entries and messages. */
#ifndef ZVC_COMPILE_FIXTURE_H
#define ZVC_COMPILE_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "zvc.h"

struct zvc_entry {
    uint32_t kind, arg;
    bool operator==(const zvc_entry &o) const { return kind == o.kind && arg == o.arg; }
};

inline std::ostream &operator<<(std::ostream &os, const zvc_entry &e)
{
    return os << "{" << e.kind << ", " << e.arg << "}";
}

struct zvc_insn {
    int opcode, flags;
    uint32_t a, b;
    bool operator==(const zvc_insn &o) const
    {
        return opcode == o.opcode && flags == o.flags && a == o.a && b == o.b;
    }
};

inline std::ostream &operator<<(std::ostream &os, const zvc_insn &i)
{
    return os << "{op " << i.opcode << ", flags 0x" << std::hex << i.flags << std::dec << ", A " << i.a << ", B "
              << i.b << "}";
}

class ZvcCompile : public ::testing::Test {
protected:
    zvx_config cfg;
    zvc_pinfo *ps = nullptr;
    std::string err;
    int rc = 0;

    static void SetUpTestSuite() { zvc_fill_case_tables(); }

    /* Compiles doc; rc is 0, or -1 when the document had errors. */
    int compile(const std::string &doc)
    {
        memset(&cfg, 0, sizeof cfg);
        zvc_use_bio = 0;
        zvc_exit_on_errors = 0;
        zvc_error_limit = INT_MAX;
        BIO *in = BIO_new_mem_buf(doc.data(), (int)doc.size());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        rc = parsefilters("/nonexistent-zvc-test", in, &cfg);
        err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        BIO_free(in);
        ps = zvc_current_pinfo();
        return rc;
    }

    /* An application type around text, enough for the agent port rule. */
    int compile_apptype(const std::string &body)
    {
        return compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
                       "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\">\n" +
                       body + "</conType></fset>\n");
    }

    void TearDown() override
    {
        zvc_exit_on_errors = 1;
        zvc_error_limit = ZVC_ERROR_LIMIT;
        zvc_pinfo_release(zvc_current_pinfo());
    }

    bool has(const std::string &text) const { return err.find(text) != std::string::npos; }

    /* After compiling what: the run failed with message, reported inside
     * the application type that compile_apptype opens. */
    void expect_apptype_error(const std::string &what, const std::string &message)
    {
        EXPECT_EQ(rc, -1) << what;
        EXPECT_TRUE(has("error: apptype=\"app\": " + message + "\n")) << what << "\n" << err;
    }

    int op_count() const { return ps->ops.count; }

    zvc_insn insn(int i) const
    {
        const uint8_t *o = zvc_at(&ps->ops, i, ZVX_OP_SIZE);
        return {zvx_get16(o), o[2], zvx_get32(o + 4), zvx_get32(o + 8)};
    }

    std::vector<zvc_entry> decoder() const
    {
        std::vector<zvc_entry> v;
        for (int i = 0; i < ps->decoder.count; i++) {
            const uint8_t *e = zvc_at(&ps->decoder, i, ZVX_DECODER_OP_SIZE);
            v.push_back({zvx_get32(e), zvx_get32(e + 4)});
        }
        return v;
    }

    std::string pool_string(uint32_t offset) const { return std::string((const char *)ps->pl_pool + offset); }

    /* An edit string in the pool: its length byte and bytes. */
    std::string pool_edit_string(uint32_t offset) const
    {
        return std::string((const char *)ps->pl_pool + offset + 1, ps->pl_pool[offset]);
    }
};

/* A parse state as the pass sets it up, for parts driven by hand. */
class ZvcParseState : public ::testing::Test {
protected:
    zvx_config cfg;
    zvc_pinfo *ps = zvc_current_pinfo();
    void SetUp() override
    {
        memset(&cfg, 0, sizeof cfg);
        zvc_error_limit = INT_MAX;
        zvc_pass_setup(ps, &cfg);
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStderr();
        zvc_error_limit = ZVC_ERROR_LIMIT;
        zvc_pinfo_release(ps);
    }
};

#endif
