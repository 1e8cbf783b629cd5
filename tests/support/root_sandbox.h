/* A private folder that the programs under test take as ZV_AGENT_ROOT: the
 * system's absolute paths (/opt/zv_agent/..., /var/opt/zv_agent/..., /dev/zva)
 * land below it. */
#ifndef QORB_TEST_ROOT_SANDBOX_H
#define QORB_TEST_ROOT_SANDBOX_H

#include <string>
#include <vector>

#include "program_runner.h"
#include "temp_dir.h"

namespace qorbtest {

class RootSandbox : public TempDir {
public:
    /* Lays out the given folders (relative to the root, parents included);
     * throws std::runtime_error when one cannot be made. */
    explicit RootSandbox(const std::vector<std::string> &folders = {},
                         const std::string &prefix = "qorb_sandbox");

    const std::string &Root() const { return Path(); }

    /* The options with ZV_AGENT_ROOT set to this root. */
    ProgramOptions Inside(ProgramOptions options = {}) const;
    /* Runs or starts a program with this root as its ZV_AGENT_ROOT. */
    ProgramResult Run(const std::string &program, const std::vector<std::string> &args,
                      const ProgramOptions &options = {}) const;
    bool Start(ProgramProcess *child, const std::string &program,
               const std::vector<std::string> &args, const ProgramOptions &options = {}) const;
};

} // namespace qorbtest

#endif
