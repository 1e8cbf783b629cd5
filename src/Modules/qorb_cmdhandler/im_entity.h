/* An integrity-monitoring entity, a document of the plugin's side: the
 * event channel only writes it.  Its element and attributes belong to the
 * class that derives from it. */
#ifndef IM_ENTITY_H
#define IM_ENTITY_H

#include "zva_core/xml_object.h"

namespace ZvaPluginIm {

class CSqlEntity : public ZvaCore::XMLObject {
public:
    ~CSqlEntity() override {}

protected:
    CSqlEntity() : XMLObject(false, true) {}
};

} // namespace ZvaPluginIm

#endif /* IM_ENTITY_H */
