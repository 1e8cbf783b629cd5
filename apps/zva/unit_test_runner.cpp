/* The Lua unit-test runner of -u: the agent's "zvaunit" module runs the
 * tests named by the file or pattern, in place of the application's main. */
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "agent_app.h"
#include "zva_core/lua_interpreter.h"

/* A test run may not block forever: after this many seconds SIGALRM
 * interrupts the blocking call in progress (the process goes on). */
static const unsigned kUnitTestAlarmSeconds = 600;

int CAgentApp::RunUnitTests()
{
    if (m_unitTestSpec.empty())
        return 0;
    std::ostream &output = std::cout;
    alarm(kUnitTestAlarmSeconds);
    /* The pattern goes in as written: a quote in it breaks the chunk, and
     * the compile error is the result. */
    wxString chunk = "zvaunit = require('zvaunit'); return zvaunit(\"" + m_unitTestSpec + "\");";
    std::istringstream input(std::string(chunk.utf8_str().data()));
    int result = RunChunk(input, output, "zvaunit");
    output.flush();
    if (result != 0)
        ReportChunkFailure("zvaunit", result);
    return result;
}
