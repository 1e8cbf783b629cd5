/* Behaviour-monitoring event document "AntiMalwareBrivonEvent" and its
 * list. */
#include "am_brivon_event.h"

namespace ZvaPluginAm {

// Only "targetFileTrueType", "targetFileSubTrueType", "objProcessIntegrityLevel" and
// "virusMajorType" pass -1 as the third argument; every other numeric attribute passes 0. Texts
// and the boolean "remoteAccess" use the two-argument form, and every call ends with false.
CSqlBrivonEvent::CSqlBrivonEvent()
{
    // "amConfigId" and the scan and engine codes have no setter. A caller assigns the member and
    // clears the attribute's null state itself, or the attribute stays null.
    AddAttribute("amConfigId", &m_amConfigId, 0, false);
    AddAttribute("malwareName", &m_malwareName, false);
    AddAttribute("infectedFilePath", &m_infectedFilePath, false);
    AddAttribute("scanType", &m_scanType, 0, false);
    AddAttribute("scanAction", &m_scanAction, 0, false);
    AddAttribute("scanResultAction", &m_scanResultAction, 0, false);
    AddAttribute("errorCode", &m_errorCode, 0, false);
    AddAttribute("engineType", &m_engineType, 0, false);
    AddAttribute("engineVersion", &m_engineVersion, false);
    AddAttribute("patternVersion", &m_patternVersion, false);
    AddAttribute("target", &m_target, false);
    AddAttribute("targetType", &m_targetType, 0, false);
    AddAttribute("sectionId", &m_sectionId, false);
    AddAttribute("policyId", &m_policyId, false);
    AddAttribute("userSid", &m_userSid, false);
    AddAttribute("fileSHA1", &m_fileSHA1, false);
    AddAttribute("fileMD5", &m_fileMD5, false);
    AddAttribute("fileSHA256", &m_fileSHA256, false);
    AddAttribute("processName", &m_processName, false);
    AddAttribute("commandLine", &m_commandLine, false);
    AddAttribute("userName", &m_userName, false);
    AddAttribute("groupName", &m_groupName, false);
    AddAttribute("groupId", &m_groupId, false);
    AddAttribute("cve", &m_cve, false);
    AddAttribute("mitre", &m_mitre, false);
    AddAttribute("processChainInfo", &m_processChainInfo, false);
    AddAttribute("targetFileBaseName", &m_targetFileBaseName, false);
    AddAttribute("targetFileSize", &m_targetFileSize, 0, false);
    // These two type fields start from -1 rather than 0, so a detection whose file type is unknown
    // is not mistaken for type 0.
    AddAttribute("targetFileTrueType", &m_targetFileTrueType, -1, false);
    AddAttribute("targetFileSubTrueType", &m_targetFileSubTrueType, -1, false);
    AddAttribute("targetFileSignerInfoList", &m_targetFileSignerInfoList, false);
    AddAttribute("modificationTime", &m_modificationTime, 0, false);
    AddAttribute("objProcessPid", &m_objProcessPid, 0, false);
    AddAttribute("objCommandLine", &m_objCommandLine, false);
    AddAttribute("objProcessIntegrityLevel", &m_objProcessIntegrityLevel, -1, false);
    AddAttribute("objProcessUserName", &m_objProcessUserName, false);
    AddAttribute("objProcessUserDomain", &m_objProcessUserDomain, false);
    AddAttribute("objProcessLaunchTime", &m_objProcessLaunchTime, 0, false);
    // "operation", "remoteAccess", "eventGuid" and "extraInfo" have no setter, nor do
    // "objProcessUserDomain" and "targetFileSignerInfoList" above. Like the numbers, they are
    // filled by direct assignment plus clearing the null state.
    AddAttribute("operation", &m_operation, false);
    AddAttribute("remoteAccess", &m_remoteAccess, false);
    AddAttribute("detectionTime", &m_detectionTime, 0, false);
    AddAttribute("targetSHA1", &m_targetSHA1, false);
    AddAttribute("targetMD5", &m_targetMD5, false);
    AddAttribute("targetSHA256", &m_targetSHA256, false);
    AddAttribute("virusMajorType", &m_virusMajorType, -1, false);
    AddAttribute("detectionAggressivenessLevel", &m_detectionAggressivenessLevel, false);
    AddAttribute("eventGuid", &m_eventGuid, false);
    AddAttribute("extraInfo", &m_extraInfo, false);
}

CSqlBrivonEvent::~CSqlBrivonEvent()
{
}

// Each text setter hands its member to CAmObject::setUTF8Text, so the conversion and the clearing
// of the null state happen in one step. A second call replaces the earlier text rather than
// appending to it.
void CSqlBrivonEvent::SetMalwareName(const char *text)
{
    setUTF8Text(m_malwareName, text);
}

void CSqlBrivonEvent::SetInfectedFilePath(const char *text)
{
    setUTF8Text(m_infectedFilePath, text);
}

void CSqlBrivonEvent::SetEngineVersion(const char *text)
{
    setUTF8Text(m_engineVersion, text);
}

void CSqlBrivonEvent::SetPatternVersion(const char *text)
{
    setUTF8Text(m_patternVersion, text);
}

void CSqlBrivonEvent::SetTarget(const char *text)
{
    setUTF8Text(m_target, text);
}

void CSqlBrivonEvent::SetSectionId(const char *text)
{
    setUTF8Text(m_sectionId, text);
}

void CSqlBrivonEvent::SetPolicyId(const char *text)
{
    setUTF8Text(m_policyId, text);
}

void CSqlBrivonEvent::SetUserSid(const char *text)
{
    setUTF8Text(m_userSid, text);
}

void CSqlBrivonEvent::SetFileSHA1(const char *text)
{
    setUTF8Text(m_fileSHA1, text);
}

void CSqlBrivonEvent::SetFileMD5(const char *text)
{
    setUTF8Text(m_fileMD5, text);
}

void CSqlBrivonEvent::SetFileSHA256(const char *text)
{
    setUTF8Text(m_fileSHA256, text);
}

void CSqlBrivonEvent::SetProcessName(const char *text)
{
    setUTF8Text(m_processName, text);
}

void CSqlBrivonEvent::SetCommandLine(const char *text)
{
    setUTF8Text(m_commandLine, text);
}

void CSqlBrivonEvent::SetUserName(const char *text)
{
    setUTF8Text(m_userName, text);
}

void CSqlBrivonEvent::SetGroupName(const char *text)
{
    setUTF8Text(m_groupName, text);
}

// Writes the text attribute "groupId"; the group id is kept as a string, not as a number.
void CSqlBrivonEvent::SetGroupID(const char *text)
{
    setUTF8Text(m_groupId, text);
}

void CSqlBrivonEvent::SetCVE(const char *text)
{
    setUTF8Text(m_cve, text);
}

void CSqlBrivonEvent::SetMITRE(const char *text)
{
    setUTF8Text(m_mitre, text);
}

void CSqlBrivonEvent::SetProcessChainInfo(const char *text)
{
    setUTF8Text(m_processChainInfo, text);
}

void CSqlBrivonEvent::SetTargetFileBaseName(const char *text)
{
    setUTF8Text(m_targetFileBaseName, text);
}

// "objCommandLine" and "objProcessUserName" have setters, but their sibling "objProcessUserDomain"
// does not.
void CSqlBrivonEvent::SetObjCommandLine(const char *text)
{
    setUTF8Text(m_objCommandLine, text);
}

void CSqlBrivonEvent::SetObjProcessUserName(const char *text)
{
    setUTF8Text(m_objProcessUserName, text);
}

void CSqlBrivonEvent::SetTargetSHA1(const char *text)
{
    setUTF8Text(m_targetSHA1, text);
}

void CSqlBrivonEvent::SetTargetMD5(const char *text)
{
    setUTF8Text(m_targetMD5, text);
}

void CSqlBrivonEvent::SetTargetSHA256(const char *text)
{
    setUTF8Text(m_targetSHA256, text);
}

// The aggressiveness level is stored as text, unlike the numeric scan codes.
void CSqlBrivonEvent::SetDetectionAggressivenessLevel(const char *text)
{
    setUTF8Text(m_detectionAggressivenessLevel, text);
}

// Passes false for both list options, as the other event lists do; the items are CSqlBrivonEvent
// records.
CSqlBrivonEvents::CSqlBrivonEvents() : XMLObjectListOf(false, false)
{
}

CSqlBrivonEvents::~CSqlBrivonEvents()
{
}

} // namespace ZvaPluginAm
