/* Steps of the run that the agent host does not carry yet: the unit-test
 * runner, the plugin installer and the daemon with its restart monitor.
 * Each says so instead of pretending to succeed. */
#include <iostream>

#include <wx/log.h>

#include "agent_app.h"

int CAgentApp::RunUnitTests()
{
    std::cerr << "unit tests are not available in this build of the agent host\n";
    return 1;
}

void CAgentApp::UninstallOldPlugins()
{
    wxLogWarning("plugin removal is not available in this build of the agent host");
}

void CAgentApp::InstallNewPlugins()
{
    wxLogWarning("plugin installation is not available in this build of the agent host");
}

/* Without the daemon and its monitor the worker runs in this process, in
 * the service-mode life cycle (it waits for SIGTERM after main). */
int CAgentApp::RunServiceMode()
{
    RunWorker();
}
