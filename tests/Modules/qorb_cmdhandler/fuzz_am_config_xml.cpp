/* Arbitrary bytes into the readers of "AmGlobalConfig" and
 * "AmSecurityConfig".  A document that parses must write a text that parses
 * again and writes the same. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/mstream.h>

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

template <class Doc> void check(const uint8_t *data, size_t size)
{
    Doc doc;
    wxMemoryInputStream in(data, size);
    if (doc.FromXML(in) != 0)
        return;
    std::string once = write(doc);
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
    return 0;
}
