/* Pattern file text: the parser and the automaton built from what it accepts. */
#include <stddef.h>
#include <stdint.h>

#include "urvo_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    urvo::Family fam;
    std::string why;
    if (urvo::parse_pattern_text((const char *)data, size, fam, why) != 0)
        return 0;
    std::vector<const urvo::BytePattern *> pats;
    for (const auto &p : fam.patterns)
        pats.push_back(&p);
    urvo::Matcher m;
    if (m.build(pats) != 0)
        return 0;
    std::vector<urvo::Matcher::Hit> hits;
    urvo::Matcher::Cursor cur;
    m.run(cur, data, size, 0, hits);
    return 0;
}
