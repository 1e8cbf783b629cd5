/* ADC event document "AntiMalwareAdcEvent": a behaviour-monitoring record
 * with the list of what was restored, one item per attacking program and
 * affected target. */
#ifndef AM_ADC_EVENT_H
#define AM_ADC_EVENT_H

#include <cstdint>

#include <wx/string.h>

#include "am_brivon_event.h"
#include "zva_core/xml_object.h"

namespace ZvaPluginAm {

/* One restored target.  No setters: callers assign the members and clear
 * their null states.  "eventId" repeats the event's, "itemId" is the key. */
class CSqlAdcEventItem : public ZvaCore::XMLObject {
public:
    CSqlAdcEventItem();
    ~CSqlAdcEventItem() override;
    ZVA_XML_ELEMENT(L"AntiMalwareAdcEventItem")

    int64_t m_itemId;
    int64_t m_eventId;
    wxString m_attackingProgram;
    wxString m_target;
    int32_t m_restoreResult;
    int32_t m_needRebootRestore;
    wxString m_fileSHA1;
    wxString m_fileMD5;
    wxString m_fileSHA256;
};

class CSqlAdcEventItems : public ZvaCore::XMLObjectListOf<CSqlAdcEventItem> {
public:
    CSqlAdcEventItems();
    ~CSqlAdcEventItems() override;
    ZVA_XML_ELEMENT(L"AntiMalwareAdcEventItems")
};

/* The event's attributes are those of the behaviour-monitoring record; the
 * items follow them as the child "AntiMalwareAdcEventItems", in the order
 * they were added. */
class CSqlAdcEvent : public CSqlBrivonEvent {
public:
    CSqlAdcEvent();
    ~CSqlAdcEvent() override;
    ZVA_XML_ELEMENT(L"AntiMalwareAdcEvent")

    /* Gives every item this "eventId"; the event's own stays as it is. */
    void UpdateItemsEventId(long long eventId);

    CSqlAdcEventItems m_items;
};

class CSqlAdcEvents : public ZvaCore::XMLObjectListOf<CSqlAdcEvent> {
public:
    CSqlAdcEvents();
    ~CSqlAdcEvents() override;
    ZVA_XML_ELEMENT(L"AntiMalwareAdcEvents")
};

} // namespace ZvaPluginAm

#endif
