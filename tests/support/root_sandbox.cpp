/*
 * Builds the sandbox on a fresh temporary folder and sends every run or start through Inside, so
 * the child's ZV_AGENT_ROOT is this root while the caller's other options pass on unchanged.
 */
#include "root_sandbox.h"

#include <errno.h>
#include <string.h>

#include <stdexcept>

#include "file_io.h"

namespace qorbtest {

RootSandbox::RootSandbox(const std::vector<std::string> &folders, const std::string &prefix) : TempDir(prefix)
{
    // A folder that cannot be made throws; the TempDir base, already built, is then destroyed and
    // removes what was made so far.
    for (const std::string &folder : folders)
        if (!MakeDirs(Path(folder)))
            throw std::runtime_error("cannot make " + Path(folder) + ": " + strerror(errno));
}

ProgramOptions RootSandbox::Inside(ProgramOptions options) const
{
    options.agent_root = Root();
    return options;
}

ProgramResult RootSandbox::Run(const std::string &program, const std::vector<std::string> &args,
                               const ProgramOptions &options) const
{
    return RunProgram(program, args, Inside(options));
}

bool RootSandbox::Start(ProgramProcess *child, const std::string &program, const std::vector<std::string> &args,
                        const ProgramOptions &options) const
{
    return child->Start(program, args, Inside(options));
}

} // namespace qorbtest
