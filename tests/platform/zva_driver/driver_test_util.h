/* The sandbox of the tests that run programs against the kernel filter
 * driver stand-in: the device file in place, the stand-in to preload, and a
 * blob compiled by zvc. */
#ifndef DRIVER_TEST_UTIL_H
#define DRIVER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>

#include "build_paths.h"
#include "file_io.h"
#include "program_runner.h"
#include "root_sandbox.h"
#include "zva_driver_standin.h"

namespace drvtest {

inline std::string standin_path() { return qorbtest::BuildDir() + "/lib/libzva_driver_standin.so"; }

class DriverSandbox : public ::testing::Test {
protected:
    qorbtest::RootSandbox box{{"dev"}, "zva_driver_test"};
    const std::string root = box.Root();

    void SetUp() override { ASSERT_TRUE(qorbtest::WriteFile(device(), "")); }
    std::string device() const { return root + "/dev/zva"; }
    std::string state() const { return root + "/dev/" ZVA_STANDIN_STATE_NAME; }

    /* The sample rule document compiled by zvc. */
    std::string compiled_blob()
    {
        std::string out = root + "/config.bin";
        qorbtest::ProgramResult r = qorbtest::RunProgram(
            qorbtest::BuildDir() + "/bin/zvc", {"-r", "-c", qorbtest::SourceDir() + "/zvx/samples/rules.xml", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
};

} // namespace drvtest

#endif
