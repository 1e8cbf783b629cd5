/* Arbitrary bytes into the readers of "AmGlobalConfig", "AmSecurityConfig",
 * "AntiMalwareAdcEvent" (an event with its embedded item list) and
 * "ApplicationControlEvents" (a list of records).  A document that parses
 * must write a text that a conforming XML parser accepts, that parses again
 * and writes the same, and a copy must write the same; and the scanner
 * that bounds values before a parse must have seen a value at least as
 * long as the longest the parse gave. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <expat.h>
#include <wx/mstream.h>

#include "am_ac_im_event.h"
#include "am_adc_event.h"
#include "am_global_config.h"
#include "am_vm_config.h"
#include "zva_core/xml_markup.h"
#include "zva_core/xml_utf8.h"

namespace {

std::string write(const ZvaCore::XMLObject &obj)
{
    wxMemoryOutputStream out;
    if (obj.ToXML(out, 0, false) != 0)
        abort();
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    return text;
}

bool well_formed(const std::string &text)
{
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (p == nullptr)
        abort();
    bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

/* The longest text value parsed into obj and the objects below it, in
 * UTF-8 bytes. */
size_t longest_value(const ZvaCore::XMLObject &obj)
{
    size_t longest = 0;
    for (size_t i = 0; i < obj.AttributeCount(); i++) {
        const ZvaCore::XMLAttribute &a = obj.AttributeAt(i);
        if (a.type == ZvaCore::XML_ATTR_STRING && a.parsed)
            longest = std::max(longest, ZvaCore::ToUTF8(*static_cast<const wxString *>(a.member)).size());
    }
    for (size_t i = 0; i < obj.ChildCount(); i++)
        longest = std::max(longest, longest_value(*obj.ChildAt(i)));
    if (const auto *list = dynamic_cast<const ZvaCore::XMLObjectList *>(&obj))
        for (const ZvaCore::XMLObject *item : list->Children())
            longest = std::max(longest, longest_value(*item));
    return longest;
}

template <class Doc> void check(const uint8_t *data, size_t size)
{
    Doc doc;
    wxMemoryInputStream in(data, size);
    if (doc.FromXML(in) != 0)
        return;
    size_t longest = longest_value(doc);
    const ZvaCore::XMLMarkupLimits below = {SIZE_MAX, SIZE_MAX, SIZE_MAX, longest - 1};
    if (longest > 0 && ZvaCore::XMLMarkupCheck((const char *)data, size, below, nullptr) == ZvaCore::XML_MARKUP_WITHIN)
        abort();
    std::string once = write(doc);
    if (!well_formed(once))
        abort();
    Doc again;
    wxMemoryInputStream in2(once.data(), once.size());
    if (again.FromXML(in2) != 0 || write(again) != once)
        abort();
    Doc copy;
    if (!copy.CopyFrom(doc) || write(copy) != once)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check<ZvaPluginAm::CAmGlobalConfig>(data, size);
    check<ZvaPluginAm::CAmVmConfig>(data, size);
    check<ZvaPluginAm::CSqlAdcEvent>(data, size);
    check<ZvaPluginAm::CSqlAcEvents>(data, size);
    return 0;
}
