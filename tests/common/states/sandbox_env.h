/* A ZV_AGENT_ROOT sandbox for the whole test program, set before the path
 * service is first used; the work folder exists unless told otherwise. */
#ifndef QORB_SANDBOX_ENV_H
#define QORB_SANDBOX_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "file_io.h"
#include "qorb_prefix.h"
#include "temp_dir.h"

namespace qorbtest {

class SandboxEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(0, setenv("ZV_AGENT_ROOT", m_root->Path().c_str(), 1));
        ASSERT_TRUE(MakeDirs(QORBPrefix::GetInstance()->GetWorkDir()));
    }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<TempDir> m_root{new TempDir()};
};

inline bool AddSandbox()
{
    ::testing::AddGlobalTestEnvironment(new SandboxEnv);
    return true;
}

} // namespace qorbtest

#endif
