/* Element classes of the agent core that documents embed or derive from:
 * identified objects, the generic scan status, proxy configurations,
 * features, schedules and notification settings. */
#ifndef ZVA_CORE_XML_CLASSES_H
#define ZVA_CORE_XML_CLASSES_H

#include <cstdint>

#include "zva_core/xml_object.h"

namespace ZvaCore {

/* An object with an integer identifier "id", by which other elements name it. */
class CIdObject : public XMLObject {
public:
    explicit CIdObject(bool nullByDefault = true);
    ~CIdObject() override;
    ZVA_XML_ELEMENT(L"IdObject")

    int32_t m_id;
};

/* Identifier and "name". */
class CIdNameObject : public CIdObject {
public:
    explicit CIdNameObject(bool nullByDefault);
    ~CIdNameObject() override;
    ZVA_XML_ELEMENT(L"IdNameObject")

    wxString m_name;
};

/* Identifier, name and the list's entries in "items". */
class CIdNameItemsObject : public CIdNameObject {
public:
    CIdNameItemsObject();
    ~CIdNameItemsObject() override;
    ZVA_XML_ELEMENT(L"IdNameItemsObject")

    wxString m_items;
};

/* Generic scan status: whether a scan runs, its status and its type. */
class CScanStatus : public XMLObject {
public:
    CScanStatus();
    ~CScanStatus() override;
    ZVA_XML_ELEMENT(L"ScanStatus")

    bool m_isScanning;
    int32_t m_scanStatus;
    int32_t m_scanType;
};

/* One proxy: "id", "address", "port", "protocol", "user", "password". */
class CProxyConfiguration : public CIdObject {
public:
    CProxyConfiguration();
    ~CProxyConfiguration() override;
    ZVA_XML_ELEMENT(L"ProxyConfiguration")

    /* The password in whichever form, plain or enciphered, it is given. */
    void SetPassword(const wxString &password);

    wxString m_address;
    int32_t m_port;
    int32_t m_protocol;
    wxString m_user;
    wxString m_password;
};

class CProxyConfigurations : public XMLObjectListOf<CProxyConfiguration> {
public:
    ZVA_XML_ELEMENT(L"ProxyConfigurations")
};

/* One feature of the agent: "name" and "state" (1 = active). */
class CFeature : public XMLObject {
public:
    CFeature();
    ~CFeature() override;
    ZVA_XML_ELEMENT(L"Feature")

    wxString m_name;
    int32_t m_state;
};

class CFeatures : public XMLObjectListOf<CFeature> {
public:
    ZVA_XML_ELEMENT(L"Features")
};

/* A schedule: "id" and "hoursOfWeek", one character per hour of the week
 * from Sunday 0:00, "0" meaning off. */
class CSchedule : public CIdObject {
public:
    CSchedule();
    ~CSchedule() override;
    ZVA_XML_ELEMENT(L"Schedule")

    wxString m_hoursOfWeek;
};

class CSchedules : public XMLObjectListOf<CSchedule> {
public:
    ZVA_XML_ELEMENT(L"Schedules")
};

/* Notification settings of the agent: "enabled". */
class CNotificationConfiguration : public XMLObject {
public:
    CNotificationConfiguration();
    ~CNotificationConfiguration() override;
    ZVA_XML_ELEMENT(L"NotificationConfiguration")

    bool m_enabled;
};

} // namespace ZvaCore

#endif
