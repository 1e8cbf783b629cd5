/* Element classes of the agent core. */
#include "zva_core/xml_classes.h"

namespace ZvaCore {

// Passing false for writeWhenEmpty means an element of these classes with no present attribute and
// no written child is left out of the output unless its writer forces it. nullByDefault decides
// whether each attribute registered with a default starts outside the output.
CIdObject::CIdObject(bool nullByDefault) : XMLObject(false, nullByDefault)
{
    // Registered first, so id is at position 0 in every derived class; CopyFrom relies on this
    // when it pairs attributes by position.
    AddAttribute("id", &m_id, 0, false);
}

CIdObject::~CIdObject()
{
}

CIdNameObject::CIdNameObject(bool nullByDefault) : CIdObject(nullByDefault)
{
    AddAttribute("name", &m_name, false);
}

CIdNameObject::~CIdNameObject()
{
}

CIdNameItemsObject::CIdNameItemsObject() : CIdNameObject(true)
{
    AddAttribute("items", &m_items, false);
}

CIdNameItemsObject::~CIdNameItemsObject()
{
}

// All three attributes start null, so a fresh status writes none of them until they are set or
// parsed.
CScanStatus::CScanStatus() : XMLObject(false, true)
{
    AddAttribute("isScanning", &m_isScanning, false);
    AddAttribute("scanStatus", &m_scanStatus, 0, false);
    AddAttribute("scanType", &m_scanType, 0, false);
}

CScanStatus::~CScanStatus()
{
}

CProxyConfiguration::CProxyConfiguration() : CIdObject(true)
{
    AddAttribute("address", &m_address, false);
    AddAttribute("port", &m_port, 0, false);
    AddAttribute("protocol", &m_protocol, 0, false);
    AddAttribute("user", &m_user, false);
    AddAttribute("password", &m_password, false);
}

CProxyConfiguration::~CProxyConfiguration()
{
}

void CProxyConfiguration::SetPassword(const wxString &password)
{
    // The address check skips assigning the member to itself. Clearing the null flag afterwards
    // puts the attribute into the written output even when the new password is empty.
    if (&password != &m_password)
        m_password = password;
    SetAttributeNull(&m_password, false);
}

CFeature::CFeature() : XMLObject(false, true)
{
    AddAttribute("name", &m_name, false);
    AddAttribute("state", &m_state, 0, false);
}

CFeature::~CFeature()
{
}

CSchedule::CSchedule() : CIdObject(true)
{
    AddAttribute("hoursOfWeek", &m_hoursOfWeek, false);
}

CSchedule::~CSchedule()
{
}

CNotificationConfiguration::CNotificationConfiguration() : XMLObject(false, true)
{
    AddAttribute("enabled", &m_enabled, false);
}

CNotificationConfiguration::~CNotificationConfiguration()
{
}

} // namespace ZvaCore
