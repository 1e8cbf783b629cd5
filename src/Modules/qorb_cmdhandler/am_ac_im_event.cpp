/* Application-control and integrity-monitoring event documents and their
 * lists. */
#include "am_ac_im_event.h"

namespace ZvaPluginAm {

// Binds each event field to its member's address. Numeric members use the form with a third
// argument of 0, and texts use the two-argument form. Every call passes false as the last
// argument. Nothing here registers "eventId" or "recordTime", because the CAmObject constructor
// has already run.
CSqlAcEvent::CSqlAcEvent()
{
    AddAttribute("operationType", &m_operationType, false);
    AddAttribute("source", &m_source, 0, false);
    AddAttribute("blockReason", &m_blockReason, 0, false);
    AddAttribute("ruleset", &m_ruleset, false);
    AddAttribute("processId", &m_processId, 0, false);
    AddAttribute("fileSize", &m_fileSize, 0, false);
    AddAttribute("lastModificationTime", &m_lastModificationTime, 0, false);
    AddAttribute("createdTime", &m_createdTime, 0, false);
    AddAttribute("isAuthorized", &m_isAuthorized, 0, false);
    AddAttribute("md5", &m_md5, false);
    AddAttribute("sha1", &m_sha1, false);
    AddAttribute("sha256", &m_sha256, false);
    AddAttribute("filePath", &m_filePath, false);
    AddAttribute("processName", &m_processName, false);
    AddAttribute("procUser", &m_procUser, false);
    AddAttribute("procGroup", &m_procGroup, false);
    AddAttribute("procUid", &m_procUid, false);
    AddAttribute("procGid", &m_procGid, false);
    AddAttribute("uid", &m_uid, false);
    AddAttribute("gid", &m_gid, false);
    AddAttribute("user", &m_user, false);
    AddAttribute("group", &m_group, false);
    AddAttribute("fileVersion", &m_fileVersion, false);
    AddAttribute("productName", &m_productName, false);
    AddAttribute("companyName", &m_companyName, false);
    AddAttribute("fileDescription", &m_fileDescription, false);
    AddAttribute("fileSignerInfo", &m_fileSignerInfo, false);
    AddAttribute("processSignerInfo", &m_processSignerInfo, false);
}

// Members are held by value, so their destructors run after this empty body and nothing needs
// releasing here.
CSqlAcEvent::~CSqlAcEvent()
{
}

// Uses the same registration pattern but with five text attributes only, so a caller fills each
// one by assigning the member and clearing its null state.
CSqlImEvent::CSqlImEvent()
{
    AddAttribute("operationType", &m_operationType, false);
    AddAttribute("filePath", &m_filePath, false);
    AddAttribute("user", &m_user, false);
    AddAttribute("process", &m_process, false);
    AddAttribute("oldFilePath", &m_oldFilePath, false);
}

CSqlImEvent::~CSqlImEvent()
{
}

// Passes false for both list options. The list registers no attributes or children of its own and
// only carries CSqlAcEvent items.
CSqlAcEvents::CSqlAcEvents() : XMLObjectListOf(false, false)
{
}

CSqlAcEvents::~CSqlAcEvents()
{
}

// Built like the application-control list, with the same two false options, but holding
// CSqlImEvent items.
CSqlImEvents::CSqlImEvents() : XMLObjectListOf(false, false)
{
}

CSqlImEvents::~CSqlImEvents()
{
}

} // namespace ZvaPluginAm
