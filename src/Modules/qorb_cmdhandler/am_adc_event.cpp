/* ADC event document "AntiMalwareAdcEvent", its items and the lists. */
#include "am_adc_event.h"

namespace ZvaPluginAm {

CSqlAdcEventItem::CSqlAdcEventItem() : XMLObject(false, true)
{
    AddAttribute("itemId", &m_itemId, 0, true);
    AddAttribute("eventId", &m_eventId, 0, false);
    AddAttribute("attackingProgram", &m_attackingProgram, false);
    AddAttribute("target", &m_target, false);
    AddAttribute("restoreResult", &m_restoreResult, 0, false);
    AddAttribute("needRebootRestore", &m_needRebootRestore, 0, false);
    AddAttribute("fileSHA1", &m_fileSHA1, false);
    AddAttribute("fileMD5", &m_fileMD5, false);
    AddAttribute("fileSHA256", &m_fileSHA256, false);
}

CSqlAdcEventItem::~CSqlAdcEventItem()
{
}

CSqlAdcEventItems::CSqlAdcEventItems() : XMLObjectList(false, false)
{
}

CSqlAdcEventItems::~CSqlAdcEventItems()
{
}

wxString CSqlAdcEventItems::ChildElementName() const
{
    return CSqlAdcEventItem::ElementName();
}

ZvaCore::XMLObject *CSqlAdcEventItems::CreateListElement() const
{
    return new CSqlAdcEventItem;
}

CSqlAdcEvent::CSqlAdcEvent()
{
    AddChild(&m_items);
}

CSqlAdcEvent::~CSqlAdcEvent()
{
}

void CSqlAdcEvent::UpdateItemsEventId(long long eventId)
{
    /* AddChild takes any object; only items have an "eventId" to set. */
    for (ZvaCore::XMLObject *obj : m_items.Children()) {
        CSqlAdcEventItem *item = dynamic_cast<CSqlAdcEventItem *>(obj);
        if (item == nullptr)
            continue;
        item->m_eventId = eventId;
        item->SetAttributeNull(&item->m_eventId, false);
    }
}

CSqlAdcEvents::CSqlAdcEvents() : XMLObjectList(false, false)
{
}

CSqlAdcEvents::~CSqlAdcEvents()
{
}

wxString CSqlAdcEvents::ChildElementName() const
{
    return CSqlAdcEvent::ElementName();
}

ZvaCore::XMLObject *CSqlAdcEvents::CreateListElement() const
{
    return new CSqlAdcEvent;
}

} // namespace ZvaPluginAm
