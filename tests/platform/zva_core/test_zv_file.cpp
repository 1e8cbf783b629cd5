/* zvFopen: files opened for callers are never inherited by programs the
 * process starts. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#include "temp_dir.h"
#include "zva_core/zv_file.h"

namespace {

TEST(ZvFopen, OpensCloseOnExecAndRefusesNothingToOpen)
{
    qorbtest::TempDir dir("qorb_zvfopen");
    const std::string path = dir.Path("f.xml");
    // Every mode, including "we", which already asks for close-on-exec, and "a+", must yield a
    // descriptor with FD_CLOEXEC set.
    for (const char *mode : {"w", "we", "r", "a+"}) {
        FILE *fp = ZvaCore::zvFopen(path.c_str(), mode);
        ASSERT_NE(nullptr, fp) << mode;
        EXPECT_NE(0, fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC) << mode;
        fclose(fp);
    }
    // errno is cleared so that EINVAL can only have come from zvFopen refusing the null path.
    errno = 0;
    EXPECT_EQ(nullptr, ZvaCore::zvFopen(nullptr, "r"));
    EXPECT_EQ(EINVAL, errno);
    // A missing directory must fail with the ENOENT of the open itself.
    EXPECT_EQ(nullptr, ZvaCore::zvFopen(dir.Path("missing/x").c_str(), "r"));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
