/* Behaviour-monitoring event document "AntiMalwareBrivonEvent": one
 * detection of the behaviour-monitoring engine, and its list. */
#ifndef AM_BRIVON_EVENT_H
#define AM_BRIVON_EVENT_H

#include <cstdint>

#include <wx/string.h>

#include "am_event.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* Only the texts have setters, each taking UTF-8 text (null or invalid text
 * stores the empty string; the attribute is present either way).  -1 in
 * "targetFileTrueType", "targetFileSubTrueType", "objProcessIntegrityLevel"
 * and "virusMajorType" stands for an absent value. */
class CSqlBrivonEvent : public CAmObject {
public:
    // Runs before any derived constructor, such as CSqlAdcEvent's, so the behaviour attributes are
    // registered ahead of anything the derived class adds.
    CSqlBrivonEvent();
    ~CSqlBrivonEvent() override;
    ZVA_XML_ELEMENT(L"AntiMalwareBrivonEvent")

    void SetMalwareName(const char *text);
    // Each of these setters fills one text member through setUTF8Text; the setter name matches the
    // member it writes.
    void SetInfectedFilePath(const char *text);
    void SetEngineVersion(const char *text);
    void SetPatternVersion(const char *text);
    void SetTarget(const char *text);
    void SetSectionId(const char *text);
    void SetPolicyId(const char *text);
    void SetUserSid(const char *text);
    void SetFileSHA1(const char *text);
    void SetFileMD5(const char *text);
    void SetFileSHA256(const char *text);
    void SetProcessName(const char *text);
    void SetCommandLine(const char *text);
    void SetUserName(const char *text);
    void SetGroupName(const char *text);
    // Despite the "ID" spelling, it writes the text member m_groupId.
    void SetGroupID(const char *text);
    void SetCVE(const char *text);
    void SetMITRE(const char *text);
    void SetProcessChainInfo(const char *text);
    void SetTargetFileBaseName(const char *text);
    void SetObjCommandLine(const char *text);
    void SetObjProcessUserName(const char *text);
    void SetTargetSHA1(const char *text);
    void SetTargetMD5(const char *text);
    void SetTargetSHA256(const char *text);
    void SetDetectionAggressivenessLevel(const char *text);

    // Registered with default 0; it is filled only by direct assignment, since no setter exists
    // for it.
    int32_t m_amConfigId;
    wxString m_malwareName;
    wxString m_infectedFilePath;
    int32_t m_scanType;
    int32_t m_scanAction;
    int32_t m_scanResultAction;
    int32_t m_errorCode;
    // Is 64-bit while the scan codes beside it are 32-bit, so the field widths differ across the
    // engine and scan fields.
    int64_t m_engineType;
    wxString m_engineVersion;
    wxString m_patternVersion;
    wxString m_target;
    int32_t m_targetType;
    wxString m_sectionId;
    wxString m_policyId;
    wxString m_userSid;
    wxString m_fileSHA1;
    wxString m_fileMD5;
    wxString m_fileSHA256;
    wxString m_processName;
    wxString m_commandLine;
    wxString m_userName;
    wxString m_groupName;
    wxString m_groupId;
    wxString m_cve;
    wxString m_mitre;
    wxString m_processChainInfo;
    wxString m_targetFileBaseName;
    // Is 64-bit, so values above the 32-bit range fit.
    int64_t m_targetFileSize;
    int32_t m_targetFileTrueType;
    int32_t m_targetFileSubTrueType;
    // Has no setter; a caller assigns the text and clears its null state.
    wxString m_targetFileSignerInfoList;
    int64_t m_modificationTime;
    int32_t m_objProcessPid;
    wxString m_objCommandLine;
    int32_t m_objProcessIntegrityLevel;
    wxString m_objProcessUserName;
    wxString m_objProcessUserDomain;
    int64_t m_objProcessLaunchTime;
    wxString m_operation;
    // The only boolean in the record. Its registration has no default argument, and it has no
    // setter.
    bool m_remoteAccess;
    // Like the other time fields here, it is a 64-bit integer registered with default 0.
    int64_t m_detectionTime;
    wxString m_targetSHA1;
    wxString m_targetMD5;
    wxString m_targetSHA256;
    int32_t m_virusMajorType;
    wxString m_detectionAggressivenessLevel;
    // Has no setter, so it stays null unless a caller assigns it and clears the null state.
    wxString m_eventGuid;
    wxString m_extraInfo;
};

// Holds CSqlBrivonEvent items; the list adds no attributes of its own.
class CSqlBrivonEvents : public ZvaCore::XMLObjectListOf<CSqlBrivonEvent> {
public:
    CSqlBrivonEvents();
    ~CSqlBrivonEvents() override;
    ZVA_XML_ELEMENT(L"AntiMalwareBrivonEvents")
};

} // namespace ZvaPluginAm

#endif
