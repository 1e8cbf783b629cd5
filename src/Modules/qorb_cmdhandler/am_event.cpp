/* Anti-malware event document "AntiMalwareEvent" and its base record
 * "AmObject". */
#include "am_event.h"

#include "zva_core/xml_utf8.h"

namespace ZvaPluginAm {

// Registers "eventId" with true as the last argument and "recordTime" with false. Every derived
// event runs this first, so these two are registered before any derived attribute.
CAmObject::CAmObject() : XMLObject(false, true)
{
    AddAttribute("eventId", &m_eventId, 0, true);
    AddAttribute("recordTime", &m_recordTime, 0, false);
}

CAmObject::~CAmObject()
{
}

// The converted text is assigned first and the null state is cleared second, so the attribute
// becomes present already holding the new value. Because the member is passed by reference, one
// helper serves every text setter of the derived records.
void CAmObject::setUTF8Text(wxString &member, const char *text)
{
    member = ZvaCore::FromValidatedUTF8(text);
    SetAttributeNull(&member, false);
}

// Of the numeric attributes, only "virusMajorType", "infectedFileTrueType",
// "infectedFileSubTrueType" and "objProcessIntegrityLevel" pass -1 as the third argument; the rest
// pass 0. Texts and the boolean "remoteAccess" use the two-argument form.
CSqlAmEvent::CSqlAmEvent()
{
    AddAttribute("amConfigId", &m_amConfigId, 0, false);
    // "uuid" and "infectedFileInCompressedFile" have no setter; a caller assigns them and clears
    // the null state itself.
    AddAttribute("uuid", &m_uuid, false);
    AddAttribute("malwareName", &m_malwareName, false);
    AddAttribute("infectedFilePath", &m_infectedFilePath, false);
    AddAttribute("infectedFileInCompressedFile", &m_infectedFileInCompressedFile, false);
    AddAttribute("containerId", &m_containerId, false);
    AddAttribute("scanType", &m_scanType, 0, false);
    AddAttribute("scanResultAction1", &m_scanResultAction1, 0, false);
    AddAttribute("scanResultAction2", &m_scanResultAction2, 0, false);
    AddAttribute("errorCode", &m_errorCode, 0, false);
    AddAttribute("quarantineFileId", &m_quarantineFileId, false);
    AddAttribute("quarantineFileSizeBytes", &m_quarantineFileSizeBytes, 0, false);
    AddAttribute("scanAction1", &m_scanAction1, 0, false);
    AddAttribute("scanAction2", &m_scanAction2, 0, false);
    AddAttribute("virusMajorType", &m_virusMajorType, -1, false);
    AddAttribute("engineType", &m_engineType, 0, false);
    AddAttribute("engineVersion", &m_engineVersion, false);
    AddAttribute("patternVersion", &m_patternVersion, false);
    AddAttribute("urvoDetectionLevel", &m_urvoDetectionLevel, 0, false);
    AddAttribute("fileSHA1", &m_fileSHA1, false);
    AddAttribute("quarantineType", &m_quarantineType, 0, false);
    AddAttribute("creationTime", &m_creationTime, 0, false);
    AddAttribute("modificationTime", &m_modificationTime, 0, false);
    AddAttribute("detectedSHA1", &m_detectedSHA1, false);
    AddAttribute("userSid", &m_userSid, false);
    AddAttribute("fileMD5", &m_fileMD5, false);
    AddAttribute("fileSHA256", &m_fileSHA256, false);
    // "filterCRC" is registered as text here, so a caller fills it with the string form rather
    // than a number.
    AddAttribute("filterCRC", &m_filterCRC, false);
    AddAttribute("detectionConfidence", &m_detectionConfidence, 0, false);
    AddAttribute("relevantDetectionNames", &m_relevantDetectionNames, false);
    AddAttribute("processPid", &m_processPid, 0, false);
    AddAttribute("processImagePath", &m_processImagePath, false);
    AddAttribute("processChainInfo", &m_processChainInfo, false);
    AddAttribute("infectedFileBaseName", &m_infectedFileBaseName, false);
    AddAttribute("infectedFileSize", &m_infectedFileSize, 0, false);
    AddAttribute("infectedFileTrueType", &m_infectedFileTrueType, -1, false);
    AddAttribute("infectedFileSubTrueType", &m_infectedFileSubTrueType, -1, false);
    AddAttribute("infectedFileSignerInfoList", &m_infectedFileSignerInfoList, false);
    AddAttribute("objProcessPid", &m_objProcessPid, 0, false);
    AddAttribute("objCommandLine", &m_objCommandLine, false);
    AddAttribute("objProcessIntegrityLevel", &m_objProcessIntegrityLevel, -1, false);
    AddAttribute("objProcessUserName", &m_objProcessUserName, false);
    AddAttribute("objProcessUserDomain", &m_objProcessUserDomain, false);
    AddAttribute("objProcessLaunchTime", &m_objProcessLaunchTime, 0, false);
    AddAttribute("operation", &m_operation, false);
    AddAttribute("remoteAccess", &m_remoteAccess, false);
    AddAttribute("detectionTime", &m_detectionTime, 0, false);
    AddAttribute("detectionAggressivenessLevel", &m_detectionAggressivenessLevel, false);
    AddAttribute("eventGuid", &m_eventGuid, false);
    AddAttribute("extraInfo", &m_extraInfo, false);
}

CSqlAmEvent::~CSqlAmEvent()
{
}

// The address check skips the copy when the caller passes the member itself. For example,
// SetInfectedFilePath(m_infectedFilePath) only clears the null state. The path arrives as a
// wxString, so it goes through no UTF-8 validation.
void CSqlAmEvent::SetInfectedFilePath(const wxString &path)
{
    if (&path != &m_infectedFilePath)
        m_infectedFilePath = path;
    SetAttributeNull(&m_infectedFilePath, false);
}

// Follows the same pattern as SetInfectedFilePath: the copy is skipped when the argument is the
// member itself, and the null state is cleared either way.
void CSqlAmEvent::SetDetectedSHA1(const wxString &sha1)
{
    if (&sha1 != &m_detectedSHA1)
        m_detectedSHA1 = sha1;
    SetAttributeNull(&m_detectedSHA1, false);
}

// From here on, the text setters take UTF-8 and delegate to setUTF8Text.
void CSqlAmEvent::SetMalwareName(const char *text)
{
    setUTF8Text(m_malwareName, text);
}

void CSqlAmEvent::SetContainerId(const char *text)
{
    setUTF8Text(m_containerId, text);
}

void CSqlAmEvent::SetQuarantineFileId(const char *text)
{
    setUTF8Text(m_quarantineFileId, text);
}

void CSqlAmEvent::SetEngineVersion(const char *text)
{
    setUTF8Text(m_engineVersion, text);
}

void CSqlAmEvent::SetPatternVersion(const char *text)
{
    setUTF8Text(m_patternVersion, text);
}

void CSqlAmEvent::SetFileSHA1(const char *text)
{
    setUTF8Text(m_fileSHA1, text);
}

void CSqlAmEvent::SetFileMD5(const char *text)
{
    setUTF8Text(m_fileMD5, text);
}

void CSqlAmEvent::SetFileSHA256(const char *text)
{
    setUTF8Text(m_fileSHA256, text);
}

void CSqlAmEvent::SetDetectionAggressivenessLevel(const char *text)
{
    setUTF8Text(m_detectionAggressivenessLevel, text);
}

void CSqlAmEvent::SetInfectedFileBaseName(const char *text)
{
    setUTF8Text(m_infectedFileBaseName, text);
}

void CSqlAmEvent::SetProcessImagePath(const char *text)
{
    // Fills "processImagePath"; "processPid" beside it has no setter and is assigned directly.
    setUTF8Text(m_processImagePath, text);
}

void CSqlAmEvent::SetProcessChainInfo(const char *text)
{
    setUTF8Text(m_processChainInfo, text);
}

// Passes false for both list options; the items are CSqlAmEvent records.
CSqlAmEvents::CSqlAmEvents() : XMLObjectListOf(false, false)
{
}

CSqlAmEvents::~CSqlAmEvents()
{
}

} // namespace ZvaPluginAm
