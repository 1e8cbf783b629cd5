/* A test fixture that runs the compile pass over a plain document held in
 * memory, with the errors of the document returned instead of ending the
 * test's process. */
#ifndef ZVC_PASS_TEST_H
#define ZVC_PASS_TEST_H

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <string.h>

#include <string>

#include "zvc.h"

/* Runs the pass over a plain document held in memory. */
class ZvcPass : public ::testing::Test {
protected:
    zvx_config cfg;
    zvc_pinfo *ps = nullptr;
    std::string err;

    int compile(const std::string &doc)
    {
        memset(&cfg, 0, sizeof cfg);
        zvc_use_bio = 0;
        zvc_exit_on_errors = 0;
        BIO *in = BIO_new_mem_buf(doc.data(), (int)doc.size());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = parsefilters("/nonexistent-zvc-test", in, &cfg);
        err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        BIO_free(in);
        ps = zvc_current_pinfo();
        return rc;
    }
    void TearDown() override
    {
        zvc_exit_on_errors = 1;
        zvc_pinfo_release(zvc_current_pinfo());
    }
    uint32_t rules() const { return zvx_get32(cfg.packet + ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT); }
};

#endif
