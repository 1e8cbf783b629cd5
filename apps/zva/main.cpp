/* Program entry of the agent host. */
#include "agent_app.h"
#include "zva_core/process.h"

/* The framework's application factory, registered during static
 * initialisation; it checks the framework build the program was made for. */
wxAppConsole *wxCreateApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "your program");
    return new CAgentApp();
}

static wxAppInitializer s_appInitializer(wxCreateApp);

int main(int argc, char **argv)
{
    /* Before anything is opened: a file that took the number of a closed
     * stream would receive the agent's output. */
    if (!ZvaCore::FillStandardStreams())
        return 1;
    return CAgentApp::CommandLineStatus(wxEntry(argc, argv));
}
