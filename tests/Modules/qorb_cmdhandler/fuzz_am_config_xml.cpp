/* Arbitrary bytes into the readers of "AmGlobalConfig", "AmSecurityConfig",
 * "AntiMalwareAdcEvent" (an event with its embedded item list) and
 * "ApplicationControlEvents" (a list of records).  A document that parses
 * must write a text that a conforming XML parser accepts, that parses again
 * and writes the same, and a copy must write the same. */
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

template <class Doc> void check(const uint8_t *data, size_t size)
{
    Doc doc;
    wxMemoryInputStream in(data, size);
    if (doc.FromXML(in) != 0)
        return;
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
