/* ADC event document "AntiMalwareAdcEvent", its items and the lists. */
#include "am_adc_event.h"

namespace ZvaPluginAm {

// "itemId" is the only attribute of the item registered with true as the last argument, as
// "eventId" is in CAmObject. The item's own "eventId" is a plain attribute that UpdateItemsEventId
// fills.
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

CSqlAdcEventItems::CSqlAdcEventItems() : XMLObjectListOf(false, false)
{
}

CSqlAdcEventItems::~CSqlAdcEventItems()
{
}

CSqlAdcEvent::CSqlAdcEvent()
{
    // The CSqlBrivonEvent constructor has already registered every event attribute before this
    // body runs, so the item list is attached only after them.
    AddChild(&m_items);
}

CSqlAdcEvent::~CSqlAdcEvent()
{
}

void CSqlAdcEvent::UpdateItemsEventId(long long eventId)
{
    /* AddChild takes any object; only items have an "eventId" to set. */
    for (size_t i = 0; i < m_items.Count(); i++) {
        CSqlAdcEventItem *item = m_items.ItemAt(i);
        if (item == nullptr)
            continue;
        // The long long argument is stored in the int64_t member. The null state is cleared
        // afterwards so that every non-null item carries the copied id, for example 42, even if it
        // was never set before.
        item->m_eventId = eventId;
        item->SetAttributeNull(&item->m_eventId, false);
    }
}

CSqlAdcEvents::CSqlAdcEvents() : XMLObjectListOf(false, false)
{
}

CSqlAdcEvents::~CSqlAdcEvents()
{
}

} // namespace ZvaPluginAm
