/* Application-control and integrity-monitoring event documents
 * "ApplicationControlEvent" and "IntegrityMonitoringEvent", and their lists.
 * The command handler passes these reports on as the daemon modules give
 * them; the classes serve the plugin's vocabulary and the reader. */
#ifndef AM_AC_IM_EVENT_H
#define AM_AC_IM_EVENT_H

#include <cstdint>

#include <wx/string.h>

#include "am_event.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* No setters: callers assign the members and clear their null states.
 * "isAuthorized" is an integer, not a boolean. */
class CSqlAcEvent : public CAmObject {
public:
    CSqlAcEvent();
    ~CSqlAcEvent() override;
    ZVA_XML_ELEMENT(L"ApplicationControlEvent")

    wxString m_operationType;
    int32_t m_source;
    int32_t m_blockReason;
    wxString m_ruleset;
    int32_t m_processId;
    int64_t m_fileSize;
    int64_t m_lastModificationTime;
    int64_t m_createdTime;
    int32_t m_isAuthorized;
    wxString m_md5;
    wxString m_sha1;
    wxString m_sha256;
    wxString m_filePath;
    wxString m_processName;
    wxString m_procUser;
    wxString m_procGroup;
    wxString m_procUid;
    wxString m_procGid;
    wxString m_uid;
    wxString m_gid;
    wxString m_user;
    wxString m_group;
    wxString m_fileVersion;
    wxString m_productName;
    wxString m_companyName;
    wxString m_fileDescription;
    wxString m_fileSignerInfo;
    wxString m_processSignerInfo;
};

class CSqlImEvent : public CAmObject {
public:
    CSqlImEvent();
    ~CSqlImEvent() override;
    ZVA_XML_ELEMENT(L"IntegrityMonitoringEvent")

    wxString m_operationType;
    wxString m_filePath;
    wxString m_user;
    wxString m_process;
    wxString m_oldFilePath;
};

class CSqlAcEvents : public ZvaCore::XMLObjectListOf<CSqlAcEvent> {
public:
    CSqlAcEvents();
    ~CSqlAcEvents() override;
    ZVA_XML_ELEMENT(L"ApplicationControlEvents")
};

class CSqlImEvents : public ZvaCore::XMLObjectListOf<CSqlImEvent> {
public:
    CSqlImEvents();
    ~CSqlImEvents() override;
    ZVA_XML_ELEMENT(L"IntegrityMonitoringEvents")
};

} // namespace ZvaPluginAm

#endif
