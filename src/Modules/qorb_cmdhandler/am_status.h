/* Status replies "AmStatus" and "ZvvaStatus", and the scan request "Request". */
#ifndef AM_STATUS_H
#define AM_STATUS_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_classes.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

class CAmScanStatus : public ZvaCore::CScanStatus {
public:
    CAmScanStatus();
    ~CAmScanStatus() override;
    ZVA_XML_ELEMENT(L"AmScanStatus")

    int32_t m_moduleStatus;
};

/* Reply to the scan-status command; "moduleStatus" is never filled and
 * stays out of the reply. */
class CAmStatus : public CAmScanStatus {
public:
    CAmStatus();
    ~CAmStatus() override;
    ZVA_XML_ELEMENT(L"AmStatus")

    int32_t m_imScanStatus;
    int32_t m_imScanType;
    int32_t m_rcScanStatus;
    bool m_sapAdapterOutOfDate;
    int32_t m_driverOfflineReason;
    bool m_driverFallback;
};

class CZvvaStatus : public ZvaCore::XMLObject {
public:
    CZvvaStatus();
    ~CZvvaStatus() override;
    ZVA_XML_ELEMENT(L"ZvvaStatus")

    bool m_zvamModulesReady;
    /* Stored configurations the last reload could not read; written only
     * when there are any (a console that does not know it sees the reply
     * of every earlier build). */
    int32_t m_storedConfigsNotLoaded;
};

/* "is_shell_scan" has no default: it is false and left out of the output
 * until it is set or parsed. */
class CAmSpecifiedScanDirectoryList : public ZvaCore::XMLObject {
public:
    CAmSpecifiedScanDirectoryList();
    ~CAmSpecifiedScanDirectoryList() override;
    ZVA_XML_ELEMENT(L"Targets")

    wxString m_pathlist;
    bool m_is_shell_scan;
    bool m_include_system_scan;
};

class CAmSpecifiedScanProcessList : public ZvaCore::XMLObject {
public:
    CAmSpecifiedScanProcessList();
    ~CAmSpecifiedScanProcessList() override;
    ZVA_XML_ELEMENT(L"ProcessMemoryScan")

    bool m_scanAll;
};

class CAmRequest : public ZvaCore::XMLObject {
public:
    CAmRequest();
    ~CAmRequest() override;
    ZVA_XML_ELEMENT(L"Request")

    CAmSpecifiedScanDirectoryList m_targets;
    CAmSpecifiedScanProcessList m_processMemoryScan;
    wxString m_cmd;
};

} // namespace ZvaPluginAm

#endif
