/* Anti-malware event document "AntiMalwareEvent": one detection of the scan
 * engine as the plugin receives it, on top of the base record "AmObject"
 * that every event record shares. */
#ifndef AM_EVENT_H
#define AM_EVENT_H

#include <cstdint>

#include <wx/string.h>

#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* Base record of the event documents: the record's key "eventId" and
 * "recordTime", in milliseconds since the Unix epoch. */
class CAmObject : public ZvaCore::XMLObject {
public:
    CAmObject();
    ~CAmObject() override;
    ZVA_XML_ELEMENT(L"AmObject")

    int64_t m_eventId;
    int64_t m_recordTime;

protected:
    /* What every UTF-8 text setter of the event records does: null or
     * invalid text stores the empty string, and the attribute is present
     * either way. */
    void setUTF8Text(wxString &member, const char *text);
};

/* One detection.  Only the texts have setters; a caller fills a number by
 * assigning its member and clearing the attribute's null state.  -1 in
 * "virusMajorType", "infectedFileTrueType", "infectedFileSubTrueType" and
 * "objProcessIntegrityLevel" stands for an absent value. */
class CSqlAmEvent : public CAmObject {
public:
    CSqlAmEvent();
    ~CSqlAmEvent() override;
    ZVA_XML_ELEMENT(L"AntiMalwareEvent")

    void SetInfectedFilePath(const wxString &path);
    void SetDetectedSHA1(const wxString &sha1);
    /* UTF-8 text; null or invalid text stores the empty string, and the
     * attribute is present either way. */
    void SetMalwareName(const char *text);
    void SetContainerId(const char *text);
    void SetQuarantineFileId(const char *text);
    void SetEngineVersion(const char *text);
    void SetPatternVersion(const char *text);
    void SetFileSHA1(const char *text);
    void SetFileMD5(const char *text);
    void SetFileSHA256(const char *text);
    void SetDetectionAggressivenessLevel(const char *text);
    void SetInfectedFileBaseName(const char *text);
    void SetProcessImagePath(const char *text);
    void SetProcessChainInfo(const char *text);

    int32_t m_amConfigId;
    wxString m_uuid;
    wxString m_malwareName;
    wxString m_infectedFilePath;
    wxString m_infectedFileInCompressedFile;
    wxString m_containerId;
    int32_t m_scanType;
    int32_t m_scanResultAction1;
    int32_t m_scanResultAction2;
    int32_t m_errorCode;
    wxString m_quarantineFileId;
    int64_t m_quarantineFileSizeBytes;
    int32_t m_scanAction1;
    int32_t m_scanAction2;
    int32_t m_virusMajorType;
    int64_t m_engineType;
    wxString m_engineVersion;
    wxString m_patternVersion;
    int32_t m_urvoDetectionLevel;
    wxString m_fileSHA1;
    int32_t m_quarantineType;
    int64_t m_creationTime;
    int64_t m_modificationTime;
    wxString m_detectedSHA1;
    wxString m_userSid;
    wxString m_fileMD5;
    wxString m_fileSHA256;
    wxString m_filterCRC;
    int32_t m_detectionConfidence;
    wxString m_relevantDetectionNames;
    int32_t m_processPid;
    wxString m_processImagePath;
    wxString m_processChainInfo;
    wxString m_infectedFileBaseName;
    int64_t m_infectedFileSize;
    int32_t m_infectedFileTrueType;
    int32_t m_infectedFileSubTrueType;
    wxString m_infectedFileSignerInfoList;
    int32_t m_objProcessPid;
    wxString m_objCommandLine;
    int32_t m_objProcessIntegrityLevel;
    wxString m_objProcessUserName;
    wxString m_objProcessUserDomain;
    int64_t m_objProcessLaunchTime;
    wxString m_operation;
    bool m_remoteAccess;
    int64_t m_detectionTime;
    wxString m_detectionAggressivenessLevel;
    wxString m_eventGuid;
    wxString m_extraInfo;
};

class CSqlAmEvents : public ZvaCore::XMLObjectListOf<CSqlAmEvent> {
public:
    CSqlAmEvents();
    ~CSqlAmEvents() override;
    ZVA_XML_ELEMENT(L"AntiMalwareEvents")
};

} // namespace ZvaPluginAm

#endif
