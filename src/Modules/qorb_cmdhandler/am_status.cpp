/* Status replies "AmStatus" and "ZvvaStatus", and the scan request "Request". */
#include "am_status.h"

namespace ZvaPluginAm {

// Uses XMLObject's default constructor instead of the (false, true) form passed by most elements
// in these files, and registers only moduleStatus.
CAmScanStatus::CAmScanStatus()
{
    AddAttribute("moduleStatus", &m_moduleStatus, 0, false);
}

CAmScanStatus::~CAmScanStatus()
{
}

// Also default-constructs its base. The numeric status codes are registered with 0; the two flags
// use the plain form.
CAmStatus::CAmStatus()
{
    AddAttribute("imScanStatus", &m_imScanStatus, 0, false);
    AddAttribute("imScanType", &m_imScanType, 0, false);
    AddAttribute("rcScanStatus", &m_rcScanStatus, 0, false);
    AddAttribute("sapAdapterOutOfDate", &m_sapAdapterOutOfDate, false);
    AddAttribute("driverOfflineReason", &m_driverOfflineReason, 0, false);
    AddAttribute("driverFallback", &m_driverFallback, false);
}

CAmStatus::~CAmStatus()
{
}

CZvvaStatus::CZvvaStatus() : XMLObject(false, true)
{
    AddAttribute("zvamModulesReady", &m_zvamModulesReady, false);
    AddAttribute("storedConfigsNotLoaded", &m_storedConfigsNotLoaded, 0, false);
}

CZvvaStatus::~CZvvaStatus()
{
}

CAmSpecifiedScanDirectoryList::CAmSpecifiedScanDirectoryList() : XMLObject(false, true)
{
    AddAttribute("pathlist", &m_pathlist, false);
    // The only registration in these files that omits the trailing flag argument, so the library's
    // default applies to is_shell_scan.
    AddAttribute("is_shell_scan", &m_is_shell_scan);
    AddAttribute("include_system_scan", &m_include_system_scan, false);
}

CAmSpecifiedScanDirectoryList::~CAmSpecifiedScanDirectoryList()
{
}

CAmSpecifiedScanProcessList::CAmSpecifiedScanProcessList() : XMLObject(false, true)
{
    AddAttribute("scanAll", &m_scanAll, false);
}

CAmSpecifiedScanProcessList::~CAmSpecifiedScanProcessList()
{
}

// Registers the cmd attribute, then the targets and process memory scan children, in that order.
CAmRequest::CAmRequest() : XMLObject(false, true)
{
    AddAttribute("cmd", &m_cmd, false);
    AddChild(&m_targets);
    AddChild(&m_processMemoryScan);
}

CAmRequest::~CAmRequest()
{
}

} // namespace ZvaPluginAm
