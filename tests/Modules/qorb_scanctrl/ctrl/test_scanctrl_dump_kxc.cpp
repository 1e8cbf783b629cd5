/* The engine-configuration dump prints what the handle holds and quits it;
 * the "Invalid line" text of the data-type file never prints a null. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../../../common/records/log_capture.h"
#include "file_io.h"
#include "scanctrl_am_config.h"
#include "temp_dir.h"
#include "xqdt.h"

TEST(DumpKxc, PrintsTheHandleAndQuitsIt)
{
    // The handle stays 0 unless KXInit succeeds, which the assert requires.
    KXHANDLE h = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
    KXAddArchProcessExtName(h, "zip");
    // The dump renders this grey flag value as per-category enable/disable lines, two of which are
    // matched below.
    KXSetConfig(h, KXCFG_GREY_FLAG, 0x5, NULL);
    KXSetConfig(h, KXCFG_PRODUCT_ID, 77, NULL);
    KXSetVirusAction(h, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scanctrl_dump_kxc(h), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[KXC]===================== [Version] ====================="), std::string::npos);
    EXPECT_NE(out.find("[KXC]KXAPI Version : "), std::string::npos);
    EXPECT_NE(out.find(" zip"), std::string::npos);
    EXPECT_NE(out.find("[KXC]  adware : disable"), std::string::npos);
    EXPECT_NE(out.find("[KXC]  dialer : enable"), std::string::npos);
    EXPECT_NE(out.find("[KXC]Product ID : 77"), std::string::npos);
    EXPECT_NE(out.find("[KXC]Action CLEAN"), std::string::npos);
    EXPECT_NE(out.find("[KXC]KXAPI can detect 1 virus."), std::string::npos);
    EXPECT_EQ(KXQuit(h), KX_RC_BAD_HANDLE);   /* already quit by the dump */

    testing::internal::CaptureStdout();
    // On the stale handle the dump stops at the first query that fails, prints the "exit." line
    // and returns -1.
    EXPECT_EQ(scanctrl_dump_kxc(h), -1);      /* a stale handle fails its first query */
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[KXC]KXGetArchProcessExtName() failed. exit."), std::string::npos);
}

TEST(XqdtLog, InvalidLineShowsEmptyFields)
{
    qorbtest::TempDir dir("xqdt_log");
    std::string path = dir.Path("dt.ini");
    // The data row has only three tab-separated fields.
    ASSERT_TRUE(qorbtest::WriteFile(path, "[DataTypeTable]\n1\t2\tx\n"));
    LogCapture log;
    InitDataTypeTable(path.c_str());
    // The log line at level 5 shows the two missing fields as empty quotes.
    EXPECT_TRUE(log.has_line(5, "Invalid line: '1','2','x','',''\n"));
    // The global table is reset so later tests start from the built-in rows.
    ResetDataTypeTable();
}
