/* Program entry of the agent host. */
#include "agent_app.h"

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
    return CAgentApp::CommandLineStatus(wxEntry(argc, argv));
}
