/* Everything of the agent core that document classes use: the XML object
 * framework, its element classes, the secret cipher and hex conversion. */
#ifndef ZVA_CORE_XML_H
#define ZVA_CORE_XML_H

#include "zva_core/crypt.h"
#include "zva_core/hex.h"
#include "zva_core/xml_classes.h"
#include "zva_core/xml_object.h"
#include "zva_core/xml_utf8.h"

#endif
