// The scanner as an outside script binds it: Python's ctypes loads the
// module's library, gives it a memory I/O plug-in made of Python callbacks
// and checks what the exported entry points find.  Skipped where python3 is
// not installed.
#include <gtest/gtest.h>

#include <string>

#include "build_paths.h"
#include "program_runner.h"

namespace {

TEST(SapscanPython, CtypesScansFindTheTagIds)
{
    qorbtest::ProgramOptions options;
    std::string asan = qorbtest::AddressSanitizerRuntime();
    if (!asan.empty())
        options.preload.push_back(asan);   // the library needs its runtime first
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");   // the interpreter's own
    options.time_limit = 600;
    std::string script = qorbtest::SourceDir() + "/tests/Modules/qorb_scanctrl/scan/sapscan_ctypes_check.py";
    std::string library = qorbtest::BuildDir() + "/lib/libqorb_scanctrl.so";
    qorbtest::ProgramResult r = qorbtest::RunProgram("/usr/bin/env", {"python3", script, library}, options);
    ASSERT_TRUE(r.started) << r.err;
    if (r.status == 127)
        GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("checked 624 scans"), std::string::npos) << r.out;
}

}  // namespace
